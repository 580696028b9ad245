// What every builder's body shares, whatever its table or group type.
#include <gtest/gtest.h>

#include "every_builder.h"

using namespace ofdpatest;

// Runs every builder through one shared loop and asserts the properties that do not depend on the
// table or group type. The first test repeats the flow list for wire versions 3 and 4 and, for 4,
// also packs a copy of each body; the second takes the group bodies at version 4 alone. Because
// the assertions are shared, SCOPED_TRACE is what tells which builder a failure belongs to.
TEST(EveryBuilder, FlowModsKeepTheFixedFieldsAndTheirVersion) {
  const velt_ofdpa_fm_driver d;
  for (uint8_t v : {uint8_t(3), uint8_t(4)}) {
    for (auto &c : every_flow_builder(d, v)) {
      SCOPED_TRACE(c.first);
      const cofflowmod &fm = c.second;
      EXPECT_EQ(fm.get_version(), v);
      EXPECT_EQ(fm.get_match().get_version(), v);
      EXPECT_EQ(fm.get_match().get_type(), OFPMT_OXM);
      EXPECT_EQ(fm.get_instructions().get_version(), v);
      EXPECT_EQ(fm.get_buffer_id(), 0xffffffffu);
      EXPECT_EQ(fm.get_out_port(), 0xffffffffu);
      EXPECT_EQ(fm.get_out_group(), 0xffffffffu);
      EXPECT_EQ(fm.get_hard_timeout(), 0);
      EXPECT_EQ(fm.get_actions().size(), 0u);
      for (const auto &kv : fm.get_instructions().get_instructions())
        EXPECT_EQ(kv.second->get_version(), v);
      // Deletes carry no instructions.
      if (fm.get_command() >= 3) {
        EXPECT_EQ(fm.get_instructions().size(), 0u);
      }
      // OpenFlow 1.2 has no meter instruction: only 1.3 bodies all pack.
      if (v == 4) {
        // The loop's body is a const reference, so a copy is packed; its own length() sizes the
        // buffer.
        cofflowmod copy(fm);
        std::vector<uint8_t> buf(copy.length());
        EXPECT_NO_THROW(copy.pack(buf.data(), buf.size()));
      }
    }
  }
}

TEST(EveryBuilder, GroupModsKeepTheirVersionAndBucketDefaults) {
  const velt_ofdpa_fm_driver d;
  for (auto &c : every_group_builder(d, 4)) {
    SCOPED_TRACE(c.first);
    const cofgroupmod &gm = c.second;
    EXPECT_EQ(gm.get_buckets().get_version(), 4);
    // DELETE carries no bucket.
    if (gm.get_command() == OFPGC_DELETE) {
      EXPECT_EQ(gm.get_buckets().size(), 0u);
    }
    // Counts up beside the buckets, so a gap or a first number other than 0 fails: numbers 0 and 2
    // would compare 2 with 1 at the second bucket.
    uint32_t expected_number = 0;
    for (const auto &kv : gm.get_buckets().get_buckets()) {
      EXPECT_EQ(kv.first, expected_number++);  // numbered from 0 without gaps
      EXPECT_EQ(kv.second.get_version(), 4);
      EXPECT_EQ(kv.second.get_actions().get_version(), 4);
      EXPECT_EQ(kv.second.get_weight(), 0);
      EXPECT_EQ(kv.second.get_watch_port(), 0u);
      EXPECT_EQ(kv.second.get_watch_group(), 0u);
    }
  }
}
