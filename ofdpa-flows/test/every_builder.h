/*
 * Calls the driver's flow-mod and group-mod builders with fixed arguments and returns each
 * finished message paired with a label. The two functions keep no state: the caller supplies the
 * driver and the protocol version, and the same arguments go in on every call, so two runs can be
 * compared entry by entry. The concurrency test does this by packing the flow entries, then the
 * group entries, and comparing the whole lists. Order therefore matters as much as content. Group
 * ids in the flow entries are plain numbers; nothing here checks that a matching group entry
 * exists.
 */
#pragma once
// Every builder of the driver once, with arguments that fill every field it
// has (VRF, pop tag, masks, members ...). Ports stay below 0xff00, the
// range Open vSwitch accepts in output actions; the unit tests cover LAG and
// logical port ids.
#include <string>
#include <utility>
#include <vector>

#include <velt/ofdpa/velt_ofdpa_fm_driver.h>

namespace ofdpatest {

using namespace velt;
using namespace velt::openflow;

using flow_case = std::pair<std::string, cofflowmod>;
using group_case = std::pair<std::string, cofgroupmod>;

// Builds the entries in the order listed, since a braced list is evaluated from left to right. The
// driver is taken by const reference and may be shared between threads; everything else is local
// to the call. v goes to the builders and also to the match and the action lists made here, so
// that a message does not mix versions. It has to be a version with OXM matches, 3 or later,
// because acl is created with OFPMT_OXM.
inline std::vector<flow_case> every_flow_builder(const velt_ofdpa_fm_driver &d, uint8_t v) {
  // The mask ending in f0 leaves the low four bits open: with bpdu it covers the 16 addresses
  // 01:80:c2:00:00:00 to 01:80:c2:00:00:0f. With mac, which ends in 55, it covers the addresses
  // ending in 50 to 5f.
  const caddress_ll mac("02:11:22:33:44:55"), mask("ff:ff:ff:ff:ff:f0"), bpdu("01:80:c2:00:00:00");
  const caddress_in4 ip4("10.0.0.1"), net4("10.1.0.0"), mask4("255.255.0.0"), grp4("239.1.1.1");
  const caddress_in6 ip6("2001:db8::1"), net6("2001:db8::"), mask6("ffff:ffff::"), grp6("ff0e::1");
  cofmatch acl(v, OFPMT_OXM);
  acl.set_matches().add_ofb_in_port(3);
  // OpenFlow ties fields to prerequisites: IPV4_SRC needs ETH_TYPE 0x0800, and TCP_DST needs
  // IP_PROTO 6 as well. Drop or change one of these and a switch rejects the entry.
  acl.set_matches().add_ofb_eth_type(0x0800);
  acl.set_matches().add_ofb_eth_dst(mac, mask);
  // VLAN 100 is 0x064; with the present bit 0x1000 it becomes 0x1064. In a generic match the
  // caller adds the bit, while builders such as enable_port_vid_ingress take the bare id 100.
  acl.set_matches().add_ofb_vlan_vid(0x1064);
  acl.set_matches().add_ofb_ipv4_src(net4, mask4);
  acl.set_matches().add_ofb_ip_proto(6);
  acl.set_matches().add_ofb_tcp_dst(80);
  // Apply actions run at once, write actions join the action set that runs at the end of the
  // pipeline. Each list holds a different action, so exchanging them would change the bytes.
  cofactions apply(v), write(v);
  apply.add_action_output(cindex(0)).set_port_no(7);
  write.add_action_group(cindex(0)).set_group_id(0x10000001);
  // The elements of a braced list are const, so the entries are copied into the vector. Where a
  // builder appears twice, a suffix keeps the labels apart and the arguments differ, such as VRF 7
  // with pop tag against VRF 0 without. 0x40640000 is made up of type 4, VLAN 0x064 = 100 and
  // index 0, which agrees with the flood group built for VLAN 100 below.
  return {
      {"enable_overlay_tunnel", d.enable_overlay_tunnel(v, 10)},
      {"disable_overlay_tunnel", d.disable_overlay_tunnel(v, 10)},
      {"enable_port_vid_ingress", d.enable_port_vid_ingress(v, 5, 100, 7, true)},
      {"enable_port_vid_ingress plain", d.enable_port_vid_ingress(v, 5, 100, 0, false)},
      {"disable_port_vid_ingress", d.disable_port_vid_ingress(v, 5, 100, 7, true)},
      {"enable_port_pvid_ingress", d.enable_port_pvid_ingress(v, 1, 1, 3)},
      {"disable_port_pvid_ingress", d.disable_port_pvid_ingress(v, 1, 1)},
      {"enable_port_vid_allow_all", d.enable_port_vid_allow_all(v, 9)},
      {"disable_port_vid_allow_all", d.disable_port_vid_allow_all(v, 9)},
      {"enable_port_pop_tag_ingress", d.enable_port_pop_tag_ingress(v, 5, 20, 100, 4)},
      {"disable_port_pop_tag_ingress", d.disable_port_pop_tag_ingress(v, 5, 20, 100, 4)},
      {"enable_tmac_ipv4_unicast_mac", d.enable_tmac_ipv4_unicast_mac(v, 7, 10, mac)},
      {"disable_tmac_ipv4_unicast_mac", d.disable_tmac_ipv4_unicast_mac(v, 7, 10, mac)},
      {"enable_tmac_ipv6_unicast_mac", d.enable_tmac_ipv6_unicast_mac(v, 7, 10, mac)},
      {"disable_tmac_ipv6_unicast_mac", d.disable_tmac_ipv6_unicast_mac(v, 0, 0, mac)},
      {"enable_tmac_ipv4_multicast_mac", d.enable_tmac_ipv4_multicast_mac(v)},
      {"disable_tmac_ipv4_multicast_mac", d.disable_tmac_ipv4_multicast_mac(v)},
      {"enable_tmac_ipv6_multicast_mac", d.enable_tmac_ipv6_multicast_mac(v)},
      {"disable_tmac_ipv6_multicast_mac", d.disable_tmac_ipv6_multicast_mac(v)},
      {"enable_tmac_bpdu_multicast_mac", d.enable_tmac_bpdu_multicast_mac(v, bpdu, mask)},
      {"disable_tmac_bpdu_multicast_mac", d.disable_tmac_bpdu_multicast_mac(v, bpdu, mask)},
      {"enable_ipv4_unicast_host", d.enable_ipv4_unicast_host(v, ip4, 0x20000005, false, 12)},
      {"enable_ipv4_unicast_host to controller", d.enable_ipv4_unicast_host(v, ip4, 0, true, 0)},
      {"disable_ipv4_unicast_host", d.disable_ipv4_unicast_host(v, ip4, 12)},
      {"enable_ipv6_unicast_host", d.enable_ipv6_unicast_host(v, ip6, 0x20000006, false, 0)},
      {"disable_ipv6_unicast_host", d.disable_ipv6_unicast_host(v, ip6, 0)},
      {"enable_ipv4_unicast_lpm", d.enable_ipv4_unicast_lpm(v, net4, mask4, 0x70000003, true, 2)},
      {"disable_ipv4_unicast_lpm", d.disable_ipv4_unicast_lpm(v, net4, mask4, 2)},
      {"enable_ipv6_unicast_lpm", d.enable_ipv6_unicast_lpm(v, net6, mask6, 0, false, 0)},
      {"disable_ipv6_unicast_lpm", d.disable_ipv6_unicast_lpm(v, net6, mask6, 0)},
      {"enable_ipv4_multicast_host", d.enable_ipv4_multicast_host(v, 3, 10, grp4, false, 2)},
      {"disable_ipv4_multicast_host", d.disable_ipv4_multicast_host(v, grp4, 2)},
      {"enable_ipv6_multicast_host", d.enable_ipv6_multicast_host(v, 4, 20, grp6, true, 0)},
      {"disable_ipv6_multicast_host", d.disable_ipv6_multicast_host(v, grp6, 0)},
      {"add_bridging_unicast_vlan", d.add_bridging_unicast_vlan(v, 1, 20, mac, true, true)},
      {"remove_bridging_unicast_vlan", d.remove_bridging_unicast_vlan(v, 3, 20, mac)},
      {"remove_bridging_unicast_vlan_all", d.remove_bridging_unicast_vlan_all(v, 3, 7)},
      {"remove_bridging_unicast_vlan_all every vlan", d.remove_bridging_unicast_vlan_all(v, 3, 0xffff)},
      {"add_bridging_multicast_vlan", d.add_bridging_multicast_vlan(v, 0x00010002, 5, caddress_ll("01:00:5e:01:01:01"))},
      {"remove_bridging_multicast_vlan", d.remove_bridging_multicast_vlan(v, 0x00010002, 5, caddress_ll("01:00:5e:01:01:01"))},
      {"add_bridging_dlf_vlan", d.add_bridging_dlf_vlan(v, 100, 0x40640000)},
      {"remove_bridging_dlf_vlan", d.remove_bridging_dlf_vlan(v, 100)},
      {"add_bridging_unicast_overlay", d.add_bridging_unicast_overlay(v, 0xfe04, 9, mac)},
      {"remove_bridging_unicast_overlay", d.remove_bridging_unicast_overlay(v, 9, mac)},
      {"remove_bridging_unicast_overlay_all_lport", d.remove_bridging_unicast_overlay_all_lport(v, 0x10004)},
      {"remove_bridging_unicast_overlay_all_tunnel", d.remove_bridging_unicast_overlay_all_tunnel(v, 9)},
      {"add_bridging_dlf_overlay", d.add_bridging_dlf_overlay(v, 9, 0x80009009)},
      {"remove_bridging_dlf_overlay", d.remove_bridging_dlf_overlay(v, 9)},
      {"enable_policy_arp", d.enable_policy_arp(v, false)},
      {"enable_policy_udp", d.enable_policy_udp(v, 0x86dd, 546, 547)},
      {"enable_policy_broadcast_udp", d.enable_policy_broadcast_udp(v, 68, 67)},
      {"enable_policy_vrrp", d.enable_policy_vrrp(v)},
      {"enable_policy_ipv4_multicast", d.enable_policy_ipv4_multicast(v, caddress_in4("224.0.0.0"), caddress_in4("240.0.0.0"))},
      {"enable_policy_ipv6_multicast", d.enable_policy_ipv6_multicast(v, caddress_in6("ff02::"), caddress_in6("ffff::"))},
      {"enable_policy_l2", d.enable_policy_l2(v, bpdu, mask)},
      {"disable_policy_l2", d.disable_policy_l2(v, bpdu, mask)},
      {"enable_policy_specific_lacp", d.enable_policy_specific_lacp(v, mac, 90, 4)},
      {"disable_policy_specific_lacp", d.disable_policy_specific_lacp(v, 4)},
      {"enable_policy_8021d", d.enable_policy_8021d(v, true)},
      {"disable_policy_8021d", d.disable_policy_8021d(v)},
      {"enable_policy_acl_generic", d.enable_policy_acl_generic(v, acl, true, 5, 61, 0x99, apply, write)},
      {"disable_policy_acl_generic", d.disable_policy_acl_generic(v, acl, 0x99)},
      {"enable_send_to_l2_rewrite", d.enable_send_to_l2_rewrite(v, 20, mac, 0x10000004, 0x42)},
      {"disable_send_to_l2_rewrite", d.disable_send_to_l2_rewrite(v, 20, mac, 0x42)},
      {"disable_send_to_l2_rewrite_all", d.disable_send_to_l2_rewrite_all(v, 20, 0x42)},
      {"enable_vlan_egress_push_tag", d.enable_vlan_egress_push_tag(v, 3, 10, 100)},
      {"disable_vlan_egress_push_tag", d.disable_vlan_egress_push_tag(v, 3, 10, 100)},
      {"rewrite_vlan_egress", d.rewrite_vlan_egress(v, 3, 10, 11)},
      {"remove_rewritten_vlan_egress", d.remove_rewritten_vlan_egress(v, 3, 10, 0)},
      {"set_port_tpid", d.set_port_tpid(v, 5)},
      {"remove_port_tpid", d.remove_port_tpid(v, 5)},
  };
}

// Fixed order and no state, as in every_flow_builder. The ids handed over as members or next
// groups follow the rules of their builders: 0x00640002 is type 0, VLAN 100, port 2, in the VLAN
// of its multicast group, and 0xc0140002 is type 12, VLAN 20, port 2, one of the types an L3
// interface accepts.
inline std::vector<group_case> every_group_builder(const velt_ofdpa_fm_driver &d, uint8_t v) {
  const caddress_ll src("00:00:00:00:00:0a"), dst("00:00:00:00:00:0b");
  // Some entries refer to each other: port 5 in VLAN 10 gives the L2 interface id 0x000a0005,
  // which the L3 unicast entry then names as its next group. The list is not a sequence for
  // setting up a switch, as each enable is followed directly by its disable.
  return {
      {"enable_group_l2_interface", d.enable_group_l2_interface(v, 5, 10, true, false)},
      {"disable_group_l2_interface", d.disable_group_l2_interface(v, 5, 10)},
      {"enable_group_l2_trunk_interface", d.enable_group_l2_trunk_interface(v, 5, 10, false, true)},
      {"disable_group_l2_trunk_interface", d.disable_group_l2_trunk_interface(v, 5, 10)},
      {"enable_group_l2_unfiltered_interface", d.enable_group_l2_unfiltered_interface(v, 7)},
      {"disable_group_l2_unfiltered_interface", d.disable_group_l2_unfiltered_interface(v, 7)},
      {"enable_group_l2_trunk_unfiltered_interface", d.enable_group_l2_trunk_unfiltered_interface(v, 2)},
      {"disable_group_l2_trunk_unfiltered_interface", d.disable_group_l2_trunk_unfiltered_interface(v, 2)},
      {"enable_group_l2_rewrite", d.enable_group_l2_rewrite(v, 4, 0x000a0003, 20, src, dst)},
      {"disable_group_l2_rewrite", d.disable_group_l2_rewrite(v, 4)},
      {"enable_group_l2_multicast", d.enable_group_l2_multicast(v, 5, 100, {0x00640002, 0x00640001}, false)},
      {"disable_group_l2_multicast", d.disable_group_l2_multicast(v, 5, 100)},
      {"enable_group_l2_flood", d.enable_group_l2_flood(v, 100, 0, {0x00640003, 0x00640001}, true)},
      {"disable_group_l2_flood", d.disable_group_l2_flood(v, 100, 0)},
      {"enable_group_l3_unicast", d.enable_group_l3_unicast(v, 0x12345678, src, dst, 0x000a0005, false)},
      {"disable_group_l3_unicast", d.disable_group_l3_unicast(v, 0x12345678)},
      {"enable_group_l3_interface", d.enable_group_l3_interface(v, 4, src, 0xc0140002, dst)},
      {"disable_group_l3_interface", d.disable_group_l3_interface(v, 4)},
      {"enable_group_l3_multicast", d.enable_group_l3_multicast(v, 0x20003, 5)},
      {"disable_group_l3_multicast", d.disable_group_l3_multicast(v, 0x20003, 5)},
      {"enable_group_l3_ecmp", d.enable_group_l3_ecmp(v, 9, {0x20000002, 0x20000001, 0x20000003}, false)},
      {"disable_group_l3_ecmp", d.disable_group_l3_ecmp(v, 9)},
      {"enable_group_l2_overlay_flood", d.enable_group_l2_overlay_flood(v, 0x1234, 0x155, {0xfe02, 0xfe01}, false)},
      {"disable_group_l2_overlay_flood", d.disable_group_l2_overlay_flood(v, 0x1234, 0x155)},
      {"enable_group_l2_overlay_multicast", d.enable_group_l2_overlay_multicast(v, 5, 3, {0xfe03}, true)},
      {"disable_group_l2_overlay_multicast", d.disable_group_l2_overlay_multicast(v, 5, 3)},
  };
}

}  // namespace ofdpatest
