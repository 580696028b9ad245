// The link life cycle: which module learns what, in which order, when a link
// appears, changes or goes; the choice of the one mirrored bridge; and the
// per-link L3 set-up (termination MACs, addresses, routes).
#include <linux/if.h>

#include <cassert>
#include <deque>
#include <stdexcept>

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <netlink/addr.h>
#include <netlink/object.h>
#include <netlink/route/addr.h>
#include <netlink/route/link.h>
#include <netlink/route/link/bridge.h>
#include <netlink/route/link/vlan.h>
#include <netlink/route/route.h>

#include "netlink/cnetlink.h"
#include "netlink/libnl37.h"
#include "netlink/nl_bond.h"
#include "netlink/nl_bridge.h"
#include "netlink/nl_interface.h"
#include "netlink/nl_l3.h"
#include "netlink/nl_output.h"
#include "netlink/nl_vlan.h"
#include "netlink/nl_vxlan.h"
#include "netlink/port_manager.h"
#include "of-dpa/switch_interface.h"

DECLARE_bool(clear_switch_configuration);
DECLARE_bool(mark_fwd_offload);

namespace quenta {

namespace {

nl_object *obj(rtnl_link *l) { return OBJ_CAST(l); }

const char *or_null(const char *s) { return s ? s : "(null)"; }

// The link's Ethernet address, or false for links without one (tunnels,
// loopback), which get no termination entries.
bool ethernet_address(rtnl_link *link, velt::caddress_ll *mac) {
  nl_addr *a = rtnl_link_get_addr(link);
  if (!a || nl_addr_get_len(a) != velt::caddress_ll::addr_len)
    return false;
  *mac = velt::caddress_ll(
      static_cast<const uint8_t *>(nl_addr_get_binary_addr(a)),
      nl_addr_get_len(a));
  return true;
}

uint16_t vid_of(rtnl_link *link) {
  return rtnl_link_is_vlan(link)
             ? static_cast<uint16_t>(rtnl_link_vlan_get_id(link))
             : 0;
}

uint32_t ageing_time_of(rtnl_link *link) {
  uint32_t t = 0;
  if (nl37::link_bridge_get_ageing_time(link, &t) < 0)
    return 0;
  return t;
}

} // namespace

uint32_t cnetlink::port_id_of(rtnl_link *link) const {
  return rtnl_link_is_vlan(link) ? get_port_id(rtnl_link_get_link(link))
                                 : get_port_id(rtnl_link_get_ifindex(link));
}

// --- termination MACs ------------------------------------------------------

namespace {

// One termination entry call and what its log line says when it fails.
struct termination_call {
  int (switch_interface::*op)(uint32_t, uint16_t, const velt::caddress_ll &);
  const char *failure;
};

// Both IP versions are always called, in this order; a failure of one is
// logged and the other still goes to the switch.
using termination_calls = termination_call[2];
const termination_calls termination_add = {
    {&switch_interface::l3_termination_add, "failed to setup termination mac"},
    {&switch_interface::l3_termination_add_v6,
     "failed to setup v6 termination mac"},
};
const termination_calls termination_remove = {
    {&switch_interface::l3_termination_remove_v6,
     "failed to remove v6 termination mac"},
    {&switch_interface::l3_termination_remove,
     "failed to remove termination mac"},
};

void termination_mac(switch_interface *s, const char *caller, rtnl_link *link,
                     uint32_t port_id, const termination_calls &calls) {
  velt::caddress_ll mac;
  if (!ethernet_address(link, &mac)) {
    LOG(WARNING) << caller << ": skipping link without Ethernet address "
                 << obj(link);
    return;
  }
  uint16_t vid = vid_of(link);
  for (const termination_call &call : calls) {
    int rv = (s->*call.op)(port_id, vid, mac);
    if (rv < 0)
      LOG(ERROR) << caller << ": " << call.failure << " port_id=" << port_id
                 << ", vid=" << vid << " mac=" << mac << " ; rv=" << rv;
  }
}

} // namespace

void cnetlink::add_termination_mac(rtnl_link *link) {
  termination_mac(swi.load(), __FUNCTION__, link, port_id_of(link),
                  termination_add);
}

void cnetlink::remove_termination_mac(rtnl_link *link) {
  termination_mac(swi.load(), __FUNCTION__, link, port_id_of(link),
                  termination_remove);
}

int cnetlink::update_on_mac_change(rtnl_link *old_link, rtnl_link *new_link) {
  uint32_t port_id = old_link ? port_id_of(old_link) : 0;
  uint16_t vid = vlan->get_vid(old_link);
  remove_termination_mac(old_link);
  add_termination_mac(new_link);
  int rv = l3->update_l3_egress(port_id, vid, rtnl_link_get_addr(old_link),
                                rtnl_link_get_addr(new_link));
  if (rv < 0)
    VLOG(1) << __FUNCTION__ << ": failed to update l3 egress, old link="
            << obj(old_link) << " new link=" << obj(new_link);
  return rv;
}

// --- L3 replay ----------------------------------------------------------------

int cnetlink::add_l3_addresses(rtnl_link *link) {
  assert(link && "link");
  std::deque<rtnl_addr *> addrs;
  l3->get_l3_addrs(link, &addrs, 0);
  int rv = 0;
  for (rtnl_addr *addr : addrs) {
    LOG(INFO) << __FUNCTION__ << ": adding address=" << OBJ_CAST(addr);
    int family = rtnl_addr_get_family(addr);
    if (family == AF_INET) {
      rv = l3->add_l3_addr(addr);
    } else if (family == AF_INET6) {
      rv = l3->add_l3_addr_v6(addr);
    } else {
      LOG(ERROR) << __FUNCTION__ << ": unsupported family=" << family
                 << " for address=" << OBJ_CAST(addr);
      rv = -EINVAL;
    }
    if (rv < 0)
      LOG(ERROR) << __FUNCTION__ << ":failed to add l3 address "
                 << OBJ_CAST(addr) << " to " << obj(link);
  }
  LOG(INFO) << __FUNCTION__ << ": added l3 addresses to " << obj(link);
  return rv;
}

int cnetlink::remove_l3_addresses(rtnl_link *link) {
  assert(link && "link");
  std::deque<rtnl_addr *> addrs;
  l3->get_l3_addrs(link, &addrs, 0);
  int rv = 0;
  for (rtnl_addr *addr : addrs) {
    rv = l3->del_l3_addr(addr);
    if (rv < 0)
      LOG(ERROR) << __FUNCTION__ << ":failed to remove l3 address from "
                 << obj(link);
  }
  return rv;
}

bool cnetlink::has_l3_addresses(rtnl_link *link) {
  assert(link && "link");
  std::deque<rtnl_addr *> addrs;
  l3->get_l3_addrs(link, &addrs, 0);
  return !addrs.empty();
}

int cnetlink::add_l3_routes(rtnl_link *link, std::set<rtnl_route *> *done) {
  assert(link && "link");
  std::deque<rtnl_route *> routes;
  l3->get_l3_routes(link, &routes);
  int rv = 0;
  for (rtnl_route *route : routes) {
    if (done && !done->insert(route).second)
      continue;
    LOG(INFO) << __FUNCTION__ << ": adding route=" << OBJ_CAST(route);
    int family = rtnl_route_get_family(route);
    if (family == AF_INET || family == AF_INET6) {
      rv = l3->add_l3_route(route);
    } else {
      LOG(WARNING) << __FUNCTION__ << ": family not supported: " << family
                   << " for route=" << OBJ_CAST(route);
      rv = -EINVAL;
    }
    if (rv < 0)
      LOG(ERROR) << __FUNCTION__ << ":failed to add l3 route "
                 << OBJ_CAST(route) << " to " << obj(link);
  }
  LOG(INFO) << __FUNCTION__ << ": added l3 routes to " << obj(link);
  return rv;
}

int cnetlink::remove_l3_routes(rtnl_link *link,
                               std::set<rtnl_route *> *done) {
  assert(link && "link");
  std::deque<rtnl_route *> routes;
  l3->get_l3_routes(link, &routes);
  int rv = 0;
  for (rtnl_route *route : routes) {
    if (done && !done->insert(route).second)
      continue;
    int family = rtnl_route_get_family(route);
    if (family == AF_INET || family == AF_INET6) {
      rv = l3->del_l3_route(route);
    } else {
      LOG(WARNING) << __FUNCTION__ << ": family not supported: " << family
                   << " for route=" << OBJ_CAST(route);
      rv = -EINVAL;
    }
    if (rv < 0)
      LOG(ERROR) << __FUNCTION__ << ":failed to remove l3 route from "
                 << obj(link);
  }
  return rv;
}

// A route with next hops on the link and on a VLAN link of it is one
// route: added (and removed) once, or it would hold what it holds twice.
int cnetlink::add_l3_configuration(rtnl_link *link) {
  std::deque<rtnl_link *> links{link};
  get_vlan_links(rtnl_link_get_ifindex(link), &links);
  std::set<rtnl_route *> routes;
  int rv = 0;
  for (rtnl_link *l : links) {
    add_termination_mac(l);
    rv = add_l3_addresses(l);
    if (rv < 0)
      LOG(WARNING) << __FUNCTION__ << ": failed to add l3 addresses (" << rv
                   << ") for link " << obj(l);
    add_l3_neighbours(l);
    rv = add_l3_routes(l, &routes);
    if (rv < 0)
      LOG(WARNING) << __FUNCTION__ << ": failed to add l3 routes (" << rv
                   << ") for link " << obj(l);
  }
  return rv;
}

int cnetlink::remove_l3_configuration(rtnl_link *link) {
  std::deque<rtnl_link *> links{link};
  get_vlan_links(rtnl_link_get_ifindex(link), &links);
  std::set<rtnl_route *> routes;
  int rv = 0;
  for (rtnl_link *l : links) {
    rv = remove_l3_routes(l, &routes);
    if (rv < 0)
      LOG(WARNING) << __FUNCTION__ << ": failed to remove l3 routes (" << rv
                   << " from link " << obj(l);
    remove_l3_neighbours(l);
    rv = remove_l3_addresses(l);
    if (rv < 0)
      LOG(WARNING) << __FUNCTION__ << ": failed to remove l3 addresses ("
                   << rv << " from link " << obj(l);
    remove_termination_mac(l);
  }
  return rv;
}

// The neighbours of links that get their L3 configuration now (a bridge
// that comes into the mirror, a bond that gets its LAG, a new connection)
// were there before: permanent ones never come again as events.
void cnetlink::add_l3_neighbours(rtnl_link *link) {
  for_l3_neighbours(link, &nl_l3::add_l3_neigh, __FUNCTION__);
}

void cnetlink::remove_l3_neighbours(rtnl_link *link) {
  for_l3_neighbours(link, &nl_l3::del_l3_neigh, __FUNCTION__);
}

void cnetlink::for_l3_neighbours(rtnl_link *link,
                                 int (nl_l3::*op)(rtnl_neigh *),
                                 const char *caller) {
  for (rtnl_neigh *n : get_l3_neighbours(link)) {
    int rv = ((*l3).*op)(n);
    if (rv < 0)
      VLOG(1) << caller << ": " << rv << " for neighbour " << OBJ_CAST(n);
  }
}

// The LAGs of earlier connections are gone from the switch: a bond gets a
// new LAG with its next member, with its L3 configuration, and is taken
// into the bridge again then, as on a fresh start. Its L3 configuration is
// taken off first, while its old LAG still names it; what the other
// mirrors recorded under the old LAG id goes without a switch call.
void cnetlink::forget_lags_of_earlier_connections() {
  // A switch cleared on connect holds none of the L3 entries on the old
  // LAGs: they go without a removal each.
  replay_scope replay(*l3, FLAGS_clear_switch_configuration);
  for (const auto &lag : bond->lags_made_before(connection.load())) {
    LOG(INFO) << __FUNCTION__ << ": bond ifindex=" << lag.first
              << " leaves lag_id=" << lag.second
              << " of an earlier switch connection";
    if (rtnl_link *bond_link = get_link(lag.first, AF_UNSPEC))
      remove_l3_configuration(bond_link);
    bond->forget_lag(lag.first);
    vlan->forget_port(lag.second);
    if (bridge)
      bridge->forget_port(lag.first, lag.second);
  }
}

// A new switch connection, or a switch that asked for the state again: the
// port devices come back through their own link events, but the loopback,
// the mirrored bridge and the VLANs on it outlast the connection with their
// kernel configuration, which the L3 module still counts as programmed. It
// is taken off and put on again, so that nothing is missing on a switch
// that lost it and nothing is held twice. The entries themselves are not
// removed one by one: a switch cleared on connect has none of them, and on
// one that kept them each is written again, which replaces it.
void cnetlink::reprogram_l3_on_new_connection() {
  replay_scope replay(*l3, true);
  // The loopback's IPv4 addresses are the L3 module's init.
  if (rtnl_link *lo = get_link(1, AF_UNSPEC)) {
    std::deque<rtnl_addr *> addrs;
    l3->get_l3_addrs(lo, &addrs, AF_INET6);
    for (rtnl_addr *addr : addrs)
      l3->add_l3_addr_v6(addr);
  }
  rtnl_link *br = bridge ? get_link(bridge_ifindex, AF_UNSPEC) : nullptr;
  if (!br)
    return;
  LOG(INFO) << __FUNCTION__ << ": programming the L3 configuration of "
            << obj(br) << " anew";
  remove_l3_configuration(br);
  add_l3_configuration(br);
}

// A new switch connection, whose switch was cleared on connect with the
// tunnel objects of the old one, which the VXLAN mirror has forgotten (with
// their ids and users): the overlay is made again from the kernel's VXLAN
// devices, their bridge VLANs and forwarding entries, as on a fresh start.
// The mirrored bridge and its VXLAN devices outlast the connection; its
// switch ports come back through their own link events. A state resend
// keeps the switch's objects and does not come here.
void cnetlink::reprogram_overlay_on_new_connection() {
  if (!bridge)
    return;
  LOG(INFO) << __FUNCTION__ << ": programming the VXLAN overlay of bridge "
            << bridge_ifindex << " anew";
  bridge->forget_vxlan_domains();
  vxlan->register_bridge(bridge.get());
  take_up_vxlan_domains();
}

// The VXLAN devices in the mirrored bridge make their bridge VLANs VXLAN
// domains, as when they join it: also those that joined before the bridge
// was mirrored, which the mirror ignored then. Their tenants, endpoints and
// forwarding entries came with the VXLAN mirror's binding.
void cnetlink::take_up_vxlan_domains() {
  std::deque<rtnl_link *> ports;
  get_bridge_ports(bridge_ifindex, &ports);
  for (rtnl_link *br_port : ports) {
    rtnl_link *port_link = get_link(rtnl_link_get_ifindex(br_port), AF_UNSPEC);
    if (!port_link || get_link_type(port_link) != LT_VXLAN)
      continue;
    LOG(INFO) << __FUNCTION__ << ": taking up " << obj(port_link);
    vlan->disable_vlans(br_port);
    bridge->add_interface(br_port);
  }
}

// --- link created ------------------------------------------------------------

void cnetlink::link_created(rtnl_link *link) {
  assert(link && "link");
  assert(port_man && "port_man");
  if (rtnl_link_get_family(link) == AF_INET6) {
    VLOG(1) << __FUNCTION__ << ": ignoring link " << obj(link);
    return;
  }
  link_type lt = get_link_type(link);
  switch (lt) {
  case LT_BOND:
    VLOG(1) << __FUNCTION__ << ": new bond interface " << obj(link);
    bond->add_lag(link);
    break;
  case LT_BRIDGE_SLAVE:
    try {
      link_bridge_attach(link);
    } catch (const std::exception &e) {
      LOG(ERROR) << __FUNCTION__ << ": failed: " << e.what();
    }
    break;
  case LT_VLAN:
    VLOG(1) << __FUNCTION__ << ": new vlan interface " << obj(link);
    vlan->add_vlan(link, vid_of(link), true);
    if (is_switch_interface(link))
      add_termination_mac(link);
    break;
  case LT_VRF:
    VLOG(1) << __FUNCTION__ << ": new vrf interface " << obj(link);
    break;
  case LT_VXLAN:
    VLOG(1) << __FUNCTION__ << ": new vxlan interface " << obj(link);
    break;
  default:
    own_port_device(link);
    break;
  }
}

void cnetlink::own_port_device(rtnl_link *link) {
  if (!port_man->portdev_ready(link)) {
    LOG(WARNING) << "link_created: ignoring link with lt="
                 << get_link_type(link) << " link:" << obj(link);
    return;
  }
  switch_interface *s = swi.load();
  uint32_t port_id = port_id_of(link);
  port_man->set_offloaded(link, FLAGS_mark_fwd_offload);
  s->port_set_config(port_id, port_man->get_hwaddr(port_id), false);
  s->port_set_learn(port_id,
                    switch_interface::SAI_BRIDGE_PORT_FDB_LEARNING_MODE_ALL);
  s->port_set_move_learn(
      port_id, switch_interface::SAI_BRIDGE_PORT_FDB_LEARNING_MODE_ALL);
  add_termination_mac(link);
}

void cnetlink::link_bridge_attach(rtnl_link *br_port) {
  int master = rtnl_link_get_master(br_port);
  if (master == 0) {
    LOG(ERROR) << "link_created: bridge slave without master " << obj(br_port);
    return;
  }
  if (unsupported_bridges.count(master)) {
    LOG(WARNING) << "link_created: ignoring attachment to unsupported bridge";
    return;
  }
  int ifindex = rtnl_link_get_ifindex(br_port);
  rtnl_link *port_link = get_link(ifindex, AF_UNSPEC);
  if (!port_link ||
      !(is_switch_interface(port_link) ||
        (bridge && get_link_type(port_link) == LT_VXLAN))) {
    VLOG(1) << "link_created: ignoring untracked interface "
            << or_null(rtnl_link_get_name(br_port));
    return;
  }
  auto br_link = get_link_by_ifindex(master);
  if (!br_link)
    return;
  LOG(INFO) << "link_created: using bridge " << obj(br_link.get());

  bool new_bridge = false;
  if (bridge && !bridge->is_bridge_interface(master)) {
    LOG(WARNING) << "link_created: using multple bridges not supported";
    unsupported_bridges.insert(master);
    return;
  }
  if (!bridge) {
    uint8_t filtering = 0;
    if (nl37::link_bridge_get_vlan_filtering(br_link.get(), &filtering) < 0 ||
        filtering != 1) {
      LOG(WARNING) << "link_created: unsupported bridge: configured with "
                      "vlan_filtering 0";
      unsupported_bridges.insert(master);
      return;
    }
    auto candidate = std::make_unique<nl_bridge>(swi.load(), port_man, this,
                                                 vlan, vxlan);
    // The bridge mirror reads the filtering once more: it may have been
    // switched off meanwhile.
    if (candidate->set_bridge_interface(br_link.get()) < 0) {
      unsupported_bridges.insert(master);
      return;
    }
    bridge = std::move(candidate);
    bridge_ifindex = master;
    vxlan->register_bridge(bridge.get());
    take_up_vxlan_domains();
    new_bridge = true;
  }

  LOG(INFO) << "link_created: enslaving interface "
            << or_null(rtnl_link_get_name(br_port));
  if (get_link_type(port_link) == LT_VXLAN && !new_bridge) {
    vxlan->create_vni(port_link);
    vxlan->create_endpoint(port_link, br_port);
  }
  vlan->disable_vlans(br_port);
  bridge->add_interface(br_port);
  if (new_bridge)
    add_l3_configuration(br_link.get());
  replay_fdb_of_port(br_port);
}

// What the kernel forwards to a port that comes into the bridge mirror now
// was there before (a bond's entries outlast its LAG): it goes to the switch
// as if it had just been added, and the bridge's neighbours behind it get
// their egress.
void cnetlink::replay_fdb_of_port(rtnl_link *br_port) {
  std::deque<rtnl_neigh *> entries;
  bridge->get_fdb_entries_of_port(br_port, 0, nullptr, &entries);
  for (rtnl_neigh *entry : entries) {
    neigh_ll_created(entry);
    if (!is_static_fdb_entry(entry))
      resolve_bridge_neighbours_of(entry);
  }
}

// --- link updated ------------------------------------------------------------

void cnetlink::link_updated(rtnl_link *old_link, rtnl_link *new_link) {
  link_type lt_old = get_link_type(old_link);
  link_type lt_new = get_link_type(new_link);
  int af_old = rtnl_link_get_family(old_link);
  int af_new = rtnl_link_get_family(new_link);
  VLOG(3) << __FUNCTION__
          << ": old_link_type=" << or_null(rtnl_link_get_type(old_link))
          << ", new_link_type=" << or_null(rtnl_link_get_type(new_link))
          << ", old_link_slave_type="
          << or_null(rtnl_link_get_slave_type(old_link))
          << ", new_link_slave_type="
          << or_null(rtnl_link_get_slave_type(new_link))
          << ", af_old=" << af_old << ", af_new=" << af_new;

  if (af_old == AF_INET6 || af_new == AF_INET6) {
    VLOG(1) << __FUNCTION__ << ": ignoring old link " << obj(old_link)
            << " new link " << obj(new_link);
    return;
  }

  if (nl_addr_cmp(rtnl_link_get_addr(old_link),
                  rtnl_link_get_addr(new_link)) != 0 &&
      is_switch_interface(old_link)) {
    if (update_on_mac_change(old_link, new_link) < 0)
      LOG(ERROR) << __FUNCTION__ << ": failed to update MAC old_link="
                 << obj(old_link) << " new_link=" << obj(new_link);
  }

  if (af_old != af_new) {
    VLOG(1) << __FUNCTION__ << ": af changed from " << af_old << " to "
            << af_new;
    return;
  }

  uint32_t port_id = port_man->get_port_id(rtnl_link_get_ifindex(new_link));
  bool old_up = rtnl_link_get_flags(old_link) & IFF_UP;
  bool new_up = rtnl_link_get_flags(new_link) & IFF_UP;
  if (port_id && old_up != new_up)
    swi.load()->port_set_config(port_id, port_man->get_hwaddr(port_id),
                                new_up);

  switch (lt_old) {
  case LT_BOND:
    bond->update_lag(old_link, new_link);
    break;
  case LT_BOND_SLAVE:
    if (lt_new == LT_BOND_SLAVE) {
      bond->update_lag_member(old_link, new_link);
    } else if (port_id) {
      rtnl_link *bond_link = get_link(rtnl_link_get_master(old_link), AF_UNSPEC);
      vlan->bond_member_detached(bond_link, old_link);
      if (bridge)
        bridge->bond_member_detached(bond_link, old_link);
      bond->remove_lag_member(old_link);
    }
    break;
  case LT_BRIDGE: {
    uint32_t old_time = ageing_time_of(old_link);
    uint32_t new_time = ageing_time_of(new_link);
    if (bridge && bridge->is_bridge_interface(new_link)) {
      if (old_time != new_time)
        bridge->set_ageing_time(new_time);
    } else {
      VLOG(1) << __FUNCTION__ << ": ignoring update on untracked bridge "
              << obj(new_link);
    }
    break;
  }
  case LT_BRIDGE_SLAVE:
    if (bridge && af_old == AF_BRIDGE && af_new == AF_BRIDGE)
      bridge->update_interface(old_link, new_link);
    break;
  case LT_VLAN:
    if (lt_new == LT_VRF_SLAVE) {
      auto vrf = get_link_by_ifindex(rtnl_link_get_master(new_link));
      LOG(INFO) << __FUNCTION__ << ": link enslaved "
                << or_null(rtnl_link_get_name(new_link)) << " to vrf "
                << obj(vrf.get());
      remove_l3_routes(old_link);
      remove_l3_addresses(old_link);
      vlan->vrf_attach(old_link, new_link);
      // The kernel keeps the IPv4 addresses of an interface that changes
      // VRF and reports nothing for them: they come back in the new VRF.
      add_l3_addresses(new_link);
    } else {
      VLOG(1) << __FUNCTION__ << ": ignoring update of VLAN interface";
    }
    break;
  case LT_VRF:
    break;
  case LT_VRF_SLAVE:
    if (lt_new == LT_VLAN) {
      LOG(INFO) << __FUNCTION__ << ": freed vrf slave interface "
                << obj(old_link);
      remove_l3_routes(old_link);
      remove_l3_addresses(old_link);
      vlan->vrf_detach(old_link, new_link);
      add_l3_addresses(new_link);
    } else if (lt_new == LT_VRF_SLAVE) {
      LOG(INFO) << __FUNCTION__ << ": link updated " << obj(new_link);
      vlan->vrf_attach(old_link, new_link);
    }
    break;
  case LT_UNSUPPORTED:
  case LT_TEAM:
  case LT_TUN:
    if (!port_id) {
      LOG(ERROR) << __FUNCTION__ << ": link type not handled lt=" << lt_old
                 << ", link: " << obj(old_link);
      break;
    }
    if (lt_new == LT_BOND_SLAVE) {
      LOG(INFO) << __FUNCTION__ << ": link enslaved "
                << or_null(rtnl_link_get_name(new_link));
      rtnl_link *bond_link = get_link(rtnl_link_get_master(new_link), AF_UNSPEC);
      bond->add_lag_member(bond_link, new_link);
      if (bridge)
        bridge->bond_member_attached(bond_link, new_link);
      vlan->bond_member_attached(bond_link, new_link);
      LOG(INFO) << __FUNCTION__ << " set active member "
                << (bond_link ? get_port_id(bond_link) : 0) << " port id "
                << rtnl_link_get_ifindex(new_link);
    } else if (lt_new == LT_VRF_SLAVE) {
      LOG(INFO) << __FUNCTION__ << ": link enslaved "
                << or_null(rtnl_link_get_name(new_link)) << " but not handled";
    }
    iface->changed(old_link, new_link);
    break;
  default:
    break;
  }
}

// --- link deleted ------------------------------------------------------------

void cnetlink::link_deleted(rtnl_link *link) {
  assert(link && "link");
  if (rtnl_link_get_family(link) == AF_INET6) {
    VLOG(1) << __FUNCTION__ << ": ignoring link " << obj(link);
    return;
  }
  link_type lt = get_link_type(link);
  // A VLAN interface deleted while in a VRF is still a VLAN interface: its
  // VLAN and termination entries go, and its VRF binding with them.
  if (lt == LT_VRF_SLAVE && rtnl_link_is_vlan(link)) {
    VLOG(1) << __FUNCTION__ << ": removed vlan interface " << obj(link);
    vlan->remove_vlan(link, vid_of(link), true);
    if (is_switch_interface(link))
      remove_termination_mac(link);
    vlan->vrf_detach(link, link);
    return;
  }
  switch (lt) {
  case LT_BOND:
    VLOG(1) << __FUNCTION__ << ": removed bond interface " << obj(link);
    bond->remove_lag(link);
    break;
  case LT_BRIDGE:
    if (bridge && bridge->is_bridge_interface(link)) {
      LOG(INFO) << __FUNCTION__ << ": deleting bridge";
      vxlan->register_bridge(nullptr);
      bridge->clear_tpid_entries();
      bridge.reset();
      bridge_ifindex = 0;
      // Its termination entries came with its first port; the switch must
      // not keep terminating a MAC that is gone.
      remove_termination_mac(link);
    } else {
      unsupported_bridges.erase(rtnl_link_get_ifindex(link));
      remove_termination_mac(link);
    }
    break;
  case LT_BRIDGE_SLAVE:
    try {
      link_bridge_detach(link);
    } catch (const std::exception &e) {
      LOG(ERROR) << __FUNCTION__ << ": failed: " << e.what();
    }
    break;
  case LT_VLAN:
    VLOG(1) << __FUNCTION__ << ": removed vlan interface " << obj(link);
    vlan->remove_vlan(link, vid_of(link), true);
    if (is_switch_interface(link))
      remove_termination_mac(link);
    break;
  case LT_VXLAN: {
    VLOG(1) << __FUNCTION__ << ": removed vxlan interface " << obj(link);
    // A device out of the mirrored bridge may have a tenant all the same
    // (the bridge's binding makes one for every VXLAN device): it goes with
    // the device. One in the bridge lost its tenant when it left it.
    uint32_t tunnel_id = 0;
    if (vxlan->get_tunnel_id(link, nullptr, &tunnel_id) == 0)
      vxlan->remove_vni(link);
    break;
  }
  default:
    if (!port_man->portdev_removed(link))
      LOG(ERROR) << __FUNCTION__ << ": link type not handled " << lt;
    break;
  }
}

void cnetlink::link_bridge_detach(rtnl_link *br_port) {
  if (!bridge || rtnl_link_get_family(br_port) != AF_BRIDGE ||
      !bridge->is_bridge_interface(rtnl_link_get_master(br_port)))
    return;
  bridge->delete_interface(br_port);
  vlan->enable_vlans(br_port);
  rtnl_link *port_link = get_link(rtnl_link_get_ifindex(br_port), AF_UNSPEC);
  if (port_link && get_link_type(port_link) == LT_VXLAN) {
    vxlan->delete_endpoint(port_link);
    vxlan->remove_vni(port_link);
  }
}

} // namespace quenta
