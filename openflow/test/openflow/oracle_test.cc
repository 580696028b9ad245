// The structures checked against tools nobody here wrote: Open vSwitch's
// ovs-ofctl (decoder and encoder) and tshark's OpenFlow dissector.
#include <gtest/gtest.h>

#include <iostream>

#include <velt/common/openflow/cofflowmod.h>
#include <velt/common/openflow/cofgroupmod.h>

#include "ofdecode.h"
#include "test_util.h"

using namespace velt;
using namespace velt::openflow;
using oftest::bytes;

namespace {

// Message types for the OpenFlow header. Flow mods have the same number in both versions, so the
// version byte is what tells them apart.
constexpr uint8_t OFPT10_FLOW_MOD = 14, OFPT13_FLOW_MOD = 14, OFPT13_GROUP_MOD = 15;

// Common base of the tests that run external programs.
class OfOracle : public testing::Test {
 protected:
  void SetUp() override {
    // A skip raised in SetUp also keeps the test body from running, so a machine without the tools
    // reports skipped tests instead of failures.
    if (!ofdecode::tools_available())
      GTEST_SKIP() << "ovs-ofctl, tshark or text2pcap missing";
  }
};

// The structures pack only the body of a message. The tools expect a whole one, so the header is
// put in front here.
template <typename B>
bytes message(uint8_t version, uint8_t type, B &body) {
  return ofdecode::wrap(version, type, oftest::packed(body));
}

// Looks for each part anywhere in the text, so neither order nor additional output matters. The
// checks don't stop at the first miss, which lets one run list all missing parts.
void expect_all(const std::string &text, const std::vector<std::string> &parts) {
  for (const auto &p : parts)
    EXPECT_NE(text.find(p), std::string::npos) << "missing \"" << p << "\" in:\n" << text;
}

// A match over the basic fields of an IPv4/TCP packet on a VLAN.
void fill_match(coxmatches &m) {
  // The fields satisfy each other's prerequisites: the ethernet type 0x0800 allows the IP fields,
  // and protocol 6 the TCP ports. They are not added in type order, and need not be, since they
  // are packed in ascending order.
  m.add_ofb_in_port(3);
  m.add_ofb_metadata(0x1234, 0xffff);
  m.add_ofb_eth_dst(caddress_ll("00:11:22:33:44:55"));
  m.add_ofb_eth_src(caddress_ll("66:77:88:00:00:00"), caddress_ll("ff:ff:ff:00:00:00"));
  m.add_ofb_eth_type(0x0800);
  // VLAN id 5 with the present bit 0x1000. The tools show it as 5, and without a tag present the
  // priority below would have nothing to refer to.
  m.add_ofb_vlan_vid(0x1005);
  m.add_ofb_vlan_pcp(3);
  // The DSCP value is the upper six bits of the old TOS byte, so 10 is printed by ovs-ofctl as
  // nw_tos=40, that is 10 times 4.
  m.add_ofb_ip_dscp(10);
  m.add_ofb_ip_ecn(1);
  m.add_ofb_ip_proto(6);
  m.add_ofb_ipv4_src(caddress_in4("10.0.0.1"));
  // Sixteen leading one bits in the mask, which appear as /16 in the decoded text.
  m.add_ofb_ipv4_dst(caddress_in4("192.168.0.0"), caddress_in4("255.255.0.0"));
  m.add_ofb_tcp_src(1234);
  m.add_ofb_tcp_dst(80);
  m.add_ofb_tunnel_id(0x99);
}

}  // namespace

// A flow with a full match, twelve applied actions and three further instructions has to come out
// of ovs-ofctl with the values put in here. This finds mistakes that a pack and unpack round trip
// can't, such as a field both directions place wrongly.
TEST_F(OfOracle, FlowMod13DecodesInOpenVSwitch) {
  cofflowmod fm(4);
  fm.set_table_id(10);
  fm.set_priority(100);
  fm.set_cookie(0xabcd);
  fm.set_idle_timeout(30);
  fm.set_hard_timeout(60);
  fill_match(fm.set_match().set_matches());
  auto &apply = fm.set_instructions().add_inst_apply_actions().set_actions();
  // A running index gives each action its own place, and the actions are packed in index order.
  // The order is meaningful: the VLAN id is set after a tag has been pushed, and the MPLS TTL
  // actions stand between the push and the pop of the label.
  uint32_t i = 0;
  apply.add_action_pop_vlan(cindex(i++));
  apply.add_action_push_vlan(cindex(i++)).set_eth_type(0x8100);
  // 0x1006 is VLAN id 6 with the present bit. The decoder prints the raw value, hence
  // set_field:4102 in the expected text.
  apply.add_action_set_field(cindex(i++)).set_oxm(coxmatch_ofb_vlan_vid(0x1006));
  apply.add_action_set_nw_ttl(cindex(i++)).set_nw_ttl(9);
  apply.add_action_dec_nw_ttl(cindex(i++));
  apply.add_action_push_mpls(cindex(i++)).set_eth_type(0x8847);
  apply.add_action_set_mpls_ttl(cindex(i++)).set_mpls_ttl(7);
  apply.add_action_dec_mpls_ttl(cindex(i++));
  apply.add_action_pop_mpls(cindex(i++)).set_eth_type(0x0800);
  apply.add_action_set_queue(cindex(i++)).set_queue_id(4);
  apply.add_action_group(cindex(i++)).set_group_id(7);
  apply.add_action_output(cindex(i++)).set_port_no(2);
  // The add call makes a new instruction with metadata 0x10. The mask is then filled in through
  // the set call, which returns that same instruction; a second add would start over and lose the
  // 0x10.
  fm.set_instructions().add_inst_write_metadata().set_metadata(0x10);
  // Throws if the instruction is absent, so the line serves as a check that the add above took
  // effect.
  fm.set_instructions().get_inst_write_metadata();
  fm.set_instructions().set_inst_write_metadata().set_metadata_mask(0xff);
  fm.set_instructions().add_inst_meter().set_meter_id(5);
  fm.set_instructions().add_inst_goto_table().set_table_id(20);

  auto r = ofdecode::ovs_print(message(4, OFPT13_FLOW_MOD, fm));
  // Stops here if the tool failed, since the text checks below would only add noise.
  ASSERT_TRUE(r.ok) << r.text;
  // The decoder can succeed as a program and still print an error for a part of the message, so
  // the text is searched too.
  EXPECT_EQ(r.text.find("error"), std::string::npos) << r.text;
  expect_all(r.text, {"ADD", "table:10", "priority=100", "cookie:0xabcd", "idle:30", "hard:60",
                      "tun_id=0x99", "metadata=0x1234/0xffff", "in_port=3", "dl_vlan=5", "dl_vlan_pcp=3",
                      "dl_src=66:77:88:00:00:00/ff:ff:ff:00:00:00", "dl_dst=00:11:22:33:44:55",
                      "nw_src=10.0.0.1", "nw_dst=192.168.0.0/16", "nw_tos=40", "nw_ecn=1", "tp_src=1234",
                      "tp_dst=80", "meter:5", "pop_vlan", "push_vlan:0x8100", "set_field:4102->vlan_vid",
                      "mod_nw_ttl:9", "dec_ttl", "push_mpls:0x8847", "set_mpls_ttl(7)", "dec_mpls_ttl",
                      "pop_mpls:0x0800", "set_queue:4", "group:7", "output:2", "write_metadata:0x10/0xff",
                      "goto_table:20"});
}

// Covers the action types that the ovs-ofctl test leaves out, such as the TTL copies, the PBB pair
// and an experimenter action. The aim is a correct encoding of each one; the list as a whole is no
// sensible treatment of a packet.
TEST_F(OfOracle, FlowMod13EveryActionInTshark) {
  cofflowmod fm(4);
  fm.set_table_id(10);
  fm.set_priority(100);
  fill_match(fm.set_match().set_matches());
  // With the ethernet type at 0x0800, check_prerequisites on this match would refuse an IPv6
  // source. The test doesn't call it, and packing doesn't need it.
  fm.set_match().set_matches().add_ofb_ipv6_src(caddress_in6("2001:db8::1"));  // checked by the dissector only
  auto &apply = fm.set_instructions().add_inst_apply_actions().set_actions();
  uint32_t i = 0;
  apply.add_action_output(cindex(i++)).set_port_no(2);
  apply.add_action_copy_ttl_out(cindex(i++));
  apply.add_action_copy_ttl_in(cindex(i++));
  apply.add_action_set_mpls_ttl(cindex(i++)).set_mpls_ttl(7);
  apply.add_action_dec_mpls_ttl(cindex(i++));
  apply.add_action_push_vlan(cindex(i++)).set_eth_type(0x88a8);
  apply.add_action_pop_vlan(cindex(i++));
  apply.add_action_push_mpls(cindex(i++)).set_eth_type(0x8848);
  apply.add_action_pop_mpls(cindex(i++)).set_eth_type(0x86dd);
  apply.add_action_set_queue(cindex(i++)).set_queue_id(4);
  apply.add_action_group(cindex(i++)).set_group_id(0x0b000001);
  apply.add_action_set_nw_ttl(cindex(i++)).set_nw_ttl(9);
  apply.add_action_dec_nw_ttl(cindex(i++));
  // The nested field is padded: 4 bytes of action header, 4 of field header and 6 of address make
  // 14, which rounds up to 16. A wrong padding would shift the actions that follow.
  apply.add_action_set_field(cindex(i++)).set_oxm(coxmatch_ofb_eth_dst(caddress_ll("02:00:00:00:00:01")));
  apply.add_action_push_pbb(cindex(i++)).set_eth_type(0x88e7);
  apply.add_action_pop_pbb(cindex(i++));
  // The reference is kept because two values are set on the same action. A body of 8 after the
  // 8-byte header gives 16, which needs no padding.
  auto &exp = apply.add_action_experimenter(cindex(i++));
  exp.set_exp_id(0x00002320);
  exp.set_exp_body(cmemory(8));
  fm.set_instructions().add_inst_write_metadata().set_metadata(0x10);
  fm.set_instructions().add_inst_meter().set_meter_id(5);
  fm.set_instructions().add_inst_goto_table().set_table_id(20);

  auto d = ofdecode::tshark_dissect(message(4, OFPT13_FLOW_MOD, fm));
  ASSERT_TRUE(d.ok) << d.text;
  // Separate from the check above: the dissector may run without trouble and still mark the packet
  // as malformed.
  EXPECT_FALSE(d.malformed) << d.text;
  // Names prove that the type numbers are right, and the Value and Mask lines that the contents
  // sit in the right place.
  expect_all(d.text, {"Table ID: 10", "Priority: 100", "OFPXMT_OFB_IN_PORT", "OFPXMT_OFB_METADATA",
                      "OFPXMT_OFB_ETH_DST", "OFPXMT_OFB_ETH_SRC", "OFPXMT_OFB_ETH_TYPE", "OFPXMT_OFB_VLAN_VID",
                      "OFPXMT_OFB_VLAN_PCP", "OFPXMT_OFB_IP_DSCP", "OFPXMT_OFB_IP_ECN", "OFPXMT_OFB_IP_PROTO",
                      "OFPXMT_OFB_IPV4_SRC", "OFPXMT_OFB_IPV4_DST", "OFPXMT_OFB_TCP_SRC", "OFPXMT_OFB_TCP_DST",
                      "OFPXMT_OFB_TUNNEL_ID", "OFPXMT_OFB_IPV6_SRC", "Value: 10.0.0.1", "Value: 192.168.0.0",
                      "Mask: 255.255.0.0", "Value: 2001:db8::1", "OFPAT_OUTPUT", "OFPAT_COPY_TTL_OUT",
                      "OFPAT_COPY_TTL_IN", "OFPAT_SET_MPLS_TTL", "OFPAT_DEC_MPLS_TTL", "OFPAT_PUSH_VLAN",
                      "OFPAT_POP_VLAN", "OFPAT_PUSH_MPLS", "OFPAT_POP_MPLS", "OFPAT_SET_QUEUE", "OFPAT_GROUP",
                      "OFPAT_SET_NW_TTL", "OFPAT_DEC_NW_TTL", "OFPAT_SET_FIELD", "OFPAT_PUSH_PBB", "OFPAT_POP_PBB",
                      "OFPAT_EXPERIMENTER", "OFPIT_APPLY_ACTIONS", "OFPIT_WRITE_METADATA", "OFPIT_METER",
                      "OFPIT_GOTO_TABLE", "Table ID: 20", "Meter ID: 5", "Queue ID: 4"});
}

// Three buckets that differ in weight, address and port, checked with both tools from the same
// bytes.
TEST_F(OfOracle, GroupModSelectWithWeights) {
  cofgroupmod gm(4, OFPGC_ADD, OFPGT_SELECT, 7);
  for (uint32_t b = 0; b < 3; b++) {
    auto &bucket = gm.set_buckets().add_bucket(b);
    // 10, 20 and 30 for b = 0, 1 and 2. The product is an unsigned 32-bit number, so the cast
    // makes the narrowing explicit.
    bucket.set_weight(static_cast<uint16_t>(10 * (b + 1)));
    // 0xffffffff is the OpenFlow value for any port and any group, so the expected bucket texts
    // below contain no watch entry.
    bucket.set_watch_port(0xffffffff);
    bucket.set_watch_group(0xffffffff);
    bucket.set_actions().add_action_set_field(cindex(0)).set_oxm(
        coxmatch_ofb_eth_dst(caddress_ll("02:00:00:00:00:0" + std::to_string(b + 1))));
    bucket.set_actions().add_action_output(cindex(1)).set_port_no(b + 1);
  }
  bytes msg = message(4, OFPT13_GROUP_MOD, gm);
  auto r = ofdecode::ovs_print(msg);
  ASSERT_TRUE(r.ok) << r.text;
  // Each string ties weight, address and port of one bucket together, so values that ended up in a
  // neighbouring bucket are noticed. The dissector check further down only asks that the weights
  // are present.
  expect_all(r.text, {"ADD group_id=7,type=select",
                      "bucket=weight:10,actions=set_field:02:00:00:00:00:01->eth_dst,output:1",
                      "bucket=weight:20,actions=set_field:02:00:00:00:00:02->eth_dst,output:2",
                      "bucket=weight:30,actions=set_field:02:00:00:00:00:03->eth_dst,output:3"});
  auto d = ofdecode::tshark_dissect(msg);
  ASSERT_TRUE(d.ok) << d.text;
  EXPECT_FALSE(d.malformed) << d.text;
  expect_all(d.text, {"OFPT_GROUP_MOD", "OFPGT_SELECT", "Group ID: 7", "Weight: 10", "Weight: 20", "Weight: 30"});
}

// The 1.0 form has no instructions: the actions hang directly on the flow, and the match is the
// fixed structure with wildcards. Address, protocol and port fields are therefore added through
// the ofx calls, while the link-layer fields use the same calls as in later versions.
TEST_F(OfOracle, FlowMod10DecodesInBothTools) {
  cofflowmod fm(1);
  // Shown in decimal by both tools, as 4660.
  fm.set_priority(0x1234);
  fm.set_idle_timeout(5);
  auto &m = fm.set_match().set_matches();
  m.add_ofb_in_port(3);
  m.add_ofb_eth_src(caddress_ll("00:00:00:00:00:01"));
  m.add_ofb_eth_dst(caddress_ll("00:00:00:00:00:02"));
  // A plain VLAN id. The present bit 0x1000 of the later versions has no place in 1.0.
  m.add_ofb_vlan_vid(5);
  m.add_ofb_vlan_pcp(2);
  m.add_ofb_eth_type(0x0800);
  // The whole TOS byte, not the six-bit DSCP value, so 0x20 is printed as 32.
  m.add_ofx_nw_tos(0x20);
  // Protocol 17 together with the type 0x0800 is what the decoder shortens to udp.
  m.add_ofx_nw_proto(17);
  m.add_ofx_nw_src(caddress_in4("10.0.0.0"), caddress_in4("255.0.0.0"));
  m.add_ofx_nw_dst(caddress_in4("10.1.1.1"), caddress_in4("255.255.255.255"));
  m.add_ofx_tp_src(53);
  m.add_ofx_tp_dst(5353);
  auto &a = fm.set_actions();
  uint32_t i = 0;
  a.add_action_set_vlan_vid(cindex(i++)).set_vlan_vid(6);
  a.add_action_set_vlan_pcp(cindex(i++)).set_vlan_pcp(1);
  a.add_action_set_dl_src(cindex(i++)).set_macaddr(caddress_ll("02:00:00:00:00:0a"));
  a.add_action_set_dl_dst(cindex(i++)).set_macaddr(caddress_ll("02:00:00:00:00:0b"));
  a.add_action_set_nw_src(cindex(i++)).set_nw_addr(caddress_in4("1.2.3.4"));
  a.add_action_set_nw_dst(cindex(i++)).set_nw_addr(caddress_in4("5.6.7.8"));
  a.add_action_set_nw_tos(cindex(i++)).set_nw_tos(0x40);
  a.add_action_set_tp_src(cindex(i++)).set_tp_port(1000);
  a.add_action_set_tp_dst(cindex(i++)).set_tp_port(2000);
  a.add_action_strip_vlan(cindex(i++));
  // Port and queue belong to one action, so the reference is kept; they come out together as
  // enqueue:4:2.
  auto &q = a.add_action_enqueue(cindex(i++));
  q.set_port_no(4);
  q.set_queue_id(2);
  // 0xfffd is the controller port of OpenFlow 1.0. No maximum length is set here, so the default
  // 0x0080 is packed, and the decoder prints CONTROLLER:128.
  a.add_action_output(cindex(i++)).set_port_no(0xfffd);
  bytes msg = message(1, OFPT10_FLOW_MOD, fm);

  auto r = ofdecode::ovs_print(msg);
  ASSERT_TRUE(r.ok) << r.text;
  expect_all(r.text, {"ADD", "udp", "in_port=3", "dl_vlan=5", "dl_vlan_pcp=2", "dl_src=00:00:00:00:00:01",
                      "dl_dst=00:00:00:00:00:02", "nw_src=10.0.0.0/8", "nw_dst=10.1.1.1", "nw_tos=32",
                      "tp_src=53", "tp_dst=5353", "idle:5", "priority=4660", "mod_vlan_vid:6", "mod_vlan_pcp:1",
                      "mod_dl_src:02:00:00:00:00:0a", "mod_dl_dst:02:00:00:00:00:0b", "mod_nw_src:1.2.3.4",
                      "mod_nw_dst:5.6.7.8", "mod_nw_tos:64", "mod_tp_src:1000", "mod_tp_dst:2000", "strip_vlan",
                      "enqueue:4:2", "CONTROLLER:128"});
  auto d = ofdecode::tshark_dissect(msg);
  ASSERT_TRUE(d.ok) << d.text;
  EXPECT_FALSE(d.malformed) << d.text;
  expect_all(d.text, {"OpenFlow 1.0", "OFPT_FLOW_MOD", "Priority: 4660"});
}

// Version 3 on the wire is OpenFlow 1.2. It has the same kind of match and instructions as version
// 4 but no meter, so the flow keeps to a match and one applied action.
TEST_F(OfOracle, FlowMod12DecodesInOpenVSwitch) {
  cofflowmod fm(3);
  fm.set_table_id(1);
  fm.set_match().set_matches().add_ofb_eth_type(0x86dd);
  // The mask covers the first two 16-bit groups, which gives the /32 in the expected text. It
  // relies on the ethernet type 0x86dd set just above.
  fm.set_match().set_matches().add_ofb_ipv6_dst(caddress_in6("2001:db8::"), caddress_in6("ffff:ffff::"));
  fm.set_instructions().add_inst_apply_actions().set_actions().add_action_output(cindex(0)).set_port_no(1);
  auto r = ofdecode::ovs_print(message(3, 14, fm));
  ASSERT_TRUE(r.ok) << r.text;
  expect_all(r.text, {"(OF1.2)", "table:1", "ipv6", "ipv6_dst=2001:db8::/32", "actions=output:1"});
}

// Bytes from Open vSwitch's own encoder unpack and pack back to the same bytes.
TEST_F(OfOracle, OpenVSwitchEncodedBodiesRoundTrip) {
  // Rules in ovs-ofctl syntax, which the tool encodes itself. They reach the unpackers with bytes
  // that this library had no part in, across three versions and both kinds of message.
  struct {
    uint8_t version;
    const char *command;
    const char *line;
  } cases[] = {
      {4, "add-flow", "table=10,priority=5,in_port=3,dl_vlan=5,actions=pop_vlan,output:2,goto_table:20"},
      {4, "add-flow", "table=50,priority=2,dl_vlan=100,dl_dst=00:11:22:33:44:55,actions=write_actions(group:7),goto_table:60"},
      {4, "add-flow", "priority=9,ip,nw_dst=10.0.0.0/8,nw_proto=6,tp_dst=80,actions=set_field:00:00:00:00:00:01->eth_dst,dec_ttl,output:1"},
      {4, "add-flow", "ipv6,ipv6_src=2001:db8::/64,actions=push_vlan:0x8100,set_field:4196->vlan_vid,output:7"},
      {4, "add-flow", "metadata=0x10/0xff,tun_id=0x5,actions=meter:3,write_metadata:0x20/0xff,goto_table:1"},
      {4, "add-flow", "arp,arp_op=1,arp_spa=10.0.0.1,arp_tha=00:00:00:00:00:02,actions=output:CONTROLLER"},
      {4, "add-flow", "mpls,mpls_label=100,mpls_tc=3,mpls_bos=1,actions=pop_mpls:0x0800,output:4"},
      {4, "add-flow", "icmp6,icmp_type=135,nd_target=2001:db8::1,actions=clear_actions"},
      {4, "add-flow", "sctp,tp_src=10,tp_dst=20,actions=set_queue:3,output:2"},
      {3, "add-flow", "table=2,udp,udp_src=53,actions=output:1"},
      {1, "add-flow", "in_port=3,ip,nw_src=10.0.0.0/8,actions=mod_vlan_vid:5,output:2"},
      {1, "add-flow", "dl_src=00:00:00:00:00:01,tcp,nw_tos=16,tp_dst=22,actions=mod_dl_dst:00:00:00:00:00:02,enqueue:2:1"},
      {1, "add-flow", "arp,nw_proto=2,actions=strip_vlan,CONTROLLER:64"},
      {4, "add-group", "group_id=7,type=select,bucket=weight:10,actions=output:1,bucket=weight:20,actions=output:2"},
      {4, "add-group", "group_id=0x0b000001,type=indirect,bucket=actions=set_field:00:00:00:00:00:01->eth_dst,output:3"},
      {4, "add-group", "group_id=9,type=ff,bucket=watch_port:1,actions=output:1,bucket=watch_port:2,actions=output:2"},
      {4, "add-group", "group_id=3,type=all,bucket=actions=output:1,bucket=actions=group:7"},
  };
  size_t identical = 0;
  for (auto &c : cases) {
    SCOPED_TRACE(c.line);
    // Lets ovs-ofctl encode the one line and collects the resulting message.
    auto cap = ofdecode::ovs_capture(c.version, c.command, {c.line});
    ASSERT_TRUE(cap.ok) << cap.tool_output;
    // One rule must give one message. The checks here and on the size below guard the access to
    // the first element and the offset of 8; a failure ends the test, with the remaining cases
    // left unrun.
    ASSERT_EQ(cap.messages.size(), 1u);
    const bytes &msg = cap.messages[0];
    ASSERT_GE(msg.size(), 8u);
    // The structures read only the body, so the 8-byte OpenFlow header is cut off first.
    bytes body(msg.begin() + 8, msg.end());
    bytes again;
    // The command string decides the class, since flow and group messages have different bodies.
    if (std::string(c.command) == "add-group") {
      cofgroupmod gm(c.version);
      gm.unpack(body.data(), body.size());
      again = oftest::packed(gm);
    } else {
      cofflowmod fm(c.version);
      fm.unpack(body.data(), body.size());
      // The tool has accepted the rule, so its fields must also pass the library's own dependency
      // check.
      EXPECT_NO_THROW(fm.check_prerequisites());
      again = oftest::packed(fm);
    }
    // Reordering fields or instructions can't change the total size, so a difference here means
    // that something was lost or added.
    ASSERT_EQ(again.size(), body.size());
    if (again == body)
      identical++;
    if (again != body) {
      // The structures write OXM fields and instructions in ascending
      // type order, which Open vSwitch does not always do; the re-packed
      // message must then decode to exactly what the original decodes to.
      bytes repacked = ofdecode::wrap(c.version, msg[1], again, 2);
      // The repacked body is given the version and type byte of the captured message, so the two
      // texts can differ only through the body.
      auto original = ofdecode::ovs_print(msg), ours = ofdecode::ovs_print(repacked);
      ASSERT_TRUE(original.ok && ours.ok) << original.text << ours.text;
      EXPECT_EQ(ours.text, original.text);
    }
  }
  // Most of Open vSwitch's encodings are already in ascending order.
  std::cout << identical << " of " << sizeof(cases) / sizeof(cases[0]) << " re-packed byte for byte" << std::endl;
  // A lower bound, 12 of the 17 cases, keeps the text comparison an exception. Without it, a
  // change that reordered each message would go unnoticed.
  EXPECT_GE(identical, 12u);
}
