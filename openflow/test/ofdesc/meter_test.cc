/*
 * Checks meter statistics, meter configuration and meter features by packing records, reading them
 * back and comparing bytes, sizes and exceptions. Records are nested: an array holds meters and
 * each meter holds its bands, so the lengths checked are sums of both levels. The arrays number
 * their entries by position when unpacking, independently of the meter ids inside.
 */
#include <gtest/gtest.h>

#include <velt/common/openflow/cofmeterconfig.h>
#include <velt/common/openflow/cofmeterfeatures.h>
#include <velt/common/openflow/cofmeterstats.h>

#include "test_util.h"

using namespace velt;
using namespace velt::openflow;
using namespace ofdesc_test;

TEST(MeterStats, RecordWithBandsRoundTrip) {
  cofmeter_stats_reply r(4);
  r.set_meter_id(1);
  r.set_flow_count(2);
  r.set_packet_in_count(3);
  r.set_byte_in_count(4);
  r.set_duration_sec(5);
  r.set_meter_band_stats().add_mbstats(0).set_packet_band_count(6);
  r.set_meter_band_stats().add_mbstats(1).set_byte_band_count(7);
  bytes b = packed(r);
  // 40 fixed bytes plus two bands of 16 give 72. The length field follows the 4-byte meter id, so
  // its low byte is b[5].
  ASSERT_EQ(b.size(), 72u);
  EXPECT_EQ(b[5], 72);
  cofmeter_stats_reply back(4);
  back.unpack(b.data(), b.size());
  EXPECT_EQ(back, r);
}

TEST(MeterStats, ArrayBodies) {
  bytes one_band = hex("00000001 0038 000000000000 00000001 0000000000000001 0000000000000002 00000003 00000004"
                       "0000000000000005 0000000000000006");
  bytes plain = hex("00000001 0028 000000000000 00000000 0000000000000000 0000000000000000 00000000 00000000");
  bytes body = one_band;
  body.insert(body.end(), plain.begin(), plain.end());
  cofmeterstatsarray a(4);
  a.unpack(body.data(), body.size());
  // Both records have meter id 1, yet the keys are 0 and 1: an unpacked array is keyed by
  // position.
  EXPECT_EQ(a.keys(), (std::list<uint32_t>{0, 1}));
  EXPECT_EQ(a.get_meter_stats(0).get_meter_band_stats().size(), 1u);
  EXPECT_EQ(a.get_meter_stats(1).get_meter_band_stats().size(), 0u);
  EXPECT_EQ(packed(a), body);
  struct tc {
    const char *name;
    uint16_t len;
    size_t size;
    bool throws;
  } cases[] = {{"length 39", 39, 40, true}, {"39 bytes", 40, 39, false}, {"past end", 200, 56, true}};
  // A length below the 40-byte fixed part throws, and so does 200 in a 56-byte buffer. A buffer of
  // 39 bytes is too short for any record and yields an empty array without an exception.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    bytes b(c.size);
    b[4] = static_cast<uint8_t>(c.len >> 8);
    b[5] = static_cast<uint8_t>(c.len);
    cofmeterstatsarray x(4);
    if (c.throws)
      EXPECT_THROW(x.unpack(b.data(), b.size()), eInvalid);
    else
      x.unpack(b.data(), b.size());
    EXPECT_EQ(x.size(), 0u);
  }
  cofmeterstatsarray merged(4);
  merged.add_meter_stats(0);
  // Appending renumbers the added entries behind the existing ones: key 0 is taken, so keys 0 and
  // 1 of a become 1 and 2.
  merged += a;
  EXPECT_EQ(merged.keys(), (std::list<uint32_t>{0, 1, 2}));
  EXPECT_THROW(merged.get_meter_stats(5), eVelMeterStatsNotFound);
  cofmeterstatsarray v3(3);
  EXPECT_THROW(v3.unpack(body.data(), body.size()), eBadRequestBadVersion);
  cofmeter_stats_reply r3(3);
  EXPECT_THROW(r3.length(), eBadVersion);
}

TEST(MeterStats, BandArray) {
  cofmeter_band_stats_array a(4);
  // 40 bytes hold two 16-byte bands, and the 8 left over are ignored.
  bytes b(40, 1);
  a.unpack(b.data(), b.size());
  EXPECT_EQ(a.size(), 2u);
  a.set_mbstats(0).set_packet_band_count(9);
  EXPECT_EQ(a.set_mbstats(0).get_packet_band_count(), 9u);
  // set_mbstats() returns the existing band, while add_mbstats() on a used key replaces it with a
  // fresh one, so the 9 is gone.
  EXPECT_EQ(a.add_mbstats(0).get_packet_band_count(), 0u);
  a.drop_mbstats(7);
  EXPECT_THROW(a.get_mbstats(7), eVelMeterBandStatsNotFound);
}

TEST(MeterConfig, RecordsAndArray) {
  cofmeterconfigarray a(4);
  auto &c = a.add_meter_config(0);
  c.set_meter_id(1);
  c.set_flags(0x5);
  c.set_meter_bands().add_meter_band_drop(0).set_rate(1000);
  auto &empty = a.add_meter_config(1);
  empty.set_meter_id(2);
  bytes b = packed(a);
  // The first record is 8 bytes plus one 16-byte band, the second only its 8-byte header.
  ASSERT_EQ(b.size(), 24u + 8u);
  EXPECT_EQ(b[1], 24);
  cofmeterconfigarray back(4);
  back.unpack(b.data(), b.size());
  EXPECT_EQ(back.keys(), (std::list<uint32_t>{0, 1}));
  EXPECT_EQ(back.get_meter_config(0), c);
  EXPECT_EQ(packed(back), b);
  bytes bad = b;
  // Length 7 is less than the record header, and 0xff = 255 exceeds the 32-byte body.
  bad[1] = 7;
  EXPECT_THROW(back.unpack(bad.data(), bad.size()), eInvalid);
  bad[1] = 0xff;
  EXPECT_THROW(back.unpack(bad.data(), bad.size()), eInvalid);
  // Fewer than 8 bytes cannot hold a record, so the array ends up empty and nothing is thrown.
  back.unpack(b.data(), 7);
  EXPECT_EQ(back.size(), 0u);
  cofmeterconfigarray v1(1);
  EXPECT_THROW(v1.unpack(b.data(), b.size()), eBadRequestBadVersion);
  EXPECT_THROW(back.get_meter_config(3), eVelMeterConfigNotFound);
}

TEST(MeterFeatures, Body) {
  bytes b = hex("00010000 00000003 0000000f 0a 08 ffff");
  cofmeter_features_reply f(4, b.data(), b.size());
  EXPECT_EQ(f.get_max_meter(), 0x10000u);
  EXPECT_EQ(f.get_max_bands(), 10);
  EXPECT_EQ(f.get_max_color(), 8);
  // The last two bytes are padding. Both the input and this fill have 0xff there, so the
  // comparison fails if pack() zeroes them.
  bytes out(16, 0xff);
  f.pack(out.data(), out.size());
  EXPECT_EQ(out, b);
  EXPECT_THROW(f.unpack(b.data(), 15), eInvalid);
  // An empty body gives a zeroed object here, while unpack() with 15 of the 16 bytes throws.
  cofmeter_features_reply z(4, nullptr, 0);
  EXPECT_EQ(z.get_max_meter(), 0u);
  // The version takes part in equality even when all values are zero.
  EXPECT_FALSE(cofmeter_features_reply(3) == cofmeter_features_reply(4));
}
