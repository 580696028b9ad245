// Linux bonds as switch LAGs: the LAG of each bond, its members and their
// active or backup state, and the bond's mode.
#include "netlink/nl_bond.h"

#include <cassert>
#include <cerrno>

#include <glog/logging.h>
#include <netlink/object.h>
#include <netlink/route/link.h>

#include "netlink/cnetlink.h"
#include "netlink/libnl37.h"
#include "netlink/nl_output.h"
#include "of-dpa/switch_interface.h"

namespace quenta {

namespace {

nl_object *obj(rtnl_link *l) { return OBJ_CAST(l); }

// The kernel's bond mode; a bond whose mode was not reported is taken as
// the kernel's default, balance-rr (0).
uint8_t bond_mode(rtnl_link *bond) {
  uint8_t mode = 0;
  nl37::link_bond_get_mode(bond, &mode);
  return mode;
}

} // namespace

nl_bond::nl_bond(cnetlink *nl) : nl(nl) {}
nl_bond::~nl_bond() = default;

void nl_bond::register_switch_interface(switch_interface *s) { swi = s; }

uint32_t nl_bond::get_lag_id(rtnl_link *bond) {
  assert(bond && "bond");
  return get_lag_id(rtnl_link_get_ifindex(bond));
}

uint32_t nl_bond::get_lag_id(int ifindex) {
  auto it = ifi2lag.find(ifindex);
  if (it == ifi2lag.end()) {
    VLOG(1) << __FUNCTION__ << ": lag_id not found for if=" << ifindex;
    return 0;
  }
  return it->second;
}

// A linear search from LAG to bond. 0 is get_lag_id's answer for no LAG, so it is turned away
// before the search.
int nl_bond::get_bond_ifindex(uint32_t lag_id) const {
  if (lag_id == 0)
    return 0;
  for (const auto &[ifindex, lag] : ifi2lag)
    if (lag == lag_id)
      return ifindex;
  return 0;
}

// Goes from ifindex to LAG id and from there to the members, and returns a copy, so callers may
// change the membership while they walk it. A LAG that has had no member yet has no entry in
// lag_members and gives an empty set with the warning.
std::set<uint32_t> nl_bond::get_members(rtnl_link *bond) {
  auto lag = ifi2lag.find(rtnl_link_get_ifindex(bond));
  auto members =
      lag == ifi2lag.end() ? lag_members.end() : lag_members.find(lag->second);
  if (members == lag_members.end()) {
    LOG(WARNING) << __FUNCTION__ << ": lag does not exist for " << obj(bond);
    return {};
  }
  return members->second;
}

std::set<uint32_t> nl_bond::get_members_by_port_id(uint32_t port_id) {
  auto members = lag_members.find(port_id);
  if (members == lag_members.end()) {
    LOG(WARNING) << __FUNCTION__ << ": lag does not exist for port_id="
                 << port_id;
    return {};
  }
  return members->second;
}

// Returns the LAG id as an int, or the switch's negative error, in which case nothing is recorded.
// The switch is asked before ifi2lag is searched, so a call for a bond that already has a LAG can
// yield a second one, which is settled below.
int nl_bond::add_lag(rtnl_link *bond) {
  assert(bond && "bond");
  assert(swi && "swi");
  uint8_t mode = bond_mode(bond);
  uint32_t lag_id = 0;
  int rv = swi->lag_create(&lag_id, rtnl_link_get_name(bond), mode);
  if (rv < 0) {
    LOG(ERROR) << __FUNCTION__ << ": failed to create lag for " << obj(bond);
    return rv;
  }

  int ifindex = rtnl_link_get_ifindex(bond);
  auto known = ifi2lag.find(ifindex);
  if (known != ifi2lag.end()) {
    VLOG(1) << __FUNCTION__ << ": lag exists with lag_id=" << known->second
            << " for bond " << obj(bond);
    // The recorded LAG stays: with 5 on record and 6 just created, 6 is removed again and 5 is
    // returned. If the switch gave back the recorded id, nothing may be removed.
    if (known->second != lag_id)
      swi->lag_remove(lag_id);
    lag_id = known->second;
  } else {
    ifi2lag[ifindex] = lag_id;
    // Read after the switch took the LAG: a LAG is taken only while
    // connected, and the connection is counted before that.
    lag_connection[lag_id] = nl->switch_connection();
  }

  // The bond may have joined a bridge before it had a LAG, when its bridge port could not be tied
  // to a switch port. Replaying the port's creation now lets the LAG receive that configuration.
  if (rtnl_link_get_master(bond)) {
    rtnl_link *br_port = nl->get_link(ifindex, AF_BRIDGE);
    if (br_port) {
      VLOG(2) << __FUNCTION__ << ": bond was already bridge slave: "
              << obj(br_port);
      nl->link_created(br_port);
    }
  }
  nl->add_termination_mac(bond);
  return static_cast<int>(lag_id);
}

// Only the mode is carried over to the switch. Each path returns 0, also when the switch refuses
// the mode, which is just logged.
int nl_bond::update_lag(rtnl_link *old_bond, rtnl_link *new_bond) {
  VLOG(1) << __FUNCTION__ << ": updating bond interface ";
  uint32_t lag_id = nl->get_port_id(new_bond);
  if (lag_id == 0) {
    VLOG(2) << __FUNCTION__ << ": ignoring update for foreign bond interface "
            << obj(new_bond);
    return 0;
  }
  uint8_t old_mode = 0, new_mode = 0;
  bool old_known = nl37::link_bond_get_mode(old_bond, &old_mode) == 0;
  if (nl37::link_bond_get_mode(new_bond, &new_mode) < 0) {
    // Nothing to set the LAG to.
    VLOG(1) << __FUNCTION__ << ": failed to get mode for " << obj(new_bond);
    return 0;
  }
  // An old mode that was not reported may differ: setting it again is
  // harmless.
  if (old_known && old_mode == new_mode)
    return 0;
  VLOG(1) << __FUNCTION__ << ": bond mode updated "
          << static_cast<int>(new_mode);
  if (swi->lag_set_mode(lag_id, new_mode) < 0)
    VLOG(1) << __FUNCTION__ << ": failed to set active state for "
            << obj(new_bond);
  return 0;
}

int nl_bond::remove_lag(rtnl_link *bond) {
  auto it = ifi2lag.find(rtnl_link_get_ifindex(bond));
  if (it == ifi2lag.end()) {
    LOG(WARNING) << __FUNCTION__ << ": lag does not exist for " << obj(bond);
    return -ENODEV;
  }
  uint32_t lag_id = it->second;
  nl->remove_termination_mac(bond);
  // The records are dropped after the switch has let go of the LAG; if it refuses, they stay and a
  // later call can try again.
  int rv = swi->lag_remove(lag_id);
  if (rv < 0) {
    LOG(ERROR) << __FUNCTION__ << ": failed to remove lag with lag_id="
               << lag_id << " for bond " << obj(bond);
    return rv;
  }
  ifi2lag.erase(it);
  // The LAG id may come back for another bond: it must not inherit these.
  lag_members.erase(lag_id);
  lag_connection.erase(lag_id);
  return 0;
}

// Creates the bond's LAG if it has none yet, then adds the port and sets it active or backup.
// Errors with the port are -EINVAL, while a failed add_lag passes its own error on.
int nl_bond::add_lag_member(rtnl_link *bond, rtnl_link *link) {
  uint32_t lag_id = get_lag_id(bond);
  bool created = false;
  if (lag_id == 0) {
    VLOG(1) << __FUNCTION__ << ": no lag_id found creating new for "
            << obj(bond);
    int rv = add_lag(bond);
    if (rv < 0)
      return rv;
    lag_id = static_cast<uint32_t>(rv);
    created = true;
  }

  uint32_t port_id = nl->get_port_id(link);
  if (port_id == 0) {
    VLOG(1) << __FUNCTION__ << ": ignoring port " << obj(link);
    return -EINVAL;
  }

  // State 0 means active here, so a slave whose state cannot be read is taken as active.
  uint8_t state = 0;
  if (nl37::link_bond_slave_get_state(link, &state) < 0) {
    VLOG(1) << __FUNCTION__ << ": failed to get slave state for " << obj(link);
    state = 0;
  }

  if (swi->lag_add_member(lag_id, port_id) < 0) {
    LOG(ERROR) << __FUNCTION__ << ": failed add member " << port_id;
    return -EINVAL;
  }
  // Only a member the switch took belongs to the LAG: LAG-wide VLAN and STP
  // operations must not reach a port outside the trunk.
  lag_members[lag_id].insert(port_id);

  int rv = swi->lag_set_member_active(lag_id, port_id, state == 0);
  if (rv < 0) {
    LOG(ERROR) << __FUNCTION__ << ": failed set active member " << port_id;
    return -EINVAL;
  }
  // Before this call the bond had no LAG to carry layer 3 configuration, so what it already has is
  // added now.
  if (created)
    nl->add_l3_configuration(bond);
  return rv;
}

// Covers a changed active state within one bond. An old_slave that is null, or that had another
// master, gives -EINVAL and no switch call.
int nl_bond::update_lag_member(rtnl_link *old_slave, rtnl_link *new_slave) {
  assert(new_slave && "new_slave");
  rtnl_link *old_bond =
      old_slave ? nl->get_link(rtnl_link_get_master(old_slave), AF_UNSPEC)
                : nullptr;
  rtnl_link *new_bond = nl->get_link(rtnl_link_get_master(new_slave), AF_UNSPEC);
  if (!new_bond || new_bond != old_bond)
    return -EINVAL;

  uint8_t state = 0;
  if (nl37::link_bond_slave_get_state(new_slave, &state) < 0) {
    VLOG(1) << __FUNCTION__ << ": failed to get state";
    return -EINVAL;
  }
  swi->lag_set_member_active(nl->get_port_id(new_bond),
                             nl->get_port_id(new_slave), state == 0);
  return 0;
}

int nl_bond::remove_lag_member(rtnl_link *bond, rtnl_link *link) {
  uint32_t lag_id = bond ? get_lag_id(bond) : 0;
  if (lag_id == 0) {
    // The LAG was never created (the switch refused it, or it was not
    // connected yet): there is nothing to take the member out of.
    LOG(ERROR) << __FUNCTION__ << ": no lag_id found for " << obj(bond);
    return -ENODEV;
  }
  uint32_t port_id = nl->get_port_id(link);
  if (port_id == 0) {
    VLOG(1) << __FUNCTION__ << ": ignore invalid lag port " << obj(link);
    return -EINVAL;
  }
  auto members = lag_members.find(lag_id);
  if (members == lag_members.end()) {
    VLOG(1) << __FUNCTION__ << ": ignore invalid attached port " << obj(link);
    return -EINVAL;
  }
  int rv = swi->lag_remove_member(lag_id, port_id);
  // The port leaves the set whatever the switch answered; the answer goes back to the caller.
  members->second.erase(port_id);
  return rv;
}

// The link must still name its bond as master, so after the slave left, its state from before has
// to be passed.
int nl_bond::remove_lag_member(rtnl_link *link) {
  assert(link && "link");
  rtnl_link *bond = nl->get_link(rtnl_link_get_master(link), AF_UNSPEC);
  return remove_lag_member(bond, link);
}

void nl_bond::clear() {
  ifi2lag.clear();
  lag_members.clear();
  lag_connection.clear();
}

// With connection 3, a LAG made on 2 is returned and one made on 3 is not. One without a recorded
// connection counts as old.
std::map<int, uint32_t> nl_bond::lags_made_before(uint32_t connection) const {
  std::map<int, uint32_t> lags;
  for (const auto &lag : ifi2lag) {
    auto made_on = lag_connection.find(lag.second);
    if (made_on == lag_connection.end() || made_on->second < connection)
      lags.insert(lag);
  }
  return lags;
}

void nl_bond::forget_lag(int ifindex) {
  auto it = ifi2lag.find(ifindex);
  if (it == ifi2lag.end())
    return;
  // The ifi2lag entry goes last, as it supplies the key for the other two.
  lag_members.erase(it->second);
  lag_connection.erase(it->second);
  ifi2lag.erase(it);
}

} // namespace quenta
