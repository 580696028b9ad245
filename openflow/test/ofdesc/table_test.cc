/*
 * Checks table-features encoding against hand-written wire bytes: property lists first, then whole
 * tables, then the mapping between version 3 table stats and version 4 tables. Properties are made
 * by type number and reached through dynamic_cast, which throws if the list made another class.
 * Buffers are sized from length(), which counts padding that a property's own length field leaves
 * out. Several tests unpack repeatedly into one object, relying on unpack() to replace its
 * contents.
 */
#include <gtest/gtest.h>

#include <velt/common/openflow/coftables.h>

#include "test_util.h"

using namespace velt;
using namespace velt::openflow;
using namespace ofdesc_test;

TEST(TableFeatureProps, EmptyListsPackToEightBytes) {
  struct tc {
    uint16_t type;
    const char *wire;
  } cases[] = {{0, "00000004 00000000"}, {4, "00040004 00000000"}, {8, "00080004 00000000"}};
  for (const auto &c : cases) {
    coftable_feature_props props(4);
    props.add_tfp(c.type);
    bytes b(props.length(), 0);
    props.pack(b.data(), b.size());
    EXPECT_EQ(b, hex(c.wire)) << c.type;
  }
}

TEST(TableFeatureProps, IdListsRoundTrip) {
  coftable_feature_props props(4);
  auto &nt = dynamic_cast<coftable_feature_prop_next_tables &>(props.add_tfp(2));
  nt.add_table_id(1);
  nt.add_table_id(2);
  nt.add_table_id(3);
  auto &ox = dynamic_cast<coftable_feature_prop_oxm &>(props.add_tfp(8));
  // Added before the 4-byte id but packed after it, as the two sizes are kept in separate vectors.
  // The property's length is 4 + 4 + 8 = 16, hence 0010.
  ox.add_oxm_exp(0xffff0208000026e1ull);
  ox.add_oxm(0x80000004);
  auto &ins = dynamic_cast<coftable_feature_prop_instructions &>(props.add_tfp(0));
  ins.add_instruction(1, 4);
  ins.add_instruction(4, 4);
  auto &act = dynamic_cast<coftable_feature_prop_actions &>(props.add_tfp(6));
  act.add_action(0, 4);
  props.add_tfp(9);
  bytes b(props.length(), 0);
  props.pack(b.data(), b.size());
  // Added as 2, 8, 0, 6, 9, the properties come out in ascending type order. Two instruction ids
  // give length 4 + 2 * 4 = 12 plus 4 bytes of padding; three one-byte table ids give 7 plus one.
  EXPECT_EQ(b, hex("0000000c 00010004 00040004 00000000"   // instructions
                   "00020007 010203 00"                    // next tables, padded
                   "00060008 00000004"                     // apply actions
                   "00080010 80000004 ffff0208 000026e1"   // oxm: 4-byte first
                   "00090004"));                           // plain type 9, unpadded
  // the list parser refuses type 9, so parse what comes before it
  coftable_feature_props back(4);
  back.unpack(b.data(), b.size() - 4);
  EXPECT_EQ(dynamic_cast<const coftable_feature_prop_instructions &>(back.get_tfp(0)).instruction_ids.size(), 2u);
  EXPECT_EQ(dynamic_cast<const coftable_feature_prop_next_tables &>(back.get_tfp(2)).size(), 3u);
  const auto &bo = dynamic_cast<const coftable_feature_prop_oxm &>(back.get_tfp(8));
  EXPECT_EQ(bo.oxm_ids, std::vector<uint32_t>{0x80000004});
  EXPECT_EQ(bo.oxm_ids_exp, std::vector<uint64_t>{0xffff0208000026e1ull});
  bytes again(back.length(), 0);
  back.pack(again.data(), again.size());
  EXPECT_EQ(again, bytes(b.begin(), b.end() - 4));
  // the unpadded plain property at the end misses its padding
  EXPECT_THROW(back.unpack(b.data(), b.size()), eTableFeaturesReqBadLen);
}

// An OXM id of class 0x0000 inside the property is an id, not padding.
TEST(TableFeatureProps, OxmClassZeroIsAnId) {
  coftable_feature_props props(4);
  // Length 0x0c covers the header and two ids; the last zero word pads 12 to 16 and must not
  // become a third id.
  bytes padded = hex("0008000c 00000606 80000004 00000000");
  props.unpack(padded.data(), padded.size());
  const auto &ox = dynamic_cast<const coftable_feature_prop_oxm &>(props.get_tfp(8));
  EXPECT_EQ(ox.oxm_ids, (std::vector<uint32_t>{0x00000606, 0x80000004}));
}

TEST(TableFeatureProps, MalformedLists) {
  struct tc {
    const char *name;
    const char *wire;
    // True where the length is refused: 12 bytes where 16 are needed, a length below the 4-byte
    // header, 32 claimed in a buffer of 8. Type 11 has a valid length, so its type is what fails.
    bool badlen;
  } cases[] = {
      {"missing padding", "0000000c 00010004 00040004", true},
      {"length 3", "00000003 00000000", true},
      {"past end", "00000020 00000000", true},
      {"type 11", "000b0004 00000000", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    bytes b = hex(c.wire);
    coftable_feature_props props(4);
    if (c.badlen)
      EXPECT_THROW(props.unpack(b.data(), b.size()), eTableFeaturesReqBadLen);
    else
      EXPECT_THROW(props.unpack(b.data(), b.size()), eTableFeaturesReqBadType);
  }
  // zero padding ends the instruction list; a longer id is stepped over
  bytes ins = hex("0000000c 00010004 ffff0008 00000000");
  coftable_feature_props props(4);
  props.unpack(ins.data(), ins.size());
  // Id 1 is the one kept. The ffff entry claims 8 bytes, the last 4 of the body and the 4 of
  // padding.
  EXPECT_EQ(dynamic_cast<const coftable_feature_prop_instructions &>(props.get_tfp(0)).instruction_ids.size(), 1u);
  // actions are taken 4 bytes at a time, whatever their len fields say
  bytes acts = hex("0004000c 00000000 00000008 00000000");
  props.unpack(acts.data(), acts.size());
  // The first entry says len 0, the second 8; stepping by those would never get past the first.
  EXPECT_EQ(dynamic_cast<const coftable_feature_prop_actions &>(props.get_tfp(4)).action_ids.size(), 2u);
}

TEST(TableFeatureProps, ListOperations) {
  coftable_feature_props props(4);
  EXPECT_EQ(props.length(), 0u);
  // An empty list needs no bytes, so a null buffer of size 0 is accepted.
  props.pack(nullptr, 0);
  EXPECT_THROW(props.get_tfp(8), eOFTableFeaturePropsNotFound);
  auto &p = props.set_tfp(8);
  EXPECT_EQ(&p, &props.get_tfp(8));
  bytes two = hex("00080008 80000004 00080008 80000206");
  props.unpack(two.data(), two.size());
  // Both wire properties have type 8; the later replaces the earlier instead of adding its id to
  // it.
  EXPECT_EQ(dynamic_cast<const coftable_feature_prop_oxm &>(props.get_tfp(8)).oxm_ids,
            std::vector<uint32_t>{0x80000206});
  coftable_feature_props copy(props);
  // The copy owns its properties: an id added through it must not show up in props.
  dynamic_cast<coftable_feature_prop_oxm &>(copy.set_tfp(8)).add_oxm(1);
  EXPECT_EQ(dynamic_cast<const coftable_feature_prop_oxm &>(props.get_tfp(8)).oxm_ids.size(), 1u);
  EXPECT_THROW((void)dynamic_cast<const coftable_feature_prop_actions &>(props.get_tfp(8)), std::bad_cast);
  bytes small(7);
  EXPECT_THROW(props.pack(small.data(), small.size()), eInvalid);
}

// Unpacking an empty property list leaves nothing of what was held before.
TEST(TableFeatureProps, UnpackOfNothingEmptiesTheList) {
  bytes one = hex("00080008 80000004");
  // Three bytes cannot hold a 4-byte property header; they count as an empty list and throw
  // nothing.
  for (size_t len : {size_t(0), size_t(3)}) {
    SCOPED_TRACE(len);
    coftable_feature_props props(4);
    props.add_tfp(0);
    props.unpack(one.data(), one.size());
    ASSERT_TRUE(props.has_tfp(8));
    props.unpack(one.data(), len);
    EXPECT_EQ(props.size(), 0u);
    EXPECT_FALSE(props.has_tfp(0));
  }
}

TEST(Tables, EntriesAndList) {
  coftables t(4);
  auto &e = t.add_table(0);
  EXPECT_EQ(e.get_table_id(), 0);
  e.set_name(std::string(40, 'n'));
  e.set_max_entries(1000);
  bytes b = packed(t);
  // Without properties a table takes 64 bytes, with the name in bytes 8 to 39. The 40 letters are
  // cut to 31, so byte 38 holds the last one and byte 39 the terminating zero.
  ASSERT_EQ(b.size(), 64u);
  EXPECT_EQ(b[1], 64);
  EXPECT_EQ(b[38], 'n');
  EXPECT_EQ(b[39], 0);
  dynamic_cast<coftable_feature_prop_oxm &>(t.add_table(1).set_properties().add_tfp(8)).add_oxm(0x80000004);
  bytes two = packed(t);
  // Table 1 adds a property of 4 + 4 bytes to the fixed 64, giving 72; two[65] is the low byte of
  // its length.
  EXPECT_EQ(two.size(), 64u + 72u);
  EXPECT_EQ(two[65], 72);
  coftables back(4);
  back.unpack(two.data(), two.size());
  EXPECT_EQ(back.keys(), (std::list<uint8_t>{0, 1}));
  EXPECT_EQ(back.get_table(0).get_name(), std::string(31, 'n'));
  EXPECT_EQ(packed(back), two);
  EXPECT_THROW(back.get_table(9), eTablesNotFound);
  bytes tail = b;
  tail.resize(74);
  EXPECT_THROW(back.unpack(tail.data(), tail.size()), eTableFeaturesReqBadLen);
  // The first entry was read before the 10 stray bytes failed, and it stays: a throwing unpack()
  // does not bring back the two tables held before.
  EXPECT_EQ(back.size(), 1u);
  bytes dup = b;
  dup.insert(dup.end(), b.begin(), b.end());
  // Max entries, at offset 60 of the second copy, goes from 1000 to 0x12. Both copies are table 0,
  // and the later one wins.
  dup[64 + 60] = dup[64 + 61] = dup[64 + 62] = 0;
  dup[64 + 63] = 0x12;
  back.unpack(dup.data(), dup.size());
  EXPECT_EQ(back.size(), 1u);
  EXPECT_EQ(back.get_table(0).get_max_entries(), 0x12u);
  coftables v3(3);
  EXPECT_EQ(v3.length(), 0u);
  v3.add_table(0);
  EXPECT_THROW(v3.length(), eBadVersion);
  coftables fresh(4);
  fresh.add_table(5).set_name("x");
  EXPECT_EQ(fresh.add_table(5).get_name(), "");
}

TEST(TableMapping, Bitmaps) {
  coftable_feature_prop_oxm oxm(4, 8);
  // Bits are OXM field numbers, here 0 and 5. Field 5 becomes 0x8000 << 16 | 5 << 9 | 2 =
  // 0x80000a02, ending in the value's length.
  coftables::map_match_to_prop_oxm(0x21, oxm);
  EXPECT_EQ(oxm.oxm_ids, (std::vector<uint32_t>{0x80000004, 0x80000a02}));
  uint64_t m = 0;
  coftables::map_prop_oxm_to_match(oxm, m);
  EXPECT_EQ(m, 0x21u);
  coftable_feature_prop_oxm masked(4, 8);
  masked.add_oxm(0x80001708);  // IPV4_SRC masked
  masked.add_oxm(0x80000b04);  // ETH_TYPE "masked": not a capability
  coftables::map_prop_oxm_to_match(masked, m);
  // The earlier 0x21 is gone: the result is overwritten, not merged.
  EXPECT_EQ(m, uint64_t(1) << 11);
  coftable_feature_prop_actions acts(4, 4);
  coftables::map_actions_to_prop_actions(0x2, acts);
  EXPECT_TRUE(acts.action_ids.empty());
  acts.add_action(1, 4);
  acts.add_action(26, 4);
  // Starts non-zero to show that the mapping clears it; actions 1 and 26 yield no bit.
  uint32_t a = 7;
  coftables::map_prop_actions_to_actions(acts, a);
  EXPECT_EQ(a, 0u);
  coftable_feature_prop_instructions ins(4, 0);
  coftables::map_instructions_to_prop_instructions(0x41, ins);
  EXPECT_TRUE(ins.instruction_ids.empty());
}

TEST(TableMapping, StatsToTablesAndBack) {
  coftablestatsarray stats(3);
  auto &s = stats.add_table_stats(2);
  s.set_table_id(2);
  s.set_name("acl");
  s.set_match(0xfffffffffull);
  s.set_wildcards(0x21);
  s.set_write_actions(1u << 0 | 1u << 22);
  s.set_apply_actions(1u << 25 | 1u << 17);
  s.set_write_setfields(0x8);
  s.set_apply_setfields(0x10);
  s.set_instructions(0x3e);
  s.set_metadata_match(~0ull);
  s.set_config(3);
  s.set_max_entries(100);
  s.set_active_count(5);
  coftables tables;
  coftables::map_tablestatsarray_to_tables(stats, tables);
  EXPECT_EQ(tables.get_version(), 4);
  EXPECT_TRUE(tables.get_table(2).get_properties().has_tfp(15));
  EXPECT_FALSE(tables.get_table(2).get_properties().has_tfp(2));
  coftablestatsarray back;
  coftables::map_tables_to_tablestatsarray(tables, back);
  EXPECT_EQ(back.get_version(), 3);
  auto want = s;
  // Table features carry no active count, so it comes back as 0 while the rest must match s.
  want.set_active_count(0);
  EXPECT_EQ(back.get_table_stats(2), want);

  coftables no_wildcards(4);
  auto &t = no_wildcards.add_table(0);
  for (uint16_t type : {8, 4, 6, 12, 14, 0})
    t.set_properties().add_tfp(type);
  coftables::map_tables_to_tablestatsarray(no_wildcards, back);
  EXPECT_EQ(back.get_table_stats(0).get_wildcards(), 0u);
  // Type 10 was left out above. The mapping reads that as no wildcards and adds the property to
  // the source table, so its input can change.
  EXPECT_TRUE(no_wildcards.get_table(0).get_properties().has_tfp(10));
  // Type 8 gets no such default: without it the mapping throws.
  t.set_properties().drop_tfp(8);
  EXPECT_THROW(coftables::map_tables_to_tablestatsarray(no_wildcards, back), eOFTableFeaturePropsNotFound);
}
