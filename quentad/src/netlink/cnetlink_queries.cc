// The cache queries through which the modules look at kernel state.
#include <linux/rtnetlink.h>

#include <cassert>
#include <cstring>
#include <functional>

#include <glog/logging.h>
#include <netlink/addr.h>
#include <netlink/cache.h>
#include <netlink/object.h>
#include <netlink/route/link.h>
#include <netlink/route/link/vlan.h>
#include <netlink/route/link/vrf.h>
#include <netlink/route/link/vxlan.h>
#include <netlink/route/neighbour.h>
#include <netlink/route/nexthop.h>
#include <netlink/route/route.h>

#include "netlink/cnetlink.h"
#include "netlink/libnl37.h"
#include "netlink/nl_bond.h"
#include "netlink/nl_bridge.h"
#include "netlink/nl_l3_interfaces.h"
#include "netlink/nl_output.h"
#include "netlink/nl_vxlan.h"
#include "netlink/port_manager.h"

namespace quenta {

namespace {

using visit_fn = std::function<void(nl_object *)>;

// libnl's filter walk takes a plain function and a void pointer, so the std::function travels as
// arg. It lives in foreach_match's frame, which is enough because the walk is over before that
// function returns.
void visit(nl_object *obj, void *arg) { (*static_cast<visit_fn *>(arg))(obj); }

// Every object of the cache that matches the filter, in cache order.
void foreach_match(nl_cache *cache, nl_object *filter, visit_fn fn) {
  // A cache that was not allocated counts as empty: the visitor is not called and the list the
  // caller collects stays as it was.
  if (cache)
    nl_cache_foreach_filter(cache, filter, visit, &fn);
}

// A link filter with the ifindex and family.
nl_ptr<rtnl_link> link_filter() {
  // The filter starts without attributes. An attribute left unset matches every link, so the
  // caller's setters decide how narrow the walk is.
  rtnl_link *filter = rtnl_link_alloc();
  assert(filter && "out of memory");
  return nl_ptr<rtnl_link>(filter);
}

// A link without a kind, such as a plain Ethernet interface, has a null type and matches no kind.
bool is_kind(rtnl_link *link, const char *kind) {
  const char *k = rtnl_link_get_type(link);
  return k && std::strcmp(k, kind) == 0;
}

rtnl_link *as_link(nl_object *o) { return reinterpret_cast<rtnl_link *>(o); }

} // namespace

// The link lookups are on the path of every route and neighbour change:
// they walk the cache and compare the two attributes themselves rather
// than allocate a filter object for each look-up. What they find is what a
// filter of the ifindex (and family) finds, in cache order.
rtnl_link *cnetlink::get_link(int ifindex, int family) const {
  // The result is borrowed: no reference is taken, so the pointer holds just as long as the object
  // stays in the cache. A caller that needs it longer uses get_link_by_ifindex.
  nl_cache *cache = caches[NL_LINK_CACHE];
  if (!cache)
    return nullptr;
  for (nl_object *o = nl_cache_get_first(cache); o; o = nl_cache_get_next(o)) {
    rtnl_link *link = as_link(o);
    // One ifindex can stand for several objects, for example an AF_UNSPEC one and the AF_BRIDGE
    // view of the same port, so the ifindex alone does not pick one.
    if (rtnl_link_get_ifindex(link) == ifindex &&
        rtnl_link_get_family(link) == family)
      return link;
  }
  return nullptr;
}

nl_ptr<rtnl_link> cnetlink::get_link_by_ifindex(int ifindex) const {
  // Callers read link attributes (kinds, bridge options): the interface's
  // own object comes first, before any per-family view of it.
  rtnl_link *found = get_link(ifindex, AF_UNSPEC);
  nl_cache *cache = caches[NL_LINK_CACHE];
  // Without an AF_UNSPEC object another family's view has to do. The walk goes on to the end, so
  // the last such view in cache order is kept; an interface known just by its AF_INET6 view gives
  // null.
  if (!found && cache) {
    for (nl_object *o = nl_cache_get_first(cache); o; o = nl_cache_get_next(o))
      if (rtnl_link_get_ifindex(as_link(o)) == ifindex &&
          rtnl_link_get_family(as_link(o)) != AF_INET6)
        found = as_link(o);
  }
  // The cache keeps its own reference. The one taken here belongs to the returned nl_ptr, so the
  // link outlives its removal from the cache while the caller holds it.
  if (found)
    nl_object_get(OBJ_CAST(found));
  return nl_ptr<rtnl_link>(found);
}

void cnetlink::note_route_key(nl_object *o) {
  if (!o)
    return;
  // The destination is left out of the key, so routes that differ in nothing else share one.
  // get_route_by_nh_params tries just the keys noted here: a route whose key was not noted cannot
  // be found by it.
  auto *r = reinterpret_cast<rtnl_route *>(o);
  route_keys.insert(route_key{rtnl_route_get_family(r), rtnl_route_get_table(r),
                              rtnl_route_get_priority(r),
                              rtnl_route_get_tos(r)});
}

namespace {

bool same_gateway(rtnl_nexthop *nh, nl_addr *gw) {
  nl_addr *a = rtnl_route_nh_get_gateway(nh);
  // A gateway of another family than the route's, such as an IPv6 next hop of an IPv4 route, is
  // carried in the via attribute. A hop with neither, or a null gw, compares as different.
  if (!a)
    a = rtnl_route_nh_get_via(nh);
  return a && gw && nl_addr_cmp(a, gw) == 0;
}

} // namespace

// The cache's hash table finds a route by its identity (family, table,
// priority, TOS and destination): each identity the cache has held is
// tried, lowest table and priority first, instead of a walk over every
// route.
nl_ptr<rtnl_route> cnetlink::get_route_by_nh_params(const nh_params &p) const {
  if (!p.np.addr || !caches[NL_ROUTE_CACHE])
    return nl_ptr<rtnl_route>();
  auto uses_hop = [&](rtnl_route *route) {
    // Blackhole, local and other non-unicast routes are passed over even if their destination is
    // the right one.
    if (rtnl_route_get_type(route) != RTN_UNICAST ||
        nl_addr_cmp(rtnl_route_get_dst(route), p.np.addr) != 0)
      return false;
    // A next hop id decides alone: the interface and the gateway are then not compared. Without an
    // id, one matching hop of a multipath route is enough, and a null p.nh.nh leaves the interface
    // as the sole criterion.
    if (p.nh.nhid)
      return nl37::route_get_nhid(route) == p.nh.nhid;
    // The next hop itself, not just its interface: a route of another
    // table with another gateway on the interface is not this one's.
    for (int i = 0; i < rtnl_route_get_nnexthops(route); ++i) {
      rtnl_nexthop *nh = rtnl_route_nexthop_n(route, i);
      if (rtnl_route_nh_get_ifindex(nh) == p.nh.ifindex &&
          (!p.nh.nh || same_gateway(nh, p.nh.nh)))
        return true;
    }
    return false;
  };
  int family = nl_addr_get_family(p.np.addr);
  nl_ptr<rtnl_route> needle(rtnl_route_alloc());
  assert(needle && "out of memory");
  rtnl_route_set_family(needle.get(), static_cast<uint8_t>(family));
  rtnl_route_set_dst(needle.get(), p.np.addr);
  // Zeros make the lowest key of the family, so the loop starts at its first entry and ends at the
  // first key of another family. With IPv4 keys of table 100 priority 0, table 254 priority 0 and
  // table 254 priority 20, the searches run in that order.
  for (auto k = route_keys.lower_bound(route_key{family, 0, 0, 0});
       k != route_keys.end() && k->family == family; ++k) {
    // The family and destination of the needle stay; these three fields are overwritten on each
    // pass, so one allocation serves all searches.
    rtnl_route_set_table(needle.get(), k->table);
    rtnl_route_set_priority(needle.get(), k->priority);
    rtnl_route_set_tos(needle.get(), k->tos);
    // nl_cache_search returns the object with a reference of its own, which found gives back at
    // the end of the pass.
    nl_ptr<rtnl_route> found(reinterpret_cast<rtnl_route *>(
        nl_cache_search(caches[NL_ROUTE_CACHE], OBJ_CAST(needle.get()))));
    // A route of the right identity but with another next hop does not end the search; a later
    // table or priority may still match. The caller gets a clone, so later changes to the cached
    // route do not show in it.
    if (found && uses_hop(found.get()))
      return nl_ptr<rtnl_route>(
          reinterpret_cast<rtnl_route *>(nl_object_clone(OBJ_CAST(found.get()))));
  }
  return nl_ptr<rtnl_route>();
}

rtnl_nh *cnetlink::get_nh_by_id(uint32_t nhid) const {
  return nl37::nh_get(caches[NL_NEXTHOP_CACHE], nhid);
}

rtnl_neigh *cnetlink::get_neighbour(int ifindex, nl_addr *a) const {
  assert(ifindex && "ifindex");
  assert(a && "a");
  // Unlike get_link, rtnl_neigh_get hands out a reference: the caller has to put the neighbour
  // back.
  return rtnl_neigh_get(caches[NL_NEIGH_CACHE], ifindex, a);
}

uint32_t cnetlink::get_port_id(int ifindex) const {
  if (ifindex == 0)
    return 0;
  // Port id 0 means "no port". port_man may be null, but bond must be set: it is asked for each
  // ifindex that is no port of its own.
  uint32_t port_id = port_man ? port_man->get_port_id(ifindex) : 0;
  return port_id > 0 ? port_id : bond->get_lag_id(ifindex);
}

uint32_t cnetlink::get_port_id(rtnl_link *link) const {
  return link ? get_port_id(get_port_ifindex(link)) : 0;
}

int cnetlink::get_port_ifindex(rtnl_link *link) const {
  // The bridge's view of a port carries no link kind: whether the port is a
  // VLAN device only its interface tells.
  if (rtnl_link_get_family(link) == AF_BRIDGE) {
    // For the bridge's view of a VLAN interface with ifindex 12 on top of port 5, this finds the
    // AF_UNSPEC object of 12, and the result below is 5 instead of 12.
    rtnl_link *iface = get_link(rtnl_link_get_ifindex(link), AF_UNSPEC);
    if (iface && rtnl_link_is_vlan(iface))
      link = iface;
  }
  // One level is resolved: a VLAN interface stacked on another one gives the ifindex of the lower
  // VLAN interface.
  return rtnl_link_is_vlan(link) ? rtnl_link_get_link(link)
                                 : rtnl_link_get_ifindex(link);
}

// A LAG has no port device: its Linux interface is its bond.
int cnetlink::get_ifindex_by_port_id(uint32_t port_id) const {
  int ifindex = port_man ? port_man->get_ifindex(port_id) : 0;
  return ifindex > 0 ? ifindex : bond->get_bond_ifindex(port_id);
}

bool cnetlink::is_switch_interface(rtnl_link *l) const {
  assert(l && "l");
  nl_ptr<rtnl_link> lower;
  rtnl_link *link = l;
  // A VLAN interface is judged by the device below it. lower holds the reference that keeps link
  // valid for the checks that follow.
  if (rtnl_link_is_vlan(l)) {
    lower = get_link_by_ifindex(rtnl_link_get_link(l));
    if (!lower)
      return false;
    link = lower.get();
  }
  if (get_port_id(rtnl_link_get_ifindex(link)) > 0)
    return true;
  uint32_t tunnel_id = 0;
  // A VXLAN device counts once a tunnel id is found for it; the id itself is not used.
  if (rtnl_link_is_vxlan(link) &&
      vxlan->get_tunnel_id(link, nullptr, &tunnel_id) == 0)
    return true;
  return bridge ? bridge->is_bridge_interface(link) : false;
}

bool cnetlink::is_switch_interface(int ifindex) const {
  auto link = get_link_by_ifindex(ifindex);
  return link ? is_switch_interface(link.get()) : false;
}

// With a bridge of ifindex 7, a port whose master is 7, the bridge itself and a VLAN interface
// whose link is 7 all give true. A VLAN interface on a port is judged by its master and its link,
// not by the port's master.
bool cnetlink::is_bridge_interface(rtnl_link *l) const {
  assert(l && "l");
  // The bridge's ports, and the bridge's own interfaces (the bridge and its
  // VLAN interfaces), whose neighbours are behind the ports.
  if (bridge)
    return rtnl_link_get_master(l) == bridge_ifindex ||
           (rtnl_link_is_vlan(l) ? rtnl_link_get_link(l)
                                 : rtnl_link_get_ifindex(l)) == bridge_ifindex;
  if (!rtnl_link_is_vlan(l))
    return false;
  LOG(INFO) << __FUNCTION__ << ": vlan ok";
  auto lower = get_link_by_ifindex(rtnl_link_get_link(l));
  if (!lower)
    return false;
  link_type lt = get_link_type(lower.get());
  LOG(INFO) << __FUNCTION__ << ": lt=" << lt << " " << OBJ_CAST(lower.get());
  if (lt == LT_BRIDGE) {
    LOG(INFO) << __FUNCTION__ << ": vlan ok";
    std::deque<rtnl_link *> ports;
    get_bridge_ports(rtnl_link_get_ifindex(lower.get()), &ports);
    for (rtnl_link *port : ports)
      if (is_switch_interface(port))
        return true;
    return false;
  }
  return lt == LT_BRIDGE_SLAVE;
}

bool cnetlink::is_bridge_interface(int ifindex) const {
  auto link = get_link_by_ifindex(ifindex);
  return link ? is_bridge_interface(link.get()) : false;
}

bool cnetlink::is_bridge_configured(rtnl_link *l) const {
  assert(l && "l");
  if (!bridge) {
    VLOG(1) << __FUNCTION__ << ": no bridge configured";
    return false;
  }
  // A VLAN interface takes the test of this class, which looks at its link and its master; other
  // links are left to the bridge object.
  if (rtnl_link_is_vlan(l))
    return is_bridge_interface(l);
  return bridge->is_bridge_interface(l);
}

void cnetlink::get_bridge_ports(int br_ifindex,
                                std::deque<rtnl_link *> *link_list) const {
  assert(link_list && "link_list");
  if (!bridge)
    return;
  auto filter = link_filter();
  // A bridge port also has an AF_UNSPEC object with the same master. Without the family in the
  // filter it would be listed twice.
  rtnl_link_set_family(filter.get(), AF_BRIDGE);
  rtnl_link_set_master(filter.get(), br_ifindex);
  foreach_match(caches[NL_LINK_CACHE], OBJ_CAST(filter.get()),
                [&](nl_object *o) {
                  VLOG(3) << "operator(): found bridge port " << o;
                  // Ports are appended to what the list holds already, as borrowed pointers that
                  // must not outlive the cached objects.
                  link_list->push_back(as_link(o));
                });
}

void cnetlink::get_vlan_links(int ifindex,
                              std::deque<rtnl_link *> *vlan_list) const {
  assert(vlan_list && "vlan_list");
  auto filter = link_filter();
  rtnl_link_set_family(filter.get(), AF_UNSPEC);
  rtnl_link_set_link(filter.get(), ifindex);
  foreach_match(caches[NL_LINK_CACHE], OBJ_CAST(filter.get()),
                [&](nl_object *o) {
                  // Other stacked devices, such as a macvlan, also name a lower link, so the kind
                  // has to be checked before an object is used as a VLAN.
                  if (!is_kind(as_link(o), "vlan"))
                    return;
                  VLOG(3) << "operator(): found vlan interface " << o;
                  vlan_list->push_back(as_link(o));
                });
}

void cnetlink::get_vlans(int ifindex, std::deque<uint16_t> *vlan_list) const {
  assert(vlan_list && "vlan_list");
  std::deque<rtnl_link *> links;
  get_vlan_links(ifindex, &links);
  for (rtnl_link *link : links)
    vlan_list->push_back(static_cast<uint16_t>(rtnl_link_vlan_get_id(link)));
}

rtnl_link *cnetlink::get_vlan_link(int ifindex, int vid) const {
  std::deque<rtnl_link *> links;
  get_vlan_links(ifindex, &links);
  // The VLAN protocol is not compared: of an 802.1Q and an 802.1ad interface with the same id, the
  // first in cache order is returned.
  for (rtnl_link *link : links)
    if (rtnl_link_vlan_get_id(link) == vid)
      return link;
  return nullptr;
}

std::set<uint32_t> cnetlink::get_bond_members_by_lag(rtnl_link *bond_link) const {
  return bond->get_members(bond_link);
}

std::set<uint32_t> cnetlink::get_bond_members_by_port_id(uint32_t port_id) const {
  return bond->get_members_by_port_id(port_id);
}

std::deque<rtnl_neigh *> cnetlink::get_l3_neighbours(rtnl_link *link) const {
  std::deque<rtnl_neigh *> neighs;
  nl_ptr<rtnl_neigh> filter(rtnl_neigh_alloc());
  assert(filter && "out of memory");
  rtnl_neigh_set_ifindex(filter.get(), rtnl_link_get_ifindex(link));
  foreach_match(caches[NL_NEIGH_CACHE], OBJ_CAST(filter.get()),
                [&](nl_object *o) {
                  auto *n = reinterpret_cast<rtnl_neigh *>(o);
                  // The filter holds just the ifindex, so forwarding entries of family AF_BRIDGE
                  // match too and are sorted out here. The neighbours returned are borrowed from
                  // the cache.
                  int family = rtnl_neigh_get_family(n);
                  if (family == AF_INET || family == AF_INET6)
                    neighs.push_back(n);
                });
  return neighs;
}

uint16_t cnetlink::get_vrf_table_id(rtnl_link *link) const {
  auto master = get_link_by_ifindex(rtnl_link_get_master(link));
  // A link without a master, a VRF device itself and a member of a plain bridge or bond all give
  // 0, the same value as a failed table lookup below.
  if (!master || rtnl_link_is_vrf(link) || !rtnl_link_is_vrf(master.get())) {
    VLOG(2) << __FUNCTION__ << ": link=" << OBJ_CAST(link)
            << " is not a VRF interface ";
    return 0;
  }
  uint32_t table = 0;
  if (rtnl_link_vrf_get_tableid(master.get(), &table) < 0) {
    LOG(ERROR) << __FUNCTION__ << ": error fetching vrf table id for link="
               << OBJ_CAST(master.get());
    return 0;
  }
  VLOG(1) << __FUNCTION__ << ": table id=" << table
          << " vrf=" << rtnl_link_get_name(master.get());
  // The low 16 bits are returned, so table ids up to 65535 come back unchanged.
  return static_cast<uint16_t>(table & 0xffff);
}

std::deque<rtnl_neigh *> cnetlink::search_fdb(uint16_t vid,
                                              nl_addr *lladdr) const {
  std::deque<rtnl_neigh *> neighs;
  if (!bridge)
    return neighs;
  std::deque<rtnl_link *> ports;
  // The entries are gathered port by port, so the result follows the order of the ports in the
  // link cache.
  get_bridge_ports(bridge_ifindex, &ports);
  for (rtnl_link *port : ports)
    bridge->get_fdb_entries_of_port(port, vid, lladdr, &neighs);
  return neighs;
}

} // namespace quenta
