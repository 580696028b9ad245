// L2 bridging entries and L2 multicast groups of the switch.
#include <cerrno>
#include <mutex>

#include <glog/logging.h>

#include "of-dpa/controller.h"
#include "of-dpa/controller_bookkeeping.h"
#include "of-dpa/controller_ops.h"

namespace quenta {

// Sends nothing: l2_addr_add reads the value at each add, so entries already sent keep the timeout
// they were given.
int controller::l2_set_idle_timeout(uint16_t duration) {
  l2_idle_timeout = duration;
  return 0;
}

int controller::l2_addr_add(uint32_t port, uint16_t vid,
                            const velt::caddress_ll &mac, bool filtered,
                            bool permanent, bool update) {
  if (!valid_vid(vid))
    return -EINVAL;
  const bool trunk = port_kind(port) == PORT_KIND_LAG;
  // The order of sends matters for an update: a switch may reorder messages that have no barrier
  // between them, and a removal handled after the add would delete the new entry.
  return dpt_send_to("l2_addr_add", port, [&](op_sender &send, uint8_t v) {
    // An update moves the address: whatever port holds it goes first.
    if (update)
      send.flow(fm_driver.remove_bridging_unicast_vlan(v, 0, vid, mac))
          .barrier(barrier_order);
    auto fm = fm_driver.add_bridging_unicast_vlan(v, port, vid, mac, filtered,
                                                  trunk);
    set_ageing(fm, permanent, l2_idle_timeout);
    send.flow(fm);
  });
}

int controller::l2_addr_remove(uint32_t port, uint16_t vid,
                               const velt::caddress_ll &mac) {
  if (!valid_vid(vid))
    return -EINVAL;
  // The port is passed on here, whereas the removal in l2_addr_add passes 0 to match the address
  // on whichever port holds it.
  return dpt_send([&](op_sender &send, uint8_t v) {
    send.flow(fm_driver.remove_bridging_unicast_vlan(v, port, vid, mac));
  });
}

int controller::l2_addr_remove_all_in_vlan(uint32_t port, uint16_t vid) {
  // 0xffff stands for every VLAN of the port.
  if (!valid_vid(vid) && vid != 0xffff)
    return -EINVAL;
  const int rv = dpt_send([&](op_sender &send, uint8_t v) {
    send.flow(fm_driver.remove_bridging_unicast_vlan_all(v, port, vid));
  });
  if (rv == 0)
    VLOG(2) << "l2_addr_remove_all_in_vlan: port=" << port << ", vid=" << vid;
  return rv;
}

// Records the member first, then sends what the new membership requires. An unknown port is turned
// away before the bookkeeping, so it leaves no member behind.
int controller::l2_multicast_group_join(uint32_t port, uint16_t vid,
                                        const velt::caddress_ll &mac) {
  if (!valid_vid(vid))
    return -EINVAL;
  return dpt_call([&](velt::cveldpt &dpt) {
    if (!port_known(dpt, port)) {
      LOG(WARNING) << "l2_multicast_group_join: unknown port_id=" << port;
      return -EINVAL;
    }
    uint32_t index;
    std::set<uint32_t> members;
    {
      // The lock covers only the bookkeeping. Index and members are copied out under it, because
      // another thread may change or erase the entry as soon as it is released.
      std::lock_guard<std::mutex> lock(flood_groups_mutex);
      auto *e = multicast_join(multicast_groups, vid, mac,
                               member_group_id(port, vid));
      if (!e) {
        LOG(ERROR) << "l2_multicast_group_join: no free group index in vid="
                   << vid;
        return -ENOSPC;
      }
      index = e->index;
      members = e->interface_groups;
    }
    // The first member creates the group and its bridging entry; every
    // later change rewrites all the group's buckets.
    const uint8_t v = dpt.get_version();
    op_sender send(dpt);
    // The whole member set is sent, not just the new port: when a second port joins, the message
    // carries both members and the last argument is true.
    send.group(fm_driver.enable_group_l2_multicast(v, index, vid, members,
                                                   members.size() > 1));
    // The bridging entry points to the group, so it follows the group message. The size is taken
    // after the join, so a repeated join of a sole member sends both messages again.
    if (members.size() == 1)
      send.flow(fm_driver.add_bridging_multicast_vlan(v, index, vid, mac));
    return send.result();
  });
}

// Takes the port out of the bookkeeping under the lock, then turns the outcome into messages.
// Unlike a join it does not ask port_known, so a port that is already gone can still leave.
int controller::l2_multicast_group_leave(uint32_t port, uint16_t vid,
                                         const velt::caddress_ll &mac,
                                         bool keep_disabled) {
  if (!valid_vid(vid))
    return -EINVAL;
  return dpt_call([&](velt::cveldpt &dpt) {
    multicast_leave r{};
    {
      std::lock_guard<std::mutex> lock(flood_groups_mutex);
      r = multicast_leave_group(multicast_groups, vid, mac,
                                member_group_id(port, vid), keep_disabled);
    }
    const uint8_t v = dpt.get_version();
    op_sender send(dpt);
    // The three outcomes that found nothing to remove end in -EINVAL without sending. Dropping a
    // remembered member is a success that also sends nothing, as the switch's group did not
    // contain it.
    switch (r.result) {
    case multicast_leave::group_not_found:
      LOG(ERROR) << "l2_multicast_group_leave: multicast group not found";
      return -EINVAL;
    case multicast_leave::not_a_member:
      LOG(ERROR) << "l2_multicast_group_leave: interface group not found";
      return -EINVAL;
    case multicast_leave::not_a_disabled_member:
      LOG(ERROR)
          << "l2_multicast_group_leave: disabled interface group not found";
      return -EINVAL;
    case multicast_leave::disabled_member_dropped:
      return 0;
    case multicast_leave::members_left:
      // r.members is the set after the removal: if members A and B were present and A leaves, the
      // group is rewritten with B alone, and the bridging entry stays as it is.
      send.group(fm_driver.enable_group_l2_multicast(v, r.index, vid,
                                                     r.members, true))
          .barrier(barrier_order);
      break;
    case multicast_leave::last_member_left:
      // The reverse of the join's order: the bridging entry goes first and the barrier has the
      // switch finish that before the group it points to is deleted.
      send.flow(fm_driver.remove_bridging_multicast_vlan(v, r.index, vid, mac))
          .barrier(barrier_order)
          .group(fm_driver.disable_group_l2_multicast(v, r.index, vid));
      break;
    }
    return send.result();
  });
}

// A port that leaves a VLAN leaves its groups there but is remembered in
// them; when it comes back it rejoins them.
int controller::l2_multicast_groups_of_port(uint32_t port, uint16_t vid,
                                            bool rejoin) {
  if (!valid_vid(vid))
    return -EINVAL;
  // The addresses are copied and the lock is released before the loop, because join and leave take
  // the same mutex, which is not recursive: holding it here would deadlock. Leaving can also erase
  // entries of the list being walked.
  std::list<velt::caddress_ll> macs;
  {
    std::lock_guard<std::mutex> lock(flood_groups_mutex);
    // rejoin picks the set to search: the remembered members for a port that comes back, the
    // active ones for a port that leaves.
    macs = multicast_groups_of(multicast_groups, vid,
                               member_group_id(port, vid), rejoin);
  }
  int rv = 0;
  // A failure for one address is logged and the loop goes on with the others. Leaving passes
  // keep_disabled as true, which is what lets a later rejoin find these groups. With no matching
  // group the result is 0.
  for (const auto &mac : macs) {
    rv = rejoin ? l2_multicast_group_join(port, vid, mac)
                : l2_multicast_group_leave(port, vid, mac, true);
    if (rv != 0)
      LOG(ERROR) << (rejoin ? "l2_multicast_group_rejoin_all_in_vlan: failed "
                              "to rejoin L2 multicast group"
                            : "l2_multicast_group_leave_all_in_vlan: failed "
                              "to leave L2 multicast group");
  }
  return rv;
}

// Finds only groups that an earlier leave with keep_disabled remembered for this port; the join
// then moves the port back to the active members.
int controller::l2_multicast_group_rejoin_all_in_vlan(uint32_t port,
                                                      uint16_t vid) {
  return l2_multicast_groups_of_port(port, vid, true);
}

// The groups keep their index while the port is remembered, even when it was the last active
// member.
int controller::l2_multicast_group_leave_all_in_vlan(uint32_t port,
                                                     uint16_t vid) {
  return l2_multicast_groups_of_port(port, vid, false);
}

} // namespace quenta
