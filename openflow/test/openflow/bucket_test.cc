/*
 * Packs group buckets and their counters and reads them back, for single objects and for lists. A
 * bucket is a 16-byte head followed by its actions, so a list is walked by the length at the start
 * of each bucket, while counters have a fixed 16 bytes and are walked by size alone.
 */
#include <gtest/gtest.h>

#include <velt/common/openflow/cofbucketcounter.h>
#include <velt/common/openflow/cofbuckets.h>

#include "test_util.h"

using namespace velt;
using namespace velt::openflow;
using oftest::bytes;
using oftest::hex;

TEST(OfBuckets, PackAndUnpack) {
  cofbucket empty(4, 3, 4, 5);
  EXPECT_EQ(empty.length(), 16u);
  EXPECT_EQ(oftest::to_hex(oftest::packed(empty)), "00 10 00 03 00 00 00 04 00 00 00 05 00 00 00 00");

  cofbucket one(4);
  one.set_actions().add_action_output(cindex(0)).set_port_no(1);
  // 16 bytes of head plus a 16-byte output action; the 31-byte buffer below is one short.
  EXPECT_EQ(one.length(), 32u);
  bytes b(31);
  EXPECT_THROW(one.pack(b.data(), b.size()), eBucketBadLen);
  cofbucket v1(1);
  bytes b16(16);
  EXPECT_THROW(v1.pack(b16.data(), b16.size()), eBadVersion);

  cofbuckets list(4);
  list.add_bucket(5) = one;
  list.add_bucket(9) = empty;
  bytes wire = oftest::packed(list);
  cofbuckets back(4);
  back.unpack(wire.data(), wire.size());
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back.get_bucket(0).get_actions().size(), 1u);
  EXPECT_EQ(back.get_bucket(1).get_weight(), 3);
  EXPECT_EQ(back.get_bucket(1).get_actions().size(), 0u);
  EXPECT_EQ(oftest::packed(back), wire);

  // The first bucket fills 32 bytes, so offset 32 is the length field of the second. A zero there
  // ends the walk, which could not advance, and the first bucket is kept.
  bytes zero_second = wire;
  zero_second[32] = zero_second[33] = 0;
  back.unpack(zero_second.data(), zero_second.size());
  EXPECT_EQ(back.size(), 1u);

  cofbuckets none(4);
  EXPECT_NO_THROW(none.pack(nullptr, 0));
  cofbuckets v10(1);
  EXPECT_THROW(v10.pack(nullptr, 0), eBadVersion);

  cofbuckets edit(4);
  edit.add_bucket(1).set_weight(7);
  edit.add_bucket(3).set_weight(8);
  // Adding on a used id starts a new bucket, so the weight of 8 is lost.
  edit.add_bucket(3);
  EXPECT_EQ(edit.get_bucket(1).get_weight(), 7);
  EXPECT_EQ(edit.get_bucket(3).get_weight(), 0);
}

TEST(OfBuckets, Counters) {
  cofbucket s(4);
  s.set_packet_count(1);
  s.set_byte_count(64);
  cmemory stats;
  s.get_bucket_stats(stats);
  EXPECT_EQ(oftest::to_hex(bytes(stats.somem(), stats.somem() + stats.memlen())),
            "00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 40");

  // 40 bytes hold two counters of 16; the 8 left over are ignored, and packing gives 32.
  bytes forty(40, 1);
  cofbucket_counters c(4);
  c.unpack(forty.data(), forty.size());
  EXPECT_EQ(c.size(), 2u);
  bytes packed = oftest::packed(c);
  EXPECT_EQ(packed, bytes(32, 1));
  cofbucket_counter one(4);
  EXPECT_THROW(one.unpack(forty.data(), 15), eInvalid);
  cofbucket_counters v1(1);
  EXPECT_THROW(v1.unpack(forty.data(), forty.size()), eBadVersion);
  c.clear();
  EXPECT_EQ(c.size(), 0u);
  c.set_version(3);
  EXPECT_EQ(c.add_bucket_counter(0).get_version(), 3);
}
