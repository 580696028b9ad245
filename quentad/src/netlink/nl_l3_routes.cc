// The kernel's unicast routes as host and prefix entries of the switch,
// their ECMP groups, and the next hops that move between resolved (an
// egress object) and unresolved (to the controller) with their neighbours.
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cstring>
#include <tuple>
#include <vector>

#include <glog/logging.h>
#include <netlink/addr.h>
#include <netlink/cache.h>
#include <netlink/object.h>
#include <netlink/route/link.h>
#include <netlink/route/link/vrf.h>
#include <netlink/route/neighbour.h>
#include <netlink/route/nexthop.h>
#include <netlink/route/route.h>

#include "netlink/cnetlink.h"
#include "netlink/libnl37.h"
#include "netlink/nl_l3.h"
#include "netlink/nl_output.h"
#include "netlink/nl_route_query.h"
#include "of-dpa/switch_interface.h"

namespace quenta {

namespace {

nl_object *obj(void *o) { return static_cast<nl_object *>(o); }

velt::caddress_in4 ipv4_mask(unsigned len) {
  velt::caddress_in4 mask;
  mask.set_addr_hbo(len == 0 ? 0 : ~uint32_t{0} << (32 - std::min(len, 32u)));
  return mask;
}

velt::caddress_in6 ipv6_mask(unsigned len) {
  sockaddr_in6 sin6{};
  sin6.sin6_family = AF_INET6;
  len = std::min(len, 128u);
  std::memset(sin6.sin6_addr.s6_addr, 0xff, len / 8);
  if (len % 8)
    sin6.sin6_addr.s6_addr[len / 8] =
        static_cast<uint8_t>(0xff << (8 - len % 8));
  return velt::caddress_in6(&sin6, sizeof(sin6));
}

} // namespace

bool route_is_link_scope(rtnl_route *r) {
  if (rtnl_route_guess_scope(r) != RT_SCOPE_LINK)
    return false;
  for (int i = 0; i < rtnl_route_get_nnexthops(r); ++i)
    if (rtnl_route_nh_get_via(rtnl_route_nexthop_n(r, i)))
      return false;
  return true;
}

int nl_l3::vrf_master_of_table(uint32_t table) const {
  if (vrf_of_table(table) == 0)
    return 0;
  struct scan {
    uint32_t table;
    int ifindex;
  } s{table, 0};
  nl_cache_foreach(
      nl->get_cache(NL_LINK_CACHE),
      [](nl_object *o, void *arg) {
        auto *s = static_cast<scan *>(arg);
        auto *l = reinterpret_cast<rtnl_link *>(o);
        uint32_t t = 0;
        if (!s->ifindex && rtnl_link_get_family(l) == AF_UNSPEC &&
            rtnl_link_is_vrf(l) && rtnl_link_vrf_get_tableid(l, &t) == 0 &&
            t == s->table)
          s->ifindex = rtnl_link_get_ifindex(l);
      },
      &s);
  return s.ifindex;
}

// A route with a metric whose prefix the kernel has as its own route: the
// kernel's route owns the switch entry.
bool nl_l3::kernel_route_owns(rtnl_route *r, const char *function) {
  if (rtnl_route_get_priority(r) == 0 ||
      rtnl_route_get_protocol(r) == RTPROT_KERNEL)
    return false;
  nl_addr *dst = rtnl_route_get_dst(r);
  nl_ptr<rtnl_route> fib(route_query().query_route(
      dst, RTM_F_FIB_MATCH, vrf_master_of_table(rtnl_route_get_table(r))));
  if (!fib) {
    VLOG(2) << function << ": no route for dst " << dst;
    return false;
  }
  VLOG(2) << function << ": got route " << obj(fib.get()) << " for dst "
          << dst;
  return rtnl_route_get_protocol(fib.get()) == RTPROT_KERNEL &&
         nl_addr_cmp(rtnl_route_get_dst(fib.get()), dst) == 0;
}

// --- next hops ------------------------------------------------------------------

void nl_l3::get_nexthops_of_route(rtnl_route *route,
                                  std::deque<rtnl_nexthop *> *nhs) {
  assert(route && "route");
  assert(nhs && "nhs");
  nexthops_of_route(route, nhs, false);
}

// The next hops on switch interfaces; with keep_gone also those whose
// interface is gone from the cache (a port device that went, taking its
// routes along): what they hold is given back by the routes' removal.
void nl_l3::nexthops_of_route(rtnl_route *route,
                              std::deque<rtnl_nexthop *> *nhs,
                              bool keep_gone) {
  for (int i = 0; i < rtnl_route_get_nnexthops(route); ++i) {
    rtnl_nexthop *nh = rtnl_route_nexthop_n(route, i);
    auto link = nl->get_link_by_ifindex(rtnl_route_nh_get_ifindex(nh));
    if (!link) {
      if (keep_gone)
        nhs->push_back(nh);
      continue;
    }
    if (nl->is_switch_interface(link.get()))
      nhs->push_back(nh);
    else
      VLOG(1) << "get_nexthops_of_route: ignoring next hop " << nh;
  }
}

int nl_l3::get_neighbours_of_route(rtnl_route *route, std::set<nh_stub> *nhs) {
  return neighbours_of_route(route, nhs, false);
}

int nl_l3::neighbours_of_route(rtnl_route *route, std::set<nh_stub> *nhs,
                               bool keep_gone) {
  assert(route && nhs);
  uint32_t nhid = nl37::route_get_nhid(route);
  auto add = [&](nl_addr *gw, int ifindex) {
    int family = nl_addr_get_family(gw);
    if (family != AF_INET && family != AF_INET6) {
      LOG(ERROR) << "gw " << gw << " unsupported family=" << family;
      return;
    }
    VLOG(2) << "get_neighbours_of_route: ifindex=" << ifindex << " gw=" << gw;
    nhs->insert(nh_stub(gw, ifindex, nhid));
  };

  if (rtnl_route_get_nnexthops(route) >= 1) {
    std::deque<rtnl_nexthop *> hops;
    nexthops_of_route(route, &hops, keep_gone);
    if (hops.empty())
      return -ENETUNREACH;
    for (rtnl_nexthop *nh : hops) {
      nl_addr *gw = rtnl_route_nh_get_gateway(nh);
      if (!gw)
        gw = rtnl_route_nh_get_via(nh);
      if (gw)
        add(gw, rtnl_route_nh_get_ifindex(nh));
    }
    return static_cast<int>(nhs->size());
  }

  // A route over a next-hop object the kernel did not spell out.
  if (!nhid)
    return -EINVAL;
  rtnl_nh *top = nl->get_nh_by_id(nhid);
  if (!top)
    return -EINVAL;
  std::vector<rtnl_nh *> objects;
  int members = nl37::nh_get_group_size(top);
  if (members > 0) {
    for (int i = 0; i < members; ++i)
      if (rtnl_nh *m = nl->get_nh_by_id(nl37::nh_get_group_entry_id(top, i)))
        objects.push_back(m);
    nl37::nh_put(top);
  } else {
    objects.push_back(top);
  }
  for (rtnl_nh *o : objects) {
    int oif = nl37::nh_get_oif(o);
    nl_addr *gw = nl37::nh_get_gateway(o);
    auto link = nl->get_link_by_ifindex(oif);
    if (link && !nl->is_switch_interface(link.get()))
      VLOG(1) << "get_neighbours_of_route: ignoring next hop "
              << reinterpret_cast<nl_object *>(o);
    else if ((link || keep_gone) && gw)
      add(gw, oif);
    nl37::nh_put(o);
  }
  return static_cast<int>(nhs->size());
}

std::deque<nh_stub> nl_l3::get_l3_neighs_of_prefix(std::set<nh_stub> &neighs,
                                                   nl_addr *prefix) {
  std::deque<nh_stub> inside;
  if (!prefix)
    return inside;
  // The stubs inside the prefix follow each other in the set's order; the
  // first one is not below the prefix's network address.
  addr_ptr probe(nl_addr_clone(prefix));
  if (!probe)
    return inside;
  auto *bytes = static_cast<uint8_t *>(nl_addr_get_binary_addr(probe.get()));
  unsigned len = nl_addr_get_prefixlen(prefix);
  for (unsigned i = 0; i < nl_addr_get_len(probe.get()); ++i) {
    if (i * 8 >= len)
      bytes[i] = 0;
    else if (i * 8 + 8 > len)
      bytes[i] &= static_cast<uint8_t>(0xff << (8 - (len - i * 8)));
  }
  nl_addr_set_prefixlen(probe.get(), 0);
  for (auto it = neighs.lower_bound(nh_stub(probe.get(), INT_MIN, 0));
       it != neighs.end() && in_prefix(it->nh, prefix); ++it)
    inside.push_back(*it);
  return inside;
}

int nl_l3::get_l3_routes(rtnl_link *link, std::deque<rtnl_route *> *routes) {
  assert(link && routes);
  VLOG(1) << __FUNCTION__ << ": searching l3 routes from interface="
          << obj(link);
  struct scan {
    int ifindex;
    std::deque<rtnl_route *> *routes;
  } s{rtnl_link_get_ifindex(link), routes};
  nl_cache_foreach(
      nl->get_cache(NL_ROUTE_CACHE),
      [](nl_object *o, void *arg) {
        auto *s = static_cast<scan *>(arg);
        auto *r = reinterpret_cast<rtnl_route *>(o);
        if (rtnl_route_get_type(r) != RTN_UNICAST)
          return;
        for (int i = 0; i < rtnl_route_get_nnexthops(r); ++i)
          if (rtnl_route_nh_get_ifindex(rtnl_route_nexthop_n(r, i)) ==
              s->ifindex) {
            s->routes->push_back(r);
            return;
          }
      },
      &s);
  return 0;
}

// --- switch entries -------------------------------------------------------------

int nl_l3::add_l3_unicast_route(nl_addr *dst, uint32_t l3_interface_id,
                                bool is_ecmp, bool update_route,
                                uint16_t vrf_id) {
  if (!dst) {
    LOG(ERROR) << __FUNCTION__ << ": rt_dst cannot be nullptr";
    return -EINVAL;
  }
  int rv = 0;
  unsigned len = nl_addr_get_prefixlen(dst);
  // Without a group the entry sends to the controller, ECMP or not; a host
  // entry that names no ECMP group would be refused, and the modifications
  // that later point it at its group would then find no entry.
  if (l3_interface_id == 0 && len == 8 * nl_addr_get_len(dst))
    is_ecmp = false;
  switch (nl_addr_get_family(dst)) {
  case AF_INET: {
    velt::caddress_in4 ip = libnl_in4addr_2_velt(dst, &rv);
    if (rv < 0)
      break;
    VLOG(2) << __FUNCTION__ << ": adding route =" << ip
            << "l3 interface id=" << l3_interface_id;
    rv = len == 32 ? sw->l3_unicast_host_add(ip, l3_interface_id, is_ecmp,
                                             update_route, vrf_id)
                   : sw->l3_unicast_route_add(ip, ipv4_mask(len),
                                              l3_interface_id, is_ecmp,
                                              update_route, vrf_id);
    break;
  }
  case AF_INET6: {
    velt::caddress_in6 ip = libnl_in6addr_2_velt(dst, &rv);
    if (rv < 0)
      break;
    rv = len == 128 ? sw->l3_unicast_host_add(ip, l3_interface_id, is_ecmp,
                                              update_route, vrf_id)
                    : sw->l3_unicast_route_add(ip, ipv6_mask(len),
                                               l3_interface_id, is_ecmp,
                                               update_route, vrf_id);
    break;
  }
  default:
    LOG(FATAL) << __FUNCTION__ << ": not reached";
  }
  return rv;
}

int nl_l3::del_l3_unicast_route(nl_addr *dst, uint16_t vrf_id) {
  if (!dst)
    return -EINVAL;
  if (replaying)
    return 0;
  int rv = 0;
  unsigned len = nl_addr_get_prefixlen(dst);
  switch (nl_addr_get_family(dst)) {
  case AF_INET: {
    velt::caddress_in4 ip = libnl_in4addr_2_velt(dst, &rv);
    if (rv >= 0)
      rv = len == 32 ? sw->l3_unicast_host_remove(ip, vrf_id)
                     : sw->l3_unicast_route_remove(ip, ipv4_mask(len), vrf_id);
    break;
  }
  case AF_INET6: {
    velt::caddress_in6 ip = libnl_in6addr_2_velt(dst, &rv);
    if (rv >= 0)
      rv = len == 128
               ? sw->l3_unicast_host_remove(ip, vrf_id)
               : sw->l3_unicast_route_remove(ip, ipv6_mask(len), vrf_id);
    break;
  }
  default:
    return -EINVAL;
  }
  return rv;
}

// --- ECMP groups ----------------------------------------------------------------

int nl_l3::add_l3_ecmp_group(const std::set<nh_stub> &nhs, uint32_t *id) {
  auto it = ecmp_mapping.find(nhs);
  if (it != ecmp_mapping.end()) {
    ++it->second.refcnt;
    *id = it->second.l3_interface_id;
    VLOG(2) << __FUNCTION__ << ": found ecmp id: " << *id
            << ", refcnt=" << it->second.refcnt;
    return 0;
  }
  uint32_t created = 0;
  int rv = sw->l3_ecmp_add(&created, {});
  if (rv < 0) {
    // No id may reach the switch for a group it does not have.
    LOG(ERROR) << __FUNCTION__ << ": failed to create ecmp group; rv=" << rv;
    // The id was consumed all the same; nothing here holds it.
    if (created != 0)
      sw->l3_ecmp_remove(created);
    *id = 0;
    return rv;
  }
  *id = created;
  ecmp_mapping.emplace(nhs, l3_interface{created, 1});
  VLOG(2) << __FUNCTION__ << ": created ecmp id: " << created;
  return 0;
}

int nl_l3::get_l3_ecmp_group(const std::set<nh_stub> &nhs, uint32_t *id) {
  auto it = ecmp_mapping.find(nhs);
  if (it == ecmp_mapping.end()) {
    VLOG(2) << __FUNCTION__ << ": failed to find ecmp id";
    return -EINVAL;
  }
  *id = it->second.l3_interface_id;
  VLOG(2) << __FUNCTION__ << ": found ecmp id: " << *id
          << ", refcnt=" << it->second.refcnt;
  return 0;
}

int nl_l3::del_l3_ecmp_group(const std::set<nh_stub> &nhs) {
  auto it = ecmp_mapping.find(nhs);
  if (it == ecmp_mapping.end()) {
    VLOG(2) << __FUNCTION__ << ": failed to find ecmp id";
    return -EINVAL;
  }
  int left = --it->second.refcnt;
  VLOG(2) << __FUNCTION__ << ": found ecmp id: "
          << it->second.l3_interface_id << ", refcnt=" << left;
  if (left > 0)
    return 0;
  int rv = remove_ecmp(it->second.l3_interface_id);
  ecmp_mapping.erase(it);
  return rv;
}

// --- programmed routes ----------------------------------------------------------

// The egress object the route to dst holds for the next hop, by the
// registration for the neighbour's going it holds then; 0 for none.
uint32_t nl_l3::egress_held(nl_addr *dst, const nh_stub &nh) {
  const egress_hold *held = nh_unreachable_callbacks.find(this, dst, nh);
  return held ? held->id : 0;
}

// The route's next hop waits for its neighbour, unless the route leads to
// a link-local or multicast destination.
void nl_l3::wait_for(nh_reachable *cb, const nh_params &p) {
  if (!is_link_local_or_multicast(p.np.addr))
    notify_on_nh_reachable(cb, p);
}

// Whether the mirror programs the route: the kernel's own route of the
// prefix does not own it, and it has next hops on switch interfaces.
bool nl_l3::programmable(rtnl_route *r) {
  if (rtnl_route_get_type(r) != RTN_UNICAST ||
      kernel_route_owns(r, "update_l3_route"))
    return false;
  std::set<nh_stub> nhs;
  return get_neighbours_of_route(r, &nhs) >= 0;
}

// The entry's target: with several next hops the ECMP group (its members
// set to the ids), with one the egress object, 0 (to the controller) when
// no id is given. update_ecmp also sets an empty member set.
uint32_t nl_l3::route_target(const std::set<nh_stub> &nhs,
                             const std::set<uint32_t> &ids, bool update_ecmp) {
  if (nhs.size() <= 1)
    return ids.empty() ? 0 : *ids.begin();
  uint32_t ecmp_id = 0;
  // A group that is not there (the route's next hops changed since it was
  // programmed) gets no update: no unset id may reach the switch.
  if (get_l3_ecmp_group(nhs, &ecmp_id) < 0)
    return 0;
  if (!ids.empty() || update_ecmp)
    sw->l3_ecmp_update(ecmp_id, ids);
  return ids.empty() ? 0 : ecmp_id;
}

int nl_l3::add_l3_unicast_route(rtnl_route *r, bool update) {
  assert(r && "r");
  nl_addr *dst = rtnl_route_get_dst(r);
  uint16_t vrf = vrf_of_table(rtnl_route_get_table(r));
  VLOG(2) << __FUNCTION__ << ": adding route= " << obj(r)
          << " update=" << update;
  if (kernel_route_owns(r, __FUNCTION__))
    return 0;

  std::set<nh_stub> nhs;
  int rv = get_neighbours_of_route(r, &nhs);
  if (rv < 0) {
    LOG(ERROR) << __FUNCTION__ << ": no next hops for route " << obj(r);
    return rv;
  }

  std::set<uint32_t> ids;
  unsigned unresolved = 0;
  for (const nh_stub &nh : nhs) {
    nh_params p{net_params(dst, nh.ifindex), nh};
    nl_ptr<rtnl_neigh> neigh(nl->get_neighbour(nh.ifindex, nh.nh));
    VLOG(2) << __FUNCTION__ << ": get neigh=" << obj(neigh.get())
            << " of nh_addr=" << nh.nh;
    if (neigh && rtnl_neigh_get_lladdr(neigh.get())) {
      uint32_t id = 0;
      int erv = add_l3_neigh_egress(neigh.get(), &id, nullptr);
      if (erv < 0) {
        LOG(ERROR) << __FUNCTION__ << ": add l3 egress failed for neigh "
                   << obj(neigh.get());
      } else if (id) {
        VLOG(2) << __FUNCTION__ << ": got l3_interface_id=" << id;
        ids.insert(id);
        nh_unreachable_callbacks.add(this, p, hold_of(neigh.get(), id));
        continue;
      }
      // No egress reference taken: the next hop waits for the neighbour's
      // next change like an unresolved one.
    }
    VLOG(2) << __FUNCTION__ << ": got unresolved nh ifindex=" << nh.ifindex
            << ", nh=" << nh.nh;
    wait_for(this, p);
    ++unresolved;
  }
  VLOG(2) << __FUNCTION__ << ": got " << nhs.size() << " neighbours ("
          << unresolved << " unresolved next hops)";

  uint32_t target = 0;
  if (nhs.size() > 1) {
    uint32_t ecmp_id = 0;
    // A group the switch could not make gets no id: the route then sends
    // to the controller.
    if (add_l3_ecmp_group(nhs, &ecmp_id) == 0 && !ids.empty()) {
      sw->l3_ecmp_update(ecmp_id, ids);
      target = ecmp_id;
    }
  } else if (!ids.empty()) {
    target = *ids.begin();
  }

  rv = add_l3_unicast_route(dst, target, nhs.size() > 1, update, vrf);
  if (rv < 0)
    LOG(ERROR) << __FUNCTION__ << ": failed to add route to dst=" << dst
               << " rv=" << rv;

  if (route_is_link_scope(r))
    enable_neighs_of(r);
  if (!update)
    net_reachable_callbacks.fire(dst, [](net_reachable *cb, net_params p) {
      cb->net_reachable_notification(std::move(p));
    });
  return rv;
}

// Whether a kernel route of the link-local prefix of r on a switch
// interface is still there (the kernel has one per interface).
bool nl_l3::link_local_elsewhere(rtnl_route *r) {
  struct scan {
    nl_l3 *self;
    bool found;
  } s{this, false};
  nl_ptr<rtnl_route> filter(rtnl_route_alloc());
  assert(filter && "out of memory");
  rtnl_route_set_type(filter.get(), RTN_UNICAST);
  rtnl_route_set_dst(filter.get(), rtnl_route_get_dst(r));
  rtnl_route_set_table(filter.get(), rtnl_route_get_table(r));
  nl_cache_foreach_filter(
      nl->get_cache(NL_ROUTE_CACHE), OBJ_CAST(filter.get()),
      [](nl_object *o, void *arg) {
        auto *s = static_cast<scan *>(arg);
        auto *route = reinterpret_cast<rtnl_route *>(o);
        if (!s->found && rtnl_route_get_nnexthops(route) == 1 &&
            route_is_link_scope(route) &&
            s->self->nl->is_switch_interface(
                rtnl_route_nh_get_ifindex(rtnl_route_nexthop_n(route, 0))))
          s->found = true;
      },
      &s);
  return s.found;
}

int nl_l3::del_l3_unicast_route(rtnl_route *r, bool keep_route) {
  assert(r && "r");
  nl_addr *dst = rtnl_route_get_dst(r);
  uint16_t vrf = vrf_of_table(rtnl_route_get_table(r));
  if (kernel_route_owns(r, __FUNCTION__))
    return 0;

  // The next hops the route was programmed with, also those on interfaces
  // that went with their routes. A route with none on a switch interface
  // was never programmed: its prefix may be another route's entry.
  std::set<nh_stub> nhs;
  int c = neighbours_of_route(r, &nhs, true);
  if (c < 0) {
    LOG(ERROR) << __FUNCTION__ << ": no next hops for route " << obj(r);
    return c;
  }

  if (!keep_route) {
    if (in_prefix(dst, ipv6_ll.get()) && link_local_elsewhere(r)) {
      VLOG(2) << __FUNCTION__
              << ": IPv6LL route still present on other interfaces, not "
                 "removing it";
      return 0;
    }
    int rv = del_l3_unicast_route(dst, vrf);
    if (rv < 0)
      LOG(ERROR) << __FUNCTION__ << ": failed to remove dst=" << dst;
  }

  if (route_is_link_scope(r))
    disable_neighs_of(r);

  VLOG(2) << __FUNCTION__ << ": number of next hops is " << c;
  if (nhs.size() > 1)
    del_l3_ecmp_group(nhs);

  for (const nh_stub &nh : nhs) {
    nl_ptr<rtnl_neigh> neigh(nl->get_neighbour(nh.ifindex, nh.nh));
    VLOG(2) << __FUNCTION__ << ": get neigh=" << obj(neigh.get())
            << " of nh_addr=" << nh.nh;
    // What the next hop holds is told by its registration, not by the
    // neighbour's state now: a neighbour that resolved without firing it
    // (one not routable, one that failed to get its egress) gave the route
    // nothing, and one whose MAC or port changed meanwhile gave it another
    // object than its state would tell.
    egress_hold held;
    if (nh_unreachable_callbacks.remove_first(this, dst, nh, &held)) {
      c = release(held, neigh.get());
      if (c < 0 && c != -EEXIST)
        LOG(ERROR) << __FUNCTION__ << ": del l3 egress failed for neigh "
                   << obj(neigh.get());
    } else {
      VLOG(2) << __FUNCTION__ << ": got unresolved nh ifindex="
              << nh.ifindex << ", nh=" << nh.nh;
      nh_reachable_callbacks.remove_first(this, dst, nh);
    }
  }
  return c;
}

void nl_l3::enable_neighs_of(rtnl_route *r) {
  VLOG(2) << "add_l3_unicast_route: enabling l3 neighs reachable by route "
          << obj(r);
  for (const nh_stub &nh :
       get_l3_neighs_of_prefix(unroutable_neighs, rtnl_route_get_dst(r))) {
    nl_ptr<rtnl_neigh> n(nl->get_neighbour(nh.ifindex, nh.nh));
    if (!n) {
      VLOG(2) << "add_l3_unicast_route: unknown l3 neigh ifindex="
              << nh.ifindex << ", addr=" << nh.nh;
      continue;
    }
    VLOG(2) << "add_l3_unicast_route: enabling l3 neigh " << obj(n.get());
    unroutable_neighs.erase(nh);
    add_l3_neigh(n.get());
  }
}

void nl_l3::disable_neighs_of(rtnl_route *r) {
  VLOG(2) << "del_l3_unicast_route: disabling l3 neighs reachable by route "
          << obj(r);
  for (const nh_stub &nh :
       get_l3_neighs_of_prefix(routable_neighs, rtnl_route_get_dst(r))) {
    nl_ptr<rtnl_neigh> n(nl->get_neighbour(nh.ifindex, nh.nh));
    if (!n) {
      VLOG(2) << "del_l3_unicast_route: skipping non-existing l3 neigh "
                 "ifindex="
              << nh.ifindex << ", addr=" << nh.nh;
      continue;
    }
    // Another link-scope route (a covering prefix, the new route of an
    // update) may still reach it.
    if (is_l3_neigh_routable(n.get()))
      continue;
    VLOG(2) << "del_l3_unicast_route: disabling l3 neigh " << obj(n.get());
    del_l3_neigh(n.get());
    unroutable_neighs.insert(nh);
  }
}

// --- next hops that resolve and go ------------------------------------------------

void nl_l3::nh_reachable_notification(rtnl_neigh *n, nh_params params) {
  if (!n)
    return;
  nl_ptr<rtnl_route> route = nl->get_route_by_nh_params(params);
  if (!route) {
    LOG(ERROR) << __FUNCTION__ << ": failed to find route for dst="
               << params.np.addr << " on ifindex=" << params.nh.ifindex
               << " for nh" << params.nh.nh;
    return;
  }
  std::set<nh_stub> nhs;
  if (get_neighbours_of_route(route.get(), &nhs) < 0)
    return;
  uint16_t vrf = vrf_of_table(rtnl_route_get_table(route.get()));
  std::set<uint32_t> ids;
  bool took = false;
  uint32_t id_taken = 0;
  for (const nh_stub &nh : nhs) {
    uint32_t id = 0;
    if (nh == params.nh) {
      took = add_l3_neigh_egress(n, &id, nullptr) == 0 && id != 0;
      if (took) {
        ids.insert(id);
        id_taken = id;
      }
    } else if ((id = egress_held(params.np.addr, nh)) != 0) {
      // The objects the route holds for its other next hops, as they are
      // members of its group.
      ids.insert(id);
    }
  }
  // A neighbour that gave no egress (incomplete, no forwarding entry yet)
  // is waited for again: its next change fires the route then. A next hop
  // the route no longer has is the route's update's business.
  if (took)
    nh_unreachable_callbacks.add(this, params, hold_of(n, id_taken));
  else if (nhs.count(params.nh))
    wait_for(this, params);
  uint32_t target = route_target(nhs, ids, false);
  add_l3_unicast_route(params.np.addr, target, nhs.size() > 1, true, vrf);
}

void nl_l3::nh_unreachable_notification(rtnl_neigh *n, nh_params params) {
  unreachable(n, std::move(params), egress_hold());
}

void nl_l3::unreachable(rtnl_neigh *n, nh_params params,
                        const egress_hold &held) {
  if (!n)
    return;
  nl_ptr<rtnl_route> route = nl->get_route_by_nh_params(params);
  if (!route) {
    LOG(ERROR) << "nh_unreachable_notification: failed to find route for dst="
               << params.np.addr << " on ifindex=" << params.nh.ifindex
               << " for nh" << params.nh.nh;
    release(held, n);
    return;
  }
  std::set<nh_stub> nhs;
  int c = get_neighbours_of_route(route.get(), &nhs);
  uint16_t vrf = vrf_of_table(rtnl_route_get_table(route.get()));
  std::set<uint32_t> ids;
  for (const nh_stub &nh : nhs)
    if (uint32_t id = nh == params.nh ? 0 : egress_held(params.np.addr, nh))
      ids.insert(id);
  if (c >= 0) {
    uint32_t target = route_target(nhs, ids, true);
    add_l3_unicast_route(params.np.addr, target, nhs.size() > 1, true, vrf);
  }
  release(held, n);
  notify_on_nh_reachable(this, params);
}

// --- route events ---------------------------------------------------------------

// Whoever follows the kernel's way to a destination inside the route's
// prefix looks again: a route of any type, programmed or not, may change
// it. Before the route is handled, so that what its handling sets up
// waits for the route events after it.
void nl_l3::fire_net_rerouted(rtnl_route *r) {
  net_rerouted_callbacks.fire(rtnl_route_get_dst(r),
                              [](net_rerouted *cb, net_params p) {
                                cb->net_rerouted_notification(std::move(p));
                              });
}

int nl_l3::add_l3_route(rtnl_route *r) {
  assert(r && "r");
  fire_net_rerouted(r);
  int type = rtnl_route_get_type(r);
  if (type == RTN_UNICAST)
    return add_l3_unicast_route(r, false);
  if (type < 12) {
    VLOG(1) << __FUNCTION__ << ": skip route with type=" << type;
    return -EOPNOTSUPP;
  }
  VLOG(1) << __FUNCTION__ << ": skip route with unknown type=" << type;
  return -EINVAL;
}

int nl_l3::del_l3_route(rtnl_route *r) {
  assert(r && "r");
  fire_net_rerouted(r);
  int type = rtnl_route_get_type(r);
  if (type == RTN_UNICAST)
    return del_l3_unicast_route(r, false);
  if (type < 12) {
    VLOG(2) << __FUNCTION__ << ": skip route";
    return -EOPNOTSUPP;
  }
  return -EINVAL;
}

int nl_l3::update_l3_route(rtnl_route *r_old, rtnl_route *r_new) {
  assert(r_old && "r_old");
  assert(r_new && "r_new");
  fire_net_rerouted(r_new);
  int old_type = rtnl_route_get_type(r_old);
  int new_type = rtnl_route_get_type(r_new);
  if (old_type != new_type) {
    VLOG(1) << __FUNCTION__
            << ": route type change not supported; changed from " << old_type
            << " to " << new_type;
    // A prefix that becomes a blackhole must stop being forwarded by the
    // switch, and one that becomes unicast must start.
    if (old_type == RTN_UNICAST)
      del_l3_unicast_route(r_old, false);
    if (new_type == RTN_UNICAST)
      add_l3_unicast_route(r_new, false);
    return -EOPNOTSUPP;
  }
  if (new_type == RTN_UNICAST)
    return update_l3_unicast_route(r_old, r_new);
  if (new_type < 12) {
    VLOG(1) << __FUNCTION__ << ": skip route with type=" << new_type;
    return -EOPNOTSUPP;
  }
  VLOG(1) << __FUNCTION__ << ": skip route with unknown type=" << new_type;
  return -EINVAL;
}

int nl_l3::update_l3_unicast_route(rtnl_route *r_old, rtnl_route *r_new) {
  // The new route modifies the old one's entry in place, unless the old
  // one had none (no next hop on a switch interface, or the kernel's own
  // route owned it): a modification would then find nothing to modify.
  // A new route that the switch does not carry leaves no entry of the old
  // one behind. One it carries keeps the prefix's entry it just made also
  // when the old one's next hops are gone (its device went, and the kernel
  // took the old route with it unannounced): the old route gives back only
  // what it held.
  bool had_entry = programmable(r_old);
  add_l3_unicast_route(r_new, had_entry);
  del_l3_unicast_route(r_old, programmable(r_new));
  return 0;
}

} // namespace quenta
