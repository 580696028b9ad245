// The switch's own decoding of what a controller sends, and the text forms
// of the dump: the library's encoding of builder output read back, and
// malformed bodies refused with an error instead of read past their end.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <velt/common/openflow/messages/cofmsg_flow_mod.h>
#include <velt/common/openflow/messages/cofmsg_group_mod.h>
#include <velt/common/openflow/messages/cofmsg_packet_out.h>
#include <velt/ofdpa/velt_ofdpa_fm_driver.h>

#include "of13_text.h"
#include "of13_wire.h"

namespace {

namespace of = velt::openflow;
using bytes = std::vector<uint8_t>;
using ofdpa_sim::wire_error;

const of::velt_ofdpa_fm_driver d;

// Takes the message by its base class, so one helper serves flow-mods, group-mods and packet-outs.
// The buffer is sized from length() first because pack() writes into storage the caller provides.
bytes packed(of::cofmsg &&msg) {
  bytes b(msg.length());
  msg.pack(b.data(), b.size());
  return b;
}

// 4 is the OpenFlow 1.3 version byte and 1 the transaction id; flow_text shows neither.
bytes flow_bytes(const of::cofflowmod &fm) { return packed(of::cofmsg_flow_mod(4, 1, fm)); }
bytes group_bytes(const of::cofgroupmod &gm) { return packed(of::cofmsg_group_mod(4, 1, gm)); }

// Passes the bytes through the switch's decoder and then its text functions, so one string
// comparison checks both. Command and timeouts are left out, so a difference there would not show.
std::string flow_text(const bytes &b) {
  const auto fm = ofdpa_sim::decode_flow_mod(b);
  return "table=" + std::to_string(fm.table) + " priority=" + std::to_string(fm.priority) +
         " cookie=" + ofdpa_sim::cookie_text(fm.cookie) + " match=" + ofdpa_sim::match_text(fm.match) +
         " instructions=" + ofdpa_sim::instructions_text(fm.insts);
}

// Each bucket becomes one bracketed action list, in wire order; a group-mod without buckets ends
// after its type.
std::string group_text(const bytes &b) {
  const auto gm = ofdpa_sim::decode_group_mod(b);
  std::string text = ofdpa_sim::group_text(gm.group_id) + " type=" + std::to_string(gm.type);
  for (const auto &bucket : gm.buckets)
    text += " [" + ofdpa_sim::actions_text(bucket.acts) + "]";
  return text;
}

// VLAN ids appear with the OpenFlow present bit 0x1000 set: VLAN 100 is 0x64 and reads 0x1064,
// VLAN 20 reads 0x1014.
TEST(of13_wire, builder_output_reads_back) {
  const struct {
    std::string text;
    bytes wire;
  } cases[] = {
      {"table=10 priority=3 cookie=0x0500000000000000 match=in_port=5,vlan_vid=0x1064 "
       "instructions=apply_actions(set_field(vrf=7),pop_vlan,set_field(ovid=0x1064)),goto_table(11)",
       flow_bytes(d.enable_port_vid_ingress(4, 5, 100, 7, true))},
      {"table=11 priority=3 cookie=0x0300000000000000 match=in_port=5,vlan_vid=0x1014,vrf=7,ovid=0x1064 "
       "instructions=none",
       flow_bytes(d.disable_port_pop_tag_ingress(4, 5, 20, 100, 7))},
      {"table=20 priority=2 cookie=0x0500000000000000 match=eth_dst=01:80:c2:00:00:00/ff:ff:ff:ff:ff:f0,"
       "eth_type=0x0003 instructions=apply_actions(output(controller,max_len=65535))",
       flow_bytes(d.enable_tmac_bpdu_multicast_mac(4, velt::caddress_ll("01:80:c2:00:00:00"),
                                                   velt::caddress_ll("ff:ff:ff:ff:ff:f0")))},
      {"table=30 priority=2 cookie=0x0300000000000000 match=eth_type=0x86dd,ipv6_dst=2001:db8::/ffff:ffff:: "
       "instructions=write_actions(group(0x70000001),dec_nw_ttl),goto_table(60)",
       flow_bytes(d.enable_ipv6_unicast_lpm(4, velt::caddress_in6("2001:db8::"), velt::caddress_in6("ffff:ffff::"),
                                            0x70000001, false, 0))},
      {"table=0 priority=3 cookie=0x0700000000000000 match=tunnel_id=10,lmep_id=0 instructions=goto_table(50)",
       flow_bytes(d.enable_overlay_tunnel(4, 10))},
      {"table=235 priority=2 cookie=0x0000000000000000 match=vlan_vid=0x1000/0x1000,actset_output=5 "
       "instructions=apply_actions(copy_field(bits=16,src=vlan_vid+0,dst=pkt_reg1+0),pop_vlan,"
       "push_vlan(0x88a8),copy_field(bits=16,src=pkt_reg1+0,dst=vlan_vid+0))",
       flow_bytes(d.set_port_tpid(4, 5))},
      {"table=210 priority=2 cookie=0x0400000000000000 match=vlan_vid=0x100a,allow_vlan_translation=1,"
       "actset_output=3 instructions=apply_actions(push_vlan(0x8100),set_field(vlan_vid=0x1064)),goto_table(230)",
       flow_bytes(d.enable_vlan_egress_push_tag(4, 3, 10, 100))},
  };
  for (const auto &c : cases)
    EXPECT_EQ(flow_text(c.wire), c.text);

  // The group id has room for just the low 16 bits of the port: port 0x20005 in VLAN 10 gives
  // 0x000a0005, while the output action must keep the full 0x20005.
  EXPECT_EQ(group_text(group_bytes(d.enable_group_l2_interface(4, 0x20005, 10, true, false))),
            "0x000a0005 type=2 [pop_vlan,set_field(allow_vlan_translation=0),output(0x20005)]");
  // The builder is given no VLAN of its own; the expected 0x100a is VLAN 10, as found in the
  // referenced group id 0x000a0005, plus the present bit.
  EXPECT_EQ(group_text(group_bytes(d.enable_group_l3_unicast(4, 7, velt::caddress_ll("02:00:00:00:00:01"),
                                                             velt::caddress_ll("02:00:00:00:00:02"), 0x000a0005,
                                                             false))),
            "0x20000007 type=2 [set_field(eth_src=02:00:00:00:00:01),set_field(eth_dst=02:00:00:00:00:02),"
            "set_field(vlan_vid=0x100a),group(0x000a0005)]");
  // The members are passed with port 3 first but expected in ascending order. The id 0x40640000
  // holds VLAN 100 as 0x064 below the leading 4.
  EXPECT_EQ(group_text(group_bytes(d.enable_group_l2_flood(4, 100, 0, {0x00640003, 0x00640001}, false))),
            "0x40640000 type=0 [group(0x00640001)] [group(0x00640003)]");
  // A delete names the group by id and type and carries no buckets.
  EXPECT_EQ(group_text(group_bytes(d.disable_group_l2_flood(4, 100, 0))), "0x40640000 type=0");
}

// Byte offsets in an OpenFlow 1.3 flow-mod: the match begins at 48.
constexpr size_t match_at = 48;

// Writes in network byte order, so 200 becomes 0x00 0xc8. There is no bounds check: at + 1 must
// lie inside b.
void set_u16(bytes &b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}

// One named way to damage a message; spoil edits the bytes in place and may also resize them.
struct spoiled {
  const char *name;
  std::function<void(bytes &)> spoil;
};

// Every spoiled copy of a good message is refused.
template <typename Decode>
void expect_refused(const bytes &good, const std::vector<spoiled> &cases, Decode decode) {
  (void)decode(good);
  // The undamaged message has already decoded at this point, so a refusal below comes from the
  // damage and not from a bad starting message.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh copy, so damage does not add up from one case to the next.
    bytes b = good;
    c.spoil(b);
    // Another exception type fails the test too, not just a decode that succeeds.
    EXPECT_THROW(decode(b), wire_error);
  }
}

TEST(of13_wire, malformed_bodies_are_refused) {
  // ARP to the controller: match eth_type (type 1, length 10, then 6 bytes
  // of padding); apply-actions at 64 with one output action at 72.
  const bytes arp = flow_bytes(d.enable_policy_arp(4, false));
  // The fixed offsets below rest on this layout: 48 bytes before the match, 16 of padded match, 8
  // of instruction header and 16 of output action make 88.
  ASSERT_EQ(arp.size(), 88u);
  expect_refused(arp, {
      {"header length says more", [](bytes &b) { set_u16(b, 2, static_cast<uint16_t>(b.size() + 8)); }},
      {"cut short", [](bytes &b) {
         // The match's 10 bytes still fit, ending at 58, but its padding up to 64 does not. The
         // header length is set to 60 as well, so the length check alone cannot catch this.
         b.resize(60);
         set_u16(b, 2, 60);
       }},
      {"another version", [](bytes &b) { b[0] = 1; }},
      {"not a flow-mod", [](bytes &b) { b[1] = 15; }},
      {"match of another type", [](bytes &b) { set_u16(b, match_at, 0); }},
      {"match longer than the message", [](bytes &b) { set_u16(b, match_at + 2, 200); }},
      {"field longer than the match", [](bytes &b) { b[match_at + 7] = 40; }},
      {"field without a value", [](bytes &b) {
         // The match length drops from 10 to 8 to agree with the empty field: 4 bytes of match
         // header and 4 of field header.
         b[match_at + 7] = 0;
         set_u16(b, match_at + 2, 8);
       }},
      {"field of another width", [](bytes &b) { b[match_at + 6] |= 1; }}, // eth_type masked in 1 + 1 bytes
      {"instruction of length 4", [](bytes &b) { set_u16(b, 66, 4); }},
      {"instruction past the end", [](bytes &b) { set_u16(b, 66, 64); }},
      {"action of length 0", [](bytes &b) { set_u16(b, 74, 0); }},
      {"output action of length 8", [](bytes &b) { set_u16(b, 74, 8); }},
      {"instruction twice", [](bytes &b) {
         // Copied out first, because inserting a vector's own range into itself is not allowed.
         // The 24 copied bytes bring the message to 112, and the header length follows, so the
         // framing stays consistent and the repeated instruction is what is wrong.
         const bytes inst(b.begin() + 64, b.end());
         b.insert(b.end(), inst.begin(), inst.end());
         set_u16(b, 2, static_cast<uint16_t>(b.size()));
       }},
  }, ofdpa_sim::decode_flow_mod);

  // The single bucket starts at 16 with its length and takes 24 bytes, a 16-byte header and an
  // 8-byte group action; 8 is thus too short and 64 runs past the end.
  expect_refused(group_bytes(d.enable_group_l2_flood(4, 100, 0, {0x00640001}, false)), {
      {"bucket shorter than its header", [](bytes &b) { set_u16(b, 16, 8); }},
      {"bucket past the end", [](bytes &b) { set_u16(b, 16, 64); }},
      {"truncated bucket", [](bytes &b) {
         // The header length shrinks along with the message, while the bucket still claims 24
         // bytes with 20 left.
         b.resize(b.size() - 4);
         set_u16(b, 2, static_cast<uint16_t>(b.size()));
       }},
  }, ofdpa_sim::decode_group_mod);

  of::cofactions out(4);
  out.add_action_output(velt::cindex(0)).set_port_no(3);
  const uint8_t frame[14] = {};
  // 0xffffffff means no buffered packet, so the frame travels in the message itself; 0xfffffffd
  // names the controller as the input port.
  const bytes po = packed(of::cofmsg_packet_out(4, 1, 0xffffffff, 0xfffffffd, out, frame, sizeof frame));
  EXPECT_EQ(ofdpa_sim::decode_packet_out(po).data.size(), 14u);
  // Offset 16 holds the length of the action list, after the 8-byte header, the buffer id and the
  // input port.
  expect_refused(po, {{"actions longer than the message", [](bytes &b) { set_u16(b, 16, 200); }}},
                 ofdpa_sim::decode_packet_out);
}

} // namespace
