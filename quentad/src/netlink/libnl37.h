// What the mirror needs from libnl beyond what libnl 3.7.0 offers, and the
// repairs of what 3.7.0 gets wrong for a mirror:
//
// - next-hop objects, bridge VLAN entries and per-membership multicast
//   database entries as cache types of our own;
// - attributes 3.7.0 does not parse (a route's next-hop id, a bridge's
//   ageing time and VLAN filtering, a bridge port's lock, a bond's mode and
//   a bond slave's state, a neighbour's extended flags), read from the raw
//   message and kept beside the cached objects; a change of only these
//   attributes is reported as a change, which 3.7.0 does not do;
// - a bridge's own link keeps the family the kernel reported (AF_UNSPEC):
//   3.7.0 turns it into AF_BRIDGE, where the bridge's AF_BRIDGE view
//   replaces it and its kind and options are lost;
// - route cache semantics: a new route replaces the cached one, a deletion
//   of some next hops removes just those, kernel prefix routes of different
//   interfaces stay apart, and a change reports the cached object as new;
// - resynchronisation of a cache with the kernel after a lost notification.
//
// The functions carry the names of their later libnl counterparts without
// the rtnl_ prefix, so that the unit can be retired piece by piece.
//
// Everything here expects install() to have succeeded.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include <netlink/cache.h>
#include <netlink/netlink.h>

extern "C" {
struct rtnl_link;
struct rtnl_neigh;
struct rtnl_route;
struct rtnl_nh;          // a kernel next-hop object (RTM_*NEXTHOP)
struct rtnl_bridge_vlan; // one VLAN of one bridge port (RTM_*VLAN)
}

#ifndef NTF_EXT_LOCKED
#define NTF_EXT_LOCKED 0x2 // uapi 6.2
#endif

namespace quenta::nl37 {

// Checks that the running libnl is the 3.7.0 whose layouts this unit
// copies, installs the repairs and registers the cache types. Safe to call
// from any thread and more than once; 0, or a negative libnl error after
// logging why (the mirror must not start then).
int install();

// --- cache types of our own -------------------------------------------------

// Allocate an empty cache of the type (no socket) or, with a socket, fill it
// from a kernel dump.
int nh_alloc_cache_flags(nl_sock *sk, nl_cache **result, unsigned int flags);
int bridge_vlan_alloc_cache_flags(nl_sock *sk, nl_cache **result,
                                  unsigned int flags);
int mdb_alloc_cache_flags(nl_sock *sk, nl_cache **result, unsigned int flags);

// Next-hop objects. nh_get returns the cached object with a reference, or
// null.
rtnl_nh *nh_get(nl_cache *cache, uint32_t id);
void nh_put(rtnl_nh *nh);
uint32_t nh_get_id(const rtnl_nh *nh);
int nh_get_family(const rtnl_nh *nh);
int nh_get_oif(const rtnl_nh *nh);
nl_addr *nh_get_gateway(const rtnl_nh *nh); // borrowed; null when none
bool nh_get_blackhole(const rtnl_nh *nh);
bool nh_get_fdb(const rtnl_nh *nh);
// Number of members of a group (0 for a plain next hop) and the id of
// member n.
int nh_get_group_size(const rtnl_nh *nh);
uint32_t nh_get_group_entry_id(const rtnl_nh *nh, int n);

// Bridge VLAN entries: one object per (port ifindex, VLAN).
rtnl_bridge_vlan *bridge_vlan_get(nl_cache *cache, int ifindex, uint16_t vid);
uint32_t bridge_vlan_get_ifindex(const rtnl_bridge_vlan *bv);
uint16_t bridge_vlan_get_vlan_id(const rtnl_bridge_vlan *bv);
uint16_t bridge_vlan_get_flags(const rtnl_bridge_vlan *bv); // BRIDGE_VLAN_INFO_*
uint8_t bridge_vlan_get_state(const rtnl_bridge_vlan *bv);  // STP state

// Multicast database memberships: one object per (bridge, port, VLAN,
// group). The object is its own single entry.
struct mdb_entry;
uint32_t mdb_get_ifindex(const mdb_entry *m); // the bridge
int mdb_entry_get_ifindex(const mdb_entry *m); // the port
int mdb_entry_get_vid(const mdb_entry *m);
int mdb_entry_get_state(const mdb_entry *m);
uint16_t mdb_entry_get_proto(const mdb_entry *m); // ETH_P_IP or ETH_P_IPV6
nl_addr *mdb_entry_get_addr(const mdb_entry *m); // borrowed

// --- attributes 3.7.0 does not parse -----------------------------------------
// Each getter answers from the message the object was parsed from. Objects
// parsed outside a recording scope (below) have none of them.

// The route's next-hop object id; 0 when it uses none.
uint32_t route_get_nhid(rtnl_route *route);
// 0 and the value, or -NLE_NOATTR.
int link_bridge_get_ageing_time(rtnl_link *link, uint32_t *centisecs);
int link_bridge_get_vlan_filtering(rtnl_link *link, uint8_t *filtering);
int link_bond_get_mode(rtnl_link *link, uint8_t *mode);
int link_bond_slave_get_state(rtnl_link *link, uint8_t *state);
int neigh_get_ext_flags(rtnl_neigh *neigh, uint32_t *ext_flags);
// libnl's bridge-port flags with the lock (0x8000) added.
constexpr unsigned bridge_port_locked = 0x8000;
int link_bridge_get_flags(rtnl_link *link);

// --- change routing ------------------------------------------------------------

// Routes the change callbacks of one cache manager's caches and repairs what
// 3.7.0 reports. One router per mirror; use it from one thread.
class change_router {
public:
  change_router(change_func_v2_t cb, void *data) : cb(cb), data(data) {}
  change_router(const change_router &) = delete;
  change_router &operator=(const change_router &) = delete;

  // nl_cache_mngr_add_cache_v2 through the router: the initial fill is
  // recorded, later changes reach cb with the repairs applied. flags are
  // those the cache was allocated with (NL_CACHE_AF_ITER), for resync.
  int add_cache(nl_cache_mngr *mngr, nl_cache *cache, unsigned int flags);
  // nl_cache_mngr_data_ready inside a recording scope.
  int data_ready(nl_cache_mngr *mngr);
  // Brings the cache in line with a fresh kernel dump read on sk, reporting
  // every difference to cb as a new, changed or deleted object. 0 or a
  // negative libnl error (the cache is unchanged then).
  int resync(nl_sock *sk, nl_cache *cache);

  // Called by the trampoline for every change of a routed cache.
  void deliver(nl_cache *cache, nl_object *old_obj, nl_object *new_obj,
               uint64_t diff, int action);
  nl_cache *cache_of(const nl_cache_ops *ops) const;
  unsigned int flags_of(const nl_cache *cache) const;
  uint64_t changes_delivered() const { return delivered; }
  // Called before a resync changes the cache for an object, while the
  // cache still holds what came before it.
  void set_before_change(void (*fn)(void *), void *arg) {
    before_change = fn;
    before_change_arg = arg;
  }

  // Marks the calling thread as the router's while it lives: messages parsed
  // meanwhile keep their raw attributes, and changes of only those reach cb.
  class scope {
  public:
    explicit scope(change_router &router);
    ~scope();
    scope(const scope &) = delete;
    scope &operator=(const scope &) = delete;

  private:
    change_router *previous;
  };

private:
  change_func_v2_t cb;
  void *data;
  struct routed_cache {
    nl_cache *cache;
    unsigned int flags;
  };
  std::map<const nl_cache_ops *, routed_cache> caches;
  uint64_t delivered = 0;
  void (*before_change)(void *) = nullptr;
  void *before_change_arg = nullptr;
};

} // namespace quenta::nl37
