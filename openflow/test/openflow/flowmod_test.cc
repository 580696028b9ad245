/*
 * Builds flow-mod and group-mod bodies, packs them, reads them back and compares fields and bytes.
 * The bodies come without the OpenFlow message header, and their layout depends on the version:
 * 1.0 has a fixed match followed by actions, 1.3 a variable match followed by instructions. The
 * last test pins the per-version port, buffer and table constants, which give 0 for a version they
 * do not know.
 */
#include <gtest/gtest.h>

#include <velt/common/openflow/base.h>
#include <velt/common/openflow/cofflowmod.h>
#include <velt/common/openflow/cofgroupmod.h>

#include "test_util.h"

using namespace velt;
using namespace velt::openflow;
using oftest::bytes;
using oftest::hex;

TEST(OfFlowMod, DefaultsPerVersion) {
  cofflowmod v4(4);
  // 40 fixed bytes plus an empty match of 8: type 1, length 4 and four bytes of padding.
  EXPECT_EQ(v4.length(), 48u);
  bytes b = oftest::packed(v4);
  EXPECT_EQ(oftest::to_hex(b), oftest::to_hex(hex("0000000000000000 0000000000000000 00 00 0000 0000 0000 "
                                                  "ffffffff ffffffff ffffffff 0000 0000 0001 0004 00000000")));
  cofflowmod v1(1);
  EXPECT_EQ(v1.length(), 64u);
  bytes b1 = oftest::packed(v1);
  // The 1.0 match takes the first 40 bytes, which puts the buffer id at offset 56 and the 16-bit
  // out port at 60. Both default to all ones.
  EXPECT_EQ(oftest::to_hex(bytes(b1.begin() + 56, b1.begin() + 62)), "ff ff ff ff ff ff");
  cofflowmod v2(2);
  EXPECT_THROW(v2.length(), eBadVersion);
  // The null buffer is noticed before the version, so pack() returns where length() throws.
  EXPECT_NO_THROW(v2.pack(nullptr, 64));
}

TEST(OfFlowMod, RoundTrips) {
  cofflowmod fm(4);
  fm.set_table_id(50);
  fm.set_priority(3);
  fm.set_cookie(0x10);
  fm.set_instructions().add_inst_goto_table().set_table_id(60);
  fm.set_match().set_matches().add_ofb_eth_type(0x0800);
  bytes b = oftest::packed(fm);
  cofflowmod back(4);
  back.unpack(b.data(), b.size());
  EXPECT_EQ(back.get_table_id(), 50);
  EXPECT_EQ(back.get_priority(), 3);
  EXPECT_EQ(back.get_cookie(), 0x10u);
  EXPECT_EQ(back.get_instructions().get_inst_goto_table().get_table_id(), 60);
  EXPECT_TRUE(back.get_match() == fm.get_match());
  EXPECT_EQ(oftest::packed(back), b);

  cofflowmod fm1(1);
  fm1.set_match().set_matches().add_ofb_in_port(1);
  fm1.set_actions().add_action_output(cindex(0)).set_port_no(2);
  fm1.set_command(3);
  // The 1.0 port field has 16 bits, so only 0xfffd of this value survives the round trip.
  fm1.set_out_port(0xfffffffd);
  bytes b1 = oftest::packed(fm1);
  cofflowmod back1(1);
  back1.unpack(b1.data(), b1.size());
  EXPECT_EQ(back1.get_out_port(), 0xfffdu);
  EXPECT_EQ(back1.get_command(), 3);
  EXPECT_EQ(oftest::packed(back1), b1);

  // 64 bytes is the 1.0 body without actions, so this is accepted and clears the action read
  // before; 63 is one too few.
  bytes exact(64);
  back1.unpack(exact.data(), 64);
  EXPECT_EQ(back1.get_actions().size(), 0u);
  EXPECT_EQ(oftest::thrown<eInvalid>([&] { back1.unpack(exact.data(), 63); }).rfind("cofflowmod::unpack() buflen too short", 0), 0u);
  bytes b44(44);
  EXPECT_THROW(back.unpack(b44.data(), b44.size()), eInvalid);

  EXPECT_NO_THROW(fm.check_prerequisites());
  // The setter accepts 0xff; only check_prerequisites() refuses it as a goto target.
  fm.set_instructions().add_inst_goto_table().set_table_id(0xff);
  EXPECT_THROW(fm.check_prerequisites(), eBadInstBadTableId);
}

TEST(OfFlowMod, Text) {
  cofflowmod fm(4);
  fm.set_cookie(~0ULL);
  std::string s = fm.str();
  // The default out port is all ones and is printed as a signed number, while the cookie below is
  // printed unsigned.
  EXPECT_NE(s.find("out_port: -1, "), std::string::npos);
  EXPECT_NE(s.find("cookie: 18446744073709551615, "), std::string::npos);
  EXPECT_NE(s.find("match: <cofmatch ofp-version:4 >\n<type: 1 >\n"), std::string::npos);
  EXPECT_EQ(s.substr(s.size() - 2), ", ");
  cofflowmod fm1(1);
  // A 1.0 match has no type field, so the text has no type line.
  EXPECT_EQ(fm1.str().find("<type: "), std::string::npos);
}

TEST(OfGroupMod, PackAndUnpack) {
  cofgroupmod gm(4, OFPGC_ADD, OFPGT_INDIRECT, 0x0b000001);
  gm.set_buckets().add_bucket(0).set_actions().add_action_output(cindex(0)).set_port_no(1);
  // 8 bytes of group head, 16 of bucket head and 16 of output action.
  EXPECT_EQ(gm.length(), 40u);
  bytes b = oftest::packed(gm);
  EXPECT_EQ(oftest::to_hex(bytes(b.begin(), b.begin() + 8)), "00 00 02 00 0b 00 00 01");
  cofgroupmod back(4);
  back.unpack(b.data(), b.size());
  EXPECT_EQ(back.get_group_id(), 0x0b000001u);
  EXPECT_EQ(oftest::packed(back), b);
  // The 8-byte head alone is a valid body, and reading it removes the bucket from the previous
  // unpack.
  back.unpack(b.data(), 8);
  EXPECT_EQ(back.get_buckets().size(), 0u);
  EXPECT_EQ(oftest::thrown<eInvalid>([&] { back.unpack(b.data(), 7); }).rfind("cofgroupmod::unpack() buflen too short", 0), 0u);
  cofgroupmod v1(1);
  EXPECT_EQ(oftest::thrown<eBadVersion>([&] { v1.length(); }).rfind("cofgroupmod::length() no version defined", 0), 0u);
}

TEST(OfConstants, PerVersion) {
  EXPECT_EQ(base::get_ofpp_controller_port(1), 0xfffdu);
  EXPECT_EQ(base::get_ofpp_controller_port(3), 0xfffffffdu);
  EXPECT_EQ(base::get_ofpp_flood_port(4), 0xfffffffbu);
  EXPECT_EQ(base::get_ofpp_flood_port(1), 0xfffbu);
  // Versions outside the supported ones yield 0 here and do not throw, so a caller cannot tell
  // them from a real 0.
  for (uint8_t v : {0, 2, 5}) {
    EXPECT_EQ(base::get_ofp_no_buffer(v), 0u);
    EXPECT_EQ(base::get_ofpp_controller_port(v), 0u);
    EXPECT_EQ(base::get_ofptt_all(v), 0);
  }
  EXPECT_EQ(base::get_ofptt_all(4), 0xff);
}
