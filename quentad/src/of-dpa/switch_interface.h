// The contract between the Linux side of quentad (kernel mirror, port
// managers, statistics server) and the switch. quenta::controller is its one
// implementation. The order of the operations is fixed: callers and the
// implementation are compiled against it.
//
// Every operation but is_connected returns an int: 0 on success, a negative
// errno-style value on failure (-EINVAL for a refused argument or a missing
// datapath handle, -ENOTCONN when the main connection is down, -EAGAIN for an
// RPC-backed operation while no datapath is connected), or for RPC-backed
// operations the OF-DPA status of the reply (-20 when the call itself failed).
// No operation throws.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include <velt/common/caddress.h>

namespace quenta {

struct packet;

// Port ids: the upper 16 bits give the kind of port.
enum : uint32_t {
  PORT_KIND_PHYSICAL = 0,
  PORT_KIND_TUNNEL = 1,  // VXLAN tunnel (logical) port
  PORT_KIND_LAG = 2,
};
inline constexpr uint32_t port_kind(uint32_t port_id) { return port_id >> 16; }

class switch_interface {
public:
  // Source-address learning mode of a bridge port; each value maps to a set
  // of OF-DPA learning flags.
  enum sai_bridge_port_fdb_learning_t : uint32_t {
    SAI_BRIDGE_PORT_FDB_LEARNING_MODE_NONE = 0,            // no flags
    SAI_BRIDGE_PORT_FDB_LEARNING_MODE_FWD = 1,             // FWD
    SAI_BRIDGE_PORT_FDB_LEARNING_MODE_ARL_FWD = 2,         // ARL, FWD
    SAI_BRIDGE_PORT_FDB_LEARNING_MODE_CPU = 3,             // CPU
    SAI_BRIDGE_PORT_FDB_LEARNING_MODE_CPU_FWD = 4,         // CPU, FWD
    SAI_BRIDGE_PORT_FDB_LEARNING_MODE_ARL_CPU_PENDING = 5, // ARL, CPU, PENDING
    SAI_BRIDGE_PORT_FDB_LEARNING_MODE_ALL = 6,             // ARL, CPU, FWD, PENDING
  };

  // Subscription bits of subscribe_to.
  enum swi_flags : uint32_t {
    SWIF_ARP = 1 << 0,  // ARP frames to the controller
  };

  // Port counters of get_statistics, in the order of the OpenFlow 1.3 port
  // statistics.
  enum sai_port_stat_t : uint32_t {
    SAI_PORT_STAT_RX_PACKETS = 0,
    SAI_PORT_STAT_TX_PACKETS = 1,
    SAI_PORT_STAT_RX_BYTES = 2,
    SAI_PORT_STAT_TX_BYTES = 3,
    SAI_PORT_STAT_RX_DROPPED = 4,
    SAI_PORT_STAT_TX_DROPPED = 5,
    SAI_PORT_STAT_RX_ERRORS = 6,
    SAI_PORT_STAT_TX_ERRORS = 7,
    SAI_PORT_STAT_RX_FRAME_ERR = 8,
    SAI_PORT_STAT_RX_OVER_ERR = 9,
    SAI_PORT_STAT_RX_CRC_ERR = 10,
    SAI_PORT_STAT_COLLISIONS = 11,
  };

  virtual ~switch_interface() = default;

  // learning and LAGs
  virtual int port_set_learn(uint32_t port_id,
                             sai_bridge_port_fdb_learning_t mode) = 0;
  virtual int port_set_move_learn(uint32_t port_id,
                                  sai_bridge_port_fdb_learning_t mode) = 0;
  virtual int lag_create(uint32_t *lag_id, std::string name, uint8_t mode) = 0;
  virtual int lag_remove(uint32_t lag_id) = 0;
  virtual int lag_add_member(uint32_t lag_id, uint32_t port_id) = 0;
  virtual int lag_remove_member(uint32_t lag_id, uint32_t port_id) = 0;
  virtual int lag_set_member_active(uint32_t lag_id, uint32_t port_id,
                                    uint8_t active) = 0;
  virtual int lag_set_mode(uint32_t lag_id, uint8_t mode) = 0;

  // overlay tunnels
  virtual int overlay_tunnel_add(uint32_t tunnel_id) = 0;
  virtual int overlay_tunnel_remove(uint32_t tunnel_id) = 0;

  // L2 addresses
  virtual int l2_set_idle_timeout(uint16_t duration) = 0;
  virtual int l2_addr_remove_all_in_vlan(uint32_t port, uint16_t vid) = 0;
  virtual int l2_addr_add(uint32_t port, uint16_t vid,
                          const velt::caddress_ll &mac, bool filtered,
                          bool permanent, bool update) = 0;
  virtual int l2_addr_remove(uint32_t port, uint16_t vid,
                             const velt::caddress_ll &mac) = 0;
  virtual int l2_overlay_addr_add(uint32_t lport, uint32_t tunnel_id,
                                  const velt::caddress_ll &mac,
                                  bool permanent) = 0;
  virtual int l2_overlay_addr_remove(uint32_t tunnel_id, uint32_t lport,
                                     const velt::caddress_ll &mac) = 0;

  // L2 multicast
  virtual int l2_multicast_group_join(uint32_t port, uint16_t vid,
                                      const velt::caddress_ll &mac) = 0;
  virtual int l2_multicast_group_leave(uint32_t port, uint16_t vid,
                                       const velt::caddress_ll &mac,
                                       bool keep_disabled) = 0;
  virtual int l2_multicast_group_rejoin_all_in_vlan(uint32_t port,
                                                    uint16_t vid) = 0;
  virtual int l2_multicast_group_leave_all_in_vlan(uint32_t port,
                                                   uint16_t vid) = 0;

  // L3 termination
  virtual int l3_termination_add(uint32_t sport, uint16_t vid,
                                 const velt::caddress_ll &dmac) = 0;
  virtual int l3_termination_add_v6(uint32_t sport, uint16_t vid,
                                    const velt::caddress_ll &dmac) = 0;
  virtual int l3_termination_remove(uint32_t sport, uint16_t vid,
                                    const velt::caddress_ll &dmac) = 0;
  virtual int l3_termination_remove_v6(uint32_t sport, uint16_t vid,
                                       const velt::caddress_ll &dmac) = 0;

  // L3 egress objects
  virtual int l3_egress_create(uint32_t port, uint16_t vid,
                               const velt::caddress_ll &src_mac,
                               const velt::caddress_ll &dst_mac,
                               uint32_t *l3_interface_id) = 0;
  virtual int l3_egress_update(uint32_t port, uint16_t vid,
                               const velt::caddress_ll &src_mac,
                               const velt::caddress_ll &dst_mac,
                               uint32_t *l3_interface_id) = 0;
  virtual int l3_egress_remove(uint32_t l3_interface_id) = 0;

  // L3 hosts and routes
  virtual int l3_unicast_host_add(const velt::caddress_in4 &ipv4_dst,
                                  uint32_t l3_interface_id, bool is_ecmp,
                                  bool update_route, uint16_t vrf_id) = 0;
  virtual int l3_unicast_host_remove(const velt::caddress_in4 &ipv4_dst,
                                     uint16_t vrf_id) = 0;
  virtual int l3_unicast_host_add(const velt::caddress_in6 &ipv6_dst,
                                  uint32_t l3_interface_id, bool is_ecmp,
                                  bool update_route, uint16_t vrf_id) = 0;
  virtual int l3_unicast_host_remove(const velt::caddress_in6 &ipv6_dst,
                                     uint16_t vrf_id) = 0;
  virtual int l3_unicast_route_add(const velt::caddress_in4 &ipv4_dst,
                                   const velt::caddress_in4 &mask,
                                   uint32_t l3_interface_id, bool is_ecmp,
                                   bool update_route, uint16_t vrf_id) = 0;
  virtual int l3_unicast_route_remove(const velt::caddress_in4 &ipv4_dst,
                                      const velt::caddress_in4 &mask,
                                      uint16_t vrf_id) = 0;
  virtual int l3_unicast_route_add(const velt::caddress_in6 &ipv6_dst,
                                   const velt::caddress_in6 &mask,
                                   uint32_t l3_interface_id, bool is_ecmp,
                                   bool update_route, uint16_t vrf_id) = 0;
  virtual int l3_unicast_route_remove(const velt::caddress_in6 &ipv6_dst,
                                      const velt::caddress_in6 &mask,
                                      uint16_t vrf_id) = 0;

  // L3 ECMP groups
  virtual int l3_ecmp_add(uint32_t *l3_ecmp_id,
                          const std::set<uint32_t> &l3_interface_ids) = 0;
  virtual int l3_ecmp_update(uint32_t l3_ecmp_id,
                             const std::set<uint32_t> &l3_interface_ids) = 0;
  virtual int l3_ecmp_remove(uint32_t l3_ecmp_id) = 0;

  // ingress VLANs
  virtual int ingress_port_vlan_accept_all(uint32_t port) = 0;
  virtual int ingress_port_vlan_drop_accept_all(uint32_t port) = 0;
  virtual int ingress_port_vlan_add(uint32_t port, uint16_t vid, bool pvid,
                                    uint16_t vrf_id) = 0;
  virtual int ingress_port_vlan_remove(uint32_t port, uint16_t vid, bool pvid,
                                       uint16_t vrf_id) = 0;
  virtual int ingress_port_pvid_add(uint32_t port, uint16_t vid) = 0;
  virtual int ingress_port_pvid_remove(uint32_t port, uint16_t vid) = 0;

  // egress VLANs
  virtual int egress_port_vlan_accept_all(uint32_t port) = 0;
  virtual int egress_port_vlan_drop_accept_all(uint32_t port) = 0;
  virtual int egress_port_vlan_add(uint32_t port, uint16_t vid, bool untagged,
                                   bool update) = 0;
  virtual int egress_port_vlan_remove(uint32_t port, uint16_t vid) = 0;
  virtual int egress_bridge_port_vlan_add(uint32_t port, uint16_t vid,
                                          bool untagged) = 0;
  virtual int egress_bridge_port_vlan_remove(uint32_t port, uint16_t vid) = 0;

  // overlay flooding
  virtual int add_l2_overlay_flood(uint32_t tunnel_id, uint32_t lport_id) = 0;
  virtual int del_l2_overlay_flood(uint32_t tunnel_id, uint32_t lport_id) = 0;

  // stacked VLANs and TPID
  virtual int ingress_port_stacked_vlan_enable(uint32_t port, uint16_t vid) = 0;
  virtual int ingress_port_stacked_vlan_disable(uint32_t port,
                                                uint16_t vid) = 0;
  virtual int ingress_port_pop_vlan_add(uint32_t port, uint16_t ovid,
                                        uint16_t vid, uint16_t vrf_id) = 0;
  virtual int ingress_port_pop_vlan_remove(uint32_t port, uint16_t ovid,
                                           uint16_t vid,
                                           uint16_t vrf_id) = 0;
  virtual int egress_port_push_vlan_add(uint32_t port, uint16_t vid,
                                        uint16_t ovid) = 0;
  virtual int egress_port_push_vlan_remove(uint32_t port, uint16_t vid,
                                           uint16_t ovid) = 0;
  virtual int set_egress_tpid(uint32_t port) = 0;
  virtual int delete_egress_tpid(uint32_t port) = 0;

  // ports, KNET, frames, subscriptions
  virtual int port_set_config(uint32_t port_id, const velt::caddress_ll &mac,
                              bool up) = 0;
  virtual int port_knet_create(uint32_t port_id) = 0;
  virtual int port_knet_delete(uint32_t port_id) = 0;
  // Takes ownership of the packet, also when it fails.
  virtual int enqueue(uint32_t port_id, packet *pkt) = 0;
  virtual int subscribe_to(swi_flags flags) = 0;
  virtual bool is_connected() = 0;

  // Counters of one port from the last statistics poll: 0, or -1 when the
  // port is unknown or an argument is invalid.
  virtual int get_statistics(uint64_t port_no, uint32_t number_of_counters,
                             const sai_port_stat_t *counter_ids,
                             uint64_t *counters) = 0;

  // VXLAN tunnel objects (RPC)
  virtual int tunnel_tenant_create(uint32_t tunnel_id, uint32_t vni) = 0;
  virtual int tunnel_tenant_delete(uint32_t tunnel_id) = 0;
  virtual int tunnel_next_hop_create(uint32_t next_hop_id, uint64_t src_mac,
                                     uint64_t dst_mac, uint32_t physical_port,
                                     uint16_t vlan_id) = 0;
  virtual int tunnel_next_hop_modify(uint32_t next_hop_id, uint64_t src_mac,
                                     uint64_t dst_mac, uint32_t physical_port,
                                     uint16_t vlan_id) = 0;
  virtual int tunnel_next_hop_delete(uint32_t next_hop_id) = 0;
  virtual int tunnel_access_port_create(uint32_t port_id,
                                        const std::string &port_name,
                                        uint32_t physical_port,
                                        uint16_t vlan_id, bool untagged) = 0;
  virtual int tunnel_enpoint_create(
      uint32_t port_id, const std::string &port_name, uint32_t remote_ipv4,
      uint32_t local_ipv4, uint32_t ttl, uint32_t next_hop_id,
      uint32_t terminator_udp_dst_port, uint32_t initiator_udp_dst_port,
      uint32_t udp_src_port_if_no_entropy, bool use_entropy) = 0;
  virtual int tunnel_port_delete(uint32_t port_id) = 0;
  virtual int tunnel_port_tenant_add(uint32_t port_id, uint32_t tunnel_id) = 0;
  virtual int tunnel_port_tenant_remove(uint32_t port_id,
                                        uint32_t tunnel_id) = 0;

  // spanning-tree groups (RPC)
  virtual int ofdpa_stg_create(uint16_t vlan_id) = 0;
  virtual int ofdpa_stg_destroy(uint16_t vlan_id) = 0;
  virtual int ofdpa_stg_state_port_set(uint32_t port_id, uint16_t vlan_id,
                                       uint8_t state) = 0;
};

} // namespace quenta
