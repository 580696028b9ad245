// The bridge multicast database as a cache type of memberships. libnl
// 3.7.0's route/mdb keeps one object per bridge without identity attributes
// and merges entries, so deletions never match. Here each membership
// (bridge, port, VLAN, group, source) is an object of its own, and
// RTM_NEWMDB and RTM_DELMDB become the creation and deletion of exactly that
// membership.
#include <linux/if_bridge.h>
#include <linux/if_ether.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstring>

#include <netlink/addr.h>
#include <netlink/attr.h>
#include <netlink/msg.h>
#include <netlink/route/rtnl.h>

#include "netlink/libnl37.h"
#include "netlink/libnl37_hooks.h"
#include "netlink/libnl37_private.h"

namespace quenta::nl37 {

// Breaks multicast database messages down into single memberships that libnl can cache, compare
// and delete one by one. mdb_parse walks the nested attributes, fills one object per entry with
// the help of read_group and read_source, and passes it to the parser callback. The raw group and
// source bytes decide identity, while addr is a derived copy for callers and for the dump, owned
// by the object and duplicated on clone. register_mdb_type has to run before a cache is allocated,
// because it sets the shared mdb_ops.
struct mdb_entry {
  QUENTA_NL37_OBJECT_HEAD
  uint32_t bridge;
  uint32_t port;
  uint16_t vid;
  // Host byte order, converted on parse.
  uint16_t proto;
  uint8_t state;
  // Number of bytes of group in use: 4, 16, or 6 for a MAC address.
  uint8_t group_len;
  // 0 when the membership has no source, otherwise 4 or 16.
  uint8_t source_len;
  uint8_t group[16];
  uint8_t source[16];
  nl_addr *addr; // the group as an address, built on parse
};

namespace {

constexpr uint64_t MDB_ATTR_KEY = 1;
// State stays outside the key, so a membership that changes state remains the same object.
constexpr uint64_t MDB_ATTR_STATE = 2;

nl_cache_ops *mdb_ops;

mdb_entry *as_mdb(nl_object *o) { return reinterpret_cast<mdb_entry *>(o); }

// Also runs for objects whose group was never built, which works because nl_addr_put accepts null.
void mdb_free_data(nl_object *o) {
  nl_addr_put(as_mdb(o)->addr);
  as_mdb(o)->addr = nullptr;
}

// The object's memory has already been copied, so dst starts out with the source's pointer. It
// must get an address of its own, or both objects would release the same reference.
int mdb_clone(nl_object *dst, nl_object *src) {
  nl_addr *a = as_mdb(src)->addr;
  as_mdb(dst)->addr = a ? nl_addr_clone(a) : nullptr;
  return a && !as_mdb(dst)->addr ? -NLE_NOMEM : 0;
}

uint64_t mdb_compare(nl_object *a, nl_object *b, uint64_t attrs, int) {
  mdb_entry *x = as_mdb(a), *y = as_mdb(b);
  uint64_t diff = 0;
  // The lengths are compared before the bytes, so memcmp runs over a length both sides share. A
  // membership without a source and one with a source for the same group differ in source_len and
  // stay two objects.
  if (x->bridge != y->bridge || x->port != y->port || x->vid != y->vid ||
      x->proto != y->proto || x->group_len != y->group_len ||
      x->source_len != y->source_len ||
      std::memcmp(x->group, y->group, x->group_len) != 0 ||
      std::memcmp(x->source, y->source, x->source_len) != 0)
    diff |= MDB_ATTR_KEY;
  if ((attrs & MDB_ATTR_STATE) && x->state != y->state)
    diff |= MDB_ATTR_STATE;
  return diff;
}

void mdb_dump(nl_object *o, nl_dump_params *p) {
  mdb_entry *m = as_mdb(o);
  // The dash remains when the object has no address.
  char group[INET6_ADDRSTRLEN + 8] = "-";
  if (m->addr)
    nl_addr2str(m->addr, group, sizeof(group));
  nl_dump(p, "mdb bridge %u port %u vid %u group %s state %u\n", m->bridge,
          m->port, m->vid, group, m->state);
}

// The group of an entry: IPv4, IPv6, or a MAC address for L2 entries.
bool read_group(const br_mdb_entry *e, mdb_entry *m) {
  // The message carries the protocol in network byte order, while the ETH_P_ constants are in host
  // order.
  m->proto = ntohs(e->addr.proto);
  int family;
  if (m->proto == ETH_P_IP) {
    family = AF_INET;
    m->group_len = 4;
    std::memcpy(m->group, &e->addr.u.ip4, 4);
  } else if (m->proto == ETH_P_IPV6) {
    family = AF_INET6;
    m->group_len = 16;
    std::memcpy(m->group, &e->addr.u.ip6, 16);
  } else {
    // Whatever is neither IPv4 nor IPv6 is taken as a MAC address; AF_LLC is the family libnl uses
    // for those.
    family = AF_LLC;
    m->group_len = ETH_ALEN;
    std::memcpy(m->group, e->addr.u.mac_addr, ETH_ALEN);
  }
  // nl_addr_build copies the bytes, so addr does not point into the object. A null result means
  // that memory ran out, which the caller turns into -NLE_NOMEM.
  m->addr = nl_addr_build(family, m->group, m->group_len);
  return m->addr != nullptr;
}

void read_source(nlattr *info, mdb_entry *m) {
  // Further attributes follow the fixed entry inside the same payload. The entry takes 28 bytes,
  // so a payload of 36 leaves 8: a 4-byte attribute header and an IPv4 source. A payload of
  // exactly 28 leaves nothing, and source_len stays 0.
  int offset = NLA_ALIGN(sizeof(br_mdb_entry));
  int rest = nla_len(info) - offset;
  if (rest <= 0)
    return;
  nlattr *tb[MDBA_MDB_EATTR_MAX + 1];
  auto *head = reinterpret_cast<nlattr *>(
      static_cast<char *>(nla_data(info)) + offset);
  if (nla_parse(tb, MDBA_MDB_EATTR_MAX, head, rest, nullptr) < 0 ||
      !tb[MDBA_MDB_EATTR_SOURCE])
    return;
  int len = nla_len(tb[MDBA_MDB_EATTR_SOURCE]);
  // Only the two IP address sizes are accepted, which also keeps the copy within the 16 bytes of
  // source.
  if (len == 4 || len == 16) {
    m->source_len = static_cast<uint8_t>(len);
    std::memcpy(m->source, nla_data(tb[MDBA_MDB_EATTR_SOURCE]), len);
  }
}

int mdb_parse(nl_cache_ops *ops, sockaddr_nl *, nlmsghdr *h,
              nl_parser_param *pp) {
  if (!nlmsg_valid_hdr(h, sizeof(br_port_msg)))
    return -NLE_MSG_TOOSHORT;
  auto *bpm = static_cast<br_port_msg *>(nlmsg_data(h));
  nlattr *db, *ent, *info;
  int r1, r2, r3;
  int err = 0;
  // Memberships sit three levels deep: MDBA_MDB holds one MDBA_MDB_ENTRY per group, and that holds
  // one MDBA_MDB_ENTRY_INFO per port. Other attribute types are skipped at each level.
  nlmsg_for_each_attr(db, h, sizeof(br_port_msg), r1) {
    if (nla_type(db) != MDBA_MDB)
      continue;
    nla_for_each_nested(ent, db, r2) {
      if (nla_type(ent) != MDBA_MDB_ENTRY)
        continue;
      nla_for_each_nested(info, ent, r3) {
        // The length test guarantees that the memcpy below stays inside the attribute.
        if (nla_type(info) != MDBA_MDB_ENTRY_INFO ||
            nla_len(info) < static_cast<int>(sizeof(br_mdb_entry)))
          continue;
        br_mdb_entry e;
        std::memcpy(&e, nla_data(info), sizeof(e));
        mdb_entry *m = as_mdb(nl_object_alloc(ops->co_obj_ops));
        if (!m)
          return -NLE_NOMEM;
        nl_object *obj = reinterpret_cast<nl_object *>(m);
        m->ce_msgtype = h->nlmsg_type;
        m->ce_mask = MDB_ATTR_KEY | MDB_ATTR_STATE;
        // The message header names the bridge, the entry itself names the port.
        m->bridge = bpm->ifindex;
        m->port = e.ifindex;
        m->vid = e.vid;
        m->state = e.state;
        if (!read_group(&e, m)) {
          nl_object_put(obj);
          return -NLE_NOMEM;
        }
        read_source(info, m);
        err = pp->pp_cb(obj, pp);
        nl_object_put(obj);
        // A negative result from the callback ends the whole message; memberships handed over
        // before it are not taken back.
        if (err < 0)
          return err;
      }
    }
  }
  return err;
}

int mdb_request_update(nl_cache *, nl_sock *sk) {
  // The kernel serves this dump under the bridge family, so AF_BRIDGE is required here.
  return nl_rtgen_request(sk, RTM_GETMDB, AF_BRIDGE, NLM_F_DUMP);
}

const nl_af_group mdb_groups[] = {{AF_BRIDGE, RTNLGRP_MDB}, {AF_UNSPEC, 0}};

} // namespace

int register_mdb_type() {
  // No key generator is given, so libnl has no hash for this type and finds a membership by
  // comparing objects one after another.
  nl_object_ops *oo =
      make_object_ops("quenta/mdb", sizeof(mdb_entry), MDB_ATTR_KEY,
                      mdb_free_data, mdb_clone, mdb_compare, nullptr, mdb_dump);
  mdb_ops = oo ? make_cache_ops("quenta/mdb", sizeof(br_port_msg), mdb_groups,
                                RTM_NEWMDB, RTM_DELMDB, RTM_GETMDB, oo,
                                mdb_request_update, mdb_parse)
               : nullptr;
  if (!mdb_ops)
    return -NLE_NOMEM;
  return nl_cache_mngt_register(mdb_ops);
}

int mdb_alloc_cache_flags(nl_sock *sk, nl_cache **result, unsigned int flags) {
  return alloc_cache(mdb_ops, sk, result, flags);
}

uint32_t mdb_get_ifindex(const mdb_entry *m) { return m->bridge; }
int mdb_entry_get_ifindex(const mdb_entry *m) {
  return static_cast<int>(m->port);
}
int mdb_entry_get_vid(const mdb_entry *m) { return m->vid; }
int mdb_entry_get_state(const mdb_entry *m) { return m->state; }
uint16_t mdb_entry_get_proto(const mdb_entry *m) { return m->proto; }
// The address lives only as long as the object; a caller that needs it longer must take its own
// reference.
nl_addr *mdb_entry_get_addr(const mdb_entry *m) { return m->addr; }

} // namespace quenta::nl37
