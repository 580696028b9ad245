// quenta::nl_l3: the kernel's addresses, neighbours and unicast routes as
// host entries, route entries, L3 egress objects and ECMP groups of the
// switch. Netlink thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <set>
#include <utility>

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
class nl_vlan;
class switch_interface;

class nl_l3 : public nh_reachable, public nh_unreachable {
public:
  nl_l3(std::shared_ptr<nl_vlan> vlan, cnetlink *nl);
  ~nl_l3() override;

  void register_switch_interface(switch_interface *swi);

  // Addresses.
  int init();
  int add_l3_addr(rtnl_addr *a);
  int add_l3_addr_v6(rtnl_addr *a);
  int add_lo_addr_v6(rtnl_addr *a);
  int del_l3_addr(rtnl_addr *a);
  int get_l3_addrs(rtnl_link *link, std::deque<rtnl_addr *> *addrs,
                   int family = 0);
  int search_neigh_cache(int ifindex, nl_addr *addr, int family,
                         std::list<rtnl_neigh *> *neighs);

  // Neighbours and egress objects.
  int add_l3_neigh(rtnl_neigh *n);
  int update_l3_neigh(rtnl_neigh *n_old, rtnl_neigh *n_new);
  int del_l3_neigh(rtnl_neigh *n);
  bool is_l3_neigh_routable(rtnl_neigh *n);
  int update_l3_egress(int port_id, uint16_t vid, nl_addr *old_mac,
                       nl_addr *new_mac);

  // Routes.
  int add_l3_route(rtnl_route *r);
  int update_l3_route(rtnl_route *r_old, rtnl_route *r_new);
  int del_l3_route(rtnl_route *r);
  int get_l3_routes(rtnl_link *link, std::deque<rtnl_route *> *routes);
  void get_nexthops_of_route(rtnl_route *route,
                             std::deque<rtnl_nexthop *> *nhs);

  // One-shot reachability registrations.
  void notify_on_nh_reachable(nh_reachable *cb, nh_params params);
  void notify_on_nh_unreachable(nh_unreachable *cb, nh_params params);
  void notify_on_net_reachable(net_reachable *cb, net_params params);

  void nh_reachable_notification(rtnl_neigh *n, nh_params p) override;
  void nh_unreachable_notification(rtnl_neigh *n, nh_params p) override;

private:
  switch_interface *sw = nullptr;
  std::shared_ptr<nl_vlan> vlan;
  [[maybe_unused]] cnetlink *nl;
  std::list<std::pair<net_reachable *, net_params>> net_reachable_callbacks;
  std::list<std::pair<nh_reachable *, nh_params>> nh_reachable_callbacks;
  std::list<std::pair<nh_unreachable *, nh_params>> nh_unreachable_callbacks;
  std::set<nh_stub> routable_neighs;
  std::set<nh_stub> unroutable_neighs;
};

} // namespace quenta
