// The VLANs of switch ports in the switch. Ports outside the bridge count
// their users per (port, VLAN); bridge ports follow the bridge mirror; a
// LAG is programmed on each member (and, where the switch wants it, on the
// LAG id itself).
#include "netlink/nl_vlan.h"

#include <cassert>
#include <cerrno>
#include <cstring>
#include <deque>
#include <set>
#include <vector>

#include <glog/logging.h>
#include <netlink/object.h>
#include <netlink/route/link.h>
#include <netlink/route/link/vlan.h>
#include <netlink/route/neighbour.h>

#include "netlink/cnetlink.h"
#include "netlink/nl_output.h"
#include "of-dpa/switch_interface.h"
#include "quentad_flags.h"

namespace quenta {

namespace {

nl_object *obj(rtnl_link *l) { return OBJ_CAST(l); }

// Zero doubles as "no VLAN" in this class (get_vid, the outer tag), so it is refused like anything
// from 4096 up.
bool valid_vid(uint16_t vid) { return vid >= 1 && vid <= 4095; }

bool is_lag(uint32_t port_id) { return port_kind(port_id) == PORT_KIND_LAG; }

const char *tag_text(bool tagged) { return tagged ? "tagged" : "untagged"; }

// A VLAN sub-interface enslaved to the bridge carries its VLAN as an outer
// tag on the port.
uint16_t outer_vid_of(rtnl_link *link) {
  // 0 says that there is no outer tag; callers choose between the push and pop entries and a plain
  // ingress entry by it.
  return rtnl_link_is_vlan(link)
             ? static_cast<uint16_t>(rtnl_link_vlan_get_id(link))
             : 0;
}

} // namespace

nl_vlan::nl_vlan(cnetlink *nl) : nl(nl) {}
nl_vlan::~nl_vlan() = default;

void nl_vlan::register_switch_interface(switch_interface *s) { swi = s; }

// Empty for a port that is no LAG, so loops over the members do nothing there and callers need no
// case of their own.
std::set<uint32_t> nl_vlan::members_of(uint32_t port_id) const {
  return is_lag(port_id) ? nl->get_bond_members_by_port_id(port_id)
                         : std::set<uint32_t>{};
}

// The port itself, or a LAG's members and the LAG id, ascending.
std::set<uint32_t> nl_vlan::bridge_ports_of(uint32_t port_id) const {
  std::set<uint32_t> ports = members_of(port_id);
  ports.insert(port_id);
  return ports;
}

// --- reference-counted VLANs ----------------------------------------------------

int nl_vlan::add_vlan(rtnl_link *link, uint16_t vid, bool tagged) {
  // Only the first user of a (port, VLAN) pair reaches the switch. Two users of VLAN 10 on port 3
  // give one enable_vlan and a count of 2; the first remove_vlan brings it to 1, the second erases
  // it and calls disable_vlan.
  assert(swi && "swi");
  if (!valid_vid(vid)) {
    LOG(ERROR) << __FUNCTION__ << ": invalid vid " << vid;
    return -EINVAL;
  }
  uint16_t vrf = get_vrf_id(vid, link);
  VLOG(2) << __FUNCTION__ << ": add vid=" << vid << " tagged=" << tagged
          << " vrf=" << vrf;
  uint32_t port_id = nl->get_port_id(link);
  if (port_id == 0) {
    VLOG(1) << __FUNCTION__ << ": unknown interface " << obj(link);
    return -EINVAL;
  }
  auto key = std::make_pair(port_id, vid);
  auto it = port_vlan.find(key);
  if (it != port_vlan.end()) {
    ++it->second;
    return 0;
  }
  // The bridge programs the VLANs of its ports. The port's own users are
  // counted all the same: remove_vlan releases them while the port is
  // bridged, and the port takes their VLANs back when it leaves the bridge.
  if (nl->is_bridge_interface(link)) {
    port_vlan[key] = 1;
    return 0;
  }
  int rv = enable_vlan(port_id, vid, tagged, vrf);
  if (rv < 0) {
    LOG(ERROR) << __FUNCTION__ << ": failed to enable vlan " << vid << " ("
               << tag_text(tagged) << ") on port_id=" << port_id
               << "; rv=" << rv;
    return rv;
  }
  // Counted only after the switch took the VLAN: a failed add leaves no record, so the next call
  // tries to program it again.
  port_vlan[key] = 1;
  return rv;
}

int nl_vlan::remove_vlan(rtnl_link *link, uint16_t vid, bool tagged) {
  assert(swi && "swi");
  uint16_t vrf = get_vrf_id(vid, link);
  if (!valid_vid(vid)) {
    LOG(ERROR) << __FUNCTION__ << ": invalid vid " << vid;
    return -EINVAL;
  }
  uint32_t port_id = nl->get_port_id(link);
  if (port_id == 0) {
    VLOG(1) << __FUNCTION__ << ": unknown link " << obj(link);
    return -EINVAL;
  }
  auto it = port_vlan.find(std::make_pair(port_id, vid));
  if (it == port_vlan.end())
    return -EINVAL;
  if (--it->second > 0)
    return 0;
  port_vlan.erase(it);
  // The VLANs of a bridged port are programmed from the bridge's records, so dropping the last
  // user must not take entries out of the switch.
  if (nl->is_bridge_interface(link))
    return 0;
  int rv = disable_vlan(port_id, vid, tagged, vrf);
  if (rv < 0)
    LOG(ERROR) << __FUNCTION__ << ": failed with rv=" << rv
               << " to remove vid=" << vid << "(tagged=" << tagged
               << ") of link " << obj(link);
  return rv;
}

// --- ingress and egress entries ---------------------------------------------

int nl_vlan::add_ingress_vlan(uint32_t port_id, uint16_t vid, bool tagged,
                              uint16_t vrf_id) {
  // A LAG id is programmed first, then its members. If a member fails, the removal below clears
  // the VLAN from the LAG id and all members, those not reached included, and the member's error
  // is returned rather than the result of the removal.
  assert(swi && "swi");
  int rv = swi->ingress_port_vlan_add(port_id, vid, !tagged, vrf_id);
  if (rv < 0 || !is_lag(port_id))
    return rv;
  for (uint32_t member : members_of(port_id)) {
    rv = swi->ingress_port_vlan_add(member, vid, !tagged, vrf_id);
    if (rv < 0) {
      remove_ingress_vlan(port_id, vid, tagged, vrf_id);
      return rv;
    }
  }
  return 0;
}

int nl_vlan::remove_ingress_vlan(uint32_t port_id, uint16_t vid, bool tagged,
                                 uint16_t vrf_id) {
  assert(swi && "swi");
  // Best effort on the members: their results are dropped, and the caller sees the result for
  // port_id itself.
  for (uint32_t member : members_of(port_id))
    swi->ingress_port_vlan_remove(member, vid, !tagged, vrf_id);
  return swi->ingress_port_vlan_remove(port_id, vid, !tagged, vrf_id);
}

int nl_vlan::add_ingress_vlan(rtnl_link *link, uint16_t vid, bool tagged) {
  return add_ingress_vlan(nl->get_port_id(link), vid, tagged,
                          get_vrf_id(vid, link));
}

int nl_vlan::remove_ingress_vlan(rtnl_link *link, uint16_t vid, bool tagged) {
  return remove_ingress_vlan(nl->get_port_id(link), vid, tagged, 0);
}

int nl_vlan::enable_vlan(uint32_t port_id, uint16_t vid, bool tagged,
                         uint16_t vrf_id) {
  // Ingress comes first, then the egress entry of port_id, then those of a LAG's members. A
  // failure on the way takes back the earlier steps before the error is returned, so that add_vlan
  // can leave the VLAN uncounted.
  assert(swi && "swi");
  int rv = add_ingress_vlan(port_id, vid, tagged, vrf_id);
  if (rv < 0) {
    LOG(ERROR) << __FUNCTION__ << ": failed to setup ingress vlan " << vid
               << " (" << tag_text(tagged) << ") on port_id=" << port_id
               << "; rv=" << rv;
    return rv;
  }
  auto egress_failed = [&](int rc) {
    LOG(ERROR) << __FUNCTION__ << ": failed to setup egress vlan " << vid
               << " (" << tag_text(tagged) << ") on port_id=" << port_id
               << "; rv=" << rc;
  };
  rv = swi->egress_port_vlan_add(port_id, vid, !tagged, false);
  if (rv < 0) {
    egress_failed(rv);
    remove_ingress_vlan(port_id, vid, tagged, vrf_id);
    return rv;
  }
  // Members that already have their egress entry; the roll-back takes back just these. With
  // members 1, 2 and 3 and a failure at 3, the entries of 1 and 2 go, then that of the LAG id.
  std::vector<uint32_t> done;
  for (uint32_t member : members_of(port_id)) {
    rv = swi->egress_port_vlan_add(member, vid, !tagged, false);
    if (rv < 0) {
      egress_failed(rv);
      for (uint32_t m : done)
        swi->egress_port_vlan_remove(m, vid);
      swi->egress_port_vlan_remove(port_id, vid);
      remove_ingress_vlan(port_id, vid, tagged, vrf_id);
      return rv;
    }
    done.push_back(member);
  }
  return 0;
}

int nl_vlan::disable_vlan(uint32_t port_id, uint16_t vid, bool tagged,
                          uint16_t vrf_id) {
  // Ingress entries go first, then the addresses the switch holds for the port in this VLAN, and
  // the egress entries last. An error in either of the first two steps returns early and leaves
  // the egress entries in place.
  assert(swi && "swi");
  int rv = remove_ingress_vlan(port_id, vid, tagged, vrf_id);
  if (rv < 0) {
    LOG(ERROR) << __FUNCTION__ << ": failed with rv=" << rv
               << " to remove vid=" << vid << "(tagged=" << tagged
               << ") of port_id " << port_id;
    return rv;
  }
  rv = swi->l2_addr_remove_all_in_vlan(port_id, vid);
  if (rv < 0) {
    LOG(ERROR) << __FUNCTION__ << ": failed with rv= " << rv
               << " to remove all bridge entries in vid=" << vid
               << " port_id " << port_id;
    return rv;
  }
  for (uint32_t member : members_of(port_id))
    swi->egress_port_vlan_remove(member, vid);
  rv = swi->egress_port_vlan_remove(port_id, vid);
  if (rv < 0)
    LOG(ERROR) << __FUNCTION__ << ": failed with rv= " << rv
               << " to remove vid=" << vid << " of port_id " << port_id;
  return rv;
}

int nl_vlan::for_each_counted_vlan(rtnl_link *link, const char *what,
                                   int (nl_vlan::*op)(uint32_t, uint16_t, bool,
                                                      uint16_t)) {
  // Applies op to the VLANs counted for the port without changing a count. The results of op are
  // dropped: -EINVAL means an unknown port, and 0 only that the port was found.
  uint32_t port_id = nl->get_port_id(link);
  if (port_id == 0) {
    VLOG(1) << what << ": unknown interface " << obj(link);
    return -EINVAL;
  }
  // port_vlan is sorted by port, then VLAN, so a port's entries lie side by side. For port 3 the
  // search for (3, 0) lands on, say, (3, 10), and the loop ends at the first key of another port.
  // op must not add or erase entries of port_vlan; enable_vlan and disable_vlan leave it alone.
  auto it = port_vlan.lower_bound(std::make_pair(port_id, uint16_t(0)));
  for (; it != port_vlan.end() && it->first.first == port_id; ++it) {
    // The map holds no tagging, so it is derived: a VLAN counts as tagged unless it is the default
    // in FLAGS_port_untagged_vid.
    uint16_t vid = it->first.second;
    // The port's own users (its sub-interfaces): their bindings are the
    // port's, also while the port, or a VLAN device of it, is a bridge port.
    (this->*op)(port_id, vid, vid != FLAGS_port_untagged_vid,
                bound_vrf(nl->get_port_ifindex(link), vid));
  }
  return 0;
}

int nl_vlan::enable_vlans(rtnl_link *link) {
  return for_each_counted_vlan(link, __FUNCTION__, &nl_vlan::enable_vlan);
}

int nl_vlan::disable_vlans(rtnl_link *link) {
  return for_each_counted_vlan(link, __FUNCTION__, &nl_vlan::disable_vlan);
}

// --- VLANs and VRFs of links ----------------------------------------------------

uint16_t nl_vlan::get_vid(rtnl_link *link) {
  // 0 is the answer for a null link and for one that is neither a switch port or interface nor a
  // bridge interface; vrf_attach and vrf_detach stop on it.
  if (!link || (nl->get_port_id(link) == 0 && !nl->is_switch_interface(link) &&
                !nl->is_bridge_interface(link))) {
    VLOG(2) << __FUNCTION__ << ": invalid interface";
    return 0;
  }
  uint16_t vid;
  const char *kind = rtnl_link_get_type(link);
  if (kind && std::strcmp(kind, "bridge") == 0) {
    VLOG(2) << __FUNCTION__ << ": bridge default vid "
            << FLAGS_port_untagged_vid;
    vid = static_cast<uint16_t>(FLAGS_port_untagged_vid);
  } else if (rtnl_link_is_vlan(link)) {
    vid = static_cast<uint16_t>(rtnl_link_vlan_get_id(link));
  } else {
    vid = static_cast<uint16_t>(FLAGS_port_untagged_vid);
  }
  VLOG(2) << __FUNCTION__ << ": vid=" << vid << " interface=" << obj(link);
  return vid;
}

// Names the device whose VLANs a binding in vlan_vrf is about, so that VLAN 100 of two ports can
// be in different VRFs. With a bridge of ifindex 10, a port of it and a VLAN device on top of it
// both give 10; a VLAN device on a port of ifindex 5 gives 5; a plain port outside the bridge
// gives its own.
int nl_vlan::vrf_owner(rtnl_link *link) const {
  if (!link)
    return 0;
  int bridge = nl->get_bridge_ifindex();
  if (bridge && rtnl_link_get_master(link) == bridge)
    return bridge;
  if (rtnl_link_is_vlan(link))
    return rtnl_link_get_link(link);
  return rtnl_link_get_ifindex(link);
}

// 0 is excluded by itself, or the owner of a null link would match a bridge ifindex of 0.
bool nl_vlan::owned_by_bridge(int owner) const {
  return owner != 0 && owner == nl->get_bridge_ifindex();
}

uint16_t nl_vlan::bound_vrf(int owner, uint16_t vid) const {
  auto it = vlan_vrf.find(std::make_pair(owner, vid));
  return it == vlan_vrf.end() ? 0 : it->second;
}

uint16_t nl_vlan::get_vrf_id(uint16_t vid, rtnl_link *link) {
  return bound_vrf(vrf_owner(link), vid);
}

// The switch ports that have kernel forwarding entries in the VLAN, each
// once.
std::set<uint32_t> nl_vlan::fdb_ports(uint16_t vid) const {
  std::set<uint32_t> ports;
  for (rtnl_neigh *entry : nl->search_fdb(vid, nullptr)) {
    auto link = nl->get_link_by_ifindex(rtnl_neigh_get_ifindex(entry));
    uint32_t port_id = link ? nl->get_port_id(link.get()) : 0;
    if (port_id)
      ports.insert(port_id);
  }
  return ports;
}

// The port of a routed VLAN interface that has the VLAN enabled: frames
// that enter it tagged take the VLAN's VRF from its VLAN table entry, so
// that entry follows the binding like those of the bridge ports.
void nl_vlan::add_routed_port(rtnl_link *link, uint16_t vid,
                              std::set<uint32_t> *ports) const {
  // Without a count the port has no entry from add_vlan for this VLAN, so there is nothing to
  // rewrite. Bridge ports are left to fdb_ports.
  uint32_t port_id = nl->get_port_id(link);
  if (port_id && !nl->is_bridge_interface(link) &&
      port_vlan.count(std::make_pair(port_id, vid)))
    ports->insert(port_id);
}

void nl_vlan::vrf_attach(rtnl_link *vrf_link, rtnl_link *link) {
  // Binds (owner, VLAN) to the VRF of the link, gathers the ports whose ingress entry has to carry
  // it, and rewrites those entries. For VLAN 100 of the bridge these are the ports with forwarding
  // entries in 100; for a VLAN device on a port it is that port, if the VLAN is counted there.
  uint16_t vid = get_vid(link);
  if (vid == 0)
    return;
  int owner = vrf_owner(link);
  uint16_t vrf = bound_vrf(owner, vid);
  bool bound_now = vrf == 0;
  if (bound_now) {
    vrf = nl->get_vrf_table_id(link);
    if (vrf == 0)
      VLOG(1) << __FUNCTION__ << ": did not find correct VRF";
    vlan_vrf.emplace(std::make_pair(owner, vid), vrf);
  }
  LOG(INFO) << __FUNCTION__ << ": map vlan=" << vid << " vrf=" << vrf;
  // The bridge's ports carry its VLANs: a VLAN interface of the bridge
  // takes them into the VRF.
  std::set<uint32_t> ports;
  if (owned_by_bridge(owner))
    ports = fdb_ports(vid);
  // The link's own port follows when the VLAN is bound now or the link has
  // just joined the VRF (its old view names another master); other updates
  // of an enslaved link leave its entry as it is.
  if (bound_now || !vrf_link ||
      rtnl_link_get_master(vrf_link) != rtnl_link_get_master(link))
    add_routed_port(link, vid, &ports);
  for (uint32_t port_id : ports)
    remove_ingress_vlan(port_id, vid, true, 0);
  for (uint32_t port_id : ports)
    add_ingress_vlan(port_id, vid, true, vrf);
  VLOG(1) << __FUNCTION__ << ": attached=" << obj(link)
          << " to VRF id=" << vrf;
}

void nl_vlan::vrf_detach(rtnl_link *, rtnl_link *link) {
  // Mirrors vrf_attach: the ports are gathered in the same way and their entries written back with
  // VRF 0. A VLAN without a binding returns early, without touching the switch.
  uint16_t vid = get_vid(link);
  if (vid == 0)
    return;
  int owner = vrf_owner(link);
  auto bound = vlan_vrf.find(std::make_pair(owner, vid));
  if (bound == vlan_vrf.end())
    return;
  uint16_t vrf = bound->second;
  std::set<uint32_t> ports;
  if (owned_by_bridge(owner))
    ports = fdb_ports(vid);
  add_routed_port(link, vid, &ports);
  for (uint32_t port_id : ports)
    remove_ingress_vlan(port_id, vid, true, vrf);
  for (uint32_t port_id : ports)
    add_ingress_vlan(port_id, vid, true, 0);
  VLOG(1) << __FUNCTION__ << ": detached=" << obj(link)
          << " to VRF id=" << vrf;
  // From here on get_vrf_id answers 0 for this owner and VLAN, so entries programmed later stay
  // outside the VRF.
  vlan_vrf.erase(bound);
}

// --- bridge ports -----------------------------------------------------------------

int nl_vlan::add_ingress_pvid(rtnl_link *link, uint16_t vid) {
  assert(swi && "swi");
  uint32_t port_id = nl->get_port_id(link);
  if (port_id == 0) {
    // No switch port to program: port 0 would name none.
    VLOG(1) << __FUNCTION__ << ": unknown interface " << obj(link);
    return -EINVAL;
  }
  // One PVID per port: a second one is refused even if it is the same VLAN, and the old one has to
  // be removed first.
  auto recorded = pvids.find(port_id);
  if (recorded != pvids.end()) {
    LOG(WARNING) << __FUNCTION__ << ": vid " << recorded->second
                 << " was aleady configured as PVID for port_id " << port_id;
    return -EINVAL;
  }
  pvids[port_id] = vid;
  // The loop stops at the first member that fails, but the entry of port_id is still written. If a
  // member gives -EIO and the LAG id 0, the result is -EIO.
  int member_rv = 0;
  for (uint32_t member : members_of(port_id)) {
    member_rv = swi->ingress_port_pvid_add(member, vid);
    if (member_rv < 0)
      break;
  }
  int rv = swi->ingress_port_pvid_add(port_id, vid);
  // A member without the entry takes untagged frames nowhere: that is the
  // failure to report, whatever the LAG's own entry did.
  return member_rv < 0 ? member_rv : rv;
}

int nl_vlan::remove_ingress_pvid(rtnl_link *link, uint16_t vid) {
  assert(swi && "swi");
  uint32_t port_id = nl->get_port_id(link);
  if (port_id == 0) {
    // No switch port to program: port 0 would name none.
    VLOG(1) << __FUNCTION__ << ": unknown interface " << obj(link);
    return -EINVAL;
  }
  auto recorded = pvids.find(port_id);
  if (recorded == pvids.end()) {
    LOG(WARNING) << __FUNCTION__ << ": vid " << vid
                 << " was not configured as PVID for port_id " << port_id;
    return -EINVAL;
  }
  if (recorded->second != vid) {
    LOG(WARNING) << __FUNCTION__ << ": vid " << recorded->second
                 << " was aleady configured as PVID for port_id " << port_id;
    return -EINVAL;
  }
  pvids.erase(recorded);
  int member_rv = 0;
  for (uint32_t member : members_of(port_id)) {
    member_rv = swi->ingress_port_pvid_remove(member, vid);
    if (member_rv < 0)
      break;
  }
  int rv = swi->ingress_port_pvid_remove(port_id, vid);
  return member_rv < 0 ? member_rv : rv;
}

int nl_vlan::add_bridge_vlan(rtnl_link *link, uint16_t vid, bool pvid,
                             bool tagged) {
  // Records the VLAN and its PVID role for the port, then programs the port or, for a LAG, the
  // members and the LAG id. The record is what bond_member_vlans replays to a member that joins
  // later and what update_egress_bridge_vlan looks up.
  assert(swi && "swi");
  uint16_t vrf = get_vrf_id(vid, link);
  VLOG(2) << __FUNCTION__ << ": add vid=" << vid << " pvid=" << pvid
          << " tagged=" << tagged << " vrf=" << vrf;
  if (!valid_vid(vid)) {
    LOG(ERROR) << __FUNCTION__ << ": invalid vid " << vid;
    return -EINVAL;
  }
  uint32_t port_id = nl->get_port_id(link);
  if (port_id == 0) {
    VLOG(1) << __FUNCTION__ << ": unknown interface " << obj(link);
    return -EINVAL;
  }
  uint16_t outer = outer_vid_of(link);

  auto &vlans = bridge_vlans[port_id];
  if (!vlans.emplace(vid, std::make_pair(outer, tagged)).second)
    LOG(WARNING) << __FUNCTION__ << ": vid " << vid
                 << " is already configured for port_id " << port_id;
  auto recorded = pvids.find(port_id);
  if (recorded != pvids.end()) {
    if ((pvid && recorded->second != vid) || (!pvid && recorded->second == vid))
      LOG(WARNING) << __FUNCTION__ << ": vid " << recorded->second
                   << " was aleady configured as PVID for port_id " << port_id;
  } else if (pvid) {
    pvids[port_id] = vid;
  }

  for (uint32_t port : bridge_ports_of(port_id)) {
    int rv = swi->egress_bridge_port_vlan_add(port, vid, !tagged);
    if (rv >= 0) {
      // For a sub-interface with VLAN 200 enslaved to the bridge, frames of bridge VLAN 10 get 200
      // pushed as they leave, and arriving frames have 200 popped and carry on in 10. A plain port
      // needs just the ingress entry.
      if (outer) {
        rv = swi->egress_port_push_vlan_add(port, vid, outer);
        if (rv >= 0)
          rv = swi->ingress_port_pop_vlan_add(port, outer, vid, vrf);
      } else {
        rv = swi->ingress_port_vlan_add(port, vid, pvid, vrf);
      }
    }
    // A failed step withdraws the VLAN from all the ports of this loop, also those not reached
    // yet, and from the records; the error of the failed step is returned.
    if (rv < 0) {
      remove_bridge_vlan(link, vid, pvid, tagged);
      return rv;
    }
  }
  return 0;
}

void nl_vlan::remove_bridge_vlan(rtnl_link *link, uint16_t vid, bool pvid,
                                 bool tagged) {
  // Once the VLAN and the port prove valid, a mismatch with the records is only logged and the
  // switch entries are removed regardless. add_bridge_vlan relies on that when it rolls back
  // half-finished work.
  assert(swi && "swi");
  uint16_t vrf = get_vrf_id(vid, link);
  VLOG(2) << __FUNCTION__ << ": remove vid=" << vid << " pvid=" << pvid
          << " tagged=" << tagged << " vrf=" << vrf;
  if (!valid_vid(vid)) {
    LOG(ERROR) << __FUNCTION__ << ": invalid vid " << vid;
    return;
  }
  uint32_t port_id = nl->get_port_id(link);
  if (port_id == 0) {
    VLOG(1) << __FUNCTION__ << ": unknown interface " << obj(link);
    return;
  }

  auto vlans = bridge_vlans.find(port_id);
  if (vlans == bridge_vlans.end() || vlans->second.erase(vid) == 0)
    LOG(WARNING) << __FUNCTION__ << ": vid " << vid
                 << " was not configured for port_id " << port_id;
  if (vlans != bridge_vlans.end() && vlans->second.empty())
    bridge_vlans.erase(vlans);

  auto recorded = pvids.find(port_id);
  if (recorded != pvids.end()) {
    if (!(pvid && recorded->second == vid))
      LOG(WARNING) << __FUNCTION__ << ": vid " << vid
                   << " was not configured as PVID for port_id " << port_id;
    if (pvid)
      pvids.erase(recorded);
  } else if (pvid) {
    LOG(WARNING) << __FUNCTION__ << ": vid " << vid
                 << " was not configured as PVID for port_id " << port_id;
  }

  uint16_t outer = outer_vid_of(link);
  for (uint32_t port : bridge_ports_of(port_id)) {
    swi->egress_bridge_port_vlan_remove(port, vid);
    if (outer) {
      swi->ingress_port_pop_vlan_remove(port, outer, vid, vrf);
      swi->egress_port_push_vlan_remove(port, vid, outer);
    } else {
      swi->ingress_port_vlan_remove(port, vid, pvid, vrf);
    }
  }
}

int nl_vlan::update_egress_bridge_vlan(rtnl_link *link, uint16_t vid,
                                       bool untagged) {
  // Changes how an already configured VLAN leaves the port; one that is not on record is refused
  // with -EINVAL, without a call to the switch.
  assert(swi && "swi");
  if (!valid_vid(vid)) {
    LOG(ERROR) << __FUNCTION__ << ": invalid vid " << vid;
    return -EINVAL;
  }
  uint32_t port_id = nl->get_port_id(link);
  if (port_id == 0) {
    VLOG(1) << __FUNCTION__ << ": unknown interface " << obj(link);
    return -EINVAL;
  }
  auto vlans = bridge_vlans.find(port_id);
  // Points into bridge_vlans, so setting tagged below changes the stored record, and a bond member
  // that joins later gets the new tagging.
  std::pair<uint16_t, bool> *record = nullptr;
  if (vlans != bridge_vlans.end()) {
    auto it = vlans->second.find(vid);
    if (it != vlans->second.end())
      record = &it->second;
  }
  if (!record) {
    LOG(WARNING) << __FUNCTION__ << ": vid " << vid
                 << " was not configured for port_id " << port_id;
    return -EINVAL;
  }
  bool &tagged = record->second;
  if (tagged == !untagged)
    LOG(WARNING) << __FUNCTION__ << ": vid " << vid
                 << " was already configured as " << tag_text(!untagged)
                 << " for port_id " << port_id;
  tagged = !untagged;
  VLOG(2) << __FUNCTION__ << ": update egress vid=" << vid
          << " tagged=" << untagged;

  for (uint32_t port : bridge_ports_of(port_id)) {
    int rv = swi->egress_port_vlan_add(port, vid, untagged, true);
    if (rv < 0)
      return rv;
  }
  return 0;
}

// --- bond members -------------------------------------------------------------------

bool nl_vlan::member_ids(const char *what, rtnl_link *bond, rtnl_link *member,
                         uint32_t *lag_id, uint32_t *port_id) const {
  *lag_id = nl->get_port_id(bond);
  *port_id = nl->get_port_id(member);
  if (*lag_id == 0 || *port_id == 0) {
    VLOG(1) << what << ": unknown interface "
            << obj(*lag_id == 0 ? bond : member);
    return false;
  }
  return true;
}

// A master alone is not enough, as a bond in a VRF has one too; the AF_BRIDGE link tells that the
// master is a bridge.
bool nl_vlan::is_bridged_bond(rtnl_link *bond) const {
  return rtnl_link_get_master(bond) &&
         nl->get_link(rtnl_link_get_ifindex(bond), AF_BRIDGE) != nullptr;
}

// A member joining (attach) or leaving a bond gets or loses the LAG's VLANs:
// a bridged bond's bridge VLANs, else the VLANs counted for the LAG.
int nl_vlan::bond_member_vlans(const char *what, rtnl_link *bond,
                               rtnl_link *member, bool attach) {
  // Reads the records of the LAG id but programs the member alone. Results of the switch calls are
  // not passed on: -EINVAL stands for a null bond or an unknown port, 0 for the rest.
  assert(swi && "swi");
  uint32_t lag_id, port_id;
  if (!bond || !member_ids(what, bond, member, &lag_id, &port_id))
    return -EINVAL;

  if (is_bridged_bond(bond)) {
    auto vlans = bridge_vlans.find(lag_id);
    if (vlans == bridge_vlans.end())
      return 0;
    auto recorded = pvids.find(lag_id);
    bool has_pvid = recorded != pvids.end();
    // 0 stands for no PVID and matches no VLAN here, since add_bridge_vlan accepts none below 1.
    uint16_t pvid = has_pvid ? recorded->second : 0;
    for (const auto &v : vlans->second) {
      uint16_t vid = v.first;
      uint16_t outer = v.second.first;
      bool tagged = v.second.second;
      uint16_t vrf = get_vrf_id(vid, bond);
      if (attach) {
        swi->egress_bridge_port_vlan_add(port_id, vid, !tagged);
        swi->ingress_port_vlan_add(port_id, vid, vid == pvid, vrf);
        if (outer) {
          swi->egress_port_push_vlan_add(port_id, vid, outer);
          swi->ingress_port_pop_vlan_add(port_id, outer, vid, vrf);
        }
        continue;
      }
      swi->egress_bridge_port_vlan_remove(port_id, vid);
      if (outer) {
        swi->ingress_port_pop_vlan_remove(port_id, outer, vid, vrf);
        swi->egress_port_push_vlan_remove(port_id, vid, outer);
      } else {
        swi->ingress_port_vlan_remove(port_id, vid, has_pvid, vrf);
      }
    }
    return 0;
  }

  // Both take the same arguments, so one loop serves joining and leaving. The member is no LAG
  // itself, so members_of is empty for it and either method acts on that port alone. port_vlan
  // keeps the LAG's counts and gets none for the member.
  auto op = attach ? &nl_vlan::enable_vlan : &nl_vlan::disable_vlan;
  auto it = port_vlan.lower_bound(std::make_pair(lag_id, uint16_t(0)));
  for (; it != port_vlan.end() && it->first.first == lag_id; ++it) {
    uint16_t vid = it->first.second;
    (this->*op)(port_id, vid, vid != FLAGS_port_untagged_vid,
                get_vrf_id(vid, bond));
  }
  return 0;
}

int nl_vlan::bond_member_attached(rtnl_link *bond, rtnl_link *member) {
  return bond_member_vlans(__FUNCTION__, bond, member, true);
}

int nl_vlan::bond_member_detached(rtnl_link *bond, rtnl_link *member) {
  return bond_member_vlans(__FUNCTION__, bond, member, false);
}

// Drops the records of a port id and makes no switch call. The two bounds enclose all 16-bit
// VLANs: for port 3, from (3, 0) up to and including (3, 65535), so port 4 is untouched. Without
// this, a port that got the same id later would inherit the old counts and PVID. vlan_vrf stays,
// being keyed by ifindex, not port id.
void nl_vlan::forget_port(uint32_t port_id) {
  port_vlan.erase(port_vlan.lower_bound(std::make_pair(port_id, uint16_t(0))),
                  port_vlan.upper_bound(std::make_pair(port_id, uint16_t(0xffff))));
  bridge_vlans.erase(port_id);
  pvids.erase(port_id);
}

} // namespace quenta
