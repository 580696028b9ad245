/*
 * Pins the wire form and the error behaviour of the hello element list, its version bitmap and the
 * asynchronous-message masks against hand-written bytes. The bitmap tests fill an element through
 * its add and drop calls or by unpacking, then check words, padded length and highest version. The
 * list tests go one level up, where some malformed elements are dropped quietly and others throw.
 * The mask tests cover the version gate, the order of the six words and masks that come into being
 * only when packed.
 */
#include <gtest/gtest.h>

#include <sstream>

#include <velt/common/openflow/cofasyncconfig.h>
#include <velt/common/openflow/cofhelloelems.h>

#include "test_util.h"

using namespace velt;
using namespace velt::openflow;
using namespace ofdesc_test;

TEST(VersionBitmap, EmptyAndSingleVersion) {
  cofhello_elem_versionbitmap bm;
  // With no words the element is just its 4-byte header. length() rounds that up to 8, while the
  // length field on the wire stays at 4 because padding is not counted in it.
  EXPECT_EQ(bm.length(), 8u);
  EXPECT_EQ(packed(bm), hex("00010004 00000000"));
  EXPECT_EQ(bm.get_highest_ofp_version(), 0);
  EXPECT_EQ(bm.str(), "VersionBitmap ");
  bm.add_ofp_version(4);
  EXPECT_EQ(packed(bm), hex("00010008 00000010"));
  bm.add_ofp_version(1);
  bm.add_ofp_version(3);
  EXPECT_EQ(bm.str(), "VersionBitmap 1.0(1) 1.2(3) 1.3(4) ");
  // Bit n of word 0 stands for version n, so versions 1, 3 and 4 give 0x02 + 0x08 + 0x10 = 0x1a.
  EXPECT_EQ(bm.get_bitmaps()[0], 0x1au);
}

TEST(VersionBitmap, GrowsAndShrinksNever) {
  cofhello_elem_versionbitmap bm;
  // Version 40 lands in word 40 / 32 = 1 at bit 40 % 32 = 8, hence 0x100. The element is then 4 +
  // 2 * 4 = 12 bytes, padded to 16.
  bm.add_ofp_version(40);
  EXPECT_EQ(bm.get_bitmaps().size(), 2u);
  EXPECT_EQ(bm.get_bitmaps()[1], 0x100u);
  EXPECT_EQ(bm.length(), 16u);
  EXPECT_TRUE(bm.has_ofp_version(40));
  EXPECT_EQ(bm.get_highest_ofp_version(), 40);
  // Clearing zeroes the bits but keeps the words, so the length does not go back to 8.
  bm.clear_ofp_versions();
  EXPECT_EQ(bm.length(), 16u);
  EXPECT_EQ(bm.get_highest_ofp_version(), 0);
  cofhello_elem_versionbitmap one;
  one.add_ofp_version(4);
  // Version 100 would sit in word 3, which this bitmap does not have. Dropping it must not add
  // words, so the length stays at 8.
  one.drop_ofp_version(100);
  EXPECT_FALSE(one.has_ofp_version(100));
  EXPECT_EQ(one.length(), 8u);
  cofhello_elem_versionbitmap top;
  top.add_ofp_version(255);
  EXPECT_EQ(top.get_bitmaps().size(), 8u);
  EXPECT_EQ(top.get_bitmaps()[7], 0x80000000u);
  EXPECT_EQ(top.get_highest_ofp_version(), 255);
}

TEST(VersionBitmap, Intersection) {
  cofhello_elem_versionbitmap a, b, c;
  a.add_ofp_version(1);
  a.add_ofp_version(3);
  b.add_ofp_version(4);
  EXPECT_EQ((a & b).get_highest_ofp_version(), 0);
  // Version 70 sits in word 2, so c has three words and a has one. The intersection keeps only the
  // words both sides have, and version 3 is the common bit.
  c.add_ofp_version(70);
  c.add_ofp_version(3);
  auto r = a & c;
  EXPECT_EQ(r.get_bitmaps().size(), 1u);
  EXPECT_EQ(r.get_highest_ofp_version(), 3);
}

TEST(VersionBitmap, UnpackOddLengthAndShort) {
  // length 10: one word, two trailing bytes ignored
  bytes b = hex("0001000a 00000012 ffff 000000000000");
  cofhello_elem_versionbitmap bm;
  bm.unpack(b.data(), b.size());
  EXPECT_EQ(bm.get_bitmaps().size(), 1u);
  EXPECT_EQ(bm.get_highest_ofp_version(), 4);
  bytes shortb = hex("000100");
  // Three bytes cannot hold the 4-byte element header, and the next buffer announces 16 bytes but
  // has 8. Both are refused when the bitmap is unpacked directly.
  EXPECT_THROW(bm.unpack(shortb.data(), shortb.size()), eInvalid);
  bytes over = hex("00010010 00000010");
  EXPECT_THROW(bm.unpack(over.data(), over.size()), eInvalid);
}

TEST(VersionBitmap, FromGenericElementStaysInside) {
  // announces 3 words but holds one
  bytes b = hex("00010010 00000010");
  struct raw : cofhello_elem {
    using cofhello_elem::cofhello_elem;
    cofhello_elem *clone() const override { return new raw(*this); }
  } elem(b.data(), b.size());
  // The announced length of 16 would mean (16 - 4) / 4 = 3 words. Converting takes only the word
  // the element really holds, where unpack() on the same bytes throws.
  cofhello_elem_versionbitmap bm(elem);
  EXPECT_EQ(bm.get_bitmaps().size(), 1u);
  EXPECT_TRUE(bm.has_ofp_version(4));
}

TEST(VersionBitmap, TextForm) {
  cofhello_elem_versionbitmap bm;
  bm.add_ofp_version(4);
  std::ostringstream os;
  // The stream form prints the header's length as 0 even though a word is set, so this text is no
  // guide to the packed size.
  os << bm;
  EXPECT_EQ(os.str(),
            "<cofhello_elem type:1 length:0 padding:8 >\n<cofhello_elem_versionbitmap >\n<bitmap[0] 0x00000010 >\n");
}

TEST(HelloElems, UnpackCases) {
  // Elements are found by their padded length: the unknown one announces 12 bytes, so the bitmap
  // behind it starts at offset 16. A zero length, a bare 4-byte header or a length past the end
  // leaves the list without a bitmap and does not throw.
  struct tc {
    const char *name;
    const char *body;
    bool has;
    uint8_t highest;
  } cases[] = {
      {"plain", "00010008 00000012", true, 4},
      {"after unknown type 2", "0002000c 11111111 22222222 00000000 00010008 00000002", true, 1},
      {"zero length", "00010000 00000010", false, 0},
      {"four bytes", "00010004", false, 0},
      {"past end", "00010010 00000010", false, 0},
      {"second replaces", "00010008 00000010 00010008 00000002", true, 1},
      {"unknown only", "00070008 00000000", false, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    bytes b = hex(c.body);
    cofhelloelems elems;
    // Start with version 5 present. Cases that expect no bitmap then also prove that unpack()
    // discards what the list held before.
    elems.add_hello_elem_versionbitmap().add_ofp_version(5);
    elems.unpack(b.data(), b.size());
    ASSERT_EQ(elems.has_hello_elem_versionbitmap(), c.has);
    if (c.has)
      EXPECT_EQ(elems.get_hello_elem_versionbitmap().get_highest_ofp_version(), c.highest);
    else
      EXPECT_THROW(elems.get_hello_elem_versionbitmap(), eHelloElemsNotFound);
  }
}

TEST(HelloElems, BadBitmapLengthThrows) {
  // A length of 2 is smaller than the element's own header and throws, unlike length 0 in the
  // cases above.
  bytes b = hex("00010002 00000000");
  cofhelloelems elems;
  EXPECT_THROW(elems.unpack(b.data(), b.size()), eInvalid);
}

TEST(HelloElems, PackRoundTripAndShortBuffer) {
  cofhelloelems elems;
  EXPECT_EQ(elems.length(), 0u);
  cofhello_elem_versionbitmap bm;
  bm.add_ofp_version(1);
  bm.add_ofp_version(4);
  elems.add_hello_elem_versionbitmap() = bm;
  EXPECT_EQ(elems.length(), 8u);
  bytes b = packed(elems);
  EXPECT_EQ(b, hex("00010008 00000012"));
  bytes small(elems.length() - 1);
  // A plain try block is used because the message is checked too: it has to name the pack() that
  // refused the buffer.
  try {
    elems.pack(small.data(), small.size());
    FAIL();
  } catch (eInvalid &e) {
    EXPECT_NE(std::string(e.what()).find("cofhelloelems::pack()"), std::string::npos);
  }
  cofhelloelems copy(elems), back;
  back.unpack(b.data(), b.size());
  EXPECT_EQ(copy.get_hello_elem_versionbitmap().get_bitmaps(), back.get_hello_elem_versionbitmap().get_bitmaps());
  eHelloElemsNotFound nf;
  EXPECT_EQ(nf.get_key("exception"), "eHelloElemsNotFound");
}

TEST(AsyncConfig, FreshPacksZeroAndCreatesMasks) {
  cofasync_config c(4);
  // Reading a mask that was never set throws. pack() creates the missing ones as zero, which is
  // why a getter works further down.
  EXPECT_THROW(c.get_packet_in_mask_master(), std::out_of_range);
  // The 0xee fill shows that pack() writes all 24 bytes, six masks of 4 bytes each.
  bytes b(24, 0xee);
  c.pack(b.data(), b.size());
  EXPECT_EQ(b, bytes(24, 0));
  EXPECT_EQ(c.get_flow_removed_mask_slave(), 0u);
  c.pack(nullptr, 24);
}

TEST(AsyncConfig, VersionAndBuffers) {
  cofasync_config v3(3);
  EXPECT_THROW(v3.length(), eBadVersion);
  EXPECT_THROW(v3.set_port_status_mask_slave(1), eBadVersion);
  cofasync_config c(4);
  c.set_flow_removed_mask_master(15);
  c.set_packet_in_mask_slave() = 7;
  bytes b23(23);
  EXPECT_THROW(c.pack(b23.data(), b23.size()), eInvalid);
  EXPECT_THROW(c.unpack(b23.data(), b23.size()), eInvalid);
  // The refused unpack() must leave the earlier values alone.
  EXPECT_EQ(c.get_flow_removed_mask_master(), 15u);
  bytes b = packed(c);
  // Master comes before slave in each pair, in the order packet-in, port-status, flow-removed. The
  // 7 is therefore word 1 and the 15 is word 4.
  EXPECT_EQ(b, hex("00000000 00000007 00000000 00000000 0000000f 00000000"));
  // 26 bytes: the six masks are read and the last two bytes are ignored.
  bytes other = hex("00000001 00000002 00000003 00000004 00000005 00000006 ffff");
  c.unpack(other.data(), other.size());
  EXPECT_EQ(c.get_packet_in_mask_master(), 1u);
  EXPECT_EQ(c.get_packet_in_mask_slave(), 2u);
  EXPECT_EQ(c.get_port_status_mask_master(), 3u);
  EXPECT_EQ(c.get_port_status_mask_slave(), 4u);
  EXPECT_EQ(c.get_flow_removed_mask_master(), 5u);
  EXPECT_EQ(c.get_flow_removed_mask_slave(), 6u);
  cofasync_config d(3);
  // Assignment carries the version along with the masks, so a version 3 object becomes usable.
  d = c;
  EXPECT_EQ(d.get_version(), 4);
  EXPECT_EQ(d.get_flow_removed_mask_slave(), 6u);
}
