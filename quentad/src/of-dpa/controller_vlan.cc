// VLAN membership of ports: ingress admission (VLAN and VLAN-1 tables),
// egress L2 interface groups, per-VLAN flooding, stacked VLANs and the
// outer TPID.
#include <cerrno>
#include <mutex>

#include <glog/logging.h>

#include <velt/ofdpa/ofdpa_group_id.h>

#include "of-dpa/controller.h"
#include "of-dpa/controller_ops.h"

namespace quenta {

namespace ofdpa_ids = velt::openflow::ofdpa;

namespace {

bool is_lag(uint32_t port) { return port_kind(port) == PORT_KIND_LAG; }

// A VLAN entry sets its VRF by an action and does not match on it, so a
// delete that matched the VRF would leave the entry in place: a port and
// VLAN name one entry whatever its VRF.
constexpr uint16_t no_vrf = 0;

using driver = velt::openflow::velt_ofdpa_fm_driver;
constexpr flood_builders vlan_flood = {&driver::enable_group_l2_flood,
                                       &driver::remove_bridging_dlf_vlan,
                                       &driver::disable_group_l2_flood};

} // namespace

// --- ingress -------------------------------------------------------------------

int controller::ingress_port_vlan_accept_all(uint32_t port) {
  return dpt_send_to("ingress_port_vlan_accept_all", port,
                     [&](op_sender &send, uint8_t v) {
                       send.flow(fm_driver.enable_port_vid_allow_all(v, port));
                     });
}

int controller::ingress_port_vlan_drop_accept_all(uint32_t port) {
  return dpt_send([&](op_sender &send, uint8_t v) {
    send.flow(fm_driver.disable_port_vid_allow_all(v, port));
  });
}

int controller::ingress_port_vlan_add(uint32_t port, uint16_t vid, bool pvid,
                                      uint16_t vrf_id) {
  if (!valid_vid(vid))
    return -EINVAL;
  return dpt_send_to("ingress_port_vlan_add", port,
                     [&](op_sender &send, uint8_t v) {
                       send.flow(fm_driver.enable_port_vid_ingress(
                           v, port, vid, vrf_id, false));
                       // Untagged frames always enter the default VRF.
                       if (pvid)
                         send.flow(
                             fm_driver.enable_port_pvid_ingress(v, port, vid, 0));
                     });
}

int controller::ingress_port_vlan_remove(uint32_t port, uint16_t vid,
                                         bool pvid, uint16_t /*vrf_id*/) {
  if (!valid_vid(vid))
    return -EINVAL;
  return dpt_send([&](op_sender &send, uint8_t v) {
    send.flow(fm_driver.disable_port_vid_ingress(v, port, vid, no_vrf, false));
    if (pvid)
      send.flow(fm_driver.disable_port_pvid_ingress(v, port, vid));
    send.watched_barrier("ingress_port_vlan_remove");
  });
}

int controller::ingress_port_pvid_add(uint32_t port, uint16_t vid) {
  if (!valid_vid(vid))
    return -EINVAL;
  return dpt_send_to("ingress_port_pvid_add", port,
                     [&](op_sender &send, uint8_t v) {
                       send.flow(fm_driver.enable_port_pvid_ingress(v, port, vid, 0))
                           .watched_barrier("ingress_port_pvid_add");
                     });
}

int controller::ingress_port_pvid_remove(uint32_t port, uint16_t vid) {
  if (!valid_vid(vid))
    return -EINVAL;
  return dpt_send([&](op_sender &send, uint8_t v) {
    send.flow(fm_driver.disable_port_pvid_ingress(v, port, vid))
        .watched_barrier("ingress_port_pvid_remove");
  });
}

// --- egress --------------------------------------------------------------------

int controller::egress_port_vlan_accept_all(uint32_t port) {
  return dpt_send_to(
      "egress_port_vlan_accept_all", port, [&](op_sender &send, uint8_t v) {
        send.group(fm_driver.enable_group_l2_unfiltered_interface(v, port));
      });
}

int controller::egress_port_vlan_drop_accept_all(uint32_t port) {
  if (!valid_port_kind(port))
    return -EINVAL;
  return dpt_send([&](op_sender &send, uint8_t v) {
    send.group(fm_driver.disable_group_l2_unfiltered_interface(v, port));
  });
}

int controller::egress_port_vlan_add(uint32_t port, uint16_t vid,
                                     bool untagged, bool update) {
  if (!valid_vid(vid))
    return -EINVAL;
  return dpt_send_to(
      "egress_port_vlan_add", port, [&](op_sender &send, uint8_t v) {
        send.group(is_lag(port) ? fm_driver.enable_group_l2_trunk_interface(
                                      v, port, vid, untagged, update)
                                : fm_driver.enable_group_l2_interface(
                                      v, port, vid, untagged, update));
      });
}

int controller::egress_port_vlan_remove(uint32_t port, uint16_t vid) {
  if (!valid_vid(vid) || !valid_port_kind(port))
    return -EINVAL;
  return dpt_send([&](op_sender &send, uint8_t v) {
    send.group(is_lag(port)
                   ? fm_driver.disable_group_l2_trunk_interface(v, port, vid)
                   : fm_driver.disable_group_l2_interface(v, port, vid))
        .watched_barrier("egress_port_vlan_remove");
  });
}

// --- flooding --------------------------------------------------------------------
// A VLAN floods through the L2 interface groups of its bridge ports; a LAG
// floods through its members, which are bridge ports of their own.

int controller::egress_bridge_port_vlan_add(uint32_t port, uint16_t vid,
                                            bool untagged) {
  if (!valid_vid(vid))
    return -EINVAL;
  return dpt_call([&](velt::cveldpt &dpt) {
    const int r = egress_port_vlan_add(port, vid, untagged, false);
    if (r < 0 || is_lag(port))
      return r;

    op_sender send(dpt);
    // The flood group must not name the interface group before the switch
    // has it.
    if (send.barrier(barrier_order).result() != 0)
      return send.result();
    std::set<uint32_t> members;
    {
      std::lock_guard<std::mutex> lock(flood_groups_mutex);
      auto &set = flood_groups[vid];
      set.insert(ofdpa_ids::group_id_l2_interface(port, vid));
      members = set;
    }
    const uint8_t v = dpt.get_version();
    const bool first = members.size() == 1;
    send.group(fm_driver.enable_group_l2_flood(v, vid, vid, members, !first));
    if (first)
      send.barrier(barrier_order)
          .flow(fm_driver.add_bridging_dlf_vlan(
              v, vid, ofdpa_ids::group_id_l2_flood(vid, vid)));
    return send.result();
  });
}

int controller::egress_bridge_port_vlan_remove(uint32_t port, uint16_t vid) {
  if (!valid_vid(vid) || !valid_port_kind(port))
    return -EINVAL;
  return dpt_call([&](velt::cveldpt &dpt) {
    bool flooded = false;
    std::set<uint32_t> members;
    {
      std::lock_guard<std::mutex> lock(flood_groups_mutex);
      auto it = flood_groups.find(vid);
      if (it != flood_groups.end()) {
        flooded = true;
        // A LAG is never a member; its id names port 1's interface group.
        if (!is_lag(port))
          it->second.erase(ofdpa_ids::group_id_l2_interface(port, vid));
        members = it->second;
      }
    }
    // The flood group lets go of the port before its interface group goes.
    if (flooded) {
      const uint8_t v = dpt.get_version();
      op_sender send(dpt);
      shrink_flood(send, fm_driver, vlan_flood, v, vid, members);
      send.watched_barrier("egress_bridge_port_vlan_remove");
      if (send.result() != 0)
        return send.result();
    }
    // Also without a flood group of the VLAN (a LAG alone in it, or a port
    // whose flooding was never set up): an interface group left behind would
    // make the switch refuse the port's next one in the VLAN, and keep its
    // old tagging.
    const int r = egress_port_vlan_remove(port, vid);
    if (r < 0)
      LOG(ERROR) << "egress_bridge_port_vlan_remove: failed to remove vid="
                 << vid << " from port=" << port;
    return r;
  });
}

// --- stacked VLANs and TPID ---------------------------------------------------------

int controller::ingress_port_stacked_vlan_enable(uint32_t port, uint16_t vid) {
  if (!valid_vid(vid))
    return -EINVAL;
  return dpt_send_to("ingress_port_stacked_vlan_enable", port,
                     [&](op_sender &send, uint8_t v) {
                       send.flow(fm_driver.enable_port_vid_ingress(v, port, vid,
                                                                   0, true));
                     });
}

int controller::ingress_port_stacked_vlan_disable(uint32_t port,
                                                  uint16_t vid) {
  if (!valid_vid(vid))
    return -EINVAL;
  return dpt_send([&](op_sender &send, uint8_t v) {
    send.flow(fm_driver.disable_port_vid_ingress(v, port, vid, 0, true));
  });
}

int controller::ingress_port_pop_vlan_add(uint32_t port, uint16_t ovid,
                                          uint16_t vid, uint16_t vrf_id) {
  if (!valid_vid(vid) || !valid_vid(ovid))
    return -EINVAL;
  return dpt_send_to("ingress_port_pop_vlan_add", port,
                     [&](op_sender &send, uint8_t v) {
                       send.flow(fm_driver.enable_port_pop_tag_ingress(
                           v, port, vid, ovid, vrf_id));
                     });
}

int controller::ingress_port_pop_vlan_remove(uint32_t port, uint16_t ovid,
                                             uint16_t vid,
                                             uint16_t /*vrf_id*/) {
  if (!valid_vid(vid) || !valid_vid(ovid))
    return -EINVAL;
  return dpt_send([&](op_sender &send, uint8_t v) {
    send.flow(
        fm_driver.disable_port_pop_tag_ingress(v, port, vid, ovid, no_vrf));
  });
}

int controller::egress_port_push_vlan_add(uint32_t port, uint16_t vid,
                                          uint16_t ovid) {
  if (!valid_vid(vid) || !valid_vid(ovid))
    return -EINVAL;
  return dpt_send_to("egress_port_push_vlan_add", port,
                     [&](op_sender &send, uint8_t v) {
                       send.flow(fm_driver.enable_vlan_egress_push_tag(
                           v, port, vid, ovid));
                     });
}

int controller::egress_port_push_vlan_remove(uint32_t port, uint16_t vid,
                                             uint16_t ovid) {
  if (!valid_vid(vid) || !valid_vid(ovid))
    return -EINVAL;
  return dpt_send([&](op_sender &send, uint8_t v) {
    send.flow(fm_driver.disable_vlan_egress_push_tag(v, port, vid, ovid));
  });
}

int controller::set_egress_tpid(uint32_t port) {
  return dpt_send_to("set_egress_tpid", port, [&](op_sender &send, uint8_t v) {
    send.flow(fm_driver.set_port_tpid(v, port));
  });
}

int controller::delete_egress_tpid(uint32_t port) {
  return dpt_send([&](op_sender &send, uint8_t v) {
    send.flow(fm_driver.remove_port_tpid(v, port));
  });
}

} // namespace quenta
