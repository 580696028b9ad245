/*
 * Tests meter bands one by one and then as a list that keeps a separate index per band type.
 * Single bands are packed, unpacked and repacked to show how the length field and the bytes after
 * the 12-byte common part are treated. The list tests cover grouping by type on output, inputs
 * that stop, skip or throw, and lookups of absent entries.
 */
#include <gtest/gtest.h>

#include <velt/common/openflow/cofmeterband.h>

#include "test_util.h"

using namespace velt;
using namespace velt::openflow;
using oftest::bytes;
using oftest::hex;

TEST(OfMeterBands, Bands) {
  cofmeter_band_drop drop;
  // 1000 is 0x03e8. The length is 16: 12 bytes of type, length, rate and burst, then 4 of padding.
  drop.set_rate(1000);
  EXPECT_EQ(oftest::to_hex(oftest::packed(drop)), "00 01 00 10 00 00 03 e8 00 00 00 00 00 00 00 00");

  // A band of 12 bytes without the padding is accepted and packs back to 12, not 16. Reusing the
  // object for 24 bytes then shows that the new body replaces the old one.
  bytes d12 = hex("0001 000c 00000001 00000002");
  cofmeter_band_drop short_drop;
  short_drop.unpack(d12.data(), d12.size());
  EXPECT_EQ(short_drop.get_body().memlen(), 0u);
  EXPECT_EQ(oftest::packed(short_drop), d12);
  bytes d24 = hex("0001 0018 00000001 00000002 010203040506070809101112");
  short_drop.unpack(d24.data(), d24.size());
  EXPECT_EQ(oftest::packed(short_drop), d24);

  cofmeter_band_dscp_remark dscp;
  // The stored length is 12 until pack brings it to 16, so these two reads depend on their place
  // before and after the packing.
  EXPECT_EQ(dscp.get_length(), 12);
  dscp.set_prec_level(2);
  bytes db = oftest::packed(dscp);
  EXPECT_EQ(dscp.get_length(), 16);
  cofmeter_band_dscp_remark back;
  back.unpack(db.data(), db.size());
  EXPECT_TRUE(back == dscp);
  // Two bytes after the common part hold the level but not its full padding, which is refused,
  // unlike a body of zero bytes in the drop band.
  bytes d14 = hex("0002 000e 00000001 00000002 0300");
  EXPECT_THROW(back.unpack(d14.data(), d14.size()), eInvalid);

  bytes e16 = hex("ffff 0010 00000001 00000002 00002320");
  cofmeter_band_experimenter exp;
  exp.unpack(e16.data(), e16.size());
  EXPECT_EQ(exp.get_exp_body().memlen(), 0u);
  EXPECT_EQ(exp.get_exp_id(), 0x2320u);
  testing::internal::CaptureStderr();
  // The length field still says 16, but only 12 bytes are offered, too few to reach the id.
  EXPECT_THROW(exp.unpack(e16.data(), 12), eMeterModBadBand);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[velt][cofmeterband_experimenter][unpack] invalid length\n");

  // A drop band for version 1 can be built, with type 0, and fails at length; the experimenter
  // band already throws in its constructor.
  cofmeter_band_drop v1(1);
  EXPECT_EQ(v1.get_type(), 0);
  EXPECT_THROW(v1.length(), eBadVersion);
  EXPECT_THROW(cofmeter_band_experimenter(3), eBadVersion);
}

TEST(OfMeterBands, List) {
  bytes wire = hex("0001 0010 00000001 00000001 00000000"
                   "0002 0010 00000002 00000002 05000000"
                   "0001 0010 00000003 00000003 00000000");
  cofmeter_bands list(4);
  list.unpack(wire.data(), wire.size());
  EXPECT_EQ(list.get_num_of_mbs(), 3u);
  // Indexes count within a type, so drop band 1 is the third band on the wire. Packing then writes
  // both drop bands before the remark.
  EXPECT_EQ(list.get_meter_band_drop(1).get_rate(), 3u);
  EXPECT_EQ(list.get_meter_band_dscp_remark(0).get_prec_level(), 5);
  bytes grouped = oftest::packed(list);
  EXPECT_EQ(oftest::to_hex(grouped),
            oftest::to_hex(hex("0001 0010 00000001 00000001 00000000"
                               "0001 0010 00000003 00000003 00000000"
                               "0002 0010 00000002 00000002 05000000")));

  // A throw does not undo earlier work: the band that runs past the end is already counted, hence
  // 1 band with an exception. Length 8 is below the 12-byte common part and ends the parse
  // quietly.
  struct {
    const char *what;
    const char *wire;
    uint32_t bands;
    bool throws;
    const char *err;
  } cases[] = {
      {"length 8 ends the parse", "0001 0008 00000001 00000001 00000000", 0, false, ""},
      {"band past the end", "0001 0020 00000001 00000001 00000000", 1, true,
       "[velt][cofmeterband][unpack] invalid length field\n"},
      {"unknown type skipped", "0001 0010 00000001 00000001 00000000 0003 0010 00000000 00000000 00000000 "
                                "0001 0010 00000001 00000001 00000000", 2, false,
       "[velt][cofmeterbands][unpack] unknown meter band type:3\n"},
      {"five trailing bytes", "0001 0010 00000001 00000001 00000000 0102030405", 1, false, ""},
      {"dscp of 24 bytes", "0002 0018 00000001 00000001 07000000 0000000000000000", 1, false, ""},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    bytes b = hex(c.wire);
    cofmeter_bands l(4);
    testing::internal::CaptureStderr();
    bool threw = false;
    try {
      l.unpack(b.data(), b.size());
    } catch (const eMeterModBadBand &) {
      threw = true;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    EXPECT_EQ(threw, c.throws);
    EXPECT_EQ(l.get_num_of_mbs(), c.bands);
  }

  cofmeter_bands v3(3);
  bytes any = hex("0001 0010 00000001 00000001 00000000");
  EXPECT_THROW(v3.unpack(any.data(), any.size()), eBadVersion);
  // An empty input leaves the list as it was rather than clearing it.
  EXPECT_NO_THROW(list.unpack(nullptr, 0));
  EXPECT_EQ(list.get_num_of_mbs(), 3u);
  bytes one_short(list.length() - 1);
  EXPECT_THROW(list.pack(one_short.data(), one_short.size()), eInvalid);
  EXPECT_THROW(list.get_meter_band_drop(7), eVelMeterBandNotFound);
  EXPECT_NO_THROW(list.drop_meter_band_drop(7));

  // The index does not count in the comparison: a drop band at 0 equals one at 5.
  cofmeter_bands a(4), b(4);
  a.add_meter_band_drop(0);
  b.add_meter_band_drop(5);
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(cofmeter_bands(3) == cofmeter_bands(4));
  cofmeter_bands c(4);
  c.add_meter_band_dscp_remark(0);
  EXPECT_FALSE(a == c);
  cofmeter_bands v3e(3);
  v3e.add_meter_band_drop(2);
  EXPECT_THROW(v3e.add_meter_band_experimenter(2), eBadVersion);
  // The constructor throws before anything is stored, so no empty entry remains at index 2.
  EXPECT_FALSE(v3e.has_meter_band_experimenter(2));
}
