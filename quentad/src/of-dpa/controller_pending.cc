// Switch-interface operations whose programming is not written yet: each
// refuses with -EOPNOTSUPP.
#include <cerrno>

#include "of-dpa/controller.h"

namespace quenta {

// The errno constant is negated as in the rest of the class, so a caller's test for a result below
// 0 catches the refusal. The mode plays no part in it.
int controller::port_set_learn(uint32_t port_id, sai_bridge_port_fdb_learning_t mode) { return -EOPNOTSUPP; }
int controller::port_set_move_learn(uint32_t port_id, sai_bridge_port_fdb_learning_t mode) { return -EOPNOTSUPP; }
// Nothing is written to *lag_id, so a caller must check the result before it reads the id; a
// variable it left unset stays unset.
int controller::lag_create(uint32_t *lag_id, std::string name, uint8_t mode) { return -EOPNOTSUPP; }
int controller::lag_remove(uint32_t lag_id) { return -EOPNOTSUPP; }
// No membership is recorded, so lag_remove_member has none to undo and refuses in the same way.
int controller::lag_add_member(uint32_t lag_id, uint32_t port_id) { return -EOPNOTSUPP; }
int controller::lag_remove_member(uint32_t lag_id, uint32_t port_id) { return -EOPNOTSUPP; }
// The active flag is not kept for later: a caller that still wants the state has to hold it
// itself.
int controller::lag_set_member_active(uint32_t lag_id, uint32_t port_id, uint8_t active) { return -EOPNOTSUPP; }
int controller::lag_set_mode(uint32_t lag_id, uint8_t mode) { return -EOPNOTSUPP; }
int controller::overlay_tunnel_add(uint32_t tunnel_id) { return -EOPNOTSUPP; }
int controller::overlay_tunnel_remove(uint32_t tunnel_id) { return -EOPNOTSUPP; }
// The duration is not stored. l2_idle_timeout, which l2_overlay_addr_add reads for its ageing,
// keeps its value.
int controller::l2_set_idle_timeout(uint16_t duration) { return -EOPNOTSUPP; }
// No entry is removed, so a caller must not take the VLAN's addresses on this port as gone.
int controller::l2_addr_remove_all_in_vlan(uint32_t port, uint16_t vid) { return -EOPNOTSUPP; }
// No flow is sent for any mix of filtered, permanent and update, so this call leaves no bridging
// entry whose idling could reach handle_flow_removed.
int controller::l2_addr_add(uint32_t port, uint16_t vid, const velt::caddress_ll &mac, bool filtered, bool permanent, bool update) { return -EOPNOTSUPP; }
int controller::l2_addr_remove(uint32_t port, uint16_t vid, const velt::caddress_ll &mac) { return -EOPNOTSUPP; }
int controller::l2_overlay_addr_add(uint32_t lport, uint32_t tunnel_id, const velt::caddress_ll &mac, bool permanent) { return -EOPNOTSUPP; }
int controller::l2_overlay_addr_remove(uint32_t tunnel_id, uint32_t lport, const velt::caddress_ll &mac) { return -EOPNOTSUPP; }
// Neither a group nor a member is recorded, and the leave and rejoin calls below find no state
// from here.
int controller::l2_multicast_group_join(uint32_t port, uint16_t vid, const velt::caddress_ll &mac) { return -EOPNOTSUPP; }
// keep_disabled changes nothing, as there is no membership to keep.
int controller::l2_multicast_group_leave(uint32_t port, uint16_t vid, const velt::caddress_ll &mac, bool keep_disabled) { return -EOPNOTSUPP; }
int controller::l2_multicast_group_rejoin_all_in_vlan(uint32_t port, uint16_t vid) { return -EOPNOTSUPP; }
int controller::l2_multicast_group_leave_all_in_vlan(uint32_t port, uint16_t vid) { return -EOPNOTSUPP; }
// IPv4 and IPv6 termination have separate names, unlike the host and route calls below, which are
// overloads told apart by the address class.
int controller::l3_termination_add(uint32_t sport, uint16_t vid, const velt::caddress_ll &dmac) { return -EOPNOTSUPP; }
int controller::l3_termination_add_v6(uint32_t sport, uint16_t vid, const velt::caddress_ll &dmac) { return -EOPNOTSUPP; }
int controller::l3_termination_remove(uint32_t sport, uint16_t vid, const velt::caddress_ll &dmac) { return -EOPNOTSUPP; }
int controller::l3_termination_remove_v6(uint32_t sport, uint16_t vid, const velt::caddress_ll &dmac) { return -EOPNOTSUPP; }
// *l3_interface_id is left as it was. The host and route calls take such an id, so a caller must
// stop at the negative result and not pass on an unset one.
int controller::l3_egress_create(uint32_t port, uint16_t vid, const velt::caddress_ll &src_mac, const velt::caddress_ll &dst_mac, uint32_t *l3_interface_id) { return -EOPNOTSUPP; }
// The id is a pointer here too, while l3_egress_remove takes it by value; it is neither read nor
// written.
int controller::l3_egress_update(uint32_t port, uint16_t vid, const velt::caddress_ll &src_mac, const velt::caddress_ll &dst_mac, uint32_t *l3_interface_id) { return -EOPNOTSUPP; }
int controller::l3_egress_remove(uint32_t l3_interface_id) { return -EOPNOTSUPP; }
// The overload for IPv6 differs in the type of ipv4_dst alone, so the class of the address a
// caller passes picks the method. Both answer alike, whatever is_ecmp and update_route say.
int controller::l3_unicast_host_add(const velt::caddress_in4 &ipv4_dst, uint32_t l3_interface_id, bool is_ecmp, bool update_route, uint16_t vrf_id) { return -EOPNOTSUPP; }
int controller::l3_unicast_host_remove(const velt::caddress_in4 &ipv4_dst, uint16_t vrf_id) { return -EOPNOTSUPP; }
int controller::l3_unicast_host_add(const velt::caddress_in6 &ipv6_dst, uint32_t l3_interface_id, bool is_ecmp, bool update_route, uint16_t vrf_id) { return -EOPNOTSUPP; }
int controller::l3_unicast_host_remove(const velt::caddress_in6 &ipv6_dst, uint16_t vrf_id) { return -EOPNOTSUPP; }
// Address and mask have the same type and stand side by side, so a swap compiles. Neither is
// checked here.
int controller::l3_unicast_route_add(const velt::caddress_in4 &ipv4_dst, const velt::caddress_in4 &mask, uint32_t l3_interface_id, bool is_ecmp, bool update_route, uint16_t vrf_id) { return -EOPNOTSUPP; }
int controller::l3_unicast_route_remove(const velt::caddress_in4 &ipv4_dst, const velt::caddress_in4 &mask, uint16_t vrf_id) { return -EOPNOTSUPP; }
int controller::l3_unicast_route_add(const velt::caddress_in6 &ipv6_dst, const velt::caddress_in6 &mask, uint32_t l3_interface_id, bool is_ecmp, bool update_route, uint16_t vrf_id) { return -EOPNOTSUPP; }
int controller::l3_unicast_route_remove(const velt::caddress_in6 &ipv6_dst, const velt::caddress_in6 &mask, uint16_t vrf_id) { return -EOPNOTSUPP; }
// *l3_ecmp_id is not written and the set is not read: an empty set gets the same answer as a full
// one.
int controller::l3_ecmp_add(uint32_t *l3_ecmp_id, const std::set<uint32_t> &l3_interface_ids) { return -EOPNOTSUPP; }
// The id comes by value, so unlike l3_ecmp_add this call has no output a caller could misread.
int controller::l3_ecmp_update(uint32_t l3_ecmp_id, const std::set<uint32_t> &l3_interface_ids) { return -EOPNOTSUPP; }
int controller::l3_ecmp_remove(uint32_t l3_ecmp_id) { return -EOPNOTSUPP; }
int controller::ingress_port_vlan_accept_all(uint32_t port) { return -EOPNOTSUPP; }
int controller::ingress_port_vlan_drop_accept_all(uint32_t port) { return -EOPNOTSUPP; }
// The vid is not checked first: an id out of range gets -EOPNOTSUPP here, not the -EINVAL with
// which tunnel_next_hop turns it away.
int controller::ingress_port_vlan_add(uint32_t port, uint16_t vid, bool pvid, uint16_t vrf_id) { return -EOPNOTSUPP; }
int controller::ingress_port_vlan_remove(uint32_t port, uint16_t vid, bool pvid, uint16_t vrf_id) { return -EOPNOTSUPP; }
// A pvid set on its own goes through this pair, apart from the pvid flag of ingress_port_vlan_add;
// both ways refuse.
int controller::ingress_port_pvid_add(uint32_t port, uint16_t vid) { return -EOPNOTSUPP; }
int controller::ingress_port_pvid_remove(uint32_t port, uint16_t vid) { return -EOPNOTSUPP; }
int controller::egress_port_vlan_accept_all(uint32_t port) { return -EOPNOTSUPP; }
int controller::egress_port_vlan_drop_accept_all(uint32_t port) { return -EOPNOTSUPP; }
int controller::egress_port_vlan_add(uint32_t port, uint16_t vid, bool untagged, bool update) { return -EOPNOTSUPP; }
int controller::egress_port_vlan_remove(uint32_t port, uint16_t vid) { return -EOPNOTSUPP; }
// This variant for bridge ports has no update flag, unlike egress_port_vlan_add.
int controller::egress_bridge_port_vlan_add(uint32_t port, uint16_t vid, bool untagged) { return -EOPNOTSUPP; }
int controller::egress_bridge_port_vlan_remove(uint32_t port, uint16_t vid) { return -EOPNOTSUPP; }
int controller::add_l2_overlay_flood(uint32_t tunnel_id, uint32_t lport_id) { return -EOPNOTSUPP; }
int controller::del_l2_overlay_flood(uint32_t tunnel_id, uint32_t lport_id) { return -EOPNOTSUPP; }
int controller::ingress_port_stacked_vlan_enable(uint32_t port, uint16_t vid) { return -EOPNOTSUPP; }
int controller::ingress_port_stacked_vlan_disable(uint32_t port, uint16_t vid) { return -EOPNOTSUPP; }
// Here ovid comes before vid, while egress_port_push_vlan_add takes vid before ovid. All are
// uint16_t, so the compiler does not catch a mix-up.
int controller::ingress_port_pop_vlan_add(uint32_t port, uint16_t ovid, uint16_t vid, uint16_t vrf_id) { return -EOPNOTSUPP; }
int controller::ingress_port_pop_vlan_remove(uint32_t port, uint16_t ovid, uint16_t vid, uint16_t vrf_id) { return -EOPNOTSUPP; }
int controller::egress_port_push_vlan_add(uint32_t port, uint16_t vid, uint16_t ovid) { return -EOPNOTSUPP; }
int controller::egress_port_push_vlan_remove(uint32_t port, uint16_t vid, uint16_t ovid) { return -EOPNOTSUPP; }
// The call takes the port alone, with no TPID value, so a caller cannot choose one through it.
int controller::set_egress_tpid(uint32_t port) { return -EOPNOTSUPP; }
int controller::delete_egress_tpid(uint32_t port) { return -EOPNOTSUPP; }
int controller::port_knet_create(uint32_t port_id) { return -EOPNOTSUPP; }
int controller::port_knet_delete(uint32_t port_id) { return -EOPNOTSUPP; }
// The flags are not remembered. handle_packet_in and handle_flow_removed consult no subscription
// and pass their events on regardless of this refusal.
int controller::subscribe_to(swi_flags flags) { return -EOPNOTSUPP; }
int controller::tunnel_tenant_create(uint32_t tunnel_id, uint32_t vni) { return -EOPNOTSUPP; }
int controller::tunnel_tenant_delete(uint32_t tunnel_id) { return -EOPNOTSUPP; }
int controller::tunnel_next_hop_create(uint32_t next_hop_id, uint64_t src_mac, uint64_t dst_mac, uint32_t physical_port, uint16_t vlan_id) { return -EOPNOTSUPP; }
int controller::tunnel_next_hop_modify(uint32_t next_hop_id, uint64_t src_mac, uint64_t dst_mac, uint32_t physical_port, uint16_t vlan_id) { return -EOPNOTSUPP; }
int controller::tunnel_next_hop_delete(uint32_t next_hop_id) { return -EOPNOTSUPP; }
int controller::tunnel_access_port_create(uint32_t port_id, const std::string &port_name, uint32_t physical_port, uint16_t vlan_id, bool untagged) { return -EOPNOTSUPP; }
int controller::tunnel_enpoint_create(uint32_t port_id, const std::string &port_name, uint32_t remote_ipv4, uint32_t local_ipv4, uint32_t ttl, uint32_t next_hop_id, uint32_t terminator_udp_dst_port, uint32_t initiator_udp_dst_port, uint32_t udp_src_port_if_no_entropy, bool use_entropy) { return -EOPNOTSUPP; }
int controller::tunnel_port_delete(uint32_t port_id) { return -EOPNOTSUPP; }
int controller::tunnel_port_tenant_add(uint32_t port_id, uint32_t tunnel_id) { return -EOPNOTSUPP; }
int controller::tunnel_port_tenant_remove(uint32_t port_id, uint32_t tunnel_id) { return -EOPNOTSUPP; }
// No group is made for the VLAN, so the destroy and port state calls that follow have nothing to
// work on.
int controller::ofdpa_stg_create(uint16_t vlan_id) { return -EOPNOTSUPP; }
int controller::ofdpa_stg_destroy(uint16_t vlan_id) { return -EOPNOTSUPP; }
// The state is not checked against a range; each value gets the same refusal, and the port's
// forwarding in the VLAN stays as it was.
int controller::ofdpa_stg_state_port_set(uint32_t port_id, uint16_t vlan_id, uint8_t state) { return -EOPNOTSUPP; }

} // namespace quenta
