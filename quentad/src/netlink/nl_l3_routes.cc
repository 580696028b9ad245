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

// The kernel keeps its own prefix routes per interface (six fe80::/64 of
// six links): their interface is part of their identity.
int kernel_prefix_oif(rtnl_route *r) {
  if (rtnl_route_get_protocol(r) != RTPROT_KERNEL ||
      rtnl_route_get_nnexthops(r) != 1)
    return 0;
  rtnl_nexthop *nh = rtnl_route_nexthop_n(r, 0);
  if (rtnl_route_nh_get_gateway(nh) || rtnl_route_nh_get_via(nh))
    return 0;
  return rtnl_route_nh_get_ifindex(nh);
}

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

template <typename List, typename Match> List take_if(List &list, Match m) {
  List taken;
  for (auto it = list.begin(); it != list.end();) {
    auto next = std::next(it);
    if (m(*it))
      taken.splice(taken.end(), list, it);
    it = next;
  }
  return taken;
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

// --- route identity -------------------------------------------------------------

bool nl_l3::route_key::operator<(const route_key &o) const {
  return std::tie(vrf, family, dst_len, dst, table, tos, priority, oif) <
         std::tie(o.vrf, o.family, o.dst_len, o.dst, o.table, o.tos,
                  o.priority, o.oif);
}

bool nl_l3::route_key::same_entry(const route_key &o) const {
  return vrf == o.vrf && family == o.family && dst_len == o.dst_len &&
         dst == o.dst;
}

nl_l3::route_key nl_l3::key_of(rtnl_route *r) const {
  route_key k{};
  k.table = rtnl_route_get_table(r);
  k.vrf = vrf_of_table(k.table);
  k.family = static_cast<uint8_t>(rtnl_route_get_family(r));
  if (nl_addr *dst = rtnl_route_get_dst(r)) {
    k.dst_len = static_cast<uint8_t>(nl_addr_get_prefixlen(dst));
    std::memcpy(k.dst.data(), nl_addr_get_binary_addr(dst),
                std::min<size_t>(nl_addr_get_len(dst), k.dst.size()));
  }
  k.tos = rtnl_route_get_tos(r);
  k.priority = rtnl_route_get_priority(r);
  k.oif = kernel_prefix_oif(r);
  return k;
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
  for (int i = 0; i < rtnl_route_get_nnexthops(route); ++i) {
    rtnl_nexthop *nh = rtnl_route_nexthop_n(route, i);
    auto link = nl->get_link_by_ifindex(rtnl_route_nh_get_ifindex(nh));
    if (!link)
      continue;
    if (nl->is_switch_interface(link.get()))
      nhs->push_back(nh);
    else
      VLOG(1) << __FUNCTION__ << ": ignoring next hop " << nh;
  }
}

int nl_l3::get_neighbours_of_route(rtnl_route *route, std::set<nh_stub> *nhs) {
  assert(route && nhs);
  uint32_t nhid = nl37::route_get_nhid(route);
  auto add = [&](nl_addr *gw, int ifindex) {
    int family = nl_addr_get_family(gw);
    if (family != AF_INET && family != AF_INET6) {
      LOG(ERROR) << "gw " << gw << " unsupported family=" << family;
      return;
    }
    VLOG(2) << __FUNCTION__ << ": ifindex=" << ifindex << " gw=" << gw;
    nhs->insert(nh_stub(gw, ifindex, nhid));
  };

  if (rtnl_route_get_nnexthops(route) >= 1) {
    std::deque<rtnl_nexthop *> hops;
    get_nexthops_of_route(route, &hops);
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
      VLOG(1) << __FUNCTION__ << ": ignoring next hop "
              << reinterpret_cast<nl_object *>(o);
    else if (link && gw)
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
    LOG(ERROR) << __FUNCTION__ << ": unsupported family of " << dst;
    return -EINVAL;
  }
  return rv;
}

int nl_l3::del_l3_unicast_route(nl_addr *dst, uint16_t vrf_id) {
  if (!dst)
    return -EINVAL;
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
  int rv = sw->l3_ecmp_remove(it->second.l3_interface_id);
  ecmp_mapping.erase(it);
  return rv;
}

// --- programmed routes ----------------------------------------------------------

void nl_l3::index_route(const route_key &key, const route_rec &rec,
                        bool add) {
  for (const nh_stub &nh : rec.nhs) {
    nh_stub at(nh.nh, nh.ifindex, 0);
    if (add) {
      routes_by_nh[at].insert(key);
      continue;
    }
    auto it = routes_by_nh.find(at);
    if (it == routes_by_nh.end())
      continue;
    it->second.erase(key);
    if (it->second.empty())
      routes_by_nh.erase(it);
  }
}

namespace {

template <typename Map, typename Key>
auto first_of_entry(Map &routes, const Key &key) {
  Key start = key;
  start.table = 0;
  start.tos = 0;
  start.priority = 0;
  start.oif = INT_MIN;
  return routes.lower_bound(start);
}

} // namespace

bool nl_l3::entry_programmed(const route_key &key,
                             const route_rec *also) const {
  if (also && also->programmed)
    return true;
  for (auto it = first_of_entry(routes, key);
       it != routes.end() && it->first.same_entry(key); ++it)
    if (it->second.programmed)
      return true;
  return false;
}

int nl_l3::program_route(const route_key &key, route_rec &rec, bool exists,
                         bool update_ecmp) {
  std::set<uint32_t> ids;
  for (const auto &r : rec.resolved)
    ids.insert(r.second.id);
  bool is_ecmp = rec.nhs.size() > 1;
  uint32_t target = 0;
  if (is_ecmp && rec.ecmp_id) {
    if (!ids.empty() || update_ecmp)
      sw->l3_ecmp_update(rec.ecmp_id, ids);
    if (!ids.empty())
      target = rec.ecmp_id;
  } else if (!is_ecmp && !ids.empty()) {
    target = *ids.begin();
  }
  int rv =
      add_l3_unicast_route(rec.dst(), target, is_ecmp, exists, key.vrf);
  if (rv < 0) {
    LOG(ERROR) << "add_l3_unicast_route: failed to add route to dst="
               << rec.dst() << " rv=" << rv;
    return rv;
  }
  rec.programmed = true;
  rec.target = target;
  return rv;
}

// The switch entry of a route that goes. Another route of the same entry
// (an interface's own prefix route beside another's, a second metric)
// takes it over instead.
void nl_l3::release_entry(const route_key &key, route_rec &rec) {
  if (!rec.programmed)
    return;
  rec.programmed = false;
  route_rec *heir = nullptr;
  const route_key *heir_key = nullptr;
  for (auto it = first_of_entry(routes, key);
       it != routes.end() && it->first.same_entry(key); ++it)
    if (it->second.programmed && &it->second != &rec) {
      heir = &it->second;
      heir_key = &it->first;
      break;
    }
  if (heir) {
    VLOG(2) << "del_l3_unicast_route: entry of " << rec.dst()
            << " stays for another route";
    program_route(*heir_key, *heir, true, false);
    return;
  }
  int rv = del_l3_unicast_route(rec.dst(), rec.vrf);
  if (rv < 0)
    LOG(ERROR) << "del_l3_unicast_route: failed to remove dst=" << rec.dst();
}

// The ECMP group and the egress objects the route holds.
void nl_l3::release_refs(route_rec &rec) {
  if (rec.ecmp_id) {
    del_l3_ecmp_group(rec.nhs);
    rec.ecmp_id = 0;
  }
  for (const auto &r : rec.resolved)
    del_l3_neigh_egress(r.second);
  rec.resolved.clear();
}

int nl_l3::add_l3_unicast_route(rtnl_route *r, bool update) {
  assert(r && "r");
  route_key key = key_of(r);
  VLOG(2) << __FUNCTION__ << ": adding route= " << obj(r)
          << " update=" << update;
  // A route the mirror programmed before (an update) is replaced: the new
  // one is programmed before the old one's references are given back.
  auto old = routes.extract(key);
  if (!old.empty())
    index_route(key, old.mapped(), false);
  auto drop_old = [&] {
    if (old.empty())
      return;
    release_entry(key, old.mapped());
    if (old.mapped().link_scope)
      disable_neighs_of(old.mapped());
    release_refs(old.mapped());
  };

  if (kernel_route_owns(r, __FUNCTION__)) {
    drop_old();
    return 0;
  }
  std::set<nh_stub> nhs;
  int rv = get_neighbours_of_route(r, &nhs);
  if (rv < 0) {
    LOG(ERROR) << __FUNCTION__ << ": no next hops for route " << obj(r);
    drop_old();
    return rv;
  }

  route_rec rec;
  rec.dst_ref.reset(nl_addr_get(rtnl_route_get_dst(r)));
  rec.vrf = key.vrf;
  rec.link_scope = route_is_link_scope(r);
  for (int i = 0; i < rtnl_route_get_nnexthops(r); ++i)
    rec.oifs.insert(rtnl_route_nh_get_ifindex(rtnl_route_nexthop_n(r, i)));
  rec.nhs = nhs;
  unsigned unresolved = 0;
  for (const nh_stub &nh : nhs) {
    nl_ptr<rtnl_neigh> neigh(nl->get_neighbour(nh.ifindex, nh.nh));
    VLOG(2) << __FUNCTION__ << ": get neigh=" << obj(neigh.get())
            << " of nh_addr=" << nh.nh;
    if (neigh && rtnl_neigh_get_lladdr(neigh.get())) {
      egress_ref ref;
      int erv = add_l3_neigh_egress(neigh.get(), &ref, nullptr);
      if (erv < 0) {
        LOG(ERROR) << __FUNCTION__ << ": add l3 egress failed for neigh "
                   << obj(neigh.get());
      } else if (ref.id) {
        VLOG(2) << __FUNCTION__ << ": got l3_interface_id=" << ref.id;
        rec.resolved.emplace(nh, ref);
        continue;
      }
    }
    VLOG(2) << __FUNCTION__ << ": got unresolved nh ifindex=" << nh.ifindex
            << ", nh=" << nh.nh;
    ++unresolved;
  }
  VLOG(2) << __FUNCTION__ << ": got " << nhs.size() << " neighbours ("
          << unresolved << " unresolved next hops)";
  if (nhs.size() > 1)
    add_l3_ecmp_group(nhs, &rec.ecmp_id);

  bool exists = (!old.empty() && old.mapped().programmed) ||
                entry_programmed(key);
  rv = program_route(key, rec, exists, false);
  route_rec &stored = routes.emplace(key, std::move(rec)).first->second;
  index_route(key, stored, true);

  if (!old.empty()) {
    // The old route's entry is the new one's unless the new one could not
    // be programmed.
    if (!stored.programmed)
      release_entry(key, old.mapped());
    if (old.mapped().link_scope && !stored.link_scope)
      disable_neighs_of(old.mapped());
    release_refs(old.mapped());
  }
  if (stored.link_scope)
    enable_neighs_of(r);
  if (!update) {
    nl_addr *dst = stored.dst();
    auto fired = take_if(net_reachable_callbacks, [&](const auto &reg) {
      return reg.second.addr && dst &&
             nl_addr_get_family(reg.second.addr) == nl_addr_get_family(dst) &&
             nl_addr_cmp_prefix(reg.second.addr, dst) == 0;
    });
    for (auto &reg : fired)
      reg.first->net_reachable_notification(reg.second);
  }
  return rv;
}

int nl_l3::del_l3_unicast_route(rtnl_route *r, bool keep_route) {
  assert(r && "r");
  route_key key = key_of(r);
  auto node = routes.extract(key);
  if (node.empty()) {
    VLOG(2) << __FUNCTION__ << ": not programmed " << obj(r);
    return 0;
  }
  route_rec &rec = node.mapped();
  index_route(key, rec, false);
  int c = static_cast<int>(rec.nhs.size());
  VLOG(2) << __FUNCTION__ << ": number of next hops is " << c;
  if (!keep_route)
    release_entry(key, rec);
  if (rec.link_scope)
    disable_neighs_of(rec);
  release_refs(rec);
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

void nl_l3::disable_neighs_of(const route_rec &rec) {
  VLOG(2) << "del_l3_unicast_route: disabling l3 neighs reachable by route "
          << rec.dst();
  for (const nh_stub &nh : get_l3_neighs_of_prefix(routable_neighs,
                                                   rec.dst())) {
    if (!rec.oifs.count(nh.ifindex))
      continue; // the route did not reach it
    nl_ptr<rtnl_neigh> n(nl->get_neighbour(nh.ifindex, nh.nh));
    if (!n) {
      VLOG(2) << "del_l3_unicast_route: skipping non-existing l3 neigh "
                 "ifindex="
              << nh.ifindex << ", addr=" << nh.nh;
      continue;
    }
    if (is_l3_neigh_routable(n.get()))
      continue; // another route of the interface still reaches it
    VLOG(2) << "del_l3_unicast_route: disabling l3 neigh " << obj(n.get());
    del_l3_neigh(n.get());
    unroutable_neighs.insert(nh);
  }
}

// --- next hops that resolve and go ------------------------------------------------

void nl_l3::resolve_nh(const route_key &key, route_rec &rec, const nh_stub &nh,
                       rtnl_neigh *n) {
  if (rec.resolved.count(nh))
    return;
  egress_ref ref;
  if (add_l3_neigh_egress(n, &ref, nullptr) < 0 || !ref.id)
    return; // not there yet: it stays unresolved
  rec.resolved.emplace(nh, ref);
  program_route(key, rec, rec.programmed || entry_programmed(key), false);
}

void nl_l3::unresolve_nh(const route_key &key, route_rec &rec,
                         const nh_stub &nh) {
  auto it = rec.resolved.find(nh);
  if (it == rec.resolved.end())
    return;
  egress_ref ref = it->second;
  rec.resolved.erase(it);
  // Away from the egress object before it may go.
  program_route(key, rec, rec.programmed || entry_programmed(key), true);
  del_l3_neigh_egress(ref);
}

namespace {

bool same_hop(const nh_stub &nh, int ifindex, nl_addr *addr) {
  return nh.ifindex == ifindex && nh.nh && nl_addr_cmp(nh.nh, addr) == 0;
}

} // namespace

// Calls fn (key, route, next hop) for each next hop of a programmed route
// that the neighbour n is (only the next hop `only` of the route to
// dst_only when given). Resolved ones only when `resolved` is set.
template <typename F>
void nl_l3::for_hops_of(rtnl_neigh *n, const nh_stub *only, nl_addr *dst_only,
                        bool resolved, F fn) {
  nl_addr *addr = rtnl_neigh_get_dst(n);
  int ifindex = rtnl_neigh_get_ifindex(n);
  auto users = routes_by_nh.find(nh_stub(addr, ifindex, 0));
  if (users == routes_by_nh.end())
    return;
  std::vector<route_key> keys(users->second.begin(), users->second.end());
  for (const route_key &key : keys) {
    auto r = routes.find(key);
    if (r == routes.end() ||
        (dst_only && nl_addr_cmp(r->second.dst(), dst_only) != 0))
      continue;
    std::vector<nh_stub> hops;
    for (const nh_stub &nh : r->second.nhs)
      if (same_hop(nh, ifindex, addr) && (!only || nh == *only) &&
          (!resolved || r->second.resolved.count(nh)))
        hops.push_back(nh);
    for (const nh_stub &nh : hops)
      fn(key, r->second, nh);
  }
}

void nl_l3::neigh_reachable(rtnl_neigh *n, const nh_stub *only,
                            nl_addr *dst_only) {
  for_hops_of(n, only, dst_only, false,
              [&](const route_key &key, route_rec &rec, const nh_stub &nh) {
                resolve_nh(key, rec, nh, n);
              });
}

void nl_l3::neigh_unreachable(rtnl_neigh *n, const nh_stub *only,
                              nl_addr *dst_only) {
  for_hops_of(n, only, dst_only, true,
              [&](const route_key &key, route_rec &rec, const nh_stub &nh) {
                unresolve_nh(key, rec, nh);
              });
}

void nl_l3::nh_reachable_notification(rtnl_neigh *n, nh_params params) {
  if (!n)
    return;
  neigh_reachable(n, &params.nh, params.np.addr);
}

void nl_l3::nh_unreachable_notification(rtnl_neigh *n, nh_params params) {
  if (!n)
    return;
  neigh_unreachable(n, &params.nh, params.np.addr);
}

// --- route events ---------------------------------------------------------------

int nl_l3::add_l3_route(rtnl_route *r) {
  assert(r && "r");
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
  assert(r_old && r_new);
  int old_type = rtnl_route_get_type(r_old);
  int new_type = rtnl_route_get_type(r_new);
  if (old_type != new_type) {
    // A prefix that becomes a blackhole must stop being forwarded by the
    // switch, and one that becomes unicast must start.
    VLOG(1) << __FUNCTION__ << ": route type changed from " << old_type
            << " to " << new_type;
    if (old_type == RTN_UNICAST)
      del_l3_unicast_route(r_old, false);
    if (new_type == RTN_UNICAST)
      add_l3_unicast_route(r_new, false);
    return 0;
  }
  if (new_type == RTN_UNICAST) {
    add_l3_unicast_route(r_new, true);
    return 0;
  }
  if (new_type < 12) {
    VLOG(1) << __FUNCTION__ << ": skip route with type=" << new_type;
    return -EOPNOTSUPP;
  }
  VLOG(1) << __FUNCTION__ << ": skip route with unknown type=" << new_type;
  return -EINVAL;
}

int nl_l3::update_l3_unicast_route(rtnl_route *r_old, rtnl_route *r_new) {
  (void)r_old;
  add_l3_unicast_route(r_new, true);
  return 0;
}

} // namespace quenta
