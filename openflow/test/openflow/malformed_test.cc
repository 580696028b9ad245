/*
 * Feeds broken bodies to the unpackers and requires that each one is either parsed or refused with
 * an exception derived from velt::exception. One test holds hand-made inputs that must be refused;
 * the other builds valid bodies, then cuts them at each length and overwrites each byte in turn.
 * Both go through unpack_as, which picks the class and version for a target. Any other exception
 * type leaves the helpers and fails the running test.
 */
#include <gtest/gtest.h>

#include <velt/common/openflow/cofflowmod.h>
#include <velt/common/openflow/cofgroupmod.h>

#include "test_util.h"

using namespace velt;
using namespace velt::openflow;
using oftest::bytes;
using oftest::hex;

namespace {

// Picks the class and the version it is built with: a 10 suffix means version 1, and the remaining
// targets use version 4.
enum target { MATCH13, MATCH10, ACTIONS13, ACTIONS10, INSTRUCTIONS, BUCKETS, FLOWMOD13, FLOWMOD10, GROUPMOD };

void unpack_as(target t, bytes b) {
  // A private copy sized exactly, so ASan sees any read past the end.
  uint8_t *p = b.empty() ? nullptr : b.data();
  // The match, action, instruction and bucket targets only unpack. The flow and group targets also
  // build the text form, so a body that parses but cannot be printed fails as well.
  switch (t) {
    case MATCH13: { cofmatch m(4); m.unpack(p, b.size()); break; }
    case MATCH10: { cofmatch m(1); m.unpack(p, b.size()); break; }
    case ACTIONS13: { cofactions a(4); a.unpack(p, b.size()); break; }
    case ACTIONS10: { cofactions a(1); a.unpack(p, b.size()); break; }
    case INSTRUCTIONS: { cofinstructions i(4); i.unpack(p, b.size()); break; }
    case BUCKETS: { cofbuckets k(4); k.unpack(p, b.size()); break; }
    case FLOWMOD13: { cofflowmod f(4); f.unpack(p, b.size()); f.str(); break; }
    case FLOWMOD10: { cofflowmod f(1); f.unpack(p, b.size()); f.str(); oftest::text(f.get_actions()); break; }
    case GROUPMOD: { cofgroupmod g(4); g.unpack(p, b.size()); oftest::text(g); break; }
  }
}

// True only for the library's own exceptions. Something like std::bad_cast or std::length_error
// passes through, so it can't be mistaken for a proper refusal.
bool rejects(target t, const bytes &b) {
  try {
    unpack_as(t, b);
  } catch (const velt::exception &) {
    return true;
  }
  return false;
}

}  // namespace

// Each malformed input is refused with one of the library's exceptions.
TEST(OfMalformed, RefusedInputs) {
  // Each input breaks one rule and is otherwise plausible. In the first, the match length 9 covers
  // 4 bytes of header, 4 of field header and 1 of value, so the sizes add up; what is wrong is a
  // one-byte value for an ethernet type, which needs two. In the second, 0x0b is the same field
  // with the mask bit set, where value and mask need 4 bytes but the length says 2.
  struct {
    const char *what;
    target t;
    const char *wire;
  } cases[] = {
      {"match: length byte shorter than the field", MATCH13, "0001 0009 80000a01 08 000000"},
      {"match: hasmask with an unmasked length", MATCH13, "0001 000a 80000b02 0800 0000"},
      {"match: masked length without hasmask", MATCH13, "0001 000c 80000a04 0800ffff"},
      {"match: TLV past the end", MATCH13, "0001 000a 80000004 0000"},
      {"match: experimenter cut before its id", MATCH13, "0001 0008 ffff0008"},
      {"match: experimenter length below its id", MATCH13, "0001 000c ffff0002 a1a2a3a4"},
      {"match: experimenter mask of odd length", MATCH13, "0001 000f ffff0107 00000001 010203"},
      {"match: type not OXM", MATCH13, "0000 0004"},
      {"match: 1.0 short", MATCH10, "003820ff 0000"},
      {"actions: length 4", ACTIONS13, "0012 0004 00000000"},
      {"actions: length not a multiple of 8", ACTIONS13, "0012 000c 00000000 00000000"},
      {"actions: length past the end", ACTIONS13, "0012 0010 00000000"},
      {"actions: ragged tail", ACTIONS13, "0012 0008 00000000 0012"},
      {"actions: 1.0 type in 1.3", ACTIONS13, "0001 0008 0005 0000"},
      {"actions: set-field of unknown class", ACTIONS13, "0019 0010 00010002 0005 000000000000"},
      {"actions: set-field of an impossible width", ACTIONS13, "0019 0010 80000c05 0102030405 000000"},
      {"actions: set-field TLV bigger than the action", ACTIONS13, "0019 0008 80000c02"},
      {"actions: set-field experimenter too short", ACTIONS13, "0019 0010 ffff0002 a1a2a3a4 00000000"},
      {"actions: experimenter longer than buffer", ACTIONS13, "ffff 0018 00002320 00000000"},
      {"actions: vendor in 1.0 longer than buffer", ACTIONS10, "ffff 0018 00002320 00000000"},
      {"instructions: length past the end", INSTRUCTIONS, "0001 0010 01 000000"},
      {"instructions: goto shorter than 8", INSTRUCTIONS, "0001 0004"},
      {"instructions: actions with ragged list", INSTRUCTIONS, "0004 000c 00000000 00120008"},
      {"instructions: actions list with bad action", INSTRUCTIONS, "0004 0010 00000000 0012 0010 00000000"},
      {"instructions: write-metadata too short", INSTRUCTIONS, "0002 0010 00000000 0000000000000000"},
      {"instructions: meter in 1.3 too short", INSTRUCTIONS, "0006 0004"},
      {"buckets: bucket past the end", BUCKETS, "0020 0000 00000000 00000000 00000000"},
      {"buckets: actions inside malformed", BUCKETS, "0018 0000 00000000 00000000 00000000 0012 0004 00000000"},
      {"flowmod 1.3: shorter than fixed part", FLOWMOD13, "00000000 00000000"},
      {"flowmod 1.3: match length past the end",
       FLOWMOD13, "0000000000000000 0000000000000000 0000 0000 0000 0000 ffffffff ffffffff ffffffff 0000 0000 0001 0040 00000000"},
      {"flowmod 1.3: match length below 4",
       FLOWMOD13, "0000000000000000 0000000000000000 0000 0000 0000 0000 ffffffff ffffffff ffffffff 0000 0000 0001 0002 00000000"},
      {"flowmod 1.0: short", FLOWMOD10, "003820ff"},
      {"groupmod: short", GROUPMOD, "0000 01 00 0000"},
      {"groupmod: bucket past the end", GROUPMOD, "0000 01 00 00000001 0040 0000 00000000 00000000 00000000"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(rejects(c.t, hex(c.wire)));
  }
}

// Every prefix and every single-byte corruption of valid bodies either parses
// or is refused with the library's exceptions; ASan and UBSan watch the reads.
TEST(OfMalformed, TruncationAndCorruptionSweep) {
  // The flow mixes plain, masked and experimenter-class match fields with nested actions and three
  // instruction types, so the sweep reaches length bytes at several depths.
  cofflowmod fm(4);
  fm.set_priority(7);
  auto &m = fm.set_match().set_matches();
  m.add_ofb_in_port(3);
  m.add_ofb_eth_dst(caddress_ll("00:11:22:33:44:55"), caddress_ll("ff:ff:ff:00:00:00"));
  // VLAN id 5 plus 0x1000, the bit that OpenFlow 1.2 and later use to say a tag is present.
  m.add_ofb_vlan_vid(0x1005);
  m.add_ofb_ipv6_src(caddress_in6("2001:db8::1"));
  m.add_ofx_tp_src(80);
  auto &apply = fm.set_instructions().add_inst_apply_actions().set_actions();
  apply.add_action_set_field(cindex(0)).set_oxm(coxmatch_ofb_vlan_vid(0x1006));
  apply.add_action_output(cindex(1)).set_port_no(2);
  auto &exp = apply.add_action_experimenter(cindex(2));
  exp.set_exp_id(1);
  // 8 bytes of action header and a body of 5 make 13. Action lengths must be multiples of 8 to be
  // accepted, so this entry brings padding into the sweep.
  exp.set_exp_body(cmemory(5));
  fm.set_instructions().add_inst_goto_table().set_table_id(20);
  fm.set_instructions().add_inst_meter().set_meter_id(1);
  bytes flow = oftest::packed(fm);

  // Three buckets with weights 10, 20 and 30 give the sweep lengths in the middle of a list as
  // well as at its end.
  cofgroupmod gm(4, OFPGC_ADD, OFPGT_SELECT, 1);
  for (uint32_t i = 0; i < 3; i++) {
    auto &bk = gm.set_buckets().add_bucket(i);
    bk.set_weight(static_cast<uint16_t>(10 * (i + 1)));
    bk.set_actions().add_action_output(cindex(0)).set_port_no(i + 1);
  }
  bytes group = oftest::packed(gm);

  // The address is added as nw_src because an OXM ipv4_src entry does not reach the 1.0 match, as
  // match_test.cc checks.
  cofflowmod fm10(1);
  fm10.set_match().set_matches().add_ofb_eth_type(0x0800);
  fm10.set_match().set_matches().add_ofx_nw_src(caddress_in4("10.0.0.0"), caddress_in4("255.0.0.0"));
  fm10.set_actions().add_action_set_vlan_vid(cindex(0)).set_vlan_vid(5);
  fm10.set_actions().add_action_output(cindex(1)).set_port_no(1);
  bytes flow10 = oftest::packed(fm10);

  // The entries refer to the packed vectors above rather than copying them, so those must stay
  // alive and unchanged during the loop.
  struct {
    target t;
    const bytes &wire;
  } bodies[] = {{FLOWMOD13, flow}, {GROUPMOD, group}, {FLOWMOD10, flow10}};
  for (auto &body : bodies) {
    // The untouched body must be accepted first; otherwise the refusals below would say nothing
    // about the damage. The result for a cut body is ignored, since some prefixes are valid in
    // themselves, such as a flow that ends right after an instruction.
    EXPECT_FALSE(rejects(body.t, body.wire));
    // Whatever parses also prints: text forms of received bodies go to logs.
    for (size_t len = 0; len < body.wire.size(); len++)
      rejects(body.t, bytes(body.wire.begin(), body.wire.begin() + static_cast<long>(len)));
    for (size_t i = 0; i < body.wire.size(); i++) {
      // As a length byte, 0x00 and 0x01 fall below a header, 0x07 is one short of 8, 0x80 sets the
      // top bit alone and 0xff is the largest value.
      for (uint8_t v : {0x00, 0x01, 0x07, 0x80, 0xff}) {
        // A fresh copy each round, so exactly one byte differs from the valid body at most.
        bytes c = body.wire;
        c[i] = v;
        // Calls unpack_as directly instead of rejects, so that a failed cast can be told apart,
        // reported with its byte position, and the sweep can go on.
        try {
          unpack_as(body.t, c);
        } catch (const velt::exception &) {
        } catch (const std::bad_cast &) {
          ADD_FAILURE() << "bad_cast at byte " << i;
        }
      }
    }
  }
}
