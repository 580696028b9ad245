// The bridge VLAN database (RTM_NEWVLAN, RTM_DELVLAN) as a cache type, which
// libnl 3.7.0 lacks: one object per (port, VLAN) with the VLAN's flags and
// its per-VLAN spanning-tree state. The kernel sends ranges of VLANs with
// equal options as one entry; they are expanded here.
#include <linux/if_bridge.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <vector>

#include <netlink/attr.h>
#include <netlink/msg.h>

#include "netlink/libnl37.h"
#include "netlink/libnl37_hooks.h"
#include "netlink/libnl37_private.h"

extern "C" {
// Turns bridge VLAN messages into cached objects, one for each VLAN of each port, so that libnl
// can look them up and compare them like its built-in types. Registration fills bv_ops, which the
// allocation, the look-up and the PVID repair all rely on, so it has to come first. After that, a
// dump or a notification passes through bv_parse, which hands each object to the cache through the
// parser callback. Identity is the pair of ifindex and vid; flags and state are the part that may
// change. The PVID repair edits the cache itself and reports through the router.
struct rtnl_bridge_vlan {
  QUENTA_NL37_OBJECT_HEAD
  uint32_t ifindex;
  uint16_t vid;
  uint16_t flags;
  uint8_t state;
};
}

namespace quenta::nl37 {

namespace {

// Identity is kept apart from the changeable part, so an entry whose flags or state differ still
// matches its cached predecessor and counts as a change, not as a second object.
constexpr uint64_t BV_ATTR_KEY = 1;
constexpr uint64_t BV_ATTR_REST = 2;
constexpr uint8_t br_state_forwarding = 3; // BR_STATE_FORWARDING

nl_cache_ops *bv_ops;

rtnl_bridge_vlan *as_bv(nl_object *o) {
  return reinterpret_cast<rtnl_bridge_vlan *>(o);
}

int bv_clone(nl_object *, nl_object *) { return 0; } // plain values

// A key difference is reported whatever attrs asks for, while flags and state count only on
// request. That lets a search by key succeed with a needle whose flags and state are still zero.
uint64_t bv_compare(nl_object *a, nl_object *b, uint64_t attrs, int) {
  rtnl_bridge_vlan *x = as_bv(a), *y = as_bv(b);
  uint64_t diff = 0;
  if (x->ifindex != y->ifindex || x->vid != y->vid)
    diff |= BV_ATTR_KEY;
  if ((attrs & BV_ATTR_REST) && (x->flags != y->flags || x->state != y->state))
    diff |= BV_ATTR_REST;
  return diff;
}

// Hashes only the key fields, because the needle of bridge_vlan_get carries nothing else. VLAN ids
// stay below 4096, so neighbouring ports do not overlap: ifindex 2 with VLAN 10 gives 8202 before
// the multiplication, ifindex 3 with VLAN 10 gives 12298.
void bv_keygen(nl_object *o, uint32_t *key, uint32_t table_size) {
  rtnl_bridge_vlan *bv = as_bv(o);
  *key = ((bv->ifindex * 4096u + bv->vid) * 2654435761u) % table_size;
}

void bv_dump(nl_object *o, nl_dump_params *p) {
  rtnl_bridge_vlan *bv = as_bv(o);
  nl_dump(p, "bridge-vlan ifindex %u vid %u flags 0x%x stp-state %u\n",
          bv->ifindex, bv->vid, bv->flags, bv->state);
}

int bv_parse(nl_cache_ops *ops, sockaddr_nl *, nlmsghdr *h,
             nl_parser_param *pp) {
  if (!nlmsg_valid_hdr(h, sizeof(br_vlan_msg)))
    return -NLE_MSG_TOOSHORT;
  auto *bvm = static_cast<br_vlan_msg *>(nlmsg_data(h));
  nlattr *a;
  int rem;
  int err = 0;
  nlmsg_for_each_attr(a, h, sizeof(br_vlan_msg), rem) {
    // The tests below depend on their order: e holds nothing until nla_parse_nested has filled it,
    // and the length test needs an info attribute that is present. An unusable entry is skipped
    // without giving up the rest of the message.
    nlattr *e[BRIDGE_VLANDB_ENTRY_MAX + 1];
    if (nla_type(a) != BRIDGE_VLANDB_ENTRY ||
        nla_parse_nested(e, BRIDGE_VLANDB_ENTRY_MAX, a, nullptr) < 0 ||
        !e[BRIDGE_VLANDB_ENTRY_INFO] ||
        nla_len(e[BRIDGE_VLANDB_ENTRY_INFO]) <
            static_cast<int>(sizeof(bridge_vlan_info)))
      continue;
    auto *vi = static_cast<bridge_vlan_info *>(
        nla_data(e[BRIDGE_VLANDB_ENTRY_INFO]));
    // An entry without a range attribute stands for a single VLAN. With vid 10 and range 12 the
    // loop below creates objects for 10, 11 and 12, all with the same flags and state.
    unsigned first = vi->vid;
    unsigned last = first;
    if (e[BRIDGE_VLANDB_ENTRY_RANGE] &&
        nla_len(e[BRIDGE_VLANDB_ENTRY_RANGE]) >= 2)
      last = nla_get_u16(e[BRIDGE_VLANDB_ENTRY_RANGE]);
    // VLAN ids are 1..4094: a range beyond is not the kernel's.
    if (first < 1 || last > 4094 || last < first)
      continue;
    // Used when the entry brings no state attribute. State is outside the key, so this default has
    // no influence on which cached object an entry matches.
    uint8_t state = br_state_forwarding;
    if (e[BRIDGE_VLANDB_ENTRY_STATE] &&
        nla_len(e[BRIDGE_VLANDB_ENTRY_STATE]) >= 1)
      state = nla_get_u8(e[BRIDGE_VLANDB_ENTRY_STATE]);
    for (unsigned vid = first; vid <= last && err >= 0; vid++) {
      rtnl_bridge_vlan *bv = as_bv(nl_object_alloc(ops->co_obj_ops));
      if (!bv)
        return -NLE_NOMEM;
      // libnl's cache code reads the message type from the object to tell an addition from a
      // deletion.
      bv->ce_msgtype = h->nlmsg_type;
      bv->ce_mask = BV_ATTR_KEY | BV_ATTR_REST;
      bv->ifindex = bvm->ifindex;
      bv->vid = static_cast<uint16_t>(vid);
      bv->flags = vi->flags;
      bv->state = state;
      nl_object *obj = reinterpret_cast<nl_object *>(bv);
      err = pp->pp_cb(obj, pp);
      // Drops the parser's own reference; a cache that keeps the object has taken one itself.
      nl_object_put(obj);
    }
    if (err < 0)
      break;
  }
  // Skipped entries leave err alone, so a message with no usable entry returns 0.
  return err;
}

int bv_request_update(nl_cache *, nl_sock *sk) {
  // The zeroed ifindex leaves the dump unrestricted instead of asking for one device.
  br_vlan_msg msg = {};
  msg.family = AF_BRIDGE;
  return nl_send_simple(sk, RTM_GETVLAN, NLM_F_DUMP, &msg, sizeof(msg));
}

// The entry with group 0 ends the list.
const nl_af_group bv_groups[] = {{AF_BRIDGE, RTNLGRP_BRVLAN}, {AF_UNSPEC, 0}};

} // namespace

int register_bridge_vlan_type() {
  nl_object_ops *oo = make_object_ops(
      "quenta/bridge-vlan", sizeof(rtnl_bridge_vlan), BV_ATTR_KEY, nullptr,
      bv_clone, bv_compare, bv_keygen, bv_dump);
  bv_ops = oo ? make_cache_ops("quenta/bridge-vlan", sizeof(br_vlan_msg),
                               bv_groups, RTM_NEWVLAN, RTM_DELVLAN, RTM_GETVLAN,
                               oo, bv_request_update, bv_parse)
              : nullptr;
  if (!bv_ops)
    return -NLE_NOMEM;
  return nl_cache_mngt_register(bv_ops);
}

int bridge_vlan_alloc_cache_flags(nl_sock *sk, nl_cache **result,
                                  unsigned int flags) {
  return alloc_cache(bv_ops, sk, result, flags);
}

// Returns the cached object with a reference that the caller must release with nl_object_put, or
// null when nothing matches, the cache is of another type or memory runs out. The type check comes
// first because the result is cast without further tests.
rtnl_bridge_vlan *bridge_vlan_get(nl_cache *cache, int ifindex, uint16_t vid) {
  if (!cache || nl_cache_get_ops(cache) != bv_ops)
    return nullptr;
  rtnl_bridge_vlan *needle = as_bv(nl_object_alloc(bv_ops->co_obj_ops));
  if (!needle)
    return nullptr;
  needle->ifindex = static_cast<uint32_t>(ifindex);
  needle->vid = vid;
  needle->ce_mask = BV_ATTR_KEY;
  nl_object *found =
      nl_cache_search(cache, reinterpret_cast<nl_object *>(needle));
  nl_object_put(reinterpret_cast<nl_object *>(needle));
  return as_bv(found);
}

uint32_t bridge_vlan_get_ifindex(const rtnl_bridge_vlan *bv) {
  return bv->ifindex;
}
uint16_t bridge_vlan_get_vlan_id(const rtnl_bridge_vlan *bv) { return bv->vid; }
uint16_t bridge_vlan_get_flags(const rtnl_bridge_vlan *bv) { return bv->flags; }
uint8_t bridge_vlan_get_state(const rtnl_bridge_vlan *bv) { return bv->state; }

// A port has one PVID, and the kernel announces only the VLAN that takes
// it: the VLAN that had it loses the flag without a message of its own.
void bridge_vlan_settle_pvid(change_router &router, nl_cache *cache,
                             nl_object *obj) {
  if (!cache || nl_cache_get_ops(cache) != bv_ops)
    return;
  rtnl_bridge_vlan *bv = as_bv(obj);
  if (!(bv->flags & BRIDGE_VLAN_INFO_PVID))
    return;
  // The walk only collects, and the cache is changed afterwards, so the list is not altered while
  // it is being iterated. The lambda captures nothing, as a C callback requires, and gets its
  // state through arg.
  struct scan {
    rtnl_bridge_vlan *pvid;
    std::vector<nl_object *> former;
  } s{bv, {}};
  nl_cache_foreach(
      cache,
      [](nl_object *o, void *arg) {
        auto *s = static_cast<scan *>(arg);
        rtnl_bridge_vlan *other = as_bv(o);
        // The new PVID may already be in the cache, so its own vid is excluded; otherwise it would
        // lose the flag it has just gained.
        if (other->ifindex == s->pvid->ifindex && other->vid != s->pvid->vid &&
            (other->flags & BRIDGE_VLAN_INFO_PVID)) {
          // This reference keeps the old object alive after nl_cache_remove, since the diff and
          // the delivery still need it.
          nl_object_get(o);
          s->former.push_back(o);
        }
      },
      &s);
  for (nl_object *old : s.former) {
    // A changed copy replaces the cached object, so the callback can see both states. If VLAN 10
    // held PVID and untagged (0x6) and VLAN 20 becomes the PVID, VLAN 10 is delivered as a change
    // from 0x6 to 0x4.
    nl_object *now = nl_object_clone(old);
    if (now) {
      as_bv(now)->flags &= ~BRIDGE_VLAN_INFO_PVID;
      nl_cache_remove(old);
      nl_cache_add(cache, now);
      router.deliver(cache, old, now, nl_object_diff64(old, now),
                     NL_ACT_CHANGE);
      nl_object_put(now);
    }
    nl_object_put(old);
  }
}

} // namespace quenta::nl37
