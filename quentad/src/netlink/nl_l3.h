// quenta::nl_l3: the kernel's addresses, neighbours and unicast routes as
// host entries, route entries, L3 egress objects and ECMP groups of the
// switch. Netlink thread only.
//
// The mirror remembers what it programmed: for every neighbour its host
// entry and the egress reference it holds, for every route its next hops,
// which of them hold an egress reference and its ECMP group. Removals give
// back exactly what was taken, whatever the kernel object looks like when
// it goes, and a next hop whose neighbour resolves later (the usual order:
// route, ARP incomplete, reachable) moves onto its egress object then.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include <velt/common/caddress.h>

#include "netlink/netlink-utils.h"
#include "netlink/nl_l3_interfaces.h"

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
// users. Users give an object back by its id, so a key that changed under
// them (a MAC change) does not matter. An object whose new key already had
// an object keeps its users until the last one lets go; it has no key then.
class l3_egress_table {
public:
  // The object of the key, or null.
  l3_interface *find(const l3_egress_key &k);
  const l3_egress_key *key_of(uint32_t id) const;
  // A new object of the key with one user.
  void insert(const l3_egress_key &k, uint32_t id);
  // One user less; the number left (-1 for an unknown id). At 0 the object
  // is forgotten and must be removed from the switch.
  int release(uint32_t id);
  int refcnt(uint32_t id) const;
  // Moves the object of old_key to new_key; when new_key has an object
  // already, the moved one loses its key and lives on by its id.
  void rekey(const l3_egress_key &old_key, const l3_egress_key &new_key);
  // The keys of the objects with this VLAN and source MAC.
  std::vector<l3_egress_key> keys_with_source(uint16_t vid,
                                              const velt::caddress_ll &mac);
  // The first key of this VLAN and pair of MACs on any port, or null.
  const l3_egress_key *find_any_port(uint16_t vid,
                                     const velt::caddress_ll &src,
                                     const velt::caddress_ll &dst);
  size_t size() const { return by_key.size() + unkeyed.size(); }
  void clear();

private:
  std::unordered_map<l3_egress_key, l3_interface, l3_egress_key_hash> by_key;
  std::unordered_map<uint32_t, l3_egress_key> by_id;
  std::unordered_map<uint32_t, int> unkeyed; // id -> users
};

extern l3_egress_table l3_interface_mapping;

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
  int add_l3_egress(int ifindex, uint16_t vid, nl_addr *s_mac, nl_addr *d_mac,
                    uint32_t *l3_interface_id);
  // One user of the egress object less; -EEXIST (also when it went from the
  // switch, as the callers count that as success) or a negative error.
  int del_l3_egress(uint32_t l3_interface_id);
  int update_l3_egress(int port_id, uint16_t vid, nl_addr *old_mac,
                       nl_addr *new_mac);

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

  // The next hop params.nh of the route to params.np.addr got or lost its
  // neighbour n.
  void nh_reachable_notification(rtnl_neigh *n, nh_params params) override;
  void nh_unreachable_notification(rtnl_neigh *n, nh_params params) override;

  // --- what the mirror holds, for tests and logs ----------------------------
  size_t programmed_routes() const { return routes.size(); }
  size_t programmed_neighbours() const { return neighs.size(); }

private:
  // One reference on an egress object and on the VLAN it needs.
  struct egress_ref {
    uint32_t id = 0; // 0: none
    int vlan_ifindex = 0;
    uint16_t vid = 0;
    bool tagged = false;
  };

  // A neighbour the mirror programmed.
  struct neigh_rec {
    bool host = false; // its host entry is on the switch
    uint16_t vrf = 0;  // of the host entry
    egress_ref egress;
  };

  // The identity of a kernel route, ordered so that the routes of one
  // destination in one VRF are neighbours.
  struct route_key {
    uint16_t vrf;
    uint8_t family;
    uint8_t dst_len;
    std::array<uint8_t, 16> dst;
    uint32_t table;
    uint8_t tos;
    uint32_t priority;
    int oif; // of the kernel's own prefix routes, which exist per interface
    bool operator<(const route_key &o) const;
    bool same_entry(const route_key &o) const; // the same switch entry
  };

  // A route the mirror programmed (or tried to).
  struct route_rec {
    addr_ptr dst_ref;
    nl_addr *dst() const { return dst_ref.get(); }
    uint16_t vrf = 0;
    bool link_scope = false;
    std::set<int> oifs;
    std::set<nh_stub> nhs;                  // every next hop, as programmed
    std::map<nh_stub, egress_ref> resolved; // next hops holding an egress
    uint32_t ecmp_id = 0;                   // with more than one next hop
    bool programmed = false;                // its switch entry exists
    uint32_t target = 0;
  };

  switch_interface *sw = nullptr;
  std::shared_ptr<nl_vlan> vlan;
  cnetlink *nl;
  std::list<std::pair<net_reachable *, net_params>> net_reachable_callbacks;
  std::list<std::pair<nh_reachable *, nh_params>> nh_reachable_callbacks;
  std::list<std::pair<nh_unreachable *, nh_params>> nh_unreachable_callbacks;
  std::set<nh_stub> routable_neighs;
  std::set<nh_stub> unroutable_neighs;
  const uint8_t main_routing_table = 254;
  addr_ptr ipv4_lo;
  addr_ptr ipv6_lo;
  addr_ptr ipv6_ll;
  addr_ptr ipv6_mc;

  std::map<nh_stub, neigh_rec> neighs;
  std::map<route_key, route_rec> routes;
  // The routes of each next hop, by (gateway, ifindex).
  std::map<nh_stub, std::set<route_key>> routes_by_nh;
  std::unique_ptr<nl_route_query> rq;

  uint16_t vrf_of_table(uint32_t table) const;
  nl_route_query &route_query();
  int vrf_master_of_table(uint32_t table) const;
  int vrf_master_of_link(int ifindex) const;
  bool kernel_route_owns(rtnl_route *r, const char *function);
  bool in_prefix(nl_addr *addr, nl_addr *prefix) const;
  bool is_link_local_or_multicast(nl_addr *addr) const;

  // Neighbours.
  int add_l3_neigh_egress(rtnl_neigh *n, egress_ref *ref, uint16_t *vrf_id);
  int del_l3_neigh_egress(const egress_ref &ref);
  int neigh_egress_on(rtnl_neigh *n, rtnl_link *link, int port_ifindex,
                      uint16_t vid, bool tagged, egress_ref *ref);
  uint16_t neigh_vrf(rtnl_link *link);
  static int port_ifindex_of(rtnl_link *link);
  bool own_address(rtnl_link *link, nl_addr *addr);
  int program_neigh_host(rtnl_neigh *n, neigh_rec &rec, uint32_t id,
                         uint16_t vrf);
  int remove_neigh_host(rtnl_neigh *n, rtnl_link *link, neigh_rec &rec);
  bool egress_used_elsewhere(const nh_stub &stub, uint32_t id);
  void fire_nh_reachable(rtnl_neigh *n);
  void fire_nh_unreachable(rtnl_neigh *n);

  // Routes.
  route_key key_of(rtnl_route *r) const;
  void index_route(const route_key &key, const route_rec &rec, bool add);
  bool entry_programmed(const route_key &key,
                        const route_rec *also = nullptr) const;
  int program_route(const route_key &key, route_rec &rec, bool exists,
                    bool update_ecmp);
  void release_entry(const route_key &key, route_rec &rec);
  void release_refs(route_rec &rec);
  void resolve_nh(const route_key &key, route_rec &rec, const nh_stub &nh,
                  rtnl_neigh *n);
  void unresolve_nh(const route_key &key, route_rec &rec, const nh_stub &nh);
  // The routes through the neighbour gain or lose it as next hop; only the
  // next hop `only` of the route to dst_only when given.
  void neigh_reachable(rtnl_neigh *n, const nh_stub *only = nullptr,
                       nl_addr *dst_only = nullptr);
  void neigh_unreachable(rtnl_neigh *n, const nh_stub *only = nullptr,
                         nl_addr *dst_only = nullptr);
  template <typename F>
  void for_hops_of(rtnl_neigh *n, const nh_stub *only, nl_addr *dst_only,
                   bool resolved, F fn);
  void enable_neighs_of(rtnl_route *r);
  void disable_neighs_of(const route_rec &rec);
};

} // namespace quenta
