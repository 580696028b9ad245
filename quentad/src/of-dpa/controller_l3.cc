// IPv4 and IPv6 unicast routing: router MACs, egress objects (L3 unicast
// groups), host and prefix routes, and ECMP groups, with the two id spaces
// the controller hands out.
#include <cerrno>

#include <glog/logging.h>

#include <velt/ofdpa/ofdpa_group_id.h>

#include "of-dpa/controller.h"
#include "of-dpa/controller_bookkeeping.h"
#include "of-dpa/controller_ops.h"

namespace quenta {

namespace ofdpa_ids = velt::openflow::ofdpa;

namespace {

// The L2 group an egress object chains to.
uint32_t egress_l2_group(uint32_t port, uint16_t vid) {
  // A LAG id carries PORT_KIND_LAG above its low 16 bits (see lag_id_of), so the port id alone
  // tells which type of L2 group to chain to, and callers pass LAGs and plain ports alike.
  return port_kind(port) == PORT_KIND_LAG
             ? ofdpa_ids::group_id_l2_trunk_interface(port, vid)
             : ofdpa_ids::group_id_l2_interface(port, vid);
}

// The group a route writes: 0 sends its packets to the controller.
uint32_t route_group(uint32_t id, bool is_ecmp) {
  // Tested before is_ecmp, so id 0 gives 0 in both id spaces and not an ECMP or unicast group with
  // index 0. The creates never hand out 0, since they take it to mean that no id is left.
  if (id == 0)
    return 0;
  // Egress and ECMP ids are counted separately, so one number can be in use in both: id 5 is L3
  // unicast group 5 or ECMP group 5, and only is_ecmp tells them apart.
  return is_ecmp ? ofdpa_ids::group_id_l3_ecmp(id)
                 : ofdpa_ids::group_id_l3_unicast(id);
}

// The L3 unicast groups of a set of egress ids; false when one of them is
// not an egress id.
bool ecmp_members(const std::set<uint32_t> &ids, std::set<uint32_t> *groups) {
  for (uint32_t id : ids) {
    // On false, groups keeps what was inserted before the bad id, so a caller must not use it
    // then.
    if (!valid_l3_id(id))
      return false;
    groups->insert(ofdpa_ids::group_id_l3_unicast(id));
  }
  // An empty id set also ends here with groups empty, which lets l3_ecmp_add make a group without
  // members for l3_ecmp_update to fill.
  return true;
}

} // namespace

// --- termination MAC -----------------------------------------------------------

int controller::l3_termination(uint32_t sport, uint16_t vid,
                               const velt::caddress_ll &dmac, bool ipv6,
                               bool add) {
  if (!valid_vid(vid))
    return -EINVAL;
  return dpt_call([&](velt::cveldpt &dpt) {
    const uint8_t v = dpt.get_version();
    // A removal skips the port check below, so the entry of a port the switch no longer lists can
    // still be taken out. Its success is 0, unlike that of an add.
    if (!add) {
      // Only per-port entries are removed: the multicast one is shared by
      // every interface.
      return op_sender(dpt)
          .flow(ipv6 ? fm_driver.disable_tmac_ipv6_unicast_mac(v, sport, vid,
                                                                dmac)
                     : fm_driver.disable_tmac_ipv4_unicast_mac(v, sport, vid,
                                                                dmac))
          .barrier(barrier_order)
          .result();
    }
    // Port 0 matches every port.
    if (sport != 0 && !port_known(dpt, sport)) {
      LOG(WARNING) << (ipv6 ? "l3_termination_add_v6" : "l3_termination_add")
                   << ": unknown port_id=" << sport;
      return -EINVAL;
    }
    // The destination MAC picks the entry. The multicast builders take no port, VLAN or MAC, so
    // adds for different multicast MACs of one IP version send the same shared entry.
    velt::openflow::cofflowmod fm;
    if (dmac.is_multicast())
      fm = ipv6 ? fm_driver.enable_tmac_ipv6_multicast_mac(v)
                : fm_driver.enable_tmac_ipv4_multicast_mac(v);
    else
      fm = ipv6 ? fm_driver.enable_tmac_ipv6_unicast_mac(v, sport, vid, dmac)
                : fm_driver.enable_tmac_ipv4_unicast_mac(v, sport, vid, dmac);
    // The result is what the library said of the flow-mod: 1 queued, 2
    // queued while congested.
    const uint32_t queued = dpt.send_flow_mod_message(velt::cauxid(0), fm);
    // The flow-mod goes out directly and not through op_sender, which keeps only the converted
    // result and would lose the difference between 1 and 2.
    const int rv = send_result(queued);
    if (rv != 0)
      return rv;
    // This op_sender starts without an error and knows nothing of the flow-mod above, hence the
    // return before it when that one was not sent.
    const int barrier = op_sender(dpt).barrier(barrier_order).result();
    // Success is therefore positive: a flow-mod queued under congestion with its barrier sent
    // returns 2. Callers have to test for a negative value, not for non-zero. A barrier error
    // takes precedence even though the flow-mod was already queued.
    return barrier != 0 ? barrier : static_cast<int>(queued);
  });
}

int controller::l3_termination_add(uint32_t sport, uint16_t vid,
                                   const velt::caddress_ll &dmac) {
  return l3_termination(sport, vid, dmac, false, true);
}

int controller::l3_termination_add_v6(uint32_t sport, uint16_t vid,
                                      const velt::caddress_ll &dmac) {
  return l3_termination(sport, vid, dmac, true, true);
}

int controller::l3_termination_remove(uint32_t sport, uint16_t vid,
                                      const velt::caddress_ll &dmac) {
  return l3_termination(sport, vid, dmac, false, false);
}

int controller::l3_termination_remove_v6(uint32_t sport, uint16_t vid,
                                         const velt::caddress_ll &dmac) {
  return l3_termination(sport, vid, dmac, true, false);
}

// --- egress objects ------------------------------------------------------------
// A create hands out its id also when sending fails (the caller may hold on
// to it), but not for an argument it refused.

int controller::l3_egress_create(uint32_t port, uint16_t vid,
                                 const velt::caddress_ll &src_mac,
                                 const velt::caddress_ll &dst_mac,
                                 uint32_t *l3_interface_id) {
  if (!l3_interface_id || !valid_vid(vid))
    return -EINVAL;
  // This only looks at the next id. It stays available until consume_id below, so a refused create
  // uses none up.
  const uint32_t id = peek_id(next_egress_id, free_egress_ids);
  if (id == 0) {
    LOG(ERROR) << "l3_egress_create: no egress id left";
    return -ENOSPC;
  }
  // The return value cannot tell a refused port from other failures, so the flag does. It is set
  // only inside the call: if the body never runs, it stays false and the id is still handed out.
  bool refused = false;
  const int rv = dpt_call([&](velt::cveldpt &dpt) {
    if (!port_known(dpt, port)) {
      LOG(WARNING) << "l3_egress_create: unknown port_id=" << port;
      refused = true;
      return -EINVAL;
    }
    return op_sender(dpt)
        .group(fm_driver.enable_group_l3_unicast(dpt.get_version(), id,
                                                 src_mac, dst_mac,
                                                 egress_l2_group(port, vid),
                                                 false))
        .result();
  });
  // If id 7 was peeked and the send failed, the caller gets the error together with id 7, and 7
  // counts as taken until l3_egress_remove releases it.
  if (!refused) {
    consume_id(id, next_egress_id, free_egress_ids);
    *l3_interface_id = id;
  }
  return rv;
}

int controller::l3_egress_update(uint32_t port, uint16_t vid,
                                 const velt::caddress_ll &src_mac,
                                 const velt::caddress_ll &dst_mac,
                                 uint32_t *l3_interface_id) {
  if (!l3_interface_id || !valid_vid(vid) || !valid_l3_id(*l3_interface_id))
    return -EINVAL;
  // The pointer is only read here: an update keeps the id it was given.
  const uint32_t id = *l3_interface_id;
  return dpt_send_to("l3_egress_update", port,
                     [&](op_sender &send, uint8_t v) {
                       // The final true modifies the existing group where the create passes false.
                       // The group id stays the same, so routes and ECMP groups that point to it
                       // need not be written again.
                       send.group(fm_driver.enable_group_l3_unicast(
                           v, id, src_mac, dst_mac, egress_l2_group(port, vid),
                           true));
                     });
}

int controller::l3_egress_remove(uint32_t l3_interface_id) {
  // A wider id would name another group once cut to 28 bits.
  if (!valid_l3_id(l3_interface_id))
    return -EINVAL;
  // The barrier comes first so that the switch has finished earlier messages, such as route
  // removals that stop using this group, before the group itself goes. If the barrier is dropped,
  // the delete is not sent either.
  const int rv = dpt_send([&](op_sender &send, uint8_t v) {
    send.barrier(barrier_order)
        .group(fm_driver.disable_group_l3_unicast(v, l3_interface_id));
  });
  // The id is released even when sending failed, so a later create may hand it out again. The
  // caller must forget it whatever this returns.
  release_id(l3_interface_id, next_egress_id, free_egress_ids);
  return rv;
}

// --- hosts and prefixes --------------------------------------------------------
// A host entry (no mask) goes without a barrier, a prefix with one.

namespace {

// Maps an address type to its four driver methods, so that the two templates below serve both IP
// versions. The primary template has no definition, so another address type fails to compile.
template <typename Addr> struct route_builders;
template <> struct route_builders<velt::caddress_in4> {
  static constexpr auto host = &velt::openflow::velt_ofdpa_fm_driver::enable_ipv4_unicast_host;
  static constexpr auto host_off = &velt::openflow::velt_ofdpa_fm_driver::disable_ipv4_unicast_host;
  static constexpr auto prefix = &velt::openflow::velt_ofdpa_fm_driver::enable_ipv4_unicast_lpm;
  static constexpr auto prefix_off = &velt::openflow::velt_ofdpa_fm_driver::disable_ipv4_unicast_lpm;
};
template <> struct route_builders<velt::caddress_in6> {
  static constexpr auto host = &velt::openflow::velt_ofdpa_fm_driver::enable_ipv6_unicast_host;
  static constexpr auto host_off = &velt::openflow::velt_ofdpa_fm_driver::disable_ipv6_unicast_host;
  static constexpr auto prefix = &velt::openflow::velt_ofdpa_fm_driver::enable_ipv6_unicast_lpm;
  static constexpr auto prefix_off = &velt::openflow::velt_ofdpa_fm_driver::disable_ipv6_unicast_lpm;
};

} // namespace

template <typename Addr>
int controller::unicast_route_add(const Addr &dst, const Addr *mask,
                                  uint32_t l3_interface_id, bool is_ecmp,
                                  bool update_route, uint16_t vrf_id) {
  // A host must name the ECMP group it routes to; a prefix with ECMP id 0
  // sends its packets to the controller, as the egress id 0 does.
  if (!valid_l3_id(l3_interface_id) ||
      (!mask && l3_interface_id == 0 && is_ecmp))
    return -EINVAL;
  // From here on the route knows only the group id; for l3_interface_id 0 that is 0.
  const uint32_t group = route_group(l3_interface_id, is_ecmp);
  using B = route_builders<Addr>;
  return dpt_send([&](op_sender &send, uint8_t v) {
    if (mask)
      send.flow((fm_driver.*B::prefix)(v, dst, *mask, group, update_route,
                                       vrf_id))
          .barrier(barrier_order);
    else
      send.flow((fm_driver.*B::host)(v, dst, group, update_route, vrf_id));
  });
}

// A null mask selects the host entry, as in the add. No egress or ECMP id is needed, because the
// entry is named by address, mask and VRF, and none is released: that is left to the group's own
// remove.
template <typename Addr>
int controller::unicast_route_remove(const Addr &dst, const Addr *mask,
                                     uint16_t vrf_id) {
  using B = route_builders<Addr>;
  return dpt_send([&](op_sender &send, uint8_t v) {
    // Unlike the add, a host removal ends with a barrier too.
    send.flow(mask ? (fm_driver.*B::prefix_off)(v, dst, *mask, vrf_id)
                   : (fm_driver.*B::host_off)(v, dst, vrf_id))
        .barrier(barrier_order);
  });
}

int controller::l3_unicast_host_add(const velt::caddress_in4 &ipv4_dst,
                                    uint32_t l3_interface_id, bool is_ecmp,
                                    bool update_route, uint16_t vrf_id) {
  // Addr is spelled out because it cannot be deduced from a nullptr mask.
  return unicast_route_add<velt::caddress_in4>(
      ipv4_dst, nullptr, l3_interface_id, is_ecmp, update_route, vrf_id);
}

int controller::l3_unicast_host_add(const velt::caddress_in6 &ipv6_dst,
                                    uint32_t l3_interface_id, bool is_ecmp,
                                    bool update_route, uint16_t vrf_id) {
  return unicast_route_add<velt::caddress_in6>(
      ipv6_dst, nullptr, l3_interface_id, is_ecmp, update_route, vrf_id);
}

int controller::l3_unicast_host_remove(const velt::caddress_in4 &ipv4_dst,
                                       uint16_t vrf_id) {
  return unicast_route_remove<velt::caddress_in4>(ipv4_dst, nullptr, vrf_id);
}

int controller::l3_unicast_host_remove(const velt::caddress_in6 &ipv6_dst,
                                       uint16_t vrf_id) {
  return unicast_route_remove<velt::caddress_in6>(ipv6_dst, nullptr, vrf_id);
}

int controller::l3_unicast_route_add(const velt::caddress_in4 &ipv4_dst,
                                     const velt::caddress_in4 &mask,
                                     uint32_t l3_interface_id, bool is_ecmp,
                                     bool update_route, uint16_t vrf_id) {
  return unicast_route_add(ipv4_dst, &mask, l3_interface_id, is_ecmp,
                           update_route, vrf_id);
}

int controller::l3_unicast_route_remove(const velt::caddress_in4 &ipv4_dst,
                                        const velt::caddress_in4 &mask,
                                        uint16_t vrf_id) {
  return unicast_route_remove(ipv4_dst, &mask, vrf_id);
}

int controller::l3_unicast_route_add(const velt::caddress_in6 &ipv6_dst,
                                     const velt::caddress_in6 &mask,
                                     uint32_t l3_interface_id, bool is_ecmp,
                                     bool update_route, uint16_t vrf_id) {
  return unicast_route_add(ipv6_dst, &mask, l3_interface_id, is_ecmp,
                           update_route, vrf_id);
}

int controller::l3_unicast_route_remove(const velt::caddress_in6 &ipv6_dst,
                                        const velt::caddress_in6 &mask,
                                        uint16_t vrf_id) {
  return unicast_route_remove(ipv6_dst, &mask, vrf_id);
}

// --- ECMP groups ---------------------------------------------------------------
// A create hands out and writes its id also when sending fails: the caller
// keeps it and fills the group later with updates.

int controller::l3_ecmp_add(uint32_t *l3_ecmp_id,
                            const std::set<uint32_t> &l3_interface_ids) {
  std::set<uint32_t> groups;
  if (!l3_ecmp_id || !ecmp_members(l3_interface_ids, &groups))
    return -EINVAL;
  // ECMP ids have their own counter and free list, apart from the egress ids.
  const uint32_t id = peek_id(next_ecmp_id, free_ecmp_ids);
  if (id == 0) {
    LOG(ERROR) << "l3_ecmp_add: no ECMP id left";
    return -ENOSPC;
  }
  const int rv = dpt_send([&](op_sender &send, uint8_t v) {
    send.group(fm_driver.enable_group_l3_ecmp(
        v, ofdpa_ids::group_id_l3_ecmp(id), groups, false));
  });
  // No refused flag is needed as in l3_egress_create: no port is checked here, and bad arguments
  // have already returned.
  consume_id(id, next_ecmp_id, free_ecmp_ids);
  *l3_ecmp_id = id;
  return rv;
}

int controller::l3_ecmp_update(uint32_t l3_ecmp_id,
                               const std::set<uint32_t> &l3_interface_ids) {
  std::set<uint32_t> groups;
  if (!valid_l3_id(l3_ecmp_id) || !ecmp_members(l3_interface_ids, &groups))
    return -EINVAL;
  return dpt_send([&](op_sender &send, uint8_t v) {
    // The modify carries the whole member list, not a change to it: to drop egress 2 from a group
    // of 1 and 2, pass a set holding just 1.
    send.group(fm_driver.enable_group_l3_ecmp(
        v, ofdpa_ids::group_id_l3_ecmp(l3_ecmp_id), groups, true));
  });
}

int controller::l3_ecmp_remove(uint32_t l3_ecmp_id) {
  if (!valid_l3_id(l3_ecmp_id))
    return -EINVAL;
  const int rv = dpt_send([&](op_sender &send, uint8_t v) {
    send.group(fm_driver.disable_group_l3_ecmp(
        v, ofdpa_ids::group_id_l3_ecmp(l3_ecmp_id)));
  });
  // As with egress ids, the number returns to the pool whether or not the delete was sent.
  release_id(l3_ecmp_id, next_ecmp_id, free_ecmp_ids);
  return rv;
}

} // namespace quenta
