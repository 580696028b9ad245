// Kernel next-hop objects (RTM_NEWNEXTHOP, RTM_DELNEXTHOP) as a cache type,
// which libnl 3.7.0 lacks: one object per next-hop id, a plain next hop
// (interface, gateway) or a group of next-hop ids.
#include <arpa/inet.h>
#include <linux/nexthop.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>

#include <netlink/attr.h>
#include <netlink/msg.h>
#include <netlink/utils.h>

#include "netlink/libnl37.h"
#include "netlink/libnl37_hooks.h"
#include "netlink/libnl37_private.h"

extern "C" {
// Keeps a copy of the kernel's next-hop objects, addressed by id, so that routes naming an id can
// be resolved to an interface and gateway or to group members. nh_parse builds an object from each
// message and passes it to the parser callback; nh_get later finds it with a needle that carries
// only the id. Each object owns its gateway and its group array, which is why cloning, freeing and
// parsing all have to treat these two pointers with care. register_nh_type sets nh_ops and must
// come before allocation and look-up.
struct rtnl_nh {
  QUENTA_NL37_OBJECT_HEAD
  uint32_t id;
  int family;
  uint32_t oif;
  uint32_t flags;
  // Owned by the object; null when the message brought no gateway of a known length.
  nl_addr *gateway;
  bool blackhole;
  bool fdb;
  // 0 for a plain next hop, and group is null then.
  int group_size;
  nexthop_grp *group; // malloc'ed, group_size entries
};
}

namespace quenta::nl37 {

namespace {

// Only the id is identity. A next hop that gets a new gateway under the same id is a change of the
// same object.
constexpr uint64_t NH_ATTR_ID = 1;
constexpr uint64_t NH_ATTR_REST = 2;

nl_cache_ops *nh_ops;

rtnl_nh *as_nh(nl_object *o) { return reinterpret_cast<rtnl_nh *>(o); }

// Both pointers may be null, in a search needle or after a parse that ran out of memory;
// nl_addr_put and free accept that.
void nh_free_data(nl_object *o) {
  rtnl_nh *nh = as_nh(o);
  nl_addr_put(nh->gateway);
  std::free(nh->group);
  nh->gateway = nullptr;
  nh->group = nullptr;
}

int nh_clone(nl_object *dst_obj, nl_object *src_obj) {
  rtnl_nh *dst = as_nh(dst_obj), *src = as_nh(src_obj);
  // The memory copy of the object shares the source's pointers.
  dst->gateway = src->gateway ? nl_addr_clone(src->gateway) : nullptr;
  // Cleared before the first return, so that a failed clone can be freed without touching the
  // source's array.
  dst->group = nullptr;
  if (src->group_size) {
    // A group of 3 members takes 24 bytes, 8 for each nexthop_grp.
    size_t bytes = sizeof(nexthop_grp) * src->group_size;
    dst->group = static_cast<nexthop_grp *>(std::malloc(bytes));
    if (!dst->group)
      return -NLE_NOMEM;
    std::memcpy(dst->group, src->group, bytes);
  }
  if (src->gateway && !dst->gateway)
    return -NLE_NOMEM;
  return 0;
}

// Two missing gateways are equal, one missing gateway is a difference, and nl_addr_cmp sees only
// real addresses.
bool same_gateway(nl_addr *a, nl_addr *b) {
  return (!a && !b) || (a && b && nl_addr_cmp(a, b) == 0);
}

uint64_t nh_compare(nl_object *a, nl_object *b, uint64_t attrs, int flags) {
  rtnl_nh *x = as_nh(a), *y = as_nh(b);
  uint64_t diff = 0;
  if (x->id != y->id)
    diff |= NH_ATTR_ID;
  // group_size is compared before the arrays, so memcmp reads the same number of members on both
  // sides. The comparison is bytewise: a different weight or order counts as a change, so 1/2 and
  // 2/1 differ.
  if ((attrs & NH_ATTR_REST) &&
      (x->family != y->family || x->oif != y->oif || x->flags != y->flags ||
       x->blackhole != y->blackhole || x->fdb != y->fdb ||
       !same_gateway(x->gateway, y->gateway) ||
       x->group_size != y->group_size ||
       (x->group_size &&
        std::memcmp(x->group, y->group,
                    sizeof(nexthop_grp) * x->group_size) != 0)))
    diff |= NH_ATTR_REST;
  return diff;
}

// Uses the id alone, since a needle has no other field set. The multiplication wraps at 32 bits,
// which is well defined for unsigned values.
void nh_keygen(nl_object *o, uint32_t *key, uint32_t table_size) {
  *key = (as_nh(o)->id * 2654435761u) % table_size;
}

void nh_dump(nl_object *o, nl_dump_params *p) {
  rtnl_nh *nh = as_nh(o);
  char buf[INET6_ADDRSTRLEN + 8];
  nl_dump(p, "nh id %u", nh->id);
  if (nh->oif)
    nl_dump(p, " oif %u", nh->oif);
  if (nh->gateway)
    nl_dump(p, " via %s", nl_addr2str(nh->gateway, buf, sizeof(buf)));
  if (nh->blackhole)
    nl_dump(p, " blackhole");
  if (nh->fdb)
    nl_dump(p, " fdb");
  if (nh->group_size) {
    nl_dump(p, " group");
    // The first member follows a space and later ones a slash: id 9 with members 1 and 2 prints
    // "nh id 9 group 1/2".
    for (int i = 0; i < nh->group_size; i++)
      nl_dump(p, "%s%u", i ? "/" : " ", nh->group[i].id);
  }
  nl_dump(p, "\n");
}

int nh_parse(nl_cache_ops *ops, sockaddr_nl *, nlmsghdr *h,
             nl_parser_param *pp) {
  nlattr *tb[NHA_MAX + 1];
  int err = nlmsg_parse(h, sizeof(nhmsg), tb, NHA_MAX, nullptr);
  if (err < 0)
    return err;
  // Without an id the object would have no key, so the message is refused before anything is
  // allocated.
  if (!tb[NHA_ID] || nla_len(tb[NHA_ID]) < 4)
    return -NLE_MISSING_ATTR;
  auto *hdr = static_cast<nhmsg *>(nlmsg_data(h));
  rtnl_nh *nh = as_nh(nl_object_alloc(ops->co_obj_ops));
  if (!nh)
    return -NLE_NOMEM;
  nl_object *obj = reinterpret_cast<nl_object *>(nh);
  nh->ce_msgtype = h->nlmsg_type;
  nh->ce_mask = NH_ATTR_ID | NH_ATTR_REST;
  nh->id = nla_get_u32(tb[NHA_ID]);
  nh->family = hdr->nh_family;
  nh->flags = hdr->nh_flags;
  // The object starts zeroed, so a missing interface reads as 0.
  if (tb[NHA_OIF] && nla_len(tb[NHA_OIF]) >= 4)
    nh->oif = nla_get_u32(tb[NHA_OIF]);
  // These two attributes are flags: their presence is the value.
  nh->blackhole = tb[NHA_BLACKHOLE] != nullptr;
  nh->fdb = tb[NHA_FDB] != nullptr;
  // Allocation failures are gathered here, so a single place below releases the half-built object.
  bool out_of_memory = false;
  if (tb[NHA_GATEWAY]) {
    int len = nla_len(tb[NHA_GATEWAY]);
    // The family comes from the address length, not from the message header: 4 bytes are IPv4, 16
    // are IPv6, and any other length leaves the gateway null.
    int family = len == 4 ? AF_INET : len == 16 ? AF_INET6 : AF_UNSPEC;
    if (family != AF_UNSPEC) {
      nh->gateway = nl_addr_build(family, nla_data(tb[NHA_GATEWAY]), len);
      out_of_memory |= nh->gateway == nullptr;
    }
  }
  if (tb[NHA_GROUP]) {
    // Integer division drops an incomplete trailing member: 24 bytes give 3 members, and so would
    // 28.
    int count = nla_len(tb[NHA_GROUP]) / static_cast<int>(sizeof(nexthop_grp));
    if (count > 0) {
      size_t bytes = sizeof(nexthop_grp) * count;
      nh->group = static_cast<nexthop_grp *>(std::malloc(bytes));
      out_of_memory |= nh->group == nullptr;
      if (nh->group) {
        std::memcpy(nh->group, nla_data(tb[NHA_GROUP]), bytes);
        // Set only once the array exists, so a non-zero group_size means that group can be read.
        nh->group_size = count;
      }
    }
  }
  if (out_of_memory) {
    nl_object_put(obj);
    return -NLE_NOMEM;
  }
  err = pp->pp_cb(obj, pp);
  // The cache holds a reference of its own if it kept the object.
  nl_object_put(obj);
  return err;
}

int nh_request_update(nl_cache *, nl_sock *sk) {
  nhmsg msg = {};
  // AF_UNSPEC asks for next hops of every family.
  msg.nh_family = AF_UNSPEC;
  return nl_send_simple(sk, RTM_GETNEXTHOP, NLM_F_DUMP, &msg, sizeof(msg));
}

// The first entry also has AF_UNSPEC; it is the group number 0 that marks the end of the list.
const nl_af_group nh_groups[] = {{AF_UNSPEC, RTNLGRP_NEXTHOP}, {AF_UNSPEC, 0}};

} // namespace

int register_nh_type() {
  nl_object_ops *oo =
      make_object_ops("quenta/nh", sizeof(rtnl_nh), NH_ATTR_ID, nh_free_data,
                      nh_clone, nh_compare, nh_keygen, nh_dump);
  nh_ops = oo ? make_cache_ops("quenta/nh", sizeof(nhmsg), nh_groups,
                               RTM_NEWNEXTHOP, RTM_DELNEXTHOP, RTM_GETNEXTHOP,
                               oo, nh_request_update, nh_parse)
              : nullptr;
  if (!nh_ops)
    return -NLE_NOMEM;
  return nl_cache_mngt_register(nh_ops);
}

int nh_alloc_cache_flags(nl_sock *sk, nl_cache **result, unsigned int flags) {
  return alloc_cache(nh_ops, sk, result, flags);
}

// Release the result with nh_put. A null cache, a cache of another type, an unknown id and a
// failed allocation all give null.
rtnl_nh *nh_get(nl_cache *cache, uint32_t id) {
  if (!cache || nl_cache_get_ops(cache) != nh_ops)
    return nullptr;
  rtnl_nh *needle = as_nh(nl_object_alloc(nh_ops->co_obj_ops));
  if (!needle)
    return nullptr;
  needle->id = id;
  needle->ce_mask = NH_ATTR_ID;
  nl_object *found =
      nl_cache_search(cache, reinterpret_cast<nl_object *>(needle));
  nl_object_put(reinterpret_cast<nl_object *>(needle));
  return as_nh(found);
}

// Accepts null, as nl_object_put does, so the result of a failed nh_get may be passed on.
void nh_put(rtnl_nh *nh) { nl_object_put(reinterpret_cast<nl_object *>(nh)); }
uint32_t nh_get_id(const rtnl_nh *nh) { return nh->id; }
int nh_get_family(const rtnl_nh *nh) { return nh->family; }
int nh_get_oif(const rtnl_nh *nh) { return static_cast<int>(nh->oif); }
nl_addr *nh_get_gateway(const rtnl_nh *nh) { return nh->gateway; }
bool nh_get_blackhole(const rtnl_nh *nh) { return nh->blackhole; }
bool nh_get_fdb(const rtnl_nh *nh) { return nh->fdb; }
int nh_get_group_size(const rtnl_nh *nh) { return nh->group_size; }

// An index outside the group gives 0, as does any index on a plain next hop. For a group of 2,
// indexes 0 and 1 give ids and index 2 gives 0, which the kernel does not use as a next-hop id.
uint32_t nh_get_group_entry_id(const rtnl_nh *nh, int n) {
  return n >= 0 && n < nh->group_size ? nh->group[n].id : 0;
}

} // namespace quenta::nl37
