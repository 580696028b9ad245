// Policy ACL table 60: the fixed entries, the generic entries built from a
// caller's match and the L2 rewrite entries built on them.
#include "expect.h"

using namespace ofdpatest;

namespace {

// Compares the table 60 entries with rows that spell out command, priority, cookie, timeout,
// flags, match and instructions. Each row holds a lambda calling the builder and lambdas that fill
// in the expected match and instructions, and check_flow() takes the rows one by one. Further
// tests vary the driver's settings, run one match with many fields through the generic builders,
// and make sure that match comes back unchanged. The driver here is built with its defaults and
// shared by the rows; at namespace scope, the lambdas can use it without a capture.
const velt_ofdpa_fm_driver drv;
// Places n in the top byte of the cookie, so cls(3) is 0x0300000000000000. The first ARP row
// writes that literal out, which ties this helper to a fixed value.
uint64_t cls(uint64_t n) { return n << 56; }

// Sends to the controller without touching the action set, so whatever an earlier table wrote
// there still happens to the packet.
void controller_copy(cofinstructions &i, uint16_t max_len) { to_controller(apply(i), 0, max_len); }
// The clear instruction empties the action set collected so far, so the controller gets the packet
// and no earlier written output or group is carried out.
void controller_only(cofinstructions &i, uint16_t max_len) {
  to_controller(apply(i), 0, max_len);
  i.set_inst_clear_actions();
}

}  // namespace

TEST(PolicyAclTable, FixedEntries) {
  // Enable rows come with an update variant where the builder takes a flag for it: true turns ADD
  // into MODIFY and leaves the rest of the entry equal. Delete rows end in {} because they carry
  // no instructions.
  std::vector<flow_expect> cases = {
      {"arp", [] { return drv.enable_policy_arp(OF13, false); }, ADD, 60, 2, 0x0300000000000000, 0, 0, 0,
       [](coxmatches &m) { m.add_ofb_eth_type(0x0806); }, [](cofinstructions &i) { controller_copy(i, 128); }},
      {"arp update", [] { return drv.enable_policy_arp(OF13, true); }, MODIFY, 60, 2, cls(3), 0, 0, 0,
       [](coxmatches &m) { m.add_ofb_eth_type(0x0806); }, [](cofinstructions &i) { controller_copy(i, 128); }},
      {"dhcp", [] { return drv.enable_policy_udp(OF13, 0x0800, 67, 68); }, ADD, 60, 2, cls(3), 0, 0, 0,
       [](coxmatches &m) {
         // OpenFlow allows UDP port fields only in a match that also fixes the IP ethertype and
         // protocol 17, so each port row lists all four fields.
         m.add_ofb_eth_type(0x0800);
         m.add_ofb_ip_proto(17);
         m.add_ofb_udp_src(67);
         m.add_ofb_udp_dst(68);
       },
       [](cofinstructions &i) { controller_copy(i, 0xffff); }},
      {"dhcpv6", [] { return drv.enable_policy_udp(OF13, 0x86dd, 546, 547); }, ADD, 60, 2, 0, 0, 0, 0,
       [](coxmatches &m) {
         // The expected cookie is 0 for ethertype 0x86dd, as in the IPv6 multicast row, while the
         // IPv4 rows expect cls(3).
         m.add_ofb_eth_type(0x86dd);
         m.add_ofb_ip_proto(17);
         m.add_ofb_udp_src(546);
         m.add_ofb_udp_dst(547);
       },
       [](cofinstructions &i) { controller_copy(i, 0xffff); }},
      {"udp ports above 0x7fff", [] { return drv.enable_policy_udp(OF13, 0x0800, -1, -32768); }, ADD, 60, 2, cls(3),
       0, 0, 0,
       [](coxmatches &m) {
         m.add_ofb_eth_type(0x0800);
         m.add_ofb_ip_proto(17);
         // The ports are passed as negative 16-bit numbers and must arrive as the same bits
         // unsigned: -1 becomes 0xffff and -32768 becomes 0x8000, with no sign extension.
         m.add_ofb_udp_src(0xffff);
         m.add_ofb_udp_dst(0x8000);
       },
       [](cofinstructions &i) { controller_copy(i, 0xffff); }},
      {"broadcast udp", [] { return drv.enable_policy_broadcast_udp(OF13, 68, 67); }, ADD, 60, 2, cls(3), 0, 0, 0,
       [](coxmatches &m) {
         // Unlike the plain UDP rows, this one also fixes the destination address, so unicast
         // packets on the same ports do not match.
         m.add_ofb_eth_type(0x0800);
         m.add_ofb_ipv4_dst(caddress_in4("255.255.255.255"));
         m.add_ofb_ip_proto(17);
         m.add_ofb_udp_src(68);
         m.add_ofb_udp_dst(67);
       },
       [](cofinstructions &i) { controller_copy(i, 0xffff); }},
      {"vrrp", [] { return drv.enable_policy_vrrp(OF13); }, ADD, 60, 2, cls(3), 0, 0, 0,
       [](coxmatches &m) {
         m.add_ofb_eth_type(0x0800);
         m.add_ofb_ipv4_dst(caddress_in4("224.0.0.18"));
         m.add_ofb_ip_proto(112);
       },
       [](cofinstructions &i) { controller_copy(i, 0xffff); }},
      {"ipv4 multicast",
       [] { return drv.enable_policy_ipv4_multicast(OF13, caddress_in4("224.0.0.0"), caddress_in4("240.0.0.0")); },
       ADD, 60, 2, cls(3), 0, 0, 0,
       [](coxmatches &m) {
         m.add_ofb_eth_type(0x0800);
         m.add_ofb_ipv4_dst(caddress_in4("224.0.0.0"), caddress_in4("240.0.0.0"));
       },
       [](cofinstructions &i) { controller_copy(i, 128); }},
      {"ipv6 multicast",
       [] { return drv.enable_policy_ipv6_multicast(OF13, caddress_in6("ff02::"), caddress_in6("ffff::")); }, ADD, 60,
       2, 0, 0, 0, 0,
       [](coxmatches &m) {
         // The mask keeps the first 16 bits, which limits the entry to link-local multicast
         // (ff02::/16) and leaves other scopes alone.
         m.add_ofb_eth_type(0x86dd);
         m.add_ofb_ipv6_dst(caddress_in6("ff02::"), caddress_in6("ffff::"));
       },
       [](cofinstructions &i) { controller_copy(i, 128); }},
      {"l2 range",
       [] { return drv.enable_policy_l2(OF13, caddress_ll("01:80:c2:00:00:0e"), caddress_ll("ff:ff:ff:ff:ff:ff")); },
       ADD, 60, 2, cls(3), 0, 0, 0,
       [](coxmatches &m) { m.add_ofb_eth_dst(caddress_ll("01:80:c2:00:00:0e"), caddress_ll("ff:ff:ff:ff:ff:ff")); },
       [](cofinstructions &i) { controller_only(i, 0xffff); }},
      {"disable l2 range",
       [] { return drv.disable_policy_l2(OF13, caddress_ll("01:80:c2:00:00:0e"), caddress_ll("ff:ff:ff:ff:ff:ff")); },
       DELETE, 60, 2, cls(3), 0, 0, 0,
       [](coxmatches &m) { m.add_ofb_eth_dst(caddress_ll("01:80:c2:00:00:0e"), caddress_ll("ff:ff:ff:ff:ff:ff")); },
       {}},
      {"lacp of a partner", [] { return drv.enable_policy_specific_lacp(OF13, caddress_ll("00:11:22:33:44:55"), 90, 4); },
       ADD, 60, 10, cls(3), 0, 90, 1,
       [](coxmatches &m) {
         // Priority 10 puts this above the 802.1d entry at 8, whose mask ending in f0 also covers
         // 01:80:c2:00:00:02. The 90 is the idle timeout passed in, and flag 1 asks for a message
         // when the entry is removed, so a silent partner is noticed.
         m.add_ofb_eth_type(0x8809);
         m.add_ofb_eth_dst(caddress_ll("01:80:c2:00:00:02"));
         m.add_ofb_eth_src(caddress_ll("00:11:22:33:44:55"));
         m.add_ofb_in_port(4);
       },
       [](cofinstructions &i) { controller_only(i, 0xffff); }},
      {"disable lacp of a port", [] { return drv.disable_policy_specific_lacp(OF13, 4); }, DELETE, 60, 2, cls(3), 0, 0,
       0,
       [](coxmatches &m) {
         // No source address here, and the priority is 2, not 10: a non-strict delete ignores
         // priority and removes every entry at least as specific, so one message clears all
         // partners of port 4.
         m.add_ofb_eth_type(0x8809);
         m.add_ofb_eth_dst(caddress_ll("01:80:c2:00:00:02"));
         m.add_ofb_in_port(4);
       },
       {}},
      {"802.1d", [] { return drv.enable_policy_8021d(OF13, false); }, ADD, 60, 8, cls(3), 0, 0, 0,
       [](coxmatches &m) { m.add_ofb_eth_dst(caddress_ll("01:80:c2:00:00:00"), caddress_ll("ff:ff:ff:ff:ff:f0")); },
       [](cofinstructions &i) { controller_only(i, 0xffff); }},
      {"802.1d update", [] { return drv.enable_policy_8021d(OF13, true); }, MODIFY, 60, 8, cls(3), 0, 0, 0,
       [](coxmatches &m) { m.add_ofb_eth_dst(caddress_ll("01:80:c2:00:00:00"), caddress_ll("ff:ff:ff:ff:ff:f0")); },
       [](cofinstructions &i) { controller_only(i, 0xffff); }},
      {"disable 802.1d", [] { return drv.disable_policy_8021d(OF13); }, DELETE, 60, 8, cls(3), 0, 0, 0,
       [](coxmatches &m) { m.add_ofb_eth_dst(caddress_ll("01:80:c2:00:00:00"), caddress_ll("ff:ff:ff:ff:ff:f0")); },
       {}},
  };
  for (auto &c : cases)
    check_flow(c);
}

TEST(PolicyAclTable, DriverSettingsReachTheEntries) {
  // The first argument is the idle timeout and the second the length sent to the controller, as
  // the two checks on the UDP entry show.
  const velt_ofdpa_fm_driver custom(60, 256);
  cofflowmod udp = custom.enable_policy_udp(OF13, 0x0800, 67, 68);
  EXPECT_EQ(udp.get_idle_timeout(), 60);
  EXPECT_EQ(udp.get_instructions().get_inst_apply_actions().get_actions().get_action_output(cindex(0)).get_max_len(),
            256);
  // The ARP entry keeps the output action's own length.
  cofflowmod arp = custom.enable_policy_arp(OF13, false);
  EXPECT_EQ(arp.get_instructions().get_inst_apply_actions().get_actions().get_action_output(cindex(0)).get_max_len(),
            128);
  // A driver whose max_len is 0 still writes it (no default in disguise).
  const velt_ofdpa_fm_driver zero(0, 0);
  EXPECT_EQ(zero.enable_policy_vrrp(OF13)
                .get_instructions()
                .get_inst_apply_actions()
                .get_actions()
                .get_action_output(cindex(0))
                .get_max_len(),
            0);
  // The LACP entry's idle timeout is its argument, not the driver's.
  EXPECT_EQ(custom.enable_policy_specific_lacp(OF13, caddress_ll("00:00:00:00:00:01"), 5, 1).get_idle_timeout(), 5);
  // Flag bit 0 is expected with this driver's timeout of 60, whereas the rows of GenericEntries,
  // built by the default driver, expect flags 0.
  EXPECT_EQ(custom.enable_policy_acl_generic(OF13, cofmatch(OF13), false, 0, 0, 1, cofactions(OF13), cofactions(OF13))
                .get_flags(),
            1);
}

namespace {

// A match with every field the copy rule takes, some masked with bits set
// outside their masks, and fields it leaves out.
cofmatch rich_match() {
  // TCP, UDP, SCTP and ICMP fields stand together although no packet has them all; the match only
  // serves to exercise the copying of each field in one go.
  cofmatch match(OF13, OFPMT_OXM);
  coxmatches &m = match.set_matches();
  m.add_ofb_in_port(3);
  m.add_ofb_eth_type(0x0800);
  m.add_ofb_eth_src(caddress_ll("00:11:22:33:44:55"), caddress_ll("ff:ff:ff:00:00:00"));
  m.add_ofb_eth_dst(caddress_ll("66:77:88:99:aa:bb"));
  m.add_ofb_vlan_vid(0x1064);
  m.add_ofb_vlan_pcp(5);
  m.add_ofb_ipv4_src(caddress_in4("10.1.2.3"), caddress_in4("255.255.0.0"));
  m.add_ofb_ipv4_dst(caddress_in4("10.9.9.9"));
  m.add_ofb_ip_proto(6);
  m.add_ofb_ip_dscp(10);
  m.add_ofb_ip_ecn(1);
  m.add_ofb_tcp_src(1000);
  m.add_ofb_tcp_dst(80);
  m.add_ofb_udp_src(1001);
  m.add_ofb_udp_dst(81);
  m.add_ofb_sctp_src(1002);
  m.add_ofb_sctp_dst(82);
  m.add_ofb_icmpv4_type(8);
  m.add_ofb_icmpv4_code(0);
  m.add_ofb_arp_spa(0x0a000001, 0xffffff00);
  // Left out:
  m.add_ofb_ipv6_dst(caddress_in6("2001:db8::1"));
  m.add_ofb_metadata(0x1234);
  m.add_ofb_tunnel_id(7);
  m.add_ofb_arp_tpa(0x0a000002);
  ofdpa::add_exp_match(m, ofdpa::coxmatch_ofb_vrf(3));
  return match;
}

// What must remain of rich_match(): the same fields up to arp_spa, with masked values reduced, so
// 0x0a000001 under 0xffffff00 turns into 0x0a000000. Both functions have to change together when a
// field is added to the copy rule.
void rich_copy(coxmatches &m) {
  m.add_ofb_in_port(3);
  m.add_ofb_eth_type(0x0800);
  m.add_ofb_eth_src(caddress_ll("00:11:22:00:00:00"), caddress_ll("ff:ff:ff:00:00:00"));
  m.add_ofb_eth_dst(caddress_ll("66:77:88:99:aa:bb"));
  m.add_ofb_vlan_vid(0x1064);
  m.add_ofb_vlan_pcp(5);
  m.add_ofb_ipv4_src(caddress_in4("10.1.0.0"), caddress_in4("255.255.0.0"));
  m.add_ofb_ipv4_dst(caddress_in4("10.9.9.9"));
  m.add_ofb_ip_proto(6);
  m.add_ofb_ip_dscp(10);
  m.add_ofb_ip_ecn(1);
  m.add_ofb_tcp_src(1000);
  m.add_ofb_tcp_dst(80);
  m.add_ofb_udp_src(1001);
  m.add_ofb_udp_dst(81);
  m.add_ofb_sctp_src(1002);
  m.add_ofb_sctp_dst(82);
  m.add_ofb_icmpv4_type(8);
  m.add_ofb_icmpv4_code(0);
  m.add_ofb_arp_spa(0x0a000000, 0xffffff00);
}

}  // namespace

TEST(PolicyAclTable, GenericEntries) {
  std::vector<flow_expect> cases = {
      {"masked destination, clear only",
       [] {
         cofmatch match(OF13, OFPMT_OXM);
         match.set_matches().add_ofb_in_port(3);
         match.set_matches().add_ofb_eth_dst(caddress_ll("00:11:22:33:44:55"), caddress_ll("ff:ff:ff:00:00:00"));
         // Zero for the meter and for the goto table means no such instruction, and empty action
         // lists add none either, which leaves only the clear requested by true.
         return drv.enable_policy_acl_generic(OF13, match, true, 0, 0, 0x77, cofactions(OF13), cofactions(OF13));
       },
       ADD, 60, 2, 0x77, 0, 0, 0,
       [](coxmatches &m) {
         m.add_ofb_in_port(3);
         m.add_ofb_eth_dst(caddress_ll("00:11:22:00:00:00"), caddress_ll("ff:ff:ff:00:00:00"));
       },
       [](cofinstructions &i) { i.set_inst_clear_actions(); }},
      {"every instruction",
       [] {
         // The indices 0, 4 and 2 are deliberately not consecutive; the expected instructions use
         // the same ones, so the builder must keep the caller's positions and not renumber.
         cofactions a(OF13), w(OF13);
         a.add_action_output(cindex(0)).set_port_no(7);
         a.add_action_pop_vlan(cindex(4));
         w.add_action_group(cindex(2)).set_group_id(0x10000001);
         return drv.enable_policy_acl_generic(OF13, rich_match(), true, 5, 0x13d, 9, a, w);
       },
       ADD, 60, 2, 9, 0, 0, 0, rich_copy,
       [](cofinstructions &i) {
         i.set_inst_meter().set_meter_id(5);
         go(i, 0x3d);  // the low 8 bits of the goto table
         i.set_inst_clear_actions();
         output(apply(i), 0, 7);
         apply(i).add_action_pop_vlan(cindex(4));
         to_group(write(i), 2, 0x10000001);
       }},
      {"disable takes the same fields",
       [] { return drv.disable_policy_acl_generic(OF13, rich_match(), 0x0300000000000000); }, DELETE, 60, 2,
       0x0300000000000000, ALL_ONES, 0, 0, rich_copy, {}},
      {"masked vlan enters with its value reduced",
       [] {
         cofmatch match(OF13, OFPMT_OXM);
         // Expected value: 0x1fff & 0x1f00 = 0x1f00. The delete has to reduce it just as the
         // enable does, or the two would describe different matches.
         match.set_matches().add_ofb_vlan_vid(0x1fff, 0x1f00);
         return drv.disable_policy_acl_generic(OF13, match, 1);
       },
       DELETE, 60, 2, 1, ALL_ONES, 0, 0, [](coxmatches &m) { m.add_ofb_vlan_vid(0x1f00, 0x1f00); }, {}},
      {"send to l2 rewrite",
       [] { return drv.enable_send_to_l2_rewrite(OF13, 20, caddress_ll("00:00:00:00:00:0a"), 0x10000004, 0x42); },
       ADD, 60, 2, 0x42, 0, 0, 0,
       [](coxmatches &m) {
         // VLAN 20 enters the match as 0x1000 | 20 = 0x1014, the tag-present bit plus the id. The
         // group goes into write-actions, so it takes effect at the end of the pipeline and not at
         // once.
         m.add_ofb_vlan_vid(0x1014);
         m.add_ofb_eth_dst(caddress_ll("00:00:00:00:00:0a"));
       },
       [](cofinstructions &i) { to_group(write(i), 0, 0x10000004); }},
      {"disable send to l2 rewrite",
       [] { return drv.disable_send_to_l2_rewrite(OF13, 20, caddress_ll("00:00:00:00:00:0a"), 0x42); }, DELETE, 60,
       2, 0x42, ALL_ONES, 0, 0,
       [](coxmatches &m) {
         // The same fields as the enable, plus a cookie mask of all ones, so only entries whose
         // cookie is exactly 0x42 are removed. The row after this drops the address and thereby
         // reaches every destination in the VLAN.
         m.add_ofb_vlan_vid(0x1014);
         m.add_ofb_eth_dst(caddress_ll("00:00:00:00:00:0a"));
       },
       {}},
      {"disable every l2 rewrite of a vlan", [] { return drv.disable_send_to_l2_rewrite_all(OF13, 20, 0x42); }, DELETE,
       60, 2, 0x42, ALL_ONES, 0, 0, [](coxmatches &m) { m.add_ofb_vlan_vid(0x1014); }, {}},
  };
  for (auto &c : cases)
    check_flow(c);
}

// Masked values are reduced while being copied, which must not reach back into the argument. If it
// did, the source address would pack as 00:11:22:00:00:00 afterwards and the byte comparison would
// fail. The returned entries do not matter here, only the match before and after both builders.
TEST(PolicyAclTable, GenericBuilderLeavesTheCallersMatchAlone) {
  cofmatch match = rich_match();
  bytes before = packed(match);
  drv.enable_policy_acl_generic(OF13, match, false, 0, 0, 0, cofactions(OF13), cofactions(OF13));
  drv.disable_policy_acl_generic(OF13, match, 0);
  EXPECT_EQ(packed(match), before);
}
