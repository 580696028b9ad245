// quenta::nl_l3: the kernel's addresses, neighbours and unicast routes as
// host entries, route entries, L3 egress objects and ECMP groups of the
// switch. Netlink thread only.
//
// Every next hop of a programmed route holds one one-shot registration: for
// nh_reachable while its neighbour is unresolved, for nh_unreachable while
// it holds an egress reference. A neighbour that comes or goes fires them;
// each handler takes its registration and makes the opposite one.
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include <velt/common/caddress.h>

#include "netlink/netlink-utils.h"
#include "netlink/nl_l3_interfaces.h"
#include "netlink/nl_l3_registrations.h"

extern "C" {
struct nl_addr;
struct rtnl_addr;
struct rtnl_link;
struct rtnl_neigh;
struct rtnl_nexthop;
struct rtnl_route;
}

namespace quenta {

class cnetlink;
class nl_route_query;
class nl_vlan;
class switch_interface;

// One L3 egress object: out of a switch port on a VLAN, from a source to a
// destination MAC.
struct l3_egress_key {
  int port_id;
  uint16_t vid;
  velt::caddress_ll src_mac;
  velt::caddress_ll dst_mac;
  bool operator==(const l3_egress_key &o) const {
    return port_id == o.port_id && vid == o.vid && src_mac == o.src_mac &&
           dst_mac == o.dst_mac;
  }
};

struct l3_egress_key_hash {
  size_t operator()(const l3_egress_key &k) const;
};

// The switch's L3 egress objects, one per key, each with its number of
// users. A route gives its reference back by the object's id, which stays
// when a MAC change re-keys the object: the id finds its key without a walk
// over every object, which would make each route's removal cost as much as
// there are neighbours.
class l3_egress_objects {
  using map =
      std::unordered_map<l3_egress_key, l3_interface, l3_egress_key_hash>;

public:
  using iterator = map::iterator;
  using const_iterator = map::const_iterator;

  iterator begin() { return objects.begin(); }
  iterator end() { return objects.end(); }
  const_iterator begin() const { return objects.begin(); }
  const_iterator end() const { return objects.end(); }
  size_t size() const { return objects.size(); }
  size_t count(const l3_egress_key &k) const { return objects.count(k); }
  iterator find(const l3_egress_key &k) { return objects.find(k); }
  // The object of an id, or end().
  iterator find_id(uint32_t id) {
    auto k = key_of_id.find(id);
    return k == key_of_id.end() ? objects.end() : objects.find(k->second);
  }
  std::pair<iterator, bool> emplace(const l3_egress_key &k,
                                    const l3_interface &v) {
    auto added = objects.emplace(k, v);
    if (added.second)
      key_of_id[v.l3_interface_id] = k;
    return added;
  }
  void erase(iterator it) {
    auto k = key_of_id.find(it->second.l3_interface_id);
    if (k != key_of_id.end() && k->second == it->first)
      key_of_id.erase(k);
    objects.erase(it);
  }
  void clear() {
    objects.clear();
    key_of_id.clear();
  }

private:
  map objects;
  std::unordered_map<uint32_t, l3_egress_key> key_of_id;
};

extern l3_egress_objects l3_interface_mapping;

struct nh_set_hash {
  size_t operator()(const std::set<nh_stub> &nhs) const;
};

// Link scope as libnl guesses it (no gateway on any next hop), except that
// a next hop given by "via" (another family's gateway) is a gateway too,
// which libnl 3.7 overlooks.
bool route_is_link_scope(rtnl_route *r);

// The IPv4 and IPv6 forms of a libnl address, as the switch wants them.
velt::caddress_ll libnl_lladdr_2_velt(nl_addr *lladdr);
velt::caddress_in4 libnl_in4addr_2_velt(nl_addr *addr, int *rv);
velt::caddress_in6 libnl_in6addr_2_velt(nl_addr *addr, int *rv);

class nl_l3 : public nh_reachable, public nh_unreachable {
public:
  nl_l3(std::shared_ptr<nl_vlan> vlan, cnetlink *nl);
  ~nl_l3() override;

  void register_switch_interface(switch_interface *swi);

  // --- addresses -------------------------------------------------------------
  int init();
  int add_l3_addr(rtnl_addr *a);
  int add_l3_addr_v6(rtnl_addr *a);
  int add_lo_addr_v6(rtnl_addr *a);
  int del_l3_addr(rtnl_addr *a);
  int get_l3_addrs(rtnl_link *link, std::deque<rtnl_addr *> *addrs,
                   int family = 0);
  int search_neigh_cache(int ifindex, nl_addr *addr, int family,
                         std::list<rtnl_neigh *> *neighs);

  // --- neighbours and egress objects ----------------------------------------
  int add_l3_neigh(rtnl_neigh *n);
  int update_l3_neigh(rtnl_neigh *n_old, rtnl_neigh *n_new);
  int del_l3_neigh(rtnl_neigh *n);
  bool is_l3_neigh_routable(rtnl_neigh *n);
  int add_l3_egress(int ifindex, uint16_t vid, const nl_addr *s_mac,
                    const nl_addr *d_mac, uint32_t *l3_interface_id);
  int update_l3_egress(int port_id, uint16_t vid, nl_addr *old_mac,
                       nl_addr *new_mac);
  int del_l3_egress(int ifindex, uint16_t vid, const nl_addr *s_mac,
                    const nl_addr *d_mac);
  int add_l3_neigh_egress(rtnl_neigh *n, uint32_t *l3_interface_id,
                          uint16_t *vrf_id);
  int del_l3_neigh_egress(rtnl_neigh *n);
  int get_l3_interface_id(int ifindex, const nl_addr *s_mac,
                          const nl_addr *d_mac, uint32_t *l3_interface_id,
                          uint16_t vid = 0);
  int get_l3_interface_id(const nh_stub &nh, uint32_t *l3_interface_id);

  // --- routes ----------------------------------------------------------------
  int add_l3_route(rtnl_route *r);
  int update_l3_route(rtnl_route *r_old, rtnl_route *r_new);
  int del_l3_route(rtnl_route *r);
  int update_l3_unicast_route(rtnl_route *r_old, rtnl_route *r_new);
  int add_l3_unicast_route(rtnl_route *r, bool update);
  int del_l3_unicast_route(rtnl_route *r, bool keep_route);
  int add_l3_unicast_route(nl_addr *dst, uint32_t l3_interface_id,
                           bool is_ecmp, bool update_route, uint16_t vrf_id);
  int del_l3_unicast_route(nl_addr *dst, uint16_t vrf_id);
  int get_l3_routes(rtnl_link *link, std::deque<rtnl_route *> *routes);
  void get_nexthops_of_route(rtnl_route *route,
                             std::deque<rtnl_nexthop *> *nhs);
  int get_neighbours_of_route(rtnl_route *route, std::set<nh_stub> *nhs);
  std::deque<nh_stub> get_l3_neighs_of_prefix(std::set<nh_stub> &neighs,
                                              nl_addr *prefix);

  // --- ECMP groups -----------------------------------------------------------
  int add_l3_ecmp_group(const std::set<nh_stub> &nhs,
                        uint32_t *l3_interface_id);
  int get_l3_ecmp_group(const std::set<nh_stub> &nhs,
                        uint32_t *l3_interface_id);
  int del_l3_ecmp_group(const std::set<nh_stub> &nhs);

  static std::unordered_map<std::set<nh_stub>, l3_interface, nh_set_hash>
      ecmp_mapping;

  // --- one-shot reachability registrations ----------------------------------
  void notify_on_nh_reachable(nh_reachable *cb, nh_params params);
  void notify_on_nh_unreachable(nh_unreachable *cb, nh_params params);
  void notify_on_net_reachable(net_reachable *cb, net_params params);
  // Fires for the next route event (added, changed or removed, of any type)
  // whose prefix holds params.addr.
  void notify_on_net_rerouted(net_rerouted *cb, net_params params);
  // Take back a registration made with these params before it fired; false
  // when there is none.
  bool cancel_nh_unreachable(nh_unreachable *cb, const nh_params &params);
  bool cancel_net_rerouted(net_rerouted *cb, const net_params &params);
  // Takes back every registration of the callbacks (each may be null).
  void cancel_registrations(net_reachable *net, nh_reachable *reachable,
                            nh_unreachable *unreachable,
                            net_rerouted *rerouted);

  // The next hop params.nh of the route to params.np.addr got or lost its
  // neighbour n.
  void nh_reachable_notification(rtnl_neigh *n, nh_params params) override;
  void nh_unreachable_notification(rtnl_neigh *n, nh_params params) override;

  // --- replay on a switch that lost (or is about to be given again) what the
  // mirror programmed ----------------------------------------------------------
  // Between begin_replay and end_replay the switch holds none of the host
  // and route entries the mirror takes away (the clear of a new connection
  // removed them), or it is given each of them again before end_replay
  // (an ADD replaces an entry): their removals are not sent. The egress
  // objects and ECMP groups that go meanwhile are removed at end_replay,
  // when no entry the replay wrote points at them any more.
  void begin_replay();
  void end_replay();

  // --- what the mirror holds, for tests and logs ----------------------------
  size_t nh_reachable_registrations() const {
    return nh_reachable_callbacks.size();
  }
  size_t nh_unreachable_registrations() const {
    return nh_unreachable_callbacks.size();
  }
  size_t net_reachable_registrations() const {
    return net_reachable_callbacks.size();
  }
  size_t net_rerouted_registrations() const {
    return net_rerouted_callbacks.size();
  }
  size_t programmed_neighbours() const { return neigh_hosts.size(); }

private:
  // What the host entry of a neighbour holds: whether it is on the switch
  // and in which VRF, and the egress object it took a reference on.
  struct neigh_host {
    bool host = false;
    uint16_t vrf = 0;
    egress_hold egress;
  };

  switch_interface *sw = nullptr;
  std::shared_ptr<nl_vlan> vlan;
  cnetlink *nl;
  net_registrations<net_reachable> net_reachable_callbacks;
  net_registrations<net_rerouted> net_rerouted_callbacks;
  nh_registrations<nh_reachable> nh_reachable_callbacks;
  nh_registrations<nh_unreachable> nh_unreachable_callbacks;
  std::set<nh_stub> routable_neighs;
  std::set<nh_stub> unroutable_neighs;
  const uint8_t main_routing_table = 254;
  addr_ptr ipv4_lo;
  addr_ptr ipv6_lo;
  addr_ptr ipv6_ll;
  addr_ptr ipv6_mc;

  std::map<nh_stub, neigh_host> neigh_hosts;
  std::unique_ptr<nl_route_query> rq;
  int replaying = 0;
  std::vector<uint32_t> egress_removals, ecmp_removals;

  uint16_t vrf_of_table(uint32_t table) const;
  nl_route_query &route_query();
  int vrf_master_of_table(uint32_t table) const;
  int vrf_master_of_link(int ifindex) const;
  bool kernel_route_owns(rtnl_route *r, const char *function);
  bool in_prefix(nl_addr *addr, nl_addr *prefix) const;
  bool is_link_local_or_multicast(nl_addr *addr) const;
  bool programmable(rtnl_route *r);
  void nexthops_of_route(rtnl_route *route, std::deque<rtnl_nexthop *> *nhs,
                         bool keep_gone);
  int neighbours_of_route(rtnl_route *route, std::set<nh_stub> *nhs,
                          bool keep_gone);
  uint32_t egress_held(nl_addr *dst, const nh_stub &nh);
  bool link_local_elsewhere(rtnl_route *r);
  void wait_for(nh_reachable *cb, const nh_params &p);

  // Switch removals of host and route entries, egress objects and ECMP
  // groups, as the replay allows.
  int remove_host(nl_addr *dst, uint16_t vrf, const char *function);
  int remove_egress(uint32_t id);
  int remove_ecmp(uint32_t id);

  // Neighbours.
  int neigh_egress_on(rtnl_neigh *n, rtnl_link *link, int port_ifindex,
                      uint16_t vid, bool tagged, uint32_t *id);
  uint16_t neigh_vrf(rtnl_link *link);
  static int port_ifindex_of(rtnl_link *link);
  int neigh_port_ifindex(rtnl_link *link, uint16_t vid, nl_addr *mac);
  bool own_address(rtnl_link *link, nl_addr *addr);
  int release_egress(l3_egress_objects::iterator it);
  // The reference add_l3_neigh_egress gave for the neighbour, and its
  // return: exactly what was taken, whatever the neighbour's MAC, link or
  // forwarding entries are by then. Without an id, the neighbour's own as
  // its link and forwarding entry give it now.
  egress_hold hold_of(rtnl_neigh *n, uint32_t id);
  int release(const egress_hold &held, rtnl_neigh *n = nullptr);
  void unreachable(rtnl_neigh *n, nh_params params, const egress_hold &held);
  bool egress_key_of(int port_ifindex, uint16_t vid, const nl_addr *s_mac,
                     const nl_addr *d_mac, l3_egress_key *key);
  void fire_nh_reachable(rtnl_neigh *n);
  void fire_nh_unreachable(rtnl_neigh *n);
  void fire_net_rerouted(rtnl_route *r);

  // Routes.
  void enable_neighs_of(rtnl_route *r);
  void disable_neighs_of(rtnl_route *r);
  uint32_t route_target(const std::set<nh_stub> &nhs,
                        const std::set<uint32_t> &ids, bool update_ecmp);
};

// A replay of the L3 mirror (nl_l3::begin_replay) while it lives, when on.
class replay_scope {
public:
  replay_scope(nl_l3 &l3, bool on) : l3(on ? &l3 : nullptr) {
    if (this->l3)
      this->l3->begin_replay();
  }
  ~replay_scope() {
    if (l3)
      l3->end_replay();
  }
  replay_scope(const replay_scope &) = delete;
  replay_scope &operator=(const replay_scope &) = delete;

private:
  nl_l3 *l3;
};

} // namespace quenta
