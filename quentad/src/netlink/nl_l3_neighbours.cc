// The kernel's IPv4 and IPv6 neighbours as host entries and shared L3 egress
// objects of the switch.
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cassert>
#include <cerrno>
#include <cstring>

#include <glog/logging.h>
#include <netlink/addr.h>
#include <netlink/object.h>
#include <netlink/route/addr.h>
#include <netlink/route/link.h>
#include <netlink/route/link/vlan.h>
#include <netlink/route/link/vrf.h>
#include <netlink/route/neighbour.h>
#include <netlink/route/route.h>

#include "netlink/cnetlink.h"
#include "netlink/nl_l3.h"
#include "netlink/nl_output.h"
#include "netlink/nl_route_query.h"
#include "netlink/nl_vlan.h"
#include "of-dpa/switch_interface.h"

namespace quenta {

namespace {

nl_object *obj(void *o) { return static_cast<nl_object *>(o); }

bool is_ethernet(nl_addr *a) { return a && nl_addr_get_len(a) >= 6; }

// The kernel keeps entries for the multicast groups it sends to (ff02::16,
// the solicited-node groups) and shows them in a dump, though it announces
// none of them: they are no hosts the switch could route to.
bool is_multicast(nl_addr *a) {
  if (!a)
    return false;
  const auto *b = static_cast<const uint8_t *>(nl_addr_get_binary_addr(a));
  switch (nl_addr_get_family(a)) {
  case AF_INET:
    return nl_addr_get_len(a) == 4 && (b[0] & 0xf0) == 0xe0;
  case AF_INET6:
    return nl_addr_get_len(a) == 16 && b[0] == 0xff;
  default:
    return false;
  }
}

} // namespace

int nl_l3::vrf_master_of_link(int ifindex) const {
  auto link = nl->get_link_by_ifindex(ifindex);
  if (!link || !rtnl_link_get_master(link.get()))
    return 0;
  auto master = nl->get_link_by_ifindex(rtnl_link_get_master(link.get()));
  return master && rtnl_link_is_vrf(master.get())
             ? rtnl_link_get_ifindex(master.get())
             : 0;
}

bool nl_l3::is_l3_neigh_routable(rtnl_neigh *n) {
  // A neighbour of an interface in a VRF is routed by the VRF's table.
  nl_ptr<rtnl_route> route(route_query().query_route(
      rtnl_neigh_get_dst(n), 0,
      vrf_master_of_link(rtnl_neigh_get_ifindex(n))));
  if (!route) {
    VLOG(2) << __FUNCTION__ << ": no route for neigh " << obj(n);
    return false;
  }
  VLOG(2) << __FUNCTION__ << ": got route " << obj(route.get())
          << " for neigh " << obj(n);
  bool routable = route_is_link_scope(route.get());
  if (routable)
    VLOG(2) << __FUNCTION__ << ": neigh is routable in by us";
  return routable;
}

uint16_t nl_l3::neigh_vrf(rtnl_link *link) {
  return link ? vlan->get_vrf_id(vlan->get_vid(link), link) : 0;
}

// A VLAN sub-interface of a port sends out of the port below it.
int nl_l3::port_ifindex_of(rtnl_link *link) {
  return rtnl_link_is_vlan(link) ? rtnl_link_get_link(link)
                                 : rtnl_link_get_ifindex(link);
}

int nl_l3::add_l3_egress(int ifindex, uint16_t vid, nl_addr *s_mac,
                         nl_addr *d_mac, uint32_t *l3_interface_id) {
  if (!is_ethernet(s_mac) || !is_ethernet(d_mac)) {
    VLOG(1) << __FUNCTION__ << ": no Ethernet addresses for ifindex="
            << ifindex;
    return -EINVAL;
  }
  int port_id = static_cast<int>(nl->get_port_id(ifindex));
  if (port_id == 0) {
    VLOG(1) << __FUNCTION__ << ": invalid port_id=0 of ifindex" << ifindex;
    return -EINVAL;
  }
  l3_egress_key key{port_id, vid, libnl_lladdr_2_velt(s_mac),
                    libnl_lladdr_2_velt(d_mac)};
  if (l3_interface *found = l3_interface_mapping.find(key)) {
    ++found->refcnt;
    *l3_interface_id = found->l3_interface_id;
    return 0;
  }
  uint32_t created = 0;
  int rv = sw->l3_egress_create(static_cast<uint32_t>(port_id), vid,
                                key.src_mac, key.dst_mac, &created);
  if (rv < 0) {
    LOG(ERROR) << __FUNCTION__ << ": failed to setup l3 egress port_id="
               << port_id << ", vid=" << vid << ", src_mac=" << key.src_mac
               << ", dst_mac=" << key.dst_mac << "; rv=" << rv;
    // The switch consumes the id even when the call fails; nothing here
    // holds it, so it goes back, or every failure would lose one.
    if (created != 0)
      sw->l3_egress_remove(created);
    return rv;
  }
  *l3_interface_id = created;
  l3_interface_mapping.insert(key, *l3_interface_id);
  VLOG(1) << __FUNCTION__ << ": Layer 3 egress id created, l3_interface="
          << *l3_interface_id << " port_id=" << port_id;
  return rv;
}

int nl_l3::del_l3_egress(uint32_t id) {
  const l3_egress_key *key = l3_interface_mapping.key_of(id);
  if (key)
    VLOG(2) << __FUNCTION__ << ": port_id=" << key->port_id
            << ", vid=" << key->vid << ", s_mac=" << key->src_mac.str()
            << ", d_mac=" << key->dst_mac.str()
            << ", refcnt=" << l3_interface_mapping.refcnt(id) - 1;
  int left = l3_interface_mapping.release(id);
  if (left < 0) {
    LOG(ERROR) << __FUNCTION__ << ": l3 interface mapping not found id="
               << id;
    return -ENODATA;
  }
  if (left > 0)
    return -EEXIST;
  int rv = sw->l3_egress_remove(id);
  if (rv < 0) {
    LOG(ERROR) << __FUNCTION__ << ": failed to remove l3 egress id=" << id
               << "; rv=" << rv;
    return rv;
  }
  return -EEXIST;
}

int nl_l3::neigh_egress_on(rtnl_neigh *n, rtnl_link *link, int port_ifindex,
                           uint16_t vid, bool tagged, egress_ref *ref) {
  int rv = vlan->add_vlan(link, vid, tagged);
  if (rv < 0) {
    LOG(ERROR) << "add_l3_neigh_egress: failed to setup vid ingress vid="
               << vid << " on link " << obj(link);
    return rv;
  }
  rtnl_link *l3_link = nl->get_link(rtnl_neigh_get_ifindex(n), AF_UNSPEC);
  uint32_t id = 0;
  rv = add_l3_egress(port_ifindex, vid,
                     l3_link ? rtnl_link_get_addr(l3_link) : nullptr,
                     rtnl_neigh_get_lladdr(n), &id);
  if (rv < 0) {
    LOG(ERROR) << "add_l3_neigh_egress: failed to add l3 egress";
    // Nothing holds the VLAN for this neighbour then.
    vlan->remove_vlan(link, vid, tagged);
    return rv;
  }
  *ref = egress_ref{id, rtnl_link_get_ifindex(link), vid, tagged};
  return rv;
}

int nl_l3::add_l3_neigh_egress(rtnl_neigh *n, egress_ref *ref,
                               uint16_t *vrf_id) {
  assert(n && ref);
  int state = rtnl_neigh_get_state(n);
  if (state == NUD_FAILED) {
    LOG(INFO) << __FUNCTION__ << ": neighbour not reachable state=failed";
    return -EINVAL;
  }
  if (state == NUD_INCOMPLETE) {
    LOG(INFO) << __FUNCTION__ << ": neighbour state=incomplete";
    return 0;
  }
  if (state == NUD_STALE)
    LOG(INFO) << __FUNCTION__ << ": neighbour state=stale";

  int ifindex = rtnl_neigh_get_ifindex(n);
  auto link = nl->get_link_by_ifindex(ifindex);
  if (!link)
    return -EINVAL;
  nl_addr *d_mac = rtnl_neigh_get_lladdr(n);
  if (!d_mac)
    return 0; // nothing to send to yet
  uint16_t vid = vlan->get_vid(link.get());
  bool tagged = rtnl_link_is_vlan(link.get());
  if (vrf_id)
    *vrf_id = vlan->get_vrf_id(vid, link.get());

  if (!nl->is_bridge_interface(link.get()))
    return neigh_egress_on(n, link.get(), port_ifindex_of(link.get()), vid,
                           tagged, ref);

  // Behind the bridge the neighbour is reached on the port that learned
  // its MAC; the first entry that gives an egress object is taken.
  int rv = 0;
  for (rtnl_neigh *fdb : nl->search_fdb(vid, d_mac)) {
    int port_ifindex = rtnl_neigh_get_ifindex(fdb);
    rtnl_link *port_link = nl->get_link(port_ifindex, AF_UNSPEC);
    VLOG(2) << __FUNCTION__ << ": found iface=" << obj(fdb);
    VLOG(2) << __FUNCTION__ << ": found link=" << obj(port_link);
    if (!port_link)
      continue;
    rv = neigh_egress_on(n, port_link, port_ifindex, vid, tagged, ref);
    if (rv >= 0 && ref->id)
      break;
  }
  return rv;
}

int nl_l3::del_l3_neigh_egress(const egress_ref &ref) {
  if (!ref.id)
    return 0;
  int rv = del_l3_egress(ref.id);
  if (rv < 0 && rv != -EEXIST)
    LOG(ERROR) << __FUNCTION__ << ": failed to remove l3 egress id="
               << ref.id << " vid=" << ref.vid;
  auto link = nl->get_link_by_ifindex(ref.vlan_ifindex);
  if (!link) {
    VLOG(1) << __FUNCTION__ << ": link of ifindex=" << ref.vlan_ifindex
            << " gone, its vlan " << ref.vid << " with it";
    return rv;
  }
  return vlan->remove_vlan(link.get(), ref.vid, ref.tagged);
}

// Whether addr is one of the link's own addresses.
bool nl_l3::own_address(rtnl_link *link, nl_addr *addr) {
  std::deque<rtnl_addr *> addrs;
  get_l3_addrs(link, &addrs, nl_addr_get_family(addr));
  for (rtnl_addr *a : addrs) {
    nl_addr *local = rtnl_addr_get_local(a);
    if (local && nl_addr_get_len(local) == nl_addr_get_len(addr) &&
        std::memcmp(nl_addr_get_binary_addr(local),
                    nl_addr_get_binary_addr(addr),
                    nl_addr_get_len(addr)) == 0)
      return true;
  }
  return false;
}

namespace {

// Calls f with the address as the switch's IPv4 or IPv6 address class; the
// conversion's error otherwise.
template <typename F> int with_ip(nl_addr *a, const char *function, F f) {
  int rv = 0;
  if (nl_addr_get_family(a) == AF_INET) {
    velt::caddress_in4 ip = libnl_in4addr_2_velt(a, &rv);
    if (rv >= 0)
      return f(ip);
  } else {
    velt::caddress_in6 ip = libnl_in6addr_2_velt(a, &rv);
    if (rv >= 0)
      return f(ip);
  }
  LOG(ERROR) << function << ": could not parse addr " << a;
  return rv;
}

} // namespace

int nl_l3::program_neigh_host(rtnl_neigh *n, neigh_rec &rec, uint32_t id,
                              uint16_t vrf) {
  nl_addr *dst = rtnl_neigh_get_dst(n);
  if (rec.host && rec.vrf != vrf) {
    with_ip(dst, "add_l3_neigh", [&](const auto &ip) {
      return sw->l3_unicast_host_remove(ip, rec.vrf);
    });
    rec.host = false;
  }
  int rv = with_ip(dst, "add_l3_neigh", [&](const auto &ip) {
    VLOG(2) << "add_l3_neigh: adding route =" << ip
            << " l3 interface id=" << id;
    return sw->l3_unicast_host_add(ip, id, false, rec.host, vrf);
  });
  if (rv >= 0) {
    rec.host = true;
    rec.vrf = vrf;
  }
  return rv;
}

int nl_l3::add_l3_neigh(rtnl_neigh *n) {
  assert(n && "n");
  nl_addr *dst = rtnl_neigh_get_dst(n);
  int ifindex = rtnl_neigh_get_ifindex(n);
  if (!dst || !ifindex)
    return -EINVAL;

  if (in_prefix(dst, ipv6_ll.get())) {
    VLOG(1) << __FUNCTION__ << ": skipping fe80::/10";
    neigh_reachable(n);
    fire_nh_reachable(n);
    return 0;
  }
  if (is_multicast(dst)) {
    VLOG(1) << __FUNCTION__ << ": skipping multicast " << obj(n);
    return 0;
  }
  auto link = nl->get_link_by_ifindex(ifindex);
  if (!link || !nl->is_switch_interface(link.get())) {
    VLOG(1) << __FUNCTION__ << ": neighbour of a link the switch lacks "
            << obj(n);
    return -EINVAL;
  }

  nh_stub nh(dst, ifindex, 0);
  if (!is_l3_neigh_routable(n)) {
    unroutable_neighs.insert(nh);
    // A route may still use it as its (onlink) gateway.
    neigh_reachable(n);
    return -ENETUNREACH;
  }
  unroutable_neighs.erase(nh);
  routable_neighs.insert(nh);

  neigh_rec &rec = neighs[nh];
  int rv = 0;
  if (!rec.egress.id) {
    LOG(INFO) << __FUNCTION__ << ": adding l3 neigh egress for neigh "
              << obj(n);
    rv = add_l3_neigh_egress(n, &rec.egress, nullptr);
    if (rv < 0) {
      LOG(ERROR) << __FUNCTION__ << ": add l3 neigh egress failed for neigh "
                 << obj(n);
      if (!rec.host)
        neighs.erase(nh);
      return rv;
    }
  }
  rv = program_neigh_host(n, rec, rec.egress.id, neigh_vrf(link.get()));
  if (rv < 0)
    LOG(ERROR) << __FUNCTION__ << ": add l3 unicast host failed for "
               << obj(n);

  neigh_reachable(n);
  fire_nh_reachable(n);
  return rv;
}

int nl_l3::remove_neigh_host(rtnl_neigh *n, rtnl_link *link, neigh_rec &rec) {
  nl_addr *dst = rtnl_neigh_get_dst(n);
  int rv;
  if (link && own_address(link, dst)) {
    // The address's own host entry, if any, sends to the controller; the
    // egress object goes, so nothing may point at it any more.
    rv = with_ip(dst, "del_l3_neigh", [&](const auto &ip) {
      return sw->l3_unicast_host_add(ip, 0, false, true, rec.vrf);
    });
  } else {
    rv = with_ip(dst, "del_l3_neigh", [&](const auto &ip) {
      return sw->l3_unicast_host_remove(ip, rec.vrf);
    });
  }
  if (rv < 0)
    LOG(ERROR) << "del_l3_neigh: failed to remove l3 unicast host ipv4_dst";
  rec.host = false;
  return rv;
}

int nl_l3::del_l3_neigh(rtnl_neigh *n) {
  assert(n && "n");
  switch (rtnl_neigh_get_state(n)) {
  case NUD_FAILED:
    LOG(INFO) << __FUNCTION__ << ": neighbour not reachable state=failed";
    break;
  case NUD_INCOMPLETE:
    LOG(INFO) << __FUNCTION__ << ": neighbour state=incomplete";
    break;
  case NUD_STALE:
    LOG(INFO) << __FUNCTION__ << ": neighbour state=stale";
    break;
  default:
    break;
  }
  nl_addr *dst = rtnl_neigh_get_dst(n);
  int ifindex = rtnl_neigh_get_ifindex(n);
  if (!dst || !ifindex)
    return -EINVAL;
  nh_stub nh(dst, ifindex, 0);

  // Routes through it first, so that each egress object goes only when
  // nothing on the switch points at it.
  neigh_unreachable(n);

  int rv = 0;
  if (unroutable_neighs.erase(nh)) {
    VLOG(2) << __FUNCTION__ << ": l3 neigh was disabled, nothing to do for "
            << obj(n);
    return 0;
  }
  routable_neighs.erase(nh);
  auto node = neighs.extract(nh);
  if (!node.empty()) {
    neigh_rec &rec = node.mapped();
    auto link = nl->get_link_by_ifindex(ifindex);
    if (rec.host)
      rv = remove_neigh_host(n, link.get(), rec);
    int egress_rv = del_l3_neigh_egress(rec.egress);
    if (rv >= 0)
      rv = egress_rv;
  } else if (in_prefix(dst, ipv6_ll.get())) {
    VLOG(1) << __FUNCTION__ << ": skipping fe80::/10";
  }
  fire_nh_unreachable(n);
  return rv;
}

// Whether the egress object of the neighbour has users other than the
// neighbour and the routes through it.
bool nl_l3::egress_used_elsewhere(const nh_stub &stub, uint32_t id) {
  int own = 0;
  auto rec = neighs.find(stub);
  if (rec != neighs.end() && rec->second.egress.id == id)
    ++own;
  auto users = routes_by_nh.find(stub);
  if (users != routes_by_nh.end())
    for (const route_key &key : users->second)
      for (const auto &r : routes.at(key).resolved)
        if (r.second.id == id && r.first.ifindex == stub.ifindex &&
            nl_addr_cmp(r.first.nh, stub.nh) == 0)
          ++own;
  return l3_interface_mapping.refcnt(id) > own;
}

int nl_l3::update_l3_neigh(rtnl_neigh *n_old, rtnl_neigh *n_new) {
  assert(n_old && n_new);
  int ifindex = rtnl_neigh_get_ifindex(n_old);
  if (!nl->is_switch_interface(ifindex)) {
    VLOG(1) << __FUNCTION__ << ": port not supported";
    return -EINVAL;
  }
  if (is_multicast(rtnl_neigh_get_dst(n_old))) {
    VLOG(1) << __FUNCTION__ << ": skipping multicast " << obj(n_new);
    return 0;
  }
  nl_addr *old_ll = rtnl_neigh_get_lladdr(n_old);
  nl_addr *new_ll = rtnl_neigh_get_lladdr(n_new);
  int rv;
  if (!old_ll && !new_ll) {
    VLOG(1) << __FUNCTION__ << ": neighbour ll still not reachable";
    return 0;
  }
  if (!old_ll) {
    VLOG(2) << __FUNCTION__ << ": neighbour ll reachable";
    rv = add_l3_neigh(n_new);
    if (rv < 0)
      LOG(ERROR) << __FUNCTION__ << ": failed to add l3 neighbor "
                 << obj(n_new) << "; rv=" << rv;
    return rv;
  }
  if (!new_ll) {
    VLOG(2) << __FUNCTION__ << ": neighbour ll unreachable";
    rv = del_l3_neigh(n_old);
    if (rv < 0)
      LOG(ERROR) << __FUNCTION__ << ": failed to remove l3 neighbor "
                 << obj(n_old) << "; rv=" << rv;
    return rv;
  }
  if (nl_addr_cmp(old_ll, new_ll) == 0) {
    VLOG(2) << __FUNCTION__ << ": nud changed from "
            << rtnl_neigh_get_state(n_old) << " to "
            << rtnl_neigh_get_state(n_new);
    return 0;
  }

  VLOG(1) << __FUNCTION__ << ": neighbour ll changed: new neighbor "
          << new_ll << " ifindex=" << ifindex;
  nh_stub nh(rtnl_neigh_get_dst(n_old), ifindex, 0);
  if (unroutable_neighs.count(nh)) {
    VLOG(1) << __FUNCTION__ << ": ignoring update on unroutable neighbor";
    return -EINVAL;
  }
  auto link = nl->get_link_by_ifindex(ifindex);
  if (!link) {
    LOG(ERROR) << __FUNCTION__ << ": link not found ifindex=" << ifindex;
    return -EINVAL;
  }
  nl_addr *s_mac = rtnl_link_get_addr(link.get());
  uint16_t vid = vlan->get_vid(link.get());
  int port_ifindex = port_ifindex_of(link.get());
  if (nl->is_bridge_interface(link.get())) {
    auto fdb = nl->search_fdb(vid, new_ll);
    port_ifindex = fdb.empty() ? 0 : rtnl_neigh_get_ifindex(fdb.front());
  }
  int port_id = static_cast<int>(nl->get_port_id(port_ifindex));
  VLOG(2) << __FUNCTION__ << " : source old mac " << s_mac
          << " dst old mac  " << old_ll << " dst new mac " << new_ll;

  auto rec = neighs.find(nh);
  uint32_t id = rec == neighs.end() ? 0 : rec->second.egress.id;
  const l3_egress_key *old_key = id ? l3_interface_mapping.key_of(id) : nullptr;
  if (!old_key || port_id == 0 || !is_ethernet(s_mac) ||
      !is_ethernet(new_ll)) {
    // Nothing to re-point in place: the neighbour as if it were new.
    del_l3_neigh(n_old);
    return add_l3_neigh(n_new);
  }
  l3_egress_key new_key{port_id, vid, libnl_lladdr_2_velt(s_mac),
                        libnl_lladdr_2_velt(new_ll)};
  if (l3_interface_mapping.find(new_key) || egress_used_elsewhere(nh, id)) {
    // Another object already sends to the new MAC, or this one serves
    // other neighbours that keep their MAC: rewriting it in place would
    // orphan it or misdirect them. The neighbour's users move instead.
    VLOG(1) << __FUNCTION__ << ": egress shared, re-adding neighbour "
            << obj(n_new);
    del_l3_neigh(n_old);
    return add_l3_neigh(n_new);
  }
  l3_egress_key from = *old_key;
  rv = sw->l3_egress_update(static_cast<uint32_t>(port_id), vid,
                            new_key.src_mac, new_key.dst_mac, &id);
  if (rv < 0) {
    VLOG(2) << __FUNCTION__ << ": failed to update neighbor";
    return -EINVAL;
  }
  l3_interface_mapping.rekey(from, new_key);
  return rv;
}

int nl_l3::update_l3_egress(int port_id, uint16_t vid, nl_addr *old_mac,
                            nl_addr *new_mac) {
  if (!is_ethernet(old_mac) || !is_ethernet(new_mac))
    return -EINVAL;
  velt::caddress_ll from = libnl_lladdr_2_velt(old_mac);
  velt::caddress_ll to = libnl_lladdr_2_velt(new_mac);
  std::vector<l3_egress_key> keys;
  // Objects of other ports with the same VLAN and MAC are not this
  // interface's; a bridge (port 0) owns the objects of all its ports.
  for (const l3_egress_key &k : l3_interface_mapping.keys_with_source(vid, from))
    if (port_id == 0 || k.port_id == port_id)
      keys.push_back(k);
  if (keys.empty()) {
    VLOG(4) << __FUNCTION__
            << ": no mapping found, no egress entry to be updated";
    return 0;
  }
  int rv = 0;
  for (const l3_egress_key &k : keys) {
    uint32_t id = l3_interface_mapping.find(k)->l3_interface_id;
    rv = sw->l3_egress_update(static_cast<uint32_t>(k.port_id), vid, to,
                              k.dst_mac, &id);
    l3_egress_key moved{k.port_id, vid, to, k.dst_mac};
    l3_interface_mapping.rekey(k, moved);
    VLOG(2) << __FUNCTION__ << ": updated egress l3 for port_id=" << port_id
            << " old mac address=" << from.str()
            << " new mac address=" << to.str() << " l3 interface id=" << id;
  }
  return rv;
}

} // namespace quenta
