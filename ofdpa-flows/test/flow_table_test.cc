// One table of cases per OF-DPA table: command, table, priority, cookie,
// timeouts, flags, match and instructions of every flow builder except the
// policy ACL ones (policy_acl_test.cc).
#include "expect.h"

using namespace ofdpatest;
using namespace velt::openflow::ofdpa;

namespace {

// A driver made without arguments has no idle timeout, so the rows using it expect 0;
// IdleTimeoutOfTheDriver covers the other case. It is at namespace scope, as the rows' lambdas
// capture nothing.
const velt_ofdpa_fm_driver drv;
const caddress_ll mac("02:00:00:00:00:01");

// Puts a number into the top byte of the cookie and leaves 56 bits for other data such as a port:
// cls(5) is 0x0500000000000000.
uint64_t cls(uint64_t n) { return n << 56; }

}  // namespace

// The delete names only the tunnel id, with priority 0 and cookie mask 0. A non-strict delete
// ignores priority and removes entries at least as specific as its match, so it also covers the
// added entry, which has an lmep_id field in its match besides.
TEST(IngressPortTable, Entries) {
  std::vector<flow_expect> cases = {
      {"enable_overlay_tunnel", [] { return drv.enable_overlay_tunnel(OF13, 10); }, ADD, 0, 3, cls(7), 0, 0, 0,
       [](coxmatches &m) {
         m.add_ofb_tunnel_id(10);
         exp_match(m, coxmatch_ofb_lmep_id(0));
       },
       [](cofinstructions &i) { go(i, 50); }},
      {"disable_overlay_tunnel", [] { return drv.disable_overlay_tunnel(OF13, 10); }, DELETE, 0, 0, cls(7), 0, 0, 0,
       [](coxmatches &m) { m.add_ofb_tunnel_id(10); }, {}},
      {"tunnel id keeps all 32 bits", [] { return drv.enable_overlay_tunnel(OF13, 0xfedcba98); }, ADD, 0, 3, cls(7),
       0, 0, 0,
       [](coxmatches &m) {
         // Bit 31 is set in this id, so a cut to 16 bits or a sign extension on the way to the
         // 64-bit field would change the bytes.
         m.add_ofb_tunnel_id(0xfedcba98ULL);
         exp_match(m, coxmatch_ofb_lmep_id(0));
       },
       [](cofinstructions &i) { go(i, 50); }},
  };
  for (auto &c : cases)
    check_flow(c);
}

// Rows vary VRF and pop tag, which decide the action list, the cookie class and the next table.
// Without pop tag an entry goes on to table 20; with it the class is 5 and the next table 11. An
// id is matched with the present bit added: 100 = 0x064 becomes 0x1064. The deletes are non-strict
// with cookie mask 0, so their cookies do not narrow what is removed.
TEST(VlanTable, Entries) {
  std::vector<flow_expect> cases = {
      {"vid ingress plain", [] { return drv.enable_port_vid_ingress(OF13, 5, 100, 0, false); }, ADD, 10, 3, 0, 0, 0,
       0,
       [](coxmatches &m) {
         m.add_ofb_in_port(5);
         m.add_ofb_vlan_vid(0x1064);
       },
       [](cofinstructions &i) { go(i, 20); }},
      {"vid ingress pop tag", [] { return drv.enable_port_vid_ingress(OF13, 5, 100, 0, true); }, ADD, 10, 3,
       0x0500000000000000, 0, 0, 0,
       [](coxmatches &m) {
         m.add_ofb_in_port(5);
         m.add_ofb_vlan_vid(0x1064);
       },
       [](cofinstructions &i) {
         // The outer tag is popped and its id kept in the OVID field, because table 11 matches the
         // inner VLAN together with that OVID.
         apply(i).add_action_pop_vlan(cindex(0));
         set_field(apply(i), 1, coxmatch_ofb_ovid(0x1064));
         go(i, 11);
       }},
      {"vid ingress vrf and pop tag", [] { return drv.enable_port_vid_ingress(OF13, 5, 100, 7, true); }, ADD, 10, 3,
       cls(5), 0, 0, 0,
       [](coxmatches &m) {
         m.add_ofb_in_port(5);
         m.add_ofb_vlan_vid(0x1064);
       },
       [](cofinstructions &i) {
         // With a VRF, its set-field takes index 0 and the two pop-tag actions move up by one. An
         // apply list runs in order, so the indexes are part of the meaning.
         set_field(apply(i), 0, coxmatch_ofb_vrf(7));
         apply(i).add_action_pop_vlan(cindex(1));
         set_field(apply(i), 2, coxmatch_ofb_ovid(0x1064));
         go(i, 11);
       }},
      {"vid ingress vrf", [] { return drv.enable_port_vid_ingress(OF13, 5, 100, 7, false); }, ADD, 10, 3, 0, 0, 0, 0,
       [](coxmatches &m) {
         m.add_ofb_in_port(5);
         m.add_ofb_vlan_vid(0x1064);
       },
       [](cofinstructions &i) {
         set_field(apply(i), 0, coxmatch_ofb_vrf(7));
         go(i, 20);
       }},
      {"disable vid ingress with vrf matches it", [] { return drv.disable_port_vid_ingress(OF13, 5, 100, 7, true); },
       DELETE, 10, 3, cls(5), 0, 0, 0,
       [](coxmatches &m) {
         m.add_ofb_in_port(5);
         m.add_ofb_vlan_vid(0x1064);
         exp_match(m, coxmatch_ofb_vrf(7));
       },
       {}},
      {"disable vid ingress without vrf", [] { return drv.disable_port_vid_ingress(OF13, 5, 100, 0, false); },
       DELETE, 10, 3, 0, 0, 0, 0,
       [](coxmatches &m) {
         m.add_ofb_in_port(5);
         m.add_ofb_vlan_vid(0x1064);
       },
       {}},
      {"pvid ingress", [] { return drv.enable_port_pvid_ingress(OF13, 1, 1, 0); }, ADD, 10, 3, cls(1), 0, 0, 0,
       [](coxmatches &m) {
         m.add_ofb_in_port(1);
         // VLAN_VID 0 without the present bit matches untagged packets only.
         m.add_ofb_vlan_vid(0);
       },
       [](cofinstructions &i) {
         // From here on the packet counts as VLAN 1: 1 plus the present bit is 0x1001.
         set_field(apply(i), 0, coxmatch_ofb_vlan_vid(0x1001));
         go(i, 20);
       }},
      {"pvid ingress with vrf", [] { return drv.enable_port_pvid_ingress(OF13, 1, 1, 3); }, ADD, 10, 3, cls(1), 0, 0,
       0,
       [](coxmatches &m) {
         m.add_ofb_in_port(1);
         m.add_ofb_vlan_vid(0);
       },
       [](cofinstructions &i) {
         set_field(apply(i), 0, coxmatch_ofb_vrf(3));
         set_field(apply(i), 1, coxmatch_ofb_vlan_vid(0x1001));
         go(i, 20);
       }},
      {"disable pvid ingress", [] { return drv.disable_port_pvid_ingress(OF13, 1, 1); }, DELETE, 10, 3, cls(1), 0, 0,
       0,
       [](coxmatches &m) {
         m.add_ofb_in_port(1);
         m.add_ofb_vlan_vid(0);
       },
       {}},
      {"allow all", [] { return drv.enable_port_vid_allow_all(OF13, 9); }, ADD, 10, 7, cls(3), 0, 0, 0,
       [](coxmatches &m) {
         m.add_ofb_in_port(9);
         // Value and mask are both 0x1000, so just the present bit is compared: any tagged packet
         // matches, whatever its id.
         m.add_ofb_vlan_vid(0x1000, 0x1000);
       },
       [](cofinstructions &i) { go(i, 20); }},
      {"disable allow all", [] { return drv.disable_port_vid_allow_all(OF13, 9); }, DELETE, 10, 7, cls(3), 0, 0, 0,
       [](coxmatches &m) {
         m.add_ofb_in_port(9);
         m.add_ofb_vlan_vid(0x1000, 0x1000);
       },
       {}},
  };
  for (auto &c : cases)
    check_flow(c);
}

TEST(VlanTable, VidWithoutPresentBitAndAllowAllMatchesAgree) {
  // The pvid entry's set-field carries an unmasked VLAN_VID (header 0x80000c02).
  cofflowmod fm = drv.enable_port_pvid_ingress(OF13, 1, 0xfff, 0);
  // Looks at the set-field itself instead of comparing bytes. In 0x80000c02 the last byte is the
  // value length of 2; a masked field would have the lowest bit of the byte before it set (0x0d)
  // and a length of 4.
  const auto &sf = fm.get_instructions().get_inst_apply_actions().get_actions().get_action_set_field(cindex(0));
  EXPECT_EQ(sf.get_oxm().get_oxm_id(), 0x80000c02u);
  EXPECT_EQ(sf.get_oxm_16().get_u16value(), 0x1fff);
  // The delete has to repeat the match of the add, as a match more specific than the entry would
  // leave it in place.
  EXPECT_EQ(packed(drv.enable_port_vid_allow_all(OF13, 4).get_match()),
            packed(drv.disable_port_vid_allow_all(OF13, 4).get_match()));
}

// Table 11 continues the pop-tag entries of table 10. In the call (5, 20, 100, 4) port 5 is
// followed by the inner id 20, the outer id 100 and the VRF: 20 becomes 0x1014 in VLAN_VID and 100
// becomes 0x1064 in OVID, the value the table 10 entry for VLAN 100 stored there.
TEST(Vlan1Table, Entries) {
  std::vector<flow_expect> cases = {
      {"pop tag ingress", [] { return drv.enable_port_pop_tag_ingress(OF13, 5, 20, 100, 0); }, ADD, 11, 3, cls(3), 0,
       0, 0,
       [](coxmatches &m) {
         m.add_ofb_in_port(5);
         m.add_ofb_vlan_vid(0x1014);
         exp_match(m, coxmatch_ofb_ovid(0x1064));
       },
       [](cofinstructions &i) { go(i, 20); }},
      {"pop tag ingress with vrf", [] { return drv.enable_port_pop_tag_ingress(OF13, 5, 20, 100, 4); }, ADD, 11, 3,
       cls(3), 0, 0, 0,
       [](coxmatches &m) {
         m.add_ofb_in_port(5);
         m.add_ofb_vlan_vid(0x1014);
         exp_match(m, coxmatch_ofb_ovid(0x1064));
       },
       [](cofinstructions &i) {
         // VRF 0 leaves out the apply instruction altogether; 4 adds one set-field ahead of the
         // jump to table 20.
         set_field(apply(i), 0, coxmatch_ofb_vrf(4));
         go(i, 20);
       }},
      {"disable pop tag ingress with vrf", [] { return drv.disable_port_pop_tag_ingress(OF13, 5, 20, 100, 4); },
       DELETE, 11, 3, cls(3), 0, 0, 0,
       [](coxmatches &m) {
         m.add_ofb_in_port(5);
         m.add_ofb_vlan_vid(0x1014);
         exp_match(m, coxmatch_ofb_ovid(0x1064));
         exp_match(m, coxmatch_ofb_vrf(4));
       },
       {}},
  };
  for (auto &c : cases)
    check_flow(c);
}

// Unicast router MACs lead to table 30, the multicast ranges to table 40, and the link-local range
// to the controller without a further table. The cookie class tells the kinds apart, as priority 2
// is common to the rows.
TEST(TerminationMacTable, Entries) {
  std::vector<flow_expect> cases = {
      {"ipv4 router mac, any port and vlan", [] { return drv.enable_tmac_ipv4_unicast_mac(OF13, 0, 0, mac); }, ADD,
       20, 2, 0, 0, 0, 0,
       [](coxmatches &m) {
         // Port 0 and VLAN 0 mean any, so both fields are left out rather than matched as zero.
         m.add_ofb_eth_type(0x0800);
         m.add_ofb_eth_dst(mac);
       },
       [](cofinstructions &i) { go(i, 30); }},
      {"ipv4 router mac on port and vlan", [] { return drv.enable_tmac_ipv4_unicast_mac(OF13, 7, 10, mac); }, ADD, 20,
       2, 0, 0, 0, 0,
       [](coxmatches &m) {
         m.add_ofb_in_port(7);
         m.add_ofb_eth_type(0x0800);
         m.add_ofb_vlan_vid(0x100a);
         m.add_ofb_eth_dst(mac);
       },
       [](cofinstructions &i) { go(i, 30); }},
      {"disable ipv4 router mac", [] { return drv.disable_tmac_ipv4_unicast_mac(OF13, 7, 10, mac); }, DELETE_STRICT,
       20, 2, 0, 0, 0, 0,
       [](coxmatches &m) {
         // A strict delete removes an entry only when match and priority are the same, so it needs
         // the port and VLAN given at the add: leaving out the port would not remove this entry.
         m.add_ofb_in_port(7);
         m.add_ofb_eth_type(0x0800);
         m.add_ofb_vlan_vid(0x100a);
         m.add_ofb_eth_dst(mac);
       },
       {}},
      {"ipv6 router mac", [] { return drv.enable_tmac_ipv6_unicast_mac(OF13, 7, 10, mac); }, ADD, 20, 2, cls(1), 0, 0,
       0,
       [](coxmatches &m) {
         m.add_ofb_in_port(7);
         m.add_ofb_eth_type(0x86dd);
         m.add_ofb_vlan_vid(0x100a);
         m.add_ofb_eth_dst(mac);
       },
       [](cofinstructions &i) { go(i, 30); }},
      {"disable ipv6 router mac", [] { return drv.disable_tmac_ipv6_unicast_mac(OF13, 0, 0, mac); }, DELETE_STRICT,
       20, 2, cls(1), 0, 0, 0,
       [](coxmatches &m) {
         // The any-port, any-VLAN form has to be deleted in that form too; it does not take the
         // entries for single ports with it.
         m.add_ofb_eth_type(0x86dd);
         m.add_ofb_eth_dst(mac);
       },
       {}},
      {"ipv4 multicast range", [] { return drv.enable_tmac_ipv4_multicast_mac(OF13); }, ADD, 20, 2, cls(2), 0, 0, 0,
       [](coxmatches &m) {
         m.add_ofb_eth_type(0x0800);
         // The mask fixes the first 25 bits, which gives 01:00:5e:00:00:00 to 01:00:5e:7f:ff:ff,
         // the range IPv4 multicast addresses map to.
         m.add_ofb_eth_dst(caddress_ll("01:00:5e:00:00:00"), caddress_ll("ff:ff:ff:80:00:00"));
       },
       [](cofinstructions &i) { go(i, 40); }},
      {"disable ipv4 multicast range", [] { return drv.disable_tmac_ipv4_multicast_mac(OF13); }, DELETE, 20, 2,
       cls(2), 0, 0, 0,
       [](coxmatches &m) {
         m.add_ofb_eth_type(0x0800);
         m.add_ofb_eth_dst(caddress_ll("01:00:5e:00:00:00"), caddress_ll("ff:ff:ff:80:00:00"));
       },
       {}},
      {"ipv6 multicast range", [] { return drv.enable_tmac_ipv6_multicast_mac(OF13); }, ADD, 20, 2, cls(3), 0, 0, 0,
       [](coxmatches &m) {
         m.add_ofb_eth_type(0x86dd);
         // Only the first 16 bits count: IPv6 multicast MACs are 33:33 followed by the low 32 bits
         // of the address.
         m.add_ofb_eth_dst(caddress_ll("33:33:00:00:00:00"), caddress_ll("ff:ff:00:00:00:00"));
       },
       [](cofinstructions &i) { go(i, 40); }},
      {"disable ipv6 multicast range", [] { return drv.disable_tmac_ipv6_multicast_mac(OF13); }, DELETE, 20, 2,
       cls(3), 0, 0, 0,
       [](coxmatches &m) {
         m.add_ofb_eth_type(0x86dd);
         m.add_ofb_eth_dst(caddress_ll("33:33:00:00:00:00"), caddress_ll("ff:ff:00:00:00:00"));
       },
       {}},
      {"link-local range to the controller",
       [] {
         return drv.enable_tmac_bpdu_multicast_mac(OF13, caddress_ll("01:80:c2:00:00:00"),
                                                   caddress_ll("ff:ff:ff:ff:ff:f0"));
       },
       ADD, 20, 2, cls(5), 0, 0, 0,
       [](coxmatches &m) {
         m.add_ofb_eth_type(0x0003);
         m.add_ofb_eth_dst(caddress_ll("01:80:c2:00:00:00"), caddress_ll("ff:ff:ff:ff:ff:f0"));
       },
       [](cofinstructions &i) { to_controller(apply(i), 0, 0xffff); }},
      {"disable link-local range",
       [] {
         return drv.disable_tmac_bpdu_multicast_mac(OF13, caddress_ll("01:80:c2:00:00:00"),
                                                    caddress_ll("ff:ff:ff:ff:ff:f0"));
       },
       DELETE, 20, 2, cls(5), 0, 0, 0,
       [](coxmatches &m) {
         m.add_ofb_eth_type(0x0003);
         m.add_ofb_eth_dst(caddress_ll("01:80:c2:00:00:00"), caddress_ll("ff:ff:ff:ff:ff:f0"));
       },
       {}},
  };
  for (auto &c : cases)
    check_flow(c);
}

TEST(TerminationMacTable, MaskedRangePacksValueAndMask) {
  cofflowmod fm = drv.enable_tmac_ipv4_multicast_mac(OF13);
  // The length 0x1a = 26 is the 4-byte header, 4 + 12 for ETH_DST with its mask and 4 + 2 for
  // ETH_TYPE. It excludes the six zero bytes that pad the match to 32, a multiple of 8.
  bytes b = packed(fm.get_match());
  // type, length, ETH_DST with mask (value not reduced), ETH_TYPE.
  EXPECT_EQ(to_hex(b), to_hex(hex("00 01 00 1a 80 00 07 0c 01 00 5e 00 00 00 ff ff ff 80 00 00"
                                  " 80 00 0a 02 08 00 00 00 00 00 00 00")));
}

// Host routes have priority 3 and prefixes priority 2, so a host entry wins over a prefix that
// holds the same address. A group id gives TTL decrement and group; group 0 gives output to the
// controller and no decrement. The update flag turns the add into a modify, strict for prefixes
// and non-strict for hosts.
TEST(UnicastRoutingTable, Entries) {
  // Being static, these objects can be named in the lambdas without a capture; as plain locals
  // they would not compile there.
  static const caddress_in4 dst4("10.0.0.1");
  static const caddress_in4 net4("10.1.0.0"), mask4("255.255.0.0");
  static const caddress_in6 dst6("2001:db8::1");
  static const caddress_in6 net6("2001:db8::"), mask6("ffff:ffff::");
  std::vector<flow_expect> cases = {
      {"ipv4 host", [] { return drv.enable_ipv4_unicast_host(OF13, dst4, 0x20000005, false, 0); }, ADD, 30, 3, 0, 0,
       0, 0,
       [](coxmatches &m) {
         m.add_ofb_eth_type(0x0800);
         m.add_ofb_ipv4_dst(dst4);
       },
       [](cofinstructions &i) {
         go(i, 60);
         // Host routes number the TTL action 0 and the group 1, prefixes the other way round. Both
         // are write actions, whose execution order the switch fixes itself, yet the index order
         // shows in the packed bytes.
         write(i).add_action_dec_nw_ttl(cindex(0));
         to_group(write(i), 1, 0x20000005);
       }},
      {"ipv4 host to the controller", [] { return drv.enable_ipv4_unicast_host(OF13, dst4, 0, false, 0); }, ADD, 30, 3,
       0, 0, 0, 0,
       [](coxmatches &m) {
         m.add_ofb_eth_type(0x0800);
         m.add_ofb_ipv4_dst(dst4);
       },
       [](cofinstructions &i) {
         go(i, 60);
         // Group id 0 stands for no group. 0xffff as max_len asks the switch for the whole packet,
         // without buffering it.
         to_controller(write(i), 0, 0xffff);
       }},
      {"ipv4 host update with vrf", [] { return drv.enable_ipv4_unicast_host(OF13, dst4, 0x70000001, true, 12); },
       MODIFY, 30, 3, 0, 0, 0, 0,
       [](coxmatches &m) {
         // A modify changes the instructions of entries that exist and adds none, so address and
         // VRF have to fit an entry already there.
         m.add_ofb_eth_type(0x0800);
         m.add_ofb_ipv4_dst(dst4);
         exp_match(m, coxmatch_ofb_vrf(12));
       },
       [](cofinstructions &i) {
         go(i, 60);
         write(i).add_action_dec_nw_ttl(cindex(0));
         to_group(write(i), 1, 0x70000001);
       }},
      {"disable ipv4 host", [] { return drv.disable_ipv4_unicast_host(OF13, dst4, 12); }, DELETE, 30, 3, 0, 0, 0, 0,
       [](coxmatches &m) {
         m.add_ofb_eth_type(0x0800);
         m.add_ofb_ipv4_dst(dst4);
         exp_match(m, coxmatch_ofb_vrf(12));
       },
       {}},
      {"ipv6 host", [] { return drv.enable_ipv6_unicast_host(OF13, dst6, 0x20000006, false, 0); }, ADD, 30, 3, cls(2),
       0, 0, 0,
       [](coxmatches &m) {
         m.add_ofb_eth_type(0x86dd);
         m.add_ofb_ipv6_dst(dst6);
       },
       [](cofinstructions &i) {
         go(i, 60);
         write(i).add_action_dec_nw_ttl(cindex(0));
         to_group(write(i), 1, 0x20000006);
       }},
      {"disable ipv6 host", [] { return drv.disable_ipv6_unicast_host(OF13, dst6, 0); }, DELETE, 30, 3, cls(2), 0, 0,
       0,
       [](coxmatches &m) {
         m.add_ofb_eth_type(0x86dd);
         m.add_ofb_ipv6_dst(dst6);
       },
       {}},
      {"ipv4 prefix", [] { return drv.enable_ipv4_unicast_lpm(OF13, net4, mask4, 0x70000003, false, 0); }, ADD, 30, 2,
       cls(1), 0, 0, 0,
       [](coxmatches &m) {
         m.add_ofb_eth_type(0x0800);
         m.add_ofb_ipv4_dst(net4, mask4);
       },
       [](cofinstructions &i) {
         go(i, 60);
         to_group(write(i), 0, 0x70000003);
         write(i).add_action_dec_nw_ttl(cindex(1));
       }},
      {"ipv4 default route update",
       [] {
         return drv.enable_ipv4_unicast_lpm(OF13, caddress_in4("0.0.0.0"), caddress_in4("0.0.0.0"), 0, true, 0);
       },
       MODIFY_STRICT, 30, 2, cls(1), 0, 0, 0,
       [](coxmatches &m) {
         m.add_ofb_eth_type(0x0800);
         m.add_ofb_ipv4_dst(caddress_in4("0.0.0.0"), caddress_in4("0.0.0.0"));
       },
       [](cofinstructions &i) {
         go(i, 60);
         to_controller(write(i), 0, 0xffff);
       }},
      {"disable ipv4 prefix", [] { return drv.disable_ipv4_unicast_lpm(OF13, net4, mask4, 3); }, DELETE_STRICT, 30, 2,
       cls(1), ALL_ONES, 0, 0,
       [](coxmatches &m) {
         // Besides the strict match, the full cookie mask demands the cookie of class 1, so an
         // entry with the same prefix but another cookie stays.
         m.add_ofb_eth_type(0x0800);
         m.add_ofb_ipv4_dst(net4, mask4);
         exp_match(m, coxmatch_ofb_vrf(3));
       },
       {}},
      {"ipv6 prefix", [] { return drv.enable_ipv6_unicast_lpm(OF13, net6, mask6, 0x20000001, false, 0); }, ADD, 30, 2,
       cls(3), 0, 0, 0,
       [](coxmatches &m) {
         m.add_ofb_eth_type(0x86dd);
         m.add_ofb_ipv6_dst(net6, mask6);
       },
       [](cofinstructions &i) {
         go(i, 60);
         to_group(write(i), 0, 0x20000001);
         write(i).add_action_dec_nw_ttl(cindex(1));
       }},
      {"disable ipv6 prefix", [] { return drv.disable_ipv6_unicast_lpm(OF13, net6, mask6, 0); }, DELETE_STRICT, 30, 2,
       cls(3), ALL_ONES, 0, 0,
       [](coxmatches &m) {
         m.add_ofb_eth_type(0x86dd);
         m.add_ofb_ipv6_dst(net6, mask6);
       },
       {}},
  };
  for (auto &c : cases)
    check_flow(c);
}

TEST(UnicastRoutingTable, PrefixValueIsNotReducedByItsMask) {
  cofflowmod fm = drv.enable_ipv4_unicast_lpm(OF13, caddress_in4("10.1.2.3"), caddress_in4("255.255.0.0"), 0, false, 0);
  const auto &f = fm.get_match().get_matches().get_ofb_ipv4_dst();
  // In 0x80001908 the length 8 is 4 bytes of address and 4 of mask, and the low bit of 0x19 is the
  // mask flag.
  EXPECT_EQ(f.get_oxm_id(), 0x80001908u);
  EXPECT_EQ(f.get_u32value_as_addr().addr2str(), "10.1.2.3");
}

// The group id is computed from the port and VLAN arguments: type 6 in the top four bits, the VLAN
// in the next 12 and the low 16 bits of the port, so port 3 and VLAN 10 give 0x600a0003. The
// deletes take neither port nor VLAN.
TEST(MulticastRoutingTable, Entries) {
  static const caddress_in4 grp4("239.1.1.1");
  static const caddress_in6 grp6("ff0e::1");
  std::vector<flow_expect> cases = {
      {"ipv4 group of a vlan", [] { return drv.enable_ipv4_multicast_host(OF13, 3, 10, grp4, false, 0); }, ADD, 40, 2,
       0, 0, 0, 0,
       [](coxmatches &m) {
         m.add_ofb_eth_type(0x0800);
         m.add_ofb_ipv4_dst(grp4);
         m.add_ofb_vlan_vid(0x100a);
       },
       [](cofinstructions &i) {
         to_group(write(i), 1, 0x600a0003);
         go(i, 60);
       }},
      {"ipv4 group update with vrf, port cut to 16 bits",
       [] { return drv.enable_ipv4_multicast_host(OF13, 0x20003, 10, grp4, true, 2); }, MODIFY, 40, 2, 0, 0, 0, 0,
       [](coxmatches &m) {
         m.add_ofb_eth_type(0x0800);
         m.add_ofb_ipv4_dst(grp4);
         m.add_ofb_vlan_vid(0x100a);
         exp_match(m, coxmatch_ofb_vrf(2));
       },
       [](cofinstructions &i) {
         // 0x20003 & 0xffff = 3, so the id is the same as for port 3.
         to_group(write(i), 1, 0x600a0003);
         go(i, 60);
       }},
      {"disable ipv4 group", [] { return drv.disable_ipv4_multicast_host(OF13, grp4, 0); }, DELETE, 40, 0, cls(1), 0,
       0, 0,
       [](coxmatches &m) {
         // With no VLAN in the match, a non-strict delete removes the group's entries in all
         // VLANs. Priority 0 plays no part, and cookie mask 0 switches the cookie filter off.
         m.add_ofb_eth_type(0x0800);
         m.add_ofb_ipv4_dst(grp4);
       },
       {}},
      {"ipv6 group of a vlan", [] { return drv.enable_ipv6_multicast_host(OF13, 4, 20, grp6, false, 0); }, ADD, 40, 2,
       cls(1), 0, 0, 0,
       [](coxmatches &m) {
         m.add_ofb_eth_type(0x86dd);
         m.add_ofb_ipv6_dst(grp6);
         m.add_ofb_vlan_vid(0x1014);
       },
       [](cofinstructions &i) {
         to_group(write(i), 1, 0x60140004);
         go(i, 60);
       }},
      {"disable ipv6 group", [] { return drv.disable_ipv6_multicast_host(OF13, grp6, 5); }, DELETE, 40, 0, cls(1), 0,
       0, 0,
       [](coxmatches &m) {
         m.add_ofb_eth_type(0x86dd);
         m.add_ofb_ipv6_dst(grp6);
         exp_match(m, coxmatch_ofb_vrf(5));
       },
       {}},
  };
  for (auto &c : cases)
    check_flow(c);
}

// In the unicast and multicast adds the cookie holds the full port number, with class 1 for
// multicast and 3 for tunnels, since a match cannot express the port an entry forwards to.
// Removing the entries of one port therefore goes by cookie: cookie 3 with ALL_ONES and an empty
// match takes the unicast VLAN entries of port 3 and leaves multicast and tunnel entries alone.
// VLAN 0xffff means all VLANs and leaves the match empty.
TEST(BridgingTable, Entries) {
  std::vector<flow_expect> cases = {
      {"unicast, trunk filtered", [] { return drv.add_bridging_unicast_vlan(OF13, 0x20001, 20, mac, true, true); },
       ADD, 50, 3, 0x20001, 0, 0, 0,
       [](coxmatches &m) {
         m.add_ofb_eth_dst(mac);
         m.add_ofb_vlan_vid(0x1014);
       },
       [](cofinstructions &i) {
         // Port 0x20001 is cut to 16 bits for the group id: type 12, VLAN 20 = 0x014, port 1. The
         // cookie keeps 0x20001.
         to_group(write(i), 0, 0xC0140001);
         go(i, 60);
       }},
      {"unicast, filtered", [] { return drv.add_bridging_unicast_vlan(OF13, 3, 20, mac, true, false); }, ADD, 50, 3, 3,
       0, 0, 0,
       [](coxmatches &m) {
         m.add_ofb_eth_dst(mac);
         m.add_ofb_vlan_vid(0x1014);
       },
       [](cofinstructions &i) {
         to_group(write(i), 0, 0x00140003);
         go(i, 60);
       }},
      {"unicast, unfiltered", [] { return drv.add_bridging_unicast_vlan(OF13, 3, 20, mac, false, false); }, ADD, 50, 3,
       3, 0, 0, 0,
       [](coxmatches &m) {
         m.add_ofb_eth_dst(mac);
         m.add_ofb_vlan_vid(0x1014);
       },
       [](cofinstructions &i) {
         // An unfiltered group serves a port regardless of VLAN, so its id has zeros where the
         // VLAN would be; the entry itself still matches VLAN 20.
         to_group(write(i), 0, 0xB0000003);
         go(i, 60);
       }},
      {"unicast, trunk unfiltered", [] { return drv.add_bridging_unicast_vlan(OF13, 0x20002, 20, mac, false, true); },
       ADD, 50, 3, 0x20002, 0, 0, 0,
       [](coxmatches &m) {
         m.add_ofb_eth_dst(mac);
         m.add_ofb_vlan_vid(0x1014);
       },
       [](cofinstructions &i) {
         to_group(write(i), 0, 0xD0000002);
         go(i, 60);
       }},
      {"remove unicast", [] { return drv.remove_bridging_unicast_vlan(OF13, 3, 20, mac); }, DELETE, 50, 3, 3, 0, 0, 0,
       [](coxmatches &m) {
         m.add_ofb_eth_dst(mac);
         m.add_ofb_vlan_vid(0x1014);
       },
       {}},
      {"remove all of a port in a vlan", [] { return drv.remove_bridging_unicast_vlan_all(OF13, 3, 7); }, DELETE, 50, 2,
       3, ALL_ONES, 0, 0, [](coxmatches &m) { m.add_ofb_vlan_vid(0x1007); }, {}},
      {"remove all of a port", [] { return drv.remove_bridging_unicast_vlan_all(OF13, 3, 0xffff); }, DELETE, 50, 2, 3,
       ALL_ONES, 0, 0, [](coxmatches &) {}, {}},
      {"multicast", [] { return drv.add_bridging_multicast_vlan(OF13, 0x00010002, 5, mac); }, ADD, 50, 3,
       0x0100000000010002, 0, 0, 0,
       [](coxmatches &m) {
         m.add_ofb_eth_dst(mac);
         m.add_ofb_vlan_vid(0x1005);
       },
       [](cofinstructions &i) {
         // Type 3, VLAN 5 and the low 16 bits of 0x00010002; the cookie has the whole number below
         // class 1.
         to_group(write(i), 0, 0x30050002);
         go(i, 60);
       }},
      {"remove multicast", [] { return drv.remove_bridging_multicast_vlan(OF13, 0x00010002, 5, mac); }, DELETE, 50, 3,
       0x0100000000010002, 0, 0, 0,
       [](coxmatches &m) {
         m.add_ofb_eth_dst(mac);
         m.add_ofb_vlan_vid(0x1005);
       },
       {}},
      {"dlf of a vlan", [] { return drv.add_bridging_dlf_vlan(OF13, 100, 0x40640000); }, ADD, 50, 2, cls(2), 0, 0, 0,
       [](coxmatches &m) { m.add_ofb_vlan_vid(0x1064); },
       [](cofinstructions &i) {
         // The flood group id comes from the caller and is used as given, unlike the unicast and
         // multicast ids above.
         to_group(write(i), 0, 0x40640000);
         go(i, 60);
       }},
      {"remove dlf of a vlan", [] { return drv.remove_bridging_dlf_vlan(OF13, 100); }, DELETE, 50, 2, cls(2), ALL_ONES,
       0, 0, [](coxmatches &m) { m.add_ofb_vlan_vid(0x1064); }, {}},
      {"unicast behind a tunnel", [] { return drv.add_bridging_unicast_overlay(OF13, 0x10004, 9, mac); }, ADD, 50, 5,
       0x0300000000010004, ALL_ONES, 0, 0,
       [](coxmatches &m) {
         // The cookie mask has no effect on an add. The entry matches the tunnel id where the VLAN
         // rows match a VLAN.
         m.add_ofb_eth_dst(mac);
         m.add_ofb_tunnel_id(9);
       },
       [](cofinstructions &i) {
         // A logical port is reached by a plain output action, with no group and with all its
         // bits: 0x10004 stays whole.
         output(write(i), 0, 0x10004);
         go(i, 60);
       }},
      {"remove unicast behind a tunnel", [] { return drv.remove_bridging_unicast_overlay(OF13, 9, mac); }, DELETE, 50,
       5, 0, 0, 0, 0,
       [](coxmatches &m) {
         // No port is given here, so the cookie is 0 with mask 0 and the entry is found by MAC and
         // tunnel id.
         m.add_ofb_eth_dst(mac);
         m.add_ofb_tunnel_id(9);
       },
       {}},
      {"remove all of a logical port", [] { return drv.remove_bridging_unicast_overlay_all_lport(OF13, 0x10004); },
       DELETE, 50, 5, 0x0300000000010004, ALL_ONES, 0, 0, [](coxmatches &) {}, {}},
      {"remove all of a tunnel", [] { return drv.remove_bridging_unicast_overlay_all_tunnel(OF13, 9); }, DELETE, 50, 5,
       0, 0, 0, 0, [](coxmatches &m) { m.add_ofb_tunnel_id(9); }, {}},
      {"dlf of a tunnel", [] { return drv.add_bridging_dlf_overlay(OF13, 9, 0x80009009); }, ADD, 50, 4, cls(5), 0, 0,
       0, [](coxmatches &m) { m.add_ofb_tunnel_id(9); },
       [](cofinstructions &i) {
         to_group(write(i), 0, 0x80009009);
         go(i, 60);
       }},
      {"remove dlf of a tunnel", [] { return drv.remove_bridging_dlf_overlay(OF13, 9); }, DELETE, 50, 4, cls(5),
       ALL_ONES, 0, 0, [](coxmatches &m) { m.add_ofb_tunnel_id(9); }, {}},
  };
  for (auto &c : cases)
    check_flow(c);
}

// A driver with an idle timeout: only the unicast entry asks for a
// flow-removed message; the deletes other than the multicast one keep 0.
TEST(BridgingTable, IdleTimeoutOfTheDriver) {
  const velt_ofdpa_fm_driver aging(300);
  struct {
    const char *name;
    cofflowmod fm;
    // Flag 1 is OFPFF_SEND_FLOW_REM, the request for a flow-removed message.
    uint16_t idle, flags;
  } cases[] = {
      {"unicast", aging.add_bridging_unicast_vlan(OF13, 3, 1, mac, true, false), 300, 1},
      {"multicast", aging.add_bridging_multicast_vlan(OF13, 1, 1, mac), 300, 0},
      {"remove multicast", aging.remove_bridging_multicast_vlan(OF13, 1, 1, mac), 300, 0},
      {"dlf", aging.add_bridging_dlf_vlan(OF13, 1, 0x40010000), 300, 0},
      {"overlay unicast", aging.add_bridging_unicast_overlay(OF13, 1, 1, mac), 300, 0},
      {"overlay dlf", aging.add_bridging_dlf_overlay(OF13, 1, 0x80001000), 300, 0},
      {"remove unicast", aging.remove_bridging_unicast_vlan(OF13, 3, 1, mac), 0, 0},
      {"remove all", aging.remove_bridging_unicast_vlan_all(OF13, 3, 1), 0, 0},
      {"remove dlf", aging.remove_bridging_dlf_vlan(OF13, 1), 0, 0},
      {"remove overlay", aging.remove_bridging_unicast_overlay(OF13, 1, mac), 0, 0},
      {"remove overlay dlf", aging.remove_bridging_dlf_overlay(OF13, 1), 0, 0},
      {"host route", aging.enable_ipv4_unicast_host(OF13, caddress_in4("10.0.0.1"), 0, false, 0), 300, 0},
      {"egress vlan ignores it", aging.enable_vlan_egress_push_tag(OF13, 1, 1, 2), 0, 0},
      {"tmac ignores it", aging.enable_tmac_ipv4_unicast_mac(OF13, 0, 0, mac), 0, 0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.fm.get_idle_timeout(), c.idle);
    EXPECT_EQ(c.fm.get_flags(), c.flags);
  }
}

TEST(EgressTables, Entries) {
  // Returns a matcher that is called later, after this call has ended; [=] copies port and vid
  // into it.
  auto egress_match = [](uint32_t port, uint16_t vid) {
    return [=](coxmatches &m) {
      exp_match(m, coxmatch_ofb_actset_output(port));
      exp_match(m, coxmatch_ofb_allow_vlan_translation(1));
      m.add_ofb_vlan_vid(vid);
    };
  };
  auto tpid_match = [](coxmatches &m) {
    exp_match(m, coxmatch_ofb_actset_output(5));
    m.add_ofb_vlan_vid(0x1000, 0x1000);
  };
  std::vector<flow_expect> cases = {
      {"push tag", [] { return drv.enable_vlan_egress_push_tag(OF13, 3, 10, 100); }, ADD, 210, 2, 0x0400000000000000,
       0, 0, 0, egress_match(3, 0x100a),
       [](cofinstructions &i) {
         // The new outer tag has to be pushed before its id is set; the other way round the
         // set-field would change the id of the tag already there, as the rewrite row does.
         apply(i).add_action_push_vlan(cindex(0)).set_eth_type(0x8100);
         set_field(apply(i), 1, coxmatch_ofb_vlan_vid(0x1064));
         go(i, 230);
       }},
      {"disable push tag", [] { return drv.disable_vlan_egress_push_tag(OF13, 3, 10, 100); }, DELETE, 210, 2, cls(4),
       0, 0, 0, egress_match(3, 0x100a), {}},
      {"rewrite", [] { return drv.rewrite_vlan_egress(OF13, 3, 10, 11); }, ADD, 210, 2, cls(4), 0, 0, 0,
       egress_match(3, 0x100a), [](cofinstructions &i) { set_field(apply(i), 0, coxmatch_ofb_vlan_vid(0x100b)); }},
      {"remove rewrite", [] { return drv.remove_rewritten_vlan_egress(OF13, 3, 10, 0); }, DELETE, 210, 2, cls(4), 0, 0,
       0, egress_match(3, 0x100a), {}},
      {"tpid", [] { return drv.set_port_tpid(OF13, 5); }, ADD, 235, 2, 0, 0, 0, 0, tpid_match,
       [](cofinstructions &i) {
         // Exchanging a tag's TPID takes four steps: copy 16 bits of the VLAN field 0x80000c00 to
         // the field 0x80010200, pop the tag, push a new one with type 0x88a8, and copy the bits
         // back. The two bodies differ only in the order of the ids. Without the first copy the
         // VLAN id would be lost with the popped tag.
         cofactions &a = apply(i);
         a.add_action_experimenter(cindex(0)).set_exp_id(0x4f4e4600);
         a.set_action_experimenter(cindex(0)).set_exp_body(velt::cmemory(
             hex("0c 80 00 00 00 10 00 00 00 00 00 00 80 00 0c 00 80 01 02 00 00 00 00 00").data(), 24));
         a.add_action_pop_vlan(cindex(1));
         a.add_action_push_vlan(cindex(2)).set_eth_type(0x88a8);
         a.add_action_experimenter(cindex(3)).set_exp_id(0x4f4e4600);
         a.set_action_experimenter(cindex(3)).set_exp_body(velt::cmemory(
             hex("0c 80 00 00 00 10 00 00 00 00 00 00 80 01 02 00 80 00 0c 00 00 00 00 00").data(), 24));
       }},
      {"remove tpid", [] { return drv.remove_port_tpid(OF13, 5); }, DELETE, 235, 2, 0, 0, 0, 0, tpid_match, {}},
  };
  for (auto &c : cases)
    check_flow(c);
  // The last argument, 100 or 0, leaves no trace in a delete, so either call removes a push-tag or
  // a rewrite entry for the same port and VLAN.
  EXPECT_EQ(packed(drv.disable_vlan_egress_push_tag(OF13, 3, 10, 100)),
            packed(drv.remove_rewritten_vlan_egress(OF13, 3, 10, 0)));
}

// A builder called with another version gives a body of that version
// throughout.
TEST(FlowBuilders, CarryTheirVersion) {
  // VRF 3 and pop tag give this entry an apply-actions list, so that the version can be followed
  // down to the innermost part.
  cofflowmod fm = drv.enable_port_vid_ingress(3, 1, 2, 3, true);
  EXPECT_EQ(fm.get_version(), 3);
  EXPECT_EQ(fm.get_match().get_version(), 3);
  EXPECT_EQ(fm.get_instructions().get_version(), 3);
  EXPECT_EQ(fm.get_instructions().get_inst_apply_actions().get_actions().get_version(), 3);
}
