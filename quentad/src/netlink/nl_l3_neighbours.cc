// The kernel's IPv4 and IPv6 neighbours as host entries and shared L3 egress
// objects of the switch.
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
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

bool is_ethernet(const nl_addr *a) { return a && nl_addr_get_len(a) >= 6; }

velt::caddress_ll mac_of(const nl_addr *a) {
  return libnl_lladdr_2_velt(const_cast<nl_addr *>(a));
}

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

// Log texts of a neighbour's state, for add_l3_neigh_egress and
// del_l3_neigh; false for a neighbour that failed.
bool log_state(const char *function, rtnl_neigh *n) {
  switch (rtnl_neigh_get_state(n)) {
  case NUD_FAILED:
    LOG(INFO) << function << ": neighbour not reachable state=failed";
    return false;
  case NUD_INCOMPLETE:
    LOG(INFO) << function << ": neighbour state=incomplete";
    return true;
  case NUD_STALE:
    LOG(INFO) << function << ": neighbour state=stale";
    return true;
  default:
    return true;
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

// The VRF of a neighbour's host entry: its interface's, bridge or not.
uint16_t nl_l3::neigh_vrf(rtnl_link *link) {
  return link ? vlan->get_vrf_id(vlan->get_vid(link), link) : 0;
}

// A VLAN sub-interface of a port sends out of the port below it.
int nl_l3::port_ifindex_of(rtnl_link *link) {
  return rtnl_link_is_vlan(link) ? rtnl_link_get_link(link)
                                 : rtnl_link_get_ifindex(link);
}

// The interface a neighbour of the link with this MAC is reached through:
// behind the bridge the port whose forwarding entry has the MAC (0 when
// none has), else the port below the link.
int nl_l3::neigh_port_ifindex(rtnl_link *link, uint16_t vid, nl_addr *mac) {
  if (!nl->is_bridge_interface(link))
    return port_ifindex_of(link);
  auto fdb = nl->search_fdb(vid, mac);
  return fdb.empty() ? 0 : rtnl_neigh_get_ifindex(fdb.front());
}

bool nl_l3::egress_key_of(int port_ifindex, uint16_t vid, const nl_addr *s_mac,
                          const nl_addr *d_mac, l3_egress_key *key) {
  int port_id = static_cast<int>(nl->get_port_id(port_ifindex));
  if (port_id == 0 || !is_ethernet(s_mac) || !is_ethernet(d_mac))
    return false;
  *key = l3_egress_key{port_id, vid, mac_of(s_mac), mac_of(d_mac)};
  return true;
}

// --- egress objects ---------------------------------------------------------------

int nl_l3::add_l3_egress(int ifindex, uint16_t vid, const nl_addr *s_mac,
                         const nl_addr *d_mac, uint32_t *l3_interface_id) {
  assert(l3_interface_id);
  // A link-layer address shorter than Ethernet's would throw from the
  // address class on this thread.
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
  l3_egress_key key{port_id, vid, mac_of(s_mac), mac_of(d_mac)};
  auto found = l3_interface_mapping.find(key);
  if (found != l3_interface_mapping.end()) {
    ++found->second.refcnt;
    *l3_interface_id = found->second.l3_interface_id;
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
  l3_interface_mapping.emplace(key, l3_interface{created, 1});
  VLOG(1) << __FUNCTION__ << ": Layer 3 egress id created, l3_interface="
          << created << " port_id=" << port_id;
  return rv;
}

int nl_l3::release_egress(l3_egress_objects::iterator it) {
  const l3_egress_key &k = it->first;
  int left = --it->second.refcnt;
  VLOG(2) << "del_l3_egress: port_id=" << k.port_id << ", vid=" << k.vid
          << ", s_mac=" << k.src_mac.str() << ", d_mac=" << k.dst_mac.str()
          << ", refcnt=" << left;
  if (left > 0)
    return -EEXIST;
  uint32_t id = it->second.l3_interface_id;
  l3_egress_key gone = k;
  l3_interface_mapping.erase(it);
  int rv = remove_egress(id);
  if (rv < 0) {
    LOG(ERROR) << "del_l3_egress: failed to remove l3 egress port_id="
               << gone.port_id << ", vid=" << gone.vid
               << ", src_mac=" << gone.src_mac << ", dst_mac=" << gone.dst_mac
               << "; rv=" << rv;
    return rv;
  }
  return -EEXIST;
}

int nl_l3::del_l3_egress(int ifindex, uint16_t vid, const nl_addr *s_mac,
                         const nl_addr *d_mac) {
  assert(s_mac && d_mac);
  int port_id = static_cast<int>(nl->get_port_id(ifindex));
  if (port_id == 0) {
    VLOG(1) << __FUNCTION__ << ": invalid port_id=0 of ifindex=" << ifindex;
    return -EINVAL;
  }
  if (!is_ethernet(s_mac) || !is_ethernet(d_mac))
    return -EINVAL;
  l3_egress_key key{port_id, vid, mac_of(s_mac), mac_of(d_mac)};
  auto it = l3_interface_mapping.find(key);
  if (it == l3_interface_mapping.end()) {
    LOG(ERROR) << __FUNCTION__
               << ": l3 interface mapping not found port_id=" << port_id
               << ", vid=" << vid << ", src_mac=" << key.src_mac
               << ", dst_mac=" << key.dst_mac;
    return -ENODATA;
  }
  return release_egress(it);
}

int nl_l3::neigh_egress_on(rtnl_neigh *n, rtnl_link *link, int port_ifindex,
                           uint16_t vid, bool tagged, uint32_t *id) {
  int rv = vlan->add_vlan(link, vid, tagged);
  if (rv < 0) {
    LOG(ERROR) << "add_l3_neigh_egress: failed to setup vid ingress vid="
               << vid << " on link " << obj(link);
    return rv;
  }
  rtnl_link *l3_link = nl->get_link(rtnl_neigh_get_ifindex(n), AF_UNSPEC);
  rv = add_l3_egress(port_ifindex, vid,
                     l3_link ? rtnl_link_get_addr(l3_link) : nullptr,
                     rtnl_neigh_get_lladdr(n), id);
  if (rv < 0) {
    LOG(ERROR) << "add_l3_neigh_egress: failed to add l3 egress";
    // Nothing holds the VLAN for this neighbour then: a reference kept
    // would keep the VLAN on the port for good.
    vlan->remove_vlan(link, vid, tagged);
  }
  return rv;
}

int nl_l3::add_l3_neigh_egress(rtnl_neigh *n, uint32_t *l3_interface_id,
                               uint16_t *vrf_id) {
  assert(n && "n");
  assert(l3_interface_id);
  if (!log_state(__FUNCTION__, n))
    return -EINVAL;
  if (rtnl_neigh_get_state(n) == NUD_INCOMPLETE)
    return 0;

  auto link = nl->get_link_by_ifindex(rtnl_neigh_get_ifindex(n));
  if (!link)
    return -EINVAL;
  nl_addr *d_mac = rtnl_neigh_get_lladdr(n);
  if (!d_mac)
    return 0; // nothing to send to yet
  uint16_t vid = vlan->get_vid(link.get());
  bool tagged = rtnl_link_is_vlan(link.get());

  if (!nl->is_bridge_interface(link.get()))
    return neigh_egress_on(n, link.get(), port_ifindex_of(link.get()), vid,
                           tagged, l3_interface_id);

  if (vrf_id)
    *vrf_id = vlan->get_vrf_id(vid, link.get());
  // Behind the bridge the neighbour is reached on the port that learned its
  // MAC. One object per neighbour: the first entry that gives one is taken
  // (a second reference would never be given back).
  int rv = 0;
  for (rtnl_neigh *fdb : nl->search_fdb(vid, d_mac)) {
    int port_ifindex = rtnl_neigh_get_ifindex(fdb);
    rtnl_link *port_link = nl->get_link(port_ifindex, AF_UNSPEC);
    VLOG(2) << __FUNCTION__ << ": found iface=" << obj(fdb);
    VLOG(2) << __FUNCTION__ << ": found link=" << obj(port_link);
    if (!port_link)
      continue;
    uint32_t id = 0;
    rv = neigh_egress_on(n, port_link, port_ifindex, vid, tagged, &id);
    if (rv >= 0 && id) {
      *l3_interface_id = id;
      break;
    }
  }
  return rv;
}

int nl_l3::del_l3_neigh_egress(rtnl_neigh *n) {
  assert(n && "n");
  nl_addr *d_mac = rtnl_neigh_get_lladdr(n);
  int ifindex = rtnl_neigh_get_ifindex(n);
  auto link = nl->get_link_by_ifindex(ifindex);
  if (!link || !d_mac)
    return -EINVAL;
  uint16_t vid = vlan->get_vid(link.get());
  bool tagged = rtnl_link_is_vlan(link.get());
  nl_addr *s_mac = rtnl_link_get_addr(link.get());
  if (!is_ethernet(s_mac) || !is_ethernet(d_mac))
    return -EINVAL;
  if (!nl->is_bridge_interface(link.get())) {
    int rv = del_l3_egress(port_ifindex_of(link.get()), vid, s_mac, d_mac);
    if (rv < 0 && rv != -EEXIST)
      LOG(ERROR) << __FUNCTION__ << ": failed to remove l3 egress ifindex="
                 << ifindex << " vid=" << vid;
    return vlan->remove_vlan(link.get(), vid, tagged);
  }

  // Behind the bridge the object is on the port whose forwarding entry has
  // the MAC. When none has it any more (the entry, or the port device, went
  // with a switch that restarted; the MAC moved), it is the object of this
  // VLAN and pair of MACs on whichever port it was made: its reference is
  // given back all the same, or a stale object would be taken up again
  // when the port comes back.
  int port_ifindex = neigh_port_ifindex(link.get(), vid, d_mac);
  l3_egress_key key{};
  auto it = l3_interface_mapping.end();
  if (port_ifindex && egress_key_of(port_ifindex, vid, s_mac, d_mac, &key))
    it = l3_interface_mapping.find(key);
  if (it == l3_interface_mapping.end()) {
    velt::caddress_ll src = mac_of(s_mac), dst = mac_of(d_mac);
    it = std::find_if(l3_interface_mapping.begin(), l3_interface_mapping.end(),
                      [&](const auto &e) {
                        return e.first.vid == vid && e.first.src_mac == src &&
                               e.first.dst_mac == dst;
                      });
    if (it == l3_interface_mapping.end()) {
      LOG(ERROR) << __FUNCTION__
                 << ": failed to determine physical port of l3 egress entry "
                    "for neigh "
                 << obj(n);
      return -ENODATA;
    }
    port_ifindex =
        nl->get_ifindex_by_port_id(static_cast<uint32_t>(it->first.port_id));
  }
  int rv = release_egress(it);
  if (rv < 0 && rv != -EEXIST)
    LOG(ERROR) << __FUNCTION__ << ": failed to remove l3 egress ifindex="
               << port_ifindex << " vid=" << vid;
  // The port held the VLAN reference; one that went took it along.
  auto port_link = nl->get_link_by_ifindex(port_ifindex);
  if (!port_link)
    return rv;
  return vlan->remove_vlan(port_link.get(), vid, tagged);
}

int nl_l3::get_l3_interface_id(int ifindex, const nl_addr *s_mac,
                               const nl_addr *d_mac,
                               uint32_t *l3_interface_id, uint16_t vid) {
  assert(l3_interface_id && s_mac && d_mac);
  auto link = nl->get_link_by_ifindex(ifindex);
  if (!link)
    return -EINVAL;
  if (vid == 0)
    vid = vlan->get_vid(link.get());
  int port_id = static_cast<int>(nl->get_port_id(ifindex));
  if (!is_ethernet(s_mac) || !is_ethernet(d_mac))
    return -EINVAL;
  l3_egress_key key{port_id, vid, mac_of(s_mac), mac_of(d_mac)};
  auto it = l3_interface_mapping.find(key);
  if (it == l3_interface_mapping.end()) {
    VLOG(1) << __FUNCTION__ << ": l3_interface_id entry not found for port "
            << port_id << ", src_mac " << key.src_mac << ", dst_mac "
            << key.dst_mac << ", vid " << vid;
    return -ENODATA;
  }
  *l3_interface_id = it->second.l3_interface_id;
  VLOG(2) << __FUNCTION__ << ": l3_interface_id " << *l3_interface_id
          << " found for port " << port_id << ", src_mac " << key.src_mac
          << ", dst_mac " << key.dst_mac << ", vid " << vid;
  return 0;
}

int nl_l3::get_l3_interface_id(const nh_stub &nh, uint32_t *l3_interface_id) {
  nl_ptr<rtnl_neigh> n(nl->get_neighbour(nh.ifindex, nh.nh));
  VLOG(2) << __FUNCTION__ << ": get neigh=" << obj(n.get())
          << " of nh_addr=" << nh.nh;
  nl_addr *d_mac = n ? rtnl_neigh_get_lladdr(n.get()) : nullptr;
  if (!d_mac) {
    VLOG(2) << __FUNCTION__ << ": neigh=" << obj(n.get())
            << " is not reachable";
    return -EHOSTUNREACH;
  }
  auto link = nl->get_link_by_ifindex(nh.ifindex);
  if (!link)
    return -EINVAL;
  uint16_t vid = vlan->get_vid(link.get());
  nl_addr *s_mac = rtnl_link_get_addr(link.get());
  if (!s_mac)
    return -EINVAL;
  int port_ifindex = neigh_port_ifindex(link.get(), vid, d_mac);
  if (!port_ifindex)
    return -ENODATA;
  return get_l3_interface_id(port_ifindex, s_mac, d_mac, l3_interface_id,
                             vid);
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

int nl_l3::remove_host(nl_addr *dst, uint16_t vrf, const char *function) {
  if (replaying)
    return 0;
  return with_ip(dst, function, [&](const auto &ip) {
    return sw->l3_unicast_host_remove(ip, vrf);
  });
}

egress_hold nl_l3::hold_of(rtnl_neigh *n, uint32_t id) {
  egress_hold held;
  held.id = id;
  auto link = id ? nl->get_link_by_ifindex(rtnl_neigh_get_ifindex(n))
                 : nl_ptr<rtnl_link>();
  if (!link)
    return held;
  held.vid = vlan->get_vid(link.get());
  held.tagged = rtnl_link_is_vlan(link.get());
  // The VLAN reference is on the port behind the bridge, on the link
  // itself otherwise.
  held.vlan_ifindex =
      nl->is_bridge_interface(link.get())
          ? neigh_port_ifindex(link.get(), held.vid, rtnl_neigh_get_lladdr(n))
          : rtnl_link_get_ifindex(link.get());
  return held;
}

int nl_l3::release(const egress_hold &held, rtnl_neigh *n) {
  if (!held.id)
    return n ? del_l3_neigh_egress(n) : 0;
  // By its id: a MAC change re-keys the object, the id stays.
  auto it = l3_interface_mapping.find_id(held.id);
  int rv = -ENODATA;
  if (it == l3_interface_mapping.end())
    LOG(ERROR) << "del_l3_neigh_egress: l3 interface mapping not found id="
               << held.id;
  else
    rv = release_egress(it);
  if (rv < 0 && rv != -EEXIST)
    LOG(ERROR) << "del_l3_neigh_egress: failed to remove l3 egress ifindex="
               << held.vlan_ifindex << " vid=" << held.vid;
  auto link = nl->get_link_by_ifindex(held.vlan_ifindex);
  if (!link) {
    VLOG(1) << "del_l3_neigh_egress: link of ifindex=" << held.vlan_ifindex
            << " gone, its vlan " << held.vid << " with it";
    return rv;
  }
  return vlan->remove_vlan(link.get(), held.vid, held.tagged);
}

// --- neighbours -------------------------------------------------------------------

int nl_l3::add_l3_neigh(rtnl_neigh *n) {
  assert(n && "n");
  nl_addr *dst = rtnl_neigh_get_dst(n);
  int ifindex = rtnl_neigh_get_ifindex(n);
  if (!dst || !ifindex)
    return -EINVAL;
  uint32_t id = 0;
  int rv = 0;

  if (in_prefix(dst, ipv6_ll.get())) {
    VLOG(1) << __FUNCTION__ << ": skipping fe80::/10";
    fire_nh_reachable(n);
    return 0;
  }
  if (is_multicast(dst)) {
    VLOG(1) << __FUNCTION__ << ": skipping multicast " << obj(n);
    return 0;
  }
  // Neither a route look-up nor a VLAN of a link the switch lacks.
  auto link = nl->get_link_by_ifindex(ifindex);
  if (!link || !nl->is_switch_interface(link.get())) {
    VLOG(1) << __FUNCTION__ << ": neighbour of a link the switch lacks "
            << obj(n);
    return -EINVAL;
  }

  nh_stub nh(dst, ifindex, 0);
  if (!is_l3_neigh_routable(n)) {
    unroutable_neighs.insert(nh);
    return -ENETUNREACH;
  }
  unroutable_neighs.erase(nh);
  routable_neighs.insert(nh);

  // A neighbour handled again (a forwarding entry that resolves it, a
  // replay) keeps the one egress reference its host entry holds, unless
  // its MAC has another object now.
  neigh_host &rec = neigh_hosts[nh];
  uint16_t vrf = neigh_vrf(link.get());
  if (rec.egress.id) {
    rv = get_l3_interface_id(nh, &id);
    if (rv < 0 || id != rec.egress.id) {
      release(rec.egress);
      rec.egress = egress_hold();
    }
  }
  if (!rec.egress.id) {
    id = 0;
    rv = add_l3_neigh_egress(n, &id, &vrf);
    LOG(INFO) << __FUNCTION__ << ": adding l3 neigh egress for neigh "
              << obj(n);
    if (rv < 0) {
      LOG(ERROR) << __FUNCTION__ << ": add l3 neigh egress failed for neigh "
                 << obj(n);
      if (!rec.host)
        neigh_hosts.erase(nh);
      return rv;
    }
    rec.egress = hold_of(n, id);
  }

  if (rec.host && rec.vrf != vrf)
    remove_host(dst, rec.vrf, __FUNCTION__);
  rv = with_ip(dst, __FUNCTION__, [&](const auto &ip) {
    VLOG(2) << __FUNCTION__ << ": adding route =" << ip
            << " l3 interface id=" << id;
    return sw->l3_unicast_host_add(ip, id, false, false, vrf);
  });
  if (rv < 0) {
    LOG(ERROR) << __FUNCTION__ << ": add l3 unicast host failed for "
               << obj(n);
    rec.host = false;
    return rv;
  }
  rec.host = true;
  rec.vrf = vrf;

  fire_nh_reachable(n);
  return rv;
}

int nl_l3::del_l3_neigh(rtnl_neigh *n) {
  assert(n && "n");
  bool failed = !log_state(__FUNCTION__, n);
  nl_addr *dst = rtnl_neigh_get_dst(n);
  int ifindex = rtnl_neigh_get_ifindex(n);
  if (!dst || !ifindex)
    return -EINVAL;
  nh_stub nh(dst, ifindex, 0);
  int rv = 0;

  auto rec = neigh_hosts.find(nh);
  if (unroutable_neighs.erase(nh)) {
    VLOG(2) << __FUNCTION__ << ": l3 neigh was disabled, nothing to do for "
            << obj(n);
  } else if (rec == neigh_hosts.end()) {
    // Nothing of its own on the switch: a failed or incomplete one, a
    // link-local one, one of a link the switch lacks.
    if (in_prefix(dst, ipv6_ll.get()))
      VLOG(1) << __FUNCTION__ << ": skipping fe80::/10";
    rv = failed ? -EINVAL : 0;
    routable_neighs.erase(nh);
  } else {
    routable_neighs.erase(nh);
    auto link = nl->get_link_by_ifindex(ifindex);
    if (rec->second.host) {
      if (link && own_address(link.get(), dst)) {
        // The address's own host entry sends to the controller: the egress
        // object may go, so nothing may point at it any more.
        rv = with_ip(dst, __FUNCTION__, [&](const auto &ip) {
          return sw->l3_unicast_host_add(ip, 0, false, true, rec->second.vrf);
        });
      } else {
        rv = remove_host(dst, rec->second.vrf, __FUNCTION__);
      }
      if (rv < 0)
        LOG(ERROR) << __FUNCTION__
                   << ": failed to remove l3 unicast host ipv4_dst";
    }
    int egress_rv = release(rec->second.egress);
    if (rv >= 0)
      rv = egress_rv;
    neigh_hosts.erase(rec);
  }
  // The routes through it let go of it, whatever became of its own entry:
  // a route holds its egress reference from the neighbour's cache entry,
  // routable or not.
  fire_nh_unreachable(n);
  return rv;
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
  nl_addr *dst = rtnl_neigh_get_dst(n_old);
  nh_stub nh(dst, ifindex, 0);
  if (unroutable_neighs.count(nh)) {
    VLOG(1) << __FUNCTION__ << ": ignoring update on unroutable neighbor";
    // Routes through it (its address is their gateway all the same) move
    // to the object of its new MAC.
    fire_nh_unreachable(n_old);
    fire_nh_reachable(n_new);
    return -EINVAL;
  }
  auto link = nl->get_link_by_ifindex(ifindex);
  if (!link) {
    LOG(ERROR) << __FUNCTION__ << ": link not found ifindex=" << ifindex;
    return -EINVAL;
  }
  nl_addr *s_mac = rtnl_link_get_addr(link.get());
  uint16_t vid = vlan->get_vid(link.get());
  int old_port = neigh_port_ifindex(link.get(), vid, old_ll);
  int new_port = neigh_port_ifindex(link.get(), vid, new_ll);
  VLOG(2) << __FUNCTION__ << " : source old mac " << s_mac
          << " dst old mac  " << old_ll << " dst new mac " << new_ll;

  // The object is re-pointed in place when it is the neighbour's alone
  // (its host entry and the routes through it), stays on its port and no
  // object has the new MAC yet. Otherwise re-pointing it would misdirect
  // the others that use it, or leave two objects with one key: the
  // neighbour goes and comes with its new MAC instead. So it does when
  // another mirror waits for its going (a tunnel's next hop has the old MAC
  // too).
  l3_egress_key old_key{}, new_key{};
  auto rec = neigh_hosts.find(nh);
  auto it = l3_interface_mapping.end();
  if (old_port && old_port == new_port &&
      egress_key_of(old_port, vid, s_mac, old_ll, &old_key) &&
      egress_key_of(new_port, vid, s_mac, new_ll, &new_key))
    it = l3_interface_mapping.find(old_key);
  uint32_t old_id =
      it == l3_interface_mapping.end() ? 0 : it->second.l3_interface_id;
  size_t own =
      (rec != neigh_hosts.end() && old_id && rec->second.egress.id == old_id
           ? 1
           : 0) +
      nh_unreachable_callbacks.count_holding(this, ifindex, dst, old_id);
  if (it == l3_interface_mapping.end() ||
      static_cast<size_t>(it->second.refcnt) != own ||
      l3_interface_mapping.count(new_key) ||
      nh_unreachable_callbacks.has_other_than(this, ifindex, dst)) {
    VLOG(1) << __FUNCTION__ << ": egress not the neighbour's alone, "
            << "re-adding neighbour " << obj(n_new);
    del_l3_neigh(n_old);
    return add_l3_neigh(n_new);
  }
  uint32_t id = it->second.l3_interface_id;
  rv = sw->l3_egress_update(static_cast<uint32_t>(new_key.port_id), vid,
                            new_key.src_mac, new_key.dst_mac, &id);
  if (rv < 0) {
    VLOG(2) << __FUNCTION__ << ": failed to update neighbor";
    return -EINVAL;
  }
  l3_interface moved = it->second;
  l3_interface_mapping.erase(it);
  l3_interface_mapping.emplace(new_key, moved);
  return rv;
}

int nl_l3::update_l3_egress(int port_id, uint16_t vid, nl_addr *old_mac,
                            nl_addr *new_mac) {
  if (!is_ethernet(old_mac) || !is_ethernet(new_mac))
    return -EINVAL;
  velt::caddress_ll from = mac_of(old_mac);
  velt::caddress_ll to = mac_of(new_mac);
  // Objects of other ports with the same VLAN and MAC are not this
  // interface's (switch ports often share one MAC); a bridge (port 0) owns
  // the objects of all its ports.
  std::vector<l3_egress_key> keys;
  for (const auto &e : l3_interface_mapping)
    if (e.first.vid == vid && e.first.src_mac == from &&
        (port_id == 0 || e.first.port_id == port_id))
      keys.push_back(e.first);
  if (keys.empty()) {
    VLOG(4) << __FUNCTION__
            << ": no mapping found, no egress entry to be updated";
    return 0;
  }
  int rv = 0;
  for (const l3_egress_key &k : keys) {
    auto it = l3_interface_mapping.find(k);
    uint32_t id = it->second.l3_interface_id;
    rv = sw->l3_egress_update(static_cast<uint32_t>(k.port_id), vid, to,
                              k.dst_mac, &id);
    l3_interface value = it->second;
    l3_interface_mapping.erase(it);
    l3_interface_mapping.emplace(l3_egress_key{k.port_id, vid, to, k.dst_mac},
                                 value);
    VLOG(2) << __FUNCTION__ << ": updated egress l3 for port_id=" << port_id
            << " old mac address=" << from.str()
            << " new mac address=" << to.str() << " l3 interface id=" << id;
  }
  return rv;
}

} // namespace quenta
