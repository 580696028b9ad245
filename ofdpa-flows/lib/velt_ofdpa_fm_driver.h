/*
 * Describes a switch's forwarding setup as OpenFlow messages: groups say how a packet leaves, flow
 * entries say which packets get there. Callers work from the bottom up, because OpenFlow refuses
 * an entry that points at a group the switch does not have: first the L2 interface groups, then
 * the groups chained to their ids, then the flow entries. Teardown runs the other way, since
 * deleting a group also deletes the flow entries that use it. The builders share no data but the
 * timeout and the length given at construction.
 */
#pragma once
// Builders of the flow entries and groups of the fixed OF-DPA table
// pipeline. Each builder fills one flow-mod or group-mod body for the given
// OpenFlow version and returns it; the driver keeps no state, sends nothing
// and may be used from any number of threads at once.
//
// Argument checks (VLAN ids below 0x1000, the type of a chained group, the
// tunnel id of an overlay multicast group) hold in every build: a violated
// check throws velt::eInvalid naming the checked condition, so no entry
// with a truncated or misplaced field is ever returned.
#include <cstdint>
#include <set>

#include <velt/common/caddress.h>
#include <velt/common/openflow/cofactions.h>
#include <velt/common/openflow/cofflowmod.h>
#include <velt/common/openflow/cofgroupmod.h>
#include <velt/common/openflow/cofmatch.h>
#include <velt/ofdpa/ofdpa_group_id.h>
#include <velt/ofdpa/ofdpa_oxm.h>

namespace velt {
namespace openflow {

// Nothing here remembers what was built, so the caller has to keep whatever a later removal asks
// for, such as masks, cookies and indexes. Many neighbouring parameters are plain integers or
// bools that convert into one another, so swapped arguments compile without an error; check the
// order against the declaration at each call.
class velt_ofdpa_fm_driver {
 public:
  // Table ids of the pipeline.
  enum table : uint8_t {
    // These numbers identify tables of a fixed pipeline, so they cannot be renumbered to close the
    // gaps. OpenFlow lets a goto lead only to a higher table id, which makes the ascending order
    // the order of processing: 10 may continue at 20, but never the reverse. The enum is unscoped,
    // so a value can be passed directly as the uint32_t goto_table of enable_policy_acl_generic.
    TABLE_INGRESS_PORT = 0,
    TABLE_VLAN = 10,
    TABLE_VLAN_1 = 11,
    TABLE_TERMINATION_MAC = 20,
    TABLE_UNICAST_ROUTING = 30,
    TABLE_MULTICAST_ROUTING = 40,
    TABLE_BRIDGING = 50,
    TABLE_POLICY_ACL = 60,
    TABLE_EGRESS_VLAN = 210,
    TABLE_EGRESS_AFTER_VLAN = 230,  // where a pushed outer tag continues
    TABLE_EGRESS_TPID = 235,
  };

  // idle_timeout: seconds written into the entries that take it from the
  // driver (0: never expire); max_len: of the outputs to the controller
  // that take it from the driver (0xffff: the whole packet, unbuffered).
  explicit velt_ofdpa_fm_driver(uint16_t idle_timeout = 0, uint16_t max_len = 0xffff)
      : idle_timeout(idle_timeout), max_len(max_len) {}
  // Not virtual, so the class is not meant to be deleted through a pointer to it from a derived
  // class.
  ~velt_ofdpa_fm_driver() = default;

  uint16_t get_idle_timeout() const { return idle_timeout; }
  uint16_t get_max_len() const { return max_len; }

  // Ingress port table 0.
  cofflowmod enable_overlay_tunnel(uint8_t ofp_version, uint32_t tunnel_id) const;
  // Needs the same tunnel id as enable_overlay_tunnel; with one entry per id, other tunnels are
  // left alone.
  cofflowmod disable_overlay_tunnel(uint8_t ofp_version, uint32_t tunnel_id) const;

  // VLAN table 10.
  cofflowmod enable_port_vid_ingress(uint8_t ofp_version, uint32_t port, uint16_t vid, uint16_t vrf,
                                     bool pop_tag) const;
  // Takes the full argument list of enable_port_vid_ingress, so the caller has to remember the VRF
  // and the pop_tag choice. Here vrf precedes the bool, while in the routing builders the bool
  // precedes vrf.
  cofflowmod disable_port_vid_ingress(uint8_t ofp_version, uint32_t port, uint16_t vid, uint16_t vrf,
                                      bool pop_tag) const;
  cofflowmod enable_port_pvid_ingress(uint8_t ofp_version, uint32_t port, uint16_t vid, uint16_t vrf) const;
  // Unlike the removal for a tagged VLAN, this one takes no VRF: port and VLAN are enough to name
  // the entry.
  cofflowmod disable_port_pvid_ingress(uint8_t ofp_version, uint32_t port, uint16_t vid) const;
  cofflowmod enable_port_vid_allow_all(uint8_t ofp_version, uint32_t port) const;
  cofflowmod disable_port_vid_allow_all(uint8_t ofp_version, uint32_t port) const;

  // VLAN 1 table 11.
  cofflowmod enable_port_pop_tag_ingress(uint8_t ofp_version, uint32_t port, uint16_t vid, uint16_t ovid,
                                         uint16_t vrf) const;
  // The three ids vid, ovid and vrf share one type, so an exchange of vid and ovid is not caught
  // by the compiler, nor by the range check when both are below 0x1000.
  cofflowmod disable_port_pop_tag_ingress(uint8_t ofp_version, uint32_t port, uint16_t vid, uint16_t ovid,
                                          uint16_t vrf) const;

  // Termination MAC table 20.
  cofflowmod enable_tmac_ipv4_unicast_mac(uint8_t ofp_version, uint32_t port, uint16_t vid,
                                          const caddress_ll &mac) const;
  cofflowmod disable_tmac_ipv4_unicast_mac(uint8_t ofp_version, uint32_t port, uint16_t vid,
                                           const caddress_ll &mac) const;
  // IPv4 and IPv6 have separate entries, so a router MAC that serves both families needs both
  // enable calls, and both disable calls when it goes away.
  cofflowmod enable_tmac_ipv6_unicast_mac(uint8_t ofp_version, uint32_t port, uint16_t vid,
                                          const caddress_ll &mac) const;
  cofflowmod disable_tmac_ipv6_unicast_mac(uint8_t ofp_version, uint32_t port, uint16_t vid,
                                           const caddress_ll &mac) const;
  // Takes no address, port or VLAN: the MAC range for IP multicast is fixed per family (01:00:5e
  // for IPv4, 33:33 for IPv6), so one entry per family covers the switch.
  cofflowmod enable_tmac_ipv4_multicast_mac(uint8_t ofp_version) const;
  cofflowmod disable_tmac_ipv4_multicast_mac(uint8_t ofp_version) const;
  cofflowmod enable_tmac_ipv6_multicast_mac(uint8_t ofp_version) const;
  cofflowmod disable_tmac_ipv6_multicast_mac(uint8_t ofp_version) const;
  cofflowmod enable_tmac_bpdu_multicast_mac(uint8_t ofp_version, const caddress_ll &mac,
                                            const caddress_ll &mask) const;
  // In OpenFlow a set mask bit means that the address bit is compared. The mask is part of what
  // identifies an entry, so pass the same mac and mask as when enabling.
  cofflowmod disable_tmac_bpdu_multicast_mac(uint8_t ofp_version, const caddress_ll &mac,
                                             const caddress_ll &mask) const;

  // Unicast routing table 30.
  cofflowmod enable_ipv4_unicast_host(uint8_t ofp_version, const caddress_in4 &dst, uint32_t group, bool update,
                                      uint16_t vrf) const;
  // No next-hop group is needed here: a route is identified by its destination and VRF, so it can
  // be removed without knowing where it currently points.
  cofflowmod disable_ipv4_unicast_host(uint8_t ofp_version, const caddress_in4 &dst, uint16_t vrf) const;
  cofflowmod enable_ipv6_unicast_host(uint8_t ofp_version, const caddress_in6 &dst, uint32_t group, bool update,
                                      uint16_t vrf) const;
  cofflowmod disable_ipv6_unicast_host(uint8_t ofp_version, const caddress_in6 &dst, uint16_t vrf) const;
  cofflowmod enable_ipv4_unicast_lpm(uint8_t ofp_version, const caddress_in4 &dst, const caddress_in4 &mask,
                                     uint32_t group, bool update, uint16_t vrf) const;
  cofflowmod disable_ipv4_unicast_lpm(uint8_t ofp_version, const caddress_in4 &dst, const caddress_in4 &mask,
                                      uint16_t vrf) const;
  cofflowmod enable_ipv6_unicast_lpm(uint8_t ofp_version, const caddress_in6 &dst, const caddress_in6 &mask,
                                     uint32_t group, bool update, uint16_t vrf) const;
  cofflowmod disable_ipv6_unicast_lpm(uint8_t ofp_version, const caddress_in6 &dst, const caddress_in6 &mask,
                                      uint16_t vrf) const;

  // Multicast routing table 40.
  cofflowmod enable_ipv4_multicast_host(uint8_t ofp_version, uint32_t port, uint16_t vid, const caddress_in4 &dst,
                                        bool update, uint16_t vrf) const;
  // Port and VLAN are absent although enabling takes them. There they are the same pair that
  // enable_group_l3_multicast takes, and so concern where packets go, not which packets match.
  cofflowmod disable_ipv4_multicast_host(uint8_t ofp_version, const caddress_in4 &dst, uint16_t vrf) const;
  cofflowmod enable_ipv6_multicast_host(uint8_t ofp_version, uint32_t port, uint16_t vid, const caddress_in6 &dst,
                                        bool update, uint16_t vrf) const;
  cofflowmod disable_ipv6_multicast_host(uint8_t ofp_version, const caddress_in6 &dst, uint16_t vrf) const;

  // Bridging table 50.
  cofflowmod add_bridging_unicast_vlan(uint8_t ofp_version, uint32_t port, uint16_t vid, const caddress_ll &mac,
                                       bool filtered, bool trunk) const;
  // Removes a single address; use remove_bridging_unicast_vlan_all to clear a port without listing
  // its addresses.
  cofflowmod remove_bridging_unicast_vlan(uint8_t ofp_version, uint32_t port, uint16_t vid,
                                          const caddress_ll &mac) const;
  // vid 0xffff: the entries of the port in every VLAN.
  cofflowmod remove_bridging_unicast_vlan_all(uint8_t ofp_version, uint32_t port, uint16_t vid) const;
  // The index is 32 bits wide here but 16 bits in enable_group_l2_multicast, so only values up to
  // 65535 can name a group made there. Use the same index and VLAN in both calls.
  cofflowmod add_bridging_multicast_vlan(uint8_t ofp_version, uint32_t index, uint16_t vid,
                                         const caddress_ll &mac) const;
  cofflowmod remove_bridging_multicast_vlan(uint8_t ofp_version, uint32_t index, uint16_t vid,
                                            const caddress_ll &mac) const;
  // Takes a complete group id rather than an index, and no MAC address, because the entry stands
  // for the VLAN as a whole.
  cofflowmod add_bridging_dlf_vlan(uint8_t ofp_version, uint16_t vid, uint32_t group) const;
  cofflowmod remove_bridging_dlf_vlan(uint8_t ofp_version, uint16_t vid) const;
  cofflowmod add_bridging_unicast_overlay(uint8_t ofp_version, uint32_t lport, uint32_t tunnel_id,
                                          const caddress_ll &mac) const;
  cofflowmod remove_bridging_unicast_overlay(uint8_t ofp_version, uint32_t tunnel_id, const caddress_ll &mac) const;
  // Clears by logical port across tunnels, while the next builder clears by tunnel across ports.
  // Both take one uint32_t, so a mistaken choice compiles and removes a different set of entries.
  cofflowmod remove_bridging_unicast_overlay_all_lport(uint8_t ofp_version, uint32_t lport) const;
  cofflowmod remove_bridging_unicast_overlay_all_tunnel(uint8_t ofp_version, uint32_t tunnel_id) const;
  // The tunnel id is 16 bits here but 32 bits in the unicast overlay builders. Callers must keep
  // to 65535 or less: 65537 would already have become 1 on its way into the parameter.
  cofflowmod add_bridging_dlf_overlay(uint8_t ofp_version, uint16_t tunnel_id, uint32_t group) const;
  cofflowmod remove_bridging_dlf_overlay(uint8_t ofp_version, uint16_t tunnel_id) const;

  // Policy ACL table 60.
  cofflowmod enable_policy_arp(uint8_t ofp_version, bool update) const;
  // The ports are signed 16-bit values, so only 0 to 32767 arrive as positive numbers; 49152 would
  // arrive as -16384.
  cofflowmod enable_policy_udp(uint8_t ofp_version, uint16_t eth_type, int16_t udp_src, int16_t udp_dst) const;
  cofflowmod enable_policy_broadcast_udp(uint8_t ofp_version, int16_t udp_src, int16_t udp_dst) const;
  cofflowmod enable_policy_vrrp(uint8_t ofp_version) const;
  cofflowmod enable_policy_ipv4_multicast(uint8_t ofp_version, const caddress_in4 &dst,
                                          const caddress_in4 &mask) const;
  cofflowmod enable_policy_ipv6_multicast(uint8_t ofp_version, const caddress_in6 &dst,
                                          const caddress_in6 &mask) const;
  cofflowmod enable_policy_l2(uint8_t ofp_version, const caddress_ll &mac, const caddress_ll &mask) const;
  cofflowmod disable_policy_l2(uint8_t ofp_version, const caddress_ll &mac, const caddress_ll &mask) const;
  // The timeout comes from the caller, so this entry can expire on its own schedule whatever
  // idle_timeout the driver was built with.
  cofflowmod enable_policy_specific_lacp(uint8_t ofp_version, const caddress_ll &mac, uint16_t timeout,
                                         uint32_t port) const;
  // Takes only the port, so the caller need not keep the MAC address or the timeout.
  cofflowmod disable_policy_specific_lacp(uint8_t ofp_version, uint32_t port) const;
  cofflowmod enable_policy_8021d(uint8_t ofp_version, bool update) const;
  cofflowmod disable_policy_8021d(uint8_t ofp_version) const;
  // Apply actions run at once, while write actions join the action set that runs when the pipeline
  // ends. OpenFlow carries out a clear before a write, so setting clear along with write actions
  // drops what earlier tables collected and keeps the new ones. OpenFlow meter ids start at 1, so
  // 0 names no real meter.
  cofflowmod enable_policy_acl_generic(uint8_t ofp_version, const cofmatch &match, bool clear, uint32_t meter_id,
                                       uint32_t goto_table, uint64_t cookie, const cofactions &apply,
                                       const cofactions &write) const;
  // The match has to be built again exactly as it was for enabling, so keep it together with its
  // cookie.
  cofflowmod disable_policy_acl_generic(uint8_t ofp_version, const cofmatch &match, uint64_t cookie) const;
  cofflowmod enable_send_to_l2_rewrite(uint8_t ofp_version, uint16_t vid, const caddress_ll &mac, uint32_t group,
                                       uint64_t cookie) const;
  cofflowmod disable_send_to_l2_rewrite(uint8_t ofp_version, uint16_t vid, const caddress_ll &mac,
                                        uint64_t cookie) const;
  // Has no MAC argument, so it reaches the redirections of a whole VLAN; use the cookie they were
  // installed with.
  cofflowmod disable_send_to_l2_rewrite_all(uint8_t ofp_version, uint16_t vid, uint64_t cookie) const;

  // Egress VLAN table 210 and egress TPID table 235.
  cofflowmod enable_vlan_egress_push_tag(uint8_t ofp_version, uint32_t port, uint16_t vid, uint16_t outer_vid) const;
  // vid is the tag the packet already has and outer_vid the one pushed on top. Both are uint16_t,
  // so the order of the arguments is the only thing that tells them apart.
  cofflowmod disable_vlan_egress_push_tag(uint8_t ofp_version, uint32_t port, uint16_t vid, uint16_t outer_vid) const;
  cofflowmod rewrite_vlan_egress(uint8_t ofp_version, uint32_t port, uint16_t vid, uint16_t new_vid) const;
  cofflowmod remove_rewritten_vlan_egress(uint8_t ofp_version, uint32_t port, uint16_t vid, uint16_t unused) const;
  // Only the port can be chosen; the caller has no say in the TPID value.
  cofflowmod set_port_tpid(uint8_t ofp_version, uint32_t port) const;
  cofflowmod remove_port_tpid(uint8_t ofp_version, uint32_t port) const;

  // L2 groups.
  cofgroupmod enable_group_l2_interface(uint8_t ofp_version, uint32_t port, uint16_t vid, bool untagged,
                                        bool update) const;
  // An OF-DPA L2 interface group id is made of VLAN and port: VLAN 100 on port 5 gives 0x00640005.
  // The untagged choice is not part of it, so a port has one such group per VLAN, either tagged or
  // untagged, and this call needs no flag.
  cofgroupmod disable_group_l2_interface(uint8_t ofp_version, uint32_t port, uint16_t vid) const;
  cofgroupmod enable_group_l2_trunk_interface(uint8_t ofp_version, uint32_t port, uint16_t vid, bool untagged,
                                              bool update) const;
  cofgroupmod disable_group_l2_trunk_interface(uint8_t ofp_version, uint32_t port, uint16_t vid) const;
  // Takes no VLAN, so one group serves the port, unlike the per-VLAN group of
  // enable_group_l2_interface.
  cofgroupmod enable_group_l2_unfiltered_interface(uint8_t ofp_version, uint32_t port) const;
  cofgroupmod disable_group_l2_unfiltered_interface(uint8_t ofp_version, uint32_t port) const;
  cofgroupmod enable_group_l2_trunk_unfiltered_interface(uint8_t ofp_version, uint32_t port) const;
  cofgroupmod disable_group_l2_trunk_unfiltered_interface(uint8_t ofp_version, uint32_t port) const;
  // l2_interface is the id of an existing group, not a port number, and its type is checked.
  // Create that group first and delete it last.
  cofgroupmod enable_group_l2_rewrite(uint8_t ofp_version, uint32_t index, uint32_t l2_interface, uint16_t vid,
                                      caddress_ll src_mac, caddress_ll dst_mac) const;
  cofgroupmod disable_group_l2_rewrite(uint8_t ofp_version, uint32_t index) const;
  // A group modify in OpenFlow replaces the whole bucket list, so pass the full member set on an
  // update: to add C to {A, B}, pass {A, B, C}, as {C} alone would drop A and B. The set also
  // keeps a member from being listed twice.
  cofgroupmod enable_group_l2_multicast(uint8_t ofp_version, uint16_t index, uint16_t vid,
                                        const std::set<uint32_t> &members, bool update) const;
  cofgroupmod disable_group_l2_multicast(uint8_t ofp_version, uint16_t index, uint16_t vid) const;
  // Here vid comes before index, while enable_group_l2_multicast has index before vid. Both are
  // uint16_t, so copying a call from one to the other compiles; with VLAN 100 and index 1
  // exchanged, the range check passes too and a group of VLAN 1 results.
  cofgroupmod enable_group_l2_flood(uint8_t ofp_version, uint16_t vid, uint16_t index,
                                    const std::set<uint32_t> &members, bool update) const;
  cofgroupmod disable_group_l2_flood(uint8_t ofp_version, uint16_t vid, uint16_t index) const;

  // L3 and overlay groups.
  cofgroupmod enable_group_l3_unicast(uint8_t ofp_version, uint32_t index, const caddress_ll &src_mac,
                                      const caddress_ll &dst_mac, uint32_t l2_interface, bool update) const;
  cofgroupmod disable_group_l3_unicast(uint8_t ofp_version, uint32_t index) const;
  // The destination MAC comes last here, after l2_interface, whereas enable_group_l3_unicast
  // places it before.
  cofgroupmod enable_group_l3_interface(uint8_t ofp_version, uint32_t index, const caddress_ll &src_mac,
                                        uint32_t l2_interface, const caddress_ll &dst_mac) const;
  cofgroupmod disable_group_l3_interface(uint8_t ofp_version, uint32_t index) const;
  cofgroupmod enable_group_l3_multicast(uint8_t ofp_version, uint32_t port, uint16_t vid) const;
  cofgroupmod disable_group_l3_multicast(uint8_t ofp_version, uint32_t port, uint16_t vid) const;
  // The members are ids of existing groups, not ports, so a next hop must have its own group
  // before it can share traffic here.
  cofgroupmod enable_group_l3_ecmp(uint8_t ofp_version, uint32_t index, const std::set<uint32_t> &members,
                                   bool update) const;
  cofgroupmod disable_group_l3_ecmp(uint8_t ofp_version, uint32_t index) const;
  cofgroupmod enable_group_l2_overlay_flood(uint8_t ofp_version, uint16_t tunnel_id, uint16_t index,
                                            const std::set<uint32_t> &members, bool update) const;
  cofgroupmod disable_group_l2_overlay_flood(uint8_t ofp_version, uint16_t tunnel_id, uint16_t index) const;
  // The tunnel id comes before the index, and both are uint16_t, so an exchange goes unnoticed by
  // the compiler. The tunnel id is also subject to a check of its own, so a call has to be ready
  // for velt::eInvalid.
  cofgroupmod enable_group_l2_overlay_multicast(uint8_t ofp_version, uint16_t tunnel_id, uint16_t index,
                                                const std::set<uint32_t> &members, bool update) const;
  cofgroupmod disable_group_l2_overlay_multicast(uint8_t ofp_version, uint16_t tunnel_id, uint16_t index) const;

 private:
  // Both fields are written only by the constructor, and its parameters have the same names: in
  // the initializer list the outer name is the field and the inner one the parameter. Concurrent
  // use of the builders rests on these fields staying unchanged, so adding a setter would call for
  // locking.
  uint16_t idle_timeout;
  uint16_t max_len;
};

}  // namespace openflow
}  // namespace velt
