// Spanning-tree states of the bridge ports: the Linux bridge runs the
// protocol, the switch forwards or blocks per port and, with per-VLAN STP,
// per port and VLAN through one spanning-tree group per VLAN.
#include <algorithm>
#include <cassert>
#include <iterator>

#include <glog/logging.h>
#include <netlink/route/link.h>

#include "netlink/cnetlink.h"
#include "netlink/libnl37.h"
#include "netlink/nl_bridge.h"
#include "of-dpa/switch_interface.h"

namespace quenta {

namespace {
constexpr uint8_t stp_forwarding = 3;
constexpr uint8_t stp_blocking = 4;
} // namespace

// --- the store ----------------------------------------------------------------------

int bridge_stp_states::add_pvlan_state(int port_id, uint16_t vid,
                                       uint8_t state) {
  // emplace leaves an existing map for the VLAN alone, so inserted.second is true just for the
  // VLAN's first port. The 1 then returned tells add_port_vlan_stp_state to create the group;
  // otherwise it is 0 and the port's state is written or overwritten.
  auto inserted = pv_stp_states.emplace(vid, std::map<uint32_t, uint8_t>{});
  inserted.first->second[static_cast<uint32_t>(port_id)] = state;
  return inserted.second ? 1 : 0;
}

// True just when this leaves the VLAN without ports, which is the caller's cue to destroy the
// group. An unknown VLAN, or one that still has other ports, gives false.
bool bridge_stp_states::del_pvlan_state(int port_id, uint16_t vid) {
  auto v = pv_stp_states.find(vid);
  if (v == pv_stp_states.end())
    return false;
  v->second.erase(static_cast<uint32_t>(port_id));
  if (!v->second.empty())
    return false;
  pv_stp_states.erase(v);
  return true;
}

bool bridge_stp_states::has_pvlan_state(int port_id, uint16_t vid) const {
  auto v = pv_stp_states.find(vid);
  return v != pv_stp_states.end() &&
         v->second.count(static_cast<uint32_t>(port_id)) > 0;
}

void bridge_stp_states::set_port_state(int port_id, uint8_t state) {
  port_stp_states[port_id] = state;
}

// -1 stands for a port without a recorded state, since 0 is a possible state; callers then skip
// the folding.
int bridge_stp_states::port_state(int port_id) const {
  auto p = port_stp_states.find(port_id);
  return p == port_stp_states.end() ? -1 : p->second;
}

void bridge_stp_states::forget_port(int port_id) {
  port_stp_states.erase(port_id);
  for (auto v = pv_stp_states.begin(); v != pv_stp_states.end();) {
    v->second.erase(static_cast<uint32_t>(port_id));
    v = v->second.empty() ? pv_stp_states.erase(v) : std::next(v);
  }
}

// Blocking is 4, numerically above forwarding at 3, so a plain minimum would let forwarding win;
// it is tested first. Otherwise the lower value is taken: fold(3, 4) gives 4 and fold(3, 1) gives
// 1.
uint8_t bridge_stp_states::fold(uint8_t pvlan_state, uint8_t port_state) {
  if (pvlan_state == stp_blocking || port_state == stp_blocking)
    return stp_blocking;
  return std::min(pvlan_state, port_state);
}

std::map<uint16_t, uint8_t>
bridge_stp_states::get_min_states(int port_id) const {
  int p = port_state(port_id);
  std::map<uint16_t, uint8_t> states;
  for (const auto &v : pv_stp_states) {
    auto g = v.second.find(static_cast<uint32_t>(port_id));
    if (g == v.second.end())
      continue;
    states[v.first] =
        p < 0 ? g->second : fold(g->second, static_cast<uint8_t>(p));
  }
  return states;
}

// --- the switch ------------------------------------------------------------------------

void nl_bridge::set_port_stp_state(uint32_t port_id, uint8_t state) {
  // The new state has to be stored first, because get_min_states folds each VLAN's state with the
  // stored one.
  sstate.set_port_state(static_cast<int>(port_id), state);
  for (const auto &vs : sstate.get_min_states(static_cast<int>(port_id)))
    set_port_vlan_stp_state(port_id, vs.first, vs.second);
  // The default group holds every VLAN without a group of its own.
  set_port_vlan_stp_state(port_id, 0, state);
}

int nl_bridge::set_port_vlan_stp_state(uint32_t port_id, uint16_t vid,
                                       uint8_t state) {
  // For a LAG each member port is programmed instead. One member's failure doesn't stop the
  // others; the last error is returned, and a LAG without members gives 0.
  if (port_kind(port_id) != PORT_KIND_LAG)
    return sw->ofdpa_stg_state_port_set(port_id, vid, state);
  int rv = 0;
  for (uint32_t member : nl->get_bond_members_by_port_id(port_id)) {
    int r = sw->ofdpa_stg_state_port_set(member, vid, state);
    if (r < 0)
      rv = r;
  }
  return rv;
}

int nl_bridge::add_port_vlan_stp_state(uint32_t port_id, uint16_t vid,
                                       uint8_t state) {
  int port = static_cast<int>(port_id);
  if (sstate.add_pvlan_state(port, vid, state)) {
    int rv = sw->ofdpa_stg_create(vid);
    if (rv < 0) {
      // Without this the store would know the VLAN while the switch has no group, and the next
      // call would no longer try to create one.
      sstate.del_pvlan_state(port, vid);
      return rv;
    }
  }
  // The store keeps the VLAN's own state and the switch gets the folded one: a VLAN at 3 on a port
  // at 4 is programmed as 4, and set_port_stp_state can bring it back to 3 once the port forwards.
  int p = sstate.port_state(port);
  uint8_t folded =
      p < 0 ? state : bridge_stp_states::fold(state, static_cast<uint8_t>(p));
  LOG(INFO) << __FUNCTION__ << ": set state=" << int(folded)
            << " port_id= " << port_id << " VLAN =" << vid;
  return set_port_vlan_stp_state(port_id, vid, folded);
}

int nl_bridge::del_port_vlan_stp_state(uint32_t port_id, uint16_t vid) {
  LOG(INFO) << __FUNCTION__ << ": set state=3 ifindex= " << port_id
            << " VLAN =" << vid;
  // The port is set to forwarding while the group still exists; the group goes only with the
  // VLAN's last port. The first error is the one returned.
  int rv = set_port_vlan_stp_state(port_id, vid, stp_forwarding);
  if (sstate.has_vlan(vid) &&
      sstate.del_pvlan_state(static_cast<int>(port_id), vid)) {
    int err = sw->ofdpa_stg_destroy(vid);
    if (err < 0 && rv == 0)
      rv = err;
  }
  return rv;
}

void nl_bridge::forget_port(int ifindex, uint32_t port_id) {
  sstate.forget_port(static_cast<int>(port_id));
  forget_l2_cache_entries(ifindex, -1);
}

int nl_bridge::set_pvlan_stp(rtnl_bridge_vlan *bvlan) {
  assert(bvlan && "bvlan");
  int ifindex = static_cast<int>(nl37::bridge_vlan_get_ifindex(bvlan));
  uint32_t port_id = nl->get_port_id(ifindex);
  // Entries of the bridge device itself and of links without a port id are no error; they give 0
  // and touch nothing.
  if (!bridge || port_id < 1 || ifindex == rtnl_link_get_ifindex(bridge))
    return 0;
  return add_port_vlan_stp_state(port_id, nl37::bridge_vlan_get_vlan_id(bvlan),
                                 nl37::bridge_vlan_get_state(bvlan));
}

int nl_bridge::drop_pvlan_stp(rtnl_bridge_vlan *bvlan) {
  assert(bvlan && "bvlan");
  int ifindex = static_cast<int>(nl37::bridge_vlan_get_ifindex(bvlan));
  uint32_t port_id = nl->get_port_id(ifindex);
  if (!bridge || port_id < 1 || ifindex == rtnl_link_get_ifindex(bridge))
    return 0;
  return del_port_vlan_stp_state(port_id, nl37::bridge_vlan_get_vlan_id(bvlan));
}

} // namespace quenta
