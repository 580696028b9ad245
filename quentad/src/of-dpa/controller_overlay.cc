// The VXLAN overlay: the tenants' entries and flood groups over OpenFlow,
// and the tunnel objects (tenants, next hops, tunnel ports and their
// binding to tenants) over the OF-DPA RPC service.
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include <glog/logging.h>

#include <velt/ofdpa/ofdpa_group_id.h>

#include "of-dpa/controller.h"
#include "of-dpa/controller_ops.h"
#include "of-dpa/ofdpa_client.h"

namespace quenta {

namespace ofdpa_ids = velt::openflow::ofdpa;

// --- OpenFlow --------------------------------------------------------------------

int controller::overlay_tunnel_add(uint32_t tunnel_id) {
  // dpt_send hands the lambda the sender and the protocol version v; the version has to reach
  // fm_driver, as the message is built for that OpenFlow version.
  return dpt_send([&](op_sender &send, uint8_t v) {
    send.flow(fm_driver.enable_overlay_tunnel(v, tunnel_id));
  });
}

int controller::overlay_tunnel_remove(uint32_t tunnel_id) {
  return dpt_send([&](op_sender &send, uint8_t v) {
    send.flow(fm_driver.disable_overlay_tunnel(v, tunnel_id));
  });
}

int controller::l2_overlay_addr_add(uint32_t lport, uint32_t tunnel_id,
                                    const velt::caddress_ll &mac,
                                    bool permanent) {
  return dpt_send([&](op_sender &send, uint8_t v) {
    // The flow is built first and kept in fm, because its ageing has to be set before it is sent;
    // permanent and l2_idle_timeout decide that ageing.
    auto fm = fm_driver.add_bridging_unicast_overlay(v, lport, tunnel_id, mac);
    set_ageing(fm, permanent, l2_idle_timeout);
    send.flow(fm);
  });
}

// The ids come in the reverse order of l2_overlay_addr_add, which takes lport before tunnel_id.
// Both are uint32_t, so swapped arguments compile without a word.
int controller::l2_overlay_addr_remove(uint32_t tunnel_id, uint32_t lport,
                                       const velt::caddress_ll &mac) {
  // An lport of 0 selects the removal of the single address mac in tunnel_id. With any other
  // lport, tunnel_id and mac are not looked at.
  return dpt_send([&](op_sender &send, uint8_t v) {
    // A logical port takes every address behind it along.
    if (lport != 0)
      send.flow(fm_driver.remove_bridging_unicast_overlay_all_lport(v, lport))
          .barrier(barrier_order);
    else
      send.flow(fm_driver.remove_bridging_unicast_overlay(v, tunnel_id, mac));
  });
}

// A tenant floods through one L2 overlay group whose index is its tunnel id
// (cut to 16 bits, as the map key).
int controller::add_l2_overlay_flood(uint32_t tunnel_id, uint32_t lport_id) {
  // Ids with the same low 16 bits share one member set and one group: 5 and 0x10005 both give t =
  // 5.
  const uint16_t t = tunnel_id & 0xffff;
  std::set<uint32_t> members;
  {
    // The lock covers the change and the copy into members. The messages are then built from the
    // copy, so the mutex is not held while sending.
    std::lock_guard<std::mutex> lock(flood_groups_mutex);
    // The first port of a tunnel creates its empty set here. Inserting a port already in it
    // changes nothing, but group and flow are sent again all the same.
    auto &set = overlay_flood_members[t];
    set.insert(lport_id);
    members = set;
  }
  return dpt_call([&](velt::cveldpt &dpt) {
    LOG(INFO) << "add_l2_overlay_flood: create group "
                 "enable_group_l2_overlay_flood tunnel_id="
              << tunnel_id << ", #dlf=" << members.size();
    for (uint32_t m : members)
      LOG(INFO) << "add_l2_overlay_flood: lport=" << m;
    const uint8_t v = dpt.get_version();
    // The flow points at the group, so the group goes first and the barrier makes the switch
    // finish it before it sees the flow. The last group argument is false for a set of one port
    // and true from the second port on; del_l2_overlay_flood passes true, as there the group
    // already has members.
    return op_sender(dpt)
        .group(fm_driver.enable_group_l2_overlay_flood(v, t, t, members,
                                                       members.size() > 1))
        .barrier(barrier_order)
        .flow(fm_driver.add_bridging_dlf_overlay(
            v, t, ofdpa_ids::group_id_l2_overlay_flood(t, t)))
        .result();
  });
}

int controller::del_l2_overlay_flood(uint32_t tunnel_id, uint32_t lport_id) {
  // The same cut as in add_l2_overlay_flood, or the set stored there would not be found.
  const uint16_t t = tunnel_id & 0xffff;
  std::set<uint32_t> members;
  {
    std::lock_guard<std::mutex> lock(flood_groups_mutex);
    auto it = overlay_flood_members.find(t);
    // An unknown tunnel, like an unknown port below, counts as already removed: the result is 0
    // and nothing is sent, so a repeated removal does no harm.
    if (it == overlay_flood_members.end()) {
      VLOG(1) << "del_l2_overlay_flood: invalid tunnel_id=" << tunnel_id;
      return 0;
    }
    if (it->second.erase(lport_id) == 0) {
      VLOG(1) << "del_l2_overlay_flood: lport_id=" << lport_id
              << " not existing in tunnel_id=" << tunnel_id;
      return 0;
    }
    // When the last port goes, the map keeps the empty set. A later removal then ends at the erase
    // check, and a later add starts again from a set of one.
    members = it->second;
  }
  // With ports 3 and 7 in the set, removing 7 rewrites the group with 3 alone and leaves the flow
  // in place. Removing 3 as well empties the set, and the order of the add is reversed: flow,
  // barrier, group, so that no flow refers to a group already gone.
  return dpt_send([&](op_sender &send, uint8_t v) {
    if (!members.empty())
      send.group(
          fm_driver.enable_group_l2_overlay_flood(v, t, t, members, true));
    else
      send.flow(fm_driver.remove_bridging_dlf_overlay(v, t))
          .barrier(barrier_order)
          .group(fm_driver.disable_group_l2_overlay_flood(v, t, t));
  });
}

// --- tunnel objects (RPC) ----------------------------------------------------------

int controller::tunnel_tenant_create(uint32_t tunnel_id, uint32_t vni) {
  return rpc_call("tunnel_tenant_create", [&](ofdpa_client &c) {
    return c.ofdpaTunnelTenantCreate(tunnel_id, vni);
  });
}

int controller::tunnel_tenant_delete(uint32_t tunnel_id) {
  return rpc_call("tunnel_tenant_delete", [&](ofdpa_client &c) {
    return c.ofdpaTunnelTenantDelete(tunnel_id);
  });
}

// Creation and modification differ only in the client method, which comes in as the member pointer
// call. The two MAC addresses are plain uint64_t side by side, so the compiler does not notice a
// swap.
int controller::tunnel_next_hop(const char *func, next_hop_call call,
                                uint32_t next_hop_id, uint64_t src_mac,
                                uint64_t dst_mac, uint32_t physical_port,
                                uint16_t vlan_id) {
  return rpc_call(func, [&](ofdpa_client &c) {
    // A bad VLAN id is refused here, before a request goes to the switch.
    if (!valid_vid(vlan_id))
      return -EINVAL;
    // The parentheses around c.*call are needed, as a function call binds tighter than the member
    // pointer operator.
    return (c.*call)(next_hop_id, src_mac, dst_mac, physical_port, vlan_id);
  });
}

int controller::tunnel_next_hop_create(uint32_t next_hop_id, uint64_t src_mac,
                                       uint64_t dst_mac, uint32_t physical_port,
                                       uint16_t vlan_id) {
  return tunnel_next_hop("tunnel_next_hop_create",
                         &ofdpa_client::ofdpaTunnelNextHopCreate, next_hop_id,
                         src_mac, dst_mac, physical_port, vlan_id);
}

int controller::tunnel_next_hop_modify(uint32_t next_hop_id, uint64_t src_mac,
                                       uint64_t dst_mac, uint32_t physical_port,
                                       uint16_t vlan_id) {
  return tunnel_next_hop("tunnel_next_hop_modify",
                         &ofdpa_client::ofdpaTunnelNextHopModify, next_hop_id,
                         src_mac, dst_mac, physical_port, vlan_id);
}

int controller::tunnel_next_hop_delete(uint32_t next_hop_id) {
  return rpc_call("tunnel_next_hop_delete", [&](ofdpa_client &c) {
    return c.ofdpaTunnelNextHopDelete(next_hop_id);
  });
}

int controller::tunnel_access_port_create(uint32_t port_id,
                                          const std::string &port_name,
                                          uint32_t physical_port,
                                          uint16_t vlan_id, bool untagged) {
  return rpc_call("tunnel_access_port_create", [&](ofdpa_client &c) {
    // The same VLAN check as in tunnel_next_hop, again ahead of the request.
    if (!valid_vid(vlan_id))
      return -EINVAL;
    return c.ofdpaTunnelAccessPortCreate(port_id, port_name, physical_port,
                                         vlan_id, untagged);
  });
}

// The endpoint is built here, not by the client's endpoint call: that one
// has no room for the fixed UDP source port, and the switch refuses an
// endpoint without entropy that lacks it.
int controller::tunnel_enpoint_create(
    uint32_t port_id, const std::string &port_name, uint32_t remote_ipv4,
    uint32_t local_ipv4, uint32_t ttl, uint32_t next_hop_id,
    uint32_t terminator_udp_dst_port, uint32_t initiator_udp_dst_port,
    uint32_t udp_src_port_if_no_entropy, bool use_entropy) {
  return rpc_call("tunnel_enpoint_create", [&](ofdpa_client &c) {
    ofdpa::TunnelPortCreate request = make_tunnel_port(
        port_id, port_name, ofdpa::OFDPA_TUNNEL_PORT_TYPE_ENDPOINT);
    // The mutable_ accessors create the nested messages where absent and return a pointer into
    // request, so what is written through endpoint is part of what is sent.
    auto *endpoint =
        request.mutable_config()->mutable_config()->mutable_endpoint_config();
    *endpoint = make_endpoint_config(remote_ipv4, local_ipv4, ttl, next_hop_id,
                                     terminator_udp_dst_port,
                                     initiator_udp_dst_port, use_entropy);
    // This has to follow the assignment to *endpoint, which replaces the whole message and would
    // wipe a source port set earlier.
    endpoint->mutable_info()->mutable_vxlan_info()->set_udp_src_port_if_no_entropy(
        udp_src_port_if_no_entropy);
    return c.ofdpaTunnelPortCreate(request);
  });
}

int controller::tunnel_port_delete(uint32_t port_id) {
  return rpc_call("tunnel_port_delete", [&](ofdpa_client &c) {
    return c.ofdpaTunnelPortDelete(port_id);
  });
}

int controller::tunnel_port_tenant_add(uint32_t port_id, uint32_t tunnel_id) {
  return rpc_call("tunnel_port_tenant_add", [&](ofdpa_client &c) {
    // A failure is only logged with its two ids; the client's code goes back unchanged.
    const int rv = c.ofdpaTunnelPortTenantAdd(port_id, tunnel_id);
    if (rv < 0)
      LOG(ERROR) << "tunnel_port_tenant_add: failed to add port " << port_id
                 << " to tenant " << tunnel_id;
    return rv;
  });
}

// A failed unbinding is tried again, up to 50 times 10 ms apart, so that a
// refusal of the moment does not leave the port bound; the result is that
// of the last attempt.
int controller::tunnel_port_tenant_remove(uint32_t port_id,
                                          uint32_t tunnel_id) {
  constexpr int attempts = 50;
  constexpr auto pause = std::chrono::milliseconds(10);
  return rpc_call("tunnel_port_tenant_remove", [&](ofdpa_client &c) {
    int rv = 0;
    for (int cnt = 0; cnt < attempts; ++cnt) {
      rv = c.ofdpaTunnelPortTenantDelete(port_id, tunnel_id);
      VLOG(2) << "tunnel_port_tenant_remove: rv=" << rv << ", cnt=" << cnt
              << ", lport_id=" << port_id << ", tunnel_id=" << tunnel_id;
      // The pause comes before the test, so a first attempt that succeeds also takes 10 ms, and
      // fifty failures block the calling thread for at least 500 ms.
      std::this_thread::sleep_for(pause);
      if (rv >= 0)
        break;
    }
    return rv;
  });
}

} // namespace quenta
