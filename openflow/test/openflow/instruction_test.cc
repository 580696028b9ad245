/*
 * Builds instruction sets through their add and set calls, packs them and compares the bytes with
 * hex written by hand, then feeds those bytes back through unpack, repack and copy. The hex is
 * thus the fixed point: the first comparison proves the packing, and the later ones only have to
 * agree with it. The other tests pin down error cases, version checks and equality, and how the
 * parser reacts to short, repeated, unknown or overlong entries. A set holds at most one
 * instruction of a type, and several expectations here rest on that.
 */
#include <gtest/gtest.h>

#include <velt/common/openflow/cofinstructions.h>

#include "test_util.h"

using namespace velt;
using namespace velt::openflow;
using oftest::bytes;
using oftest::hex;

// Blanks in the hex only separate the wire fields: type, length, then the body with its padding.
TEST(OfInstructions, EveryTypeRoundTrips) {
  struct {
    const char *what;
    uint8_t version;
    std::function<void(cofinstructions &)> add;
    const char *wire;
  } cases[] = {
      {"goto_table", 4, [](cofinstructions &s) { s.add_inst_goto_table().set_table_id(60); }, "0001 0008 3c 000000"},
      {"write_metadata", 3, [](cofinstructions &s) {
         auto &i = s.add_inst_write_metadata();
         i.set_metadata(0x1122334455667788ULL);
         i.set_metadata_mask(0xff00ff00ff00ff00ULL);
       }, "0002 0018 00000000 1122334455667788 ff00ff00ff00ff00"},
      {"write_actions", 4, [](cofinstructions &s) {
         s.add_inst_write_actions().set_actions().add_action_group(cindex(0)).set_group_id(7);
       }, "0003 0010 00000000 0016 0008 00000007"},
      {"apply_actions", 4, [](cofinstructions &s) {
         // The length field counts the nested list: 8 bytes of header, 8 for the pop and 16 for
         // the output make 32, the 0x0020 in the hex.
         auto &l = s.add_inst_apply_actions().set_actions();
         l.add_action_pop_vlan(cindex(0));
         l.add_action_output(cindex(1)).set_port_no(2);
       }, "0004 0020 00000000 0012 0008 00000000 0000 0010 00000002 0080 000000000000"},
      {"clear_actions", 4, [](cofinstructions &s) { s.add_inst_clear_actions(); }, "0005 0008 00000000"},
      {"meter", 4, [](cofinstructions &s) { s.add_inst_meter().set_meter_id(16); }, "0006 0008 00000010"},
      {"experimenter", 4, [](cofinstructions &s) {
         // The length stays unrounded here: 4 bytes of type and length, 4 of id and 5 of body give
         // 13, or 0x000d, with no padding after it.
         auto &i = s.add_inst_experimenter();
         i.set_exp_id(0x2320);
         uint8_t body[] = {1, 2, 3, 4, 5};
         i.set_exp_body().assign(body, 5);
       }, "ffff 000d 00002320 0102030405"},
      {"in type order", 4, [](cofinstructions &s) {
         // Added as 6, 4, 1 but expected on the wire as 1, 4, 6, since a set packs in ascending
         // type order whatever the order of the calls.
         s.add_inst_meter().set_meter_id(1);
         s.add_inst_apply_actions();
         s.add_inst_goto_table().set_table_id(2);
       }, "0001 0008 02 000000 0004 0008 00000000 0006 0008 00000001"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    cofinstructions set(c.version);
    c.add(set);
    bytes wire = oftest::packed(set);
    EXPECT_EQ(oftest::to_hex(wire), oftest::to_hex(hex(c.wire)));
    cofinstructions back(c.version);
    back.unpack(wire.data(), wire.size());
    EXPECT_EQ(oftest::packed(back), wire);
    // Equality says little about values, as the next test shows with table ids 10 and 20, so the
    // byte comparison above is what proves that nothing was lost.
    EXPECT_TRUE(back == set);
    cofinstructions copy(back);
    EXPECT_EQ(oftest::packed(copy), wire);
    EXPECT_NO_THROW(oftest::text(back));
  }
}

TEST(OfInstructions, ChecksAndVersions) {
  // 0xfe is the highest table id that passes; 0xff is refused by the check, not by the setter.
  cofinstruction_goto_table g(4, 0xfe);
  EXPECT_NO_THROW(g.check_prerequisites());
  g.set_table_id(0xff);
  EXPECT_THROW(g.check_prerequisites(), eBadInstBadTableId);
  // A meter can be constructed for version 3; the version error comes later, from length and pack.
  cofinstruction_meter m3(3);
  EXPECT_THROW(m3.length(), eBadVersion);
  bytes b(8);
  EXPECT_THROW(m3.pack(b.data(), b.size()), eBadVersion);
  EXPECT_NO_THROW(g.pack(nullptr, 0));
  EXPECT_NO_THROW(g.pack(b.data(), 0));

  cofinstructions s(4);
  // The set call returns the existing entry, while the add call replaces it with a new one, so the
  // id 9 is back to 0 afterwards.
  EXPECT_TRUE(&s.set_inst_goto_table() == &s.set_inst_goto_table());
  s.set_inst_goto_table().set_table_id(9);
  EXPECT_EQ(s.add_inst_goto_table().get_table_id(), 0);
  EXPECT_THROW(s.get_inst_meter(), eInstructionsNotFound);
  EXPECT_NO_THROW(s.drop_inst_meter());
  bytes shortbuf(7);
  EXPECT_THROW(s.pack(shortbuf.data(), shortbuf.size()), eInstructionsInval);

  cofinstructions a(4), c(4);
  // Sets with the same instruction types compare equal even though their ids differ; another type
  // makes them unequal.
  a.add_inst_goto_table().set_table_id(10);
  c.add_inst_goto_table().set_table_id(20);
  EXPECT_TRUE(a == c);
  cofinstructions d(4);
  d.add_inst_write_metadata();
  EXPECT_FALSE(a == d);

  // A version set late must also reach instructions that were added before it.
  cofinstructions v0;
  v0.add_inst_goto_table();
  v0.set_version(4);
  EXPECT_EQ(v0.get_inst_goto_table().get_version(), 4);
  EXPECT_EQ(oftest::text(cofinstructions(4)), "<cofintructions ofp-version:4 >\n");
  cofinstructions meter(4);
  meter.add_inst_meter().set_meter_id(16);
  EXPECT_NE(oftest::text(meter).find("<meter-id: 0x10 >\n"), std::string::npos);
  cofinstructions seven(4);
  seven.add_inst(7);
  EXPECT_EQ(oftest::text(seven), "<cofintructions ofp-version:4 >\n<cofinstruction type: 0x7 length: 4>\n");
}

TEST(OfInstructions, Parsing) {
  struct {
    const char *what;
    const char *wire;
    std::vector<uint16_t> types;
    const char *err;
  } cases[] = {
      {"empty", "", {}, ""},
      {"three bytes", "000100", {}, ""},
      {"last goto wins", "0001 0008 01 000000 0001 0008 02 000000", {1}, ""},
      {"unknown type skipped", "0001 0008 01 000000 0007 0008 00000000 0006 0008 00000001", {1, 6},
       "[velt][instructions] unknown instruction type:7\n"},
      {"length 2 ends parsing", "0001 0008 01 000000 0006 0002 00000001", {1}, ""},
      {"goto with length 16 steps by 16", "0001 0010 01 000000 0006 0008 00000001 0006 0008 00000002", {1, 6}, ""},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    bytes b = hex(c.wire);
    cofinstructions s(4);
    // Capture has to begin before unpack, because the log text, or its absence, is part of what
    // each case expects.
    testing::internal::CaptureStderr();
    s.unpack(b.data(), b.size());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    std::vector<uint16_t> types;
    for (auto &kv : s.get_instructions())
      types.push_back(kv.first);
    EXPECT_EQ(types, c.types);
  }
  // The goto fills 8 bytes, then the meter claims 16 with 8 left. The throw does not roll back, so
  // the goto is still in the set.
  bytes beyond = hex("0001 0008 01 000000 0006 0010 00000001");
  cofinstructions s(4);
  EXPECT_THROW(s.unpack(beyond.data(), beyond.size()), eInstructionsBadLen);
  EXPECT_TRUE(s.has_inst_goto_table());
}
