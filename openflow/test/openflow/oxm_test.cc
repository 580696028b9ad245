/*
 * Checks the OXM match entries and the coxmatches set that holds them, on the wire and as text. A
 * table expanded from the library's own field list sends each basic field through add, pack,
 * unpack and print, while the other tests pin exact bytes, ids and strings for chosen entries.
 * Failure cases compare the exception's message as well as its type, so rewording a library
 * message breaks them. The expected bytes and strings are literals, so a change that alters pack
 * and unpack alike still shows up.
 */
#include <gtest/gtest.h>

#include <velt/common/openflow/coxmatches.h>

#include "test_util.h"

using namespace velt;
using namespace velt::openflow;
using oftest::bytes;
using oftest::hex;

namespace {

// A value of every argument type of the field table, and a mask of it.
template <typename T> T sample() { return static_cast<T>(0x1122334455667788ULL); }
// The general cast keeps the low bytes, so a 16-bit argument becomes 0x7788 and an 8-bit one 0x88.
// The address classes are built from text and need these specialisations.
template <> velt::caddress_ll sample<velt::caddress_ll>() { return velt::caddress_ll("00:11:22:33:44:55"); }
template <> velt::caddress_in4 sample<velt::caddress_in4>() { return velt::caddress_in4("10.1.2.3"); }
template <> velt::caddress_in6 sample<velt::caddress_in6>() { return velt::caddress_in6("2001:db8::1"); }
// Cut down in the same way: 0xff00ff00 for 32 bits, 0xff00 for 16, and 0x00 for 8, so the masked
// case of an 8-bit argument carries a zero mask.
template <typename T> T sample_mask() { return static_cast<T>(0xff00ff00ff00ff00ULL); }
template <> velt::caddress_ll sample_mask<velt::caddress_ll>() { return velt::caddress_ll("ff:ff:ff:00:00:00"); }
template <> velt::caddress_in4 sample_mask<velt::caddress_in4>() { return velt::caddress_in4("255.255.0.0"); }
template <> velt::caddress_in6 sample_mask<velt::caddress_in6>() { return velt::caddress_in6("ffff:ffff::"); }

// One row of the table: the width is in bytes and covers the value alone, without header or mask.
// The add member is a plain function pointer, so the lambdas stored in it cannot capture anything.
struct field_case {
  const char *name;
  unsigned number;
  unsigned width;
  bool maskable;
  // Adds the field to a set, masked or not.
  void (*add)(coxmatches &, bool masked);
};

// Applied by the field list to each of its rows. Both branches of the lambda are compiled whatever
// maskable says, so a field must offer the two-argument add even if it is not maskable; the loop
// in the test is what keeps that branch from running.
#define FIELD_CASE(num, name, bits, arg, maskable, fmt, label)                             \
  {#name, num, coxmatch_##bits::width, maskable, [](coxmatches &m, bool masked) {          \
     if (masked)                                                                           \
       m.add_ofb_##name(sample<arg>(), sample_mask<arg>());                                \
     else                                                                                  \
       m.add_ofb_##name(sample<arg>());                                                    \
   }},
const field_case field_cases[] = {VELT_OXM_OFB_FIELDS(FIELD_CASE)};
#undef FIELD_CASE

}  // namespace

// Every basic field, unmasked and (where maskable) masked: header on the wire,
// length, and a round trip through the set's reader to an equal set.
TEST(OfOxmFields, EveryBasicFieldRoundTrips) {
  for (const auto &fc : field_cases) {
    for (bool masked : {false, true}) {
      if (masked && !fc.maskable)
        continue;
      SCOPED_TRACE(std::string(fc.name) + (masked ? " masked" : ""));
      coxmatches set;
      fc.add(set, masked);
      // A masked entry carries the value followed by a mask of equal size, so a 2-byte field has a
      // payload of 4 and a total length of 8 with the header.
      unsigned len = masked ? 2 * fc.width : fc.width;
      // An ASSERT, unlike the EXPECTs below, leaves the test at once, so the header bytes are not
      // indexed after a wrong length.
      ASSERT_EQ(set.length(), 4 + len);
      bytes wire = oftest::packed(set);
      EXPECT_EQ(wire[0], 0x80);
      EXPECT_EQ(wire[1], 0x00);
      // The third byte holds the field number in its upper seven bits and the mask flag in the
      // lowest: field 5 gives 0x0a unmasked and 0x0b masked.
      EXPECT_EQ(wire[2], fc.number << 1 | (masked ? 1 : 0));
      EXPECT_EQ(wire[3], len);

      coxmatches back;
      back.unpack(wire.data(), wire.size());
      EXPECT_TRUE(back == set);
      EXPECT_EQ(oftest::packed(back), wire);
      // Text forms of every field print without failing and end in decimal.
      std::ostringstream os;
      // The trailing 17 detects a stream left in hexadecimal by the printers, which would write it
      // as 11.
      os << back << 17;
      EXPECT_NE(os.str().find("<coxmatches #matches:1 >"), std::string::npos);
      EXPECT_EQ(os.str().substr(os.str().size() - 2), "17");
    }
  }
}

TEST(OfOxmFields, WireExamples) {
  struct {
    const char *what;
    std::function<void(coxmatches &)> add;
    const char *wire;
  } cases[] = {
      {"vlan_vid", [](coxmatches &m) { m.add_ofb_vlan_vid(0x1005); }, "80 00 0c 02 10 05"},
      {"vlan_vid masked", [](coxmatches &m) { m.add_ofb_vlan_vid(0x1005, 0x1fff); }, "80 00 0d 04 10 05 1f ff"},
      {"eth_dst masked", [](coxmatches &m) {
         // Field 3 with the mask flag gives 3 << 1 | 1 = 0x07, and six bytes of value plus six of
         // mask give the length 0x0c.
         m.add_ofb_eth_dst(caddress_ll("01:00:5e:00:00:00"), caddress_ll("ff:ff:ff:80:00:00"));
       }, "80 00 07 0c 01 00 5e 00 00 00 ff ff ff 80 00 00"},
      {"ipv6_exthdr", [](coxmatches &m) { m.add_ofb_ipv6_exthdr(0x1ff); }, "80 00 4e 02 01 ff"},
      {"pbb_isid", [](coxmatches &m) { m.add_ofb_pbb_isid(0x12345678); }, "80 00 4a 03 34 56 78"},
      {"in_port then eth_type, any order", [](coxmatches &m) {
         // Added in the reverse of the expected order: the set packs by ascending id, not by
         // insertion.
         m.add_ofb_eth_type(0x0800);
         m.add_ofb_in_port(3);
       }, "80 00 00 04 00 00 00 03 80 00 0a 02 08 00"},
      {"ofx tp_src", [](coxmatches &m) { m.add_ofx_tp_src(80); }, "ff ff 08 06 a1 a2 a3 a4 00 50"},
      {"ofx nw_src", [](coxmatches &m) {
         // The length 0x0c counts the 4-byte experimenter id along with the value and the mask: 4
         // + 4 + 4.
         m.add_ofx_nw_src(caddress_in4("10.0.0.0"), caddress_in4("255.0.0.0"));
       }, "ff ff 01 0c a1 a2 a3 a4 0a 00 00 00 ff 00 00 00"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    coxmatches m;
    c.add(m);
    EXPECT_EQ(oftest::to_hex(oftest::packed(m)), oftest::to_hex(hex(c.wire)));
  }
}

TEST(OfOxmFields, FixedWidthEdgeCases) {
  // Both pack() and get_oxm_id() give 4 here, so the length comes from the width and the mask flag
  // and not from the byte passed in.
  coxmatch_32 ipv4(0x80001608, 0x0a000001);  // length byte 8 stored, hasmask clear
  bytes b(8);
  ipv4.pack(b.data(), b.size());
  EXPECT_EQ(oftest::to_hex(b), "80 00 16 04 0a 00 00 01");
  EXPECT_EQ(ipv4.get_oxm_id(), 0x80001604u);

  coxmatch_ofb_eth_dst mac(caddress_ll("00:11:22:33:44:55"), caddress_ll("ff:ff:ff:00:00:00"));
  bytes m(16);
  // A masked 48-bit entry needs 4 + 6 + 6 = 16 bytes, so 15 is the largest size that must be
  // refused.
  EXPECT_EQ(oftest::thrown<eOxmBadLen>([&] { mac.pack(m.data(), 15); }), "coxmatch_48::pack() buf too short");
  mac.pack(m.data(), 16);
  EXPECT_EQ(oftest::to_hex(m), "80 00 07 0c 00 11 22 33 44 55 ff ff ff 00 00 00");

  bytes t = hex("80 00 0a 02 08 00");
  coxmatch_16 c16;
  c16.unpack(t.data(), t.size());
  EXPECT_EQ(c16.get_u16value(), 0x0800);
  EXPECT_EQ(c16.get_u16mask(), 0xffff);
  // Setting the mask flag raises the need to 4 + 2 + 2 = 8 bytes while the buffer still has 6.
  t[2] |= 1;
  EXPECT_EQ(oftest::thrown<eOxmBadLen>([&] { c16.unpack(t.data(), t.size()); }),
            "coxmatch_16::unpack() buf too short");
  // Three bytes cannot hold the header, so the base class reports the error before the 16-bit
  // class looks at its payload.
  EXPECT_EQ(oftest::thrown<eOxmBadLen>([&] { c16.unpack(t.data(), 3); }), "coxmatch::unpack() buf too short");

  // Unmasked 48-bit entries read all ones; either way the mask reads as ff:...
  bytes e = hex("80 00 06 06 00 11 22 33 44 55");
  coxmatch_48 c48;
  c48.unpack(e.data(), e.size());
  EXPECT_EQ(c48.get_u48mask(), ~0ULL);
  EXPECT_EQ(c48.get_u48mask_as_lladdr().addr2str(), "ff:ff:ff:ff:ff:ff");
  // The raw mask of an unmasked entry depends on its class: 48 one bits here, 64 for the plain
  // coxmatch_48 above. Comparing the address forms avoids the difference.
  EXPECT_EQ(coxmatch_ofb_eth_dst().get_u48mask(), 0xffffffffffffULL);
  EXPECT_EQ(c48.get_u48value_as_lladdr().addr2str(), "00:11:22:33:44:55");
}

TEST(OfOxmFields, ExperimenterEntries) {
  bytes t = hex("ff ff 01 0c a1 a2 a3 a4 0a 00 00 01 ff ff ff 00");
  coxmatch_exp e;
  e.unpack(t.data(), t.size());
  EXPECT_EQ(oftest::to_hex(bytes(e.get_value().somem(), e.get_value().somem() + 4)), "0a 00 00 01");
  EXPECT_EQ(e.get_mask().memlen(), 4u);
  EXPECT_EQ(e.get_u32value(), 0x0a000001u);
  // The header announces 4 + 12 = 16 bytes, but only 12 are offered.
  EXPECT_EQ(oftest::thrown<eOxmBadLen>([&] { e.unpack(t.data(), 12); }),
            "coxmatch_exp::unpack() invalid oxm_length field");
  // Taking the 4-byte id from 11 leaves 7 bytes, which cannot be split into a value and a mask of
  // equal size.
  t[3] = 0x0b;
  EXPECT_EQ(oftest::thrown<eOxmBadLen>([&] { e.unpack(t.data(), t.size()); }),
            "coxmatch_exp::unpack() has_mask is true, but data length cannot be divided by 2");
  t[3] = 0x02;  // no room for its own experimenter id
  EXPECT_EQ(oftest::thrown<eOxmBadLen>([&] { e.unpack(t.data(), t.size()); }),
            "coxmatch_exp::unpack() invalid oxm_length field");

  coxmatch_ofx_tp_src tp(80);
  EXPECT_EQ(tp.get_oxm_id(), 0xffff0806u);
  EXPECT_EQ(tp.get_exp_id(), OXM_EXP_VELT);
  EXPECT_EQ(tp.get_u16value(), 80);
  EXPECT_EQ(tp.length(), 10u);

  // The two setters take sizes that do not agree; the mismatch is reported only once length() or
  // pack() needs both.
  coxmatch_exp odd(0xffff0100u, 7);
  odd.set_value(cmemory(4));
  odd.set_mask(cmemory(2));
  EXPECT_EQ(oftest::thrown<eOxmInval>([&] { odd.length(); }),
            "coxmatch_exp::length() value and mask differ in size");
  // Ample room, so the exception can come only from the size mismatch and not from a short buffer.
  bytes big(64);
  EXPECT_EQ(oftest::thrown<eOxmInval>([&] { odd.pack(big.data(), big.size()); }),
            "coxmatch_exp::pack() value and mask differ in size");
  coxmatch_exp one(0xffff0000u, 7);
  one.set_value(cmemory(1));
  EXPECT_EQ(oftest::thrown<eOxmInval>([&] { one.get_u16value(); }), "coxmatch_exp::get_u16value() body too short");
}

TEST(OfOxmSet, AddGetAndReplace) {
  coxmatches m;
  m.add_ofb_in_port(1);
  m.add_ofb_in_port(2);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m.get_ofb_in_port().get_u32value(), 2u);
  EXPECT_EQ(m.get_ofb_in_port().get_oxm_id(), 0x80000004u);
  EXPECT_EQ(m.get_ofb_in_port().get_u32mask(), 0xffffffffu);
  EXPECT_EQ(m.length(), 8u);

  EXPECT_EQ(oftest::thrown<eOxmInval>([&] { m.get_ofb_vlan_vid(); }), "coxmatches::get_ofb_vlan_vid() not found");
  m.add_ofb_vlan_vid(5);  // the read lock was released by the failed get
  EXPECT_TRUE(m.has_ofb_vlan_vid());

  // A mask of all ones is kept as a mask and not folded into the unmasked form, and the lookup
  // finds the entry whether or not it is masked.
  m.add_ofb_eth_type(0x0800, 0xffff);
  EXPECT_TRUE(m.has_ofb_eth_type());
  EXPECT_TRUE(m.get_ofb_eth_type().get_oxm_hasmask());

  m.add_ofx_nw_proto(6);
  // The length byte takes no part in the lookup: 0x05 is the real one, 4 for the id and 1 for the
  // value, and 0xff finds the same entry.
  EXPECT_EQ(m.get_exp_match(OXM_EXP_VELT, 0xffff0405u).get_u8value(), 6);
  EXPECT_EQ(m.get_exp_match(OXM_EXP_VELT, 0xffff04ffu).get_u8value(), 6);

  // An own-id PPPoE field becomes a generic experimenter entry.
  bytes sid = hex("ff ff 2e 06 a1 a2 a3 a4 00 2a");
  coxmatches p;
  p.unpack(sid.data(), sid.size());
  EXPECT_EQ(p.get_exp_match(OXM_EXP_VELT, 0xffff2e00u).get_u16value(), 42);
}

TEST(OfOxmSet, EqualityComparesValuesAndMasks) {
  coxmatches a, b;
  a.add_ofb_in_port(1);
  b.add_ofb_in_port(2);
  EXPECT_FALSE(a == b);
  b.add_ofb_in_port(1);
  EXPECT_TRUE(a == b);
  a.add_ofb_eth_dst(caddress_ll("00:00:00:00:00:01"));
  // An all-ones mask selects the same addresses as no mask, yet equality also compares the mask
  // flag or mask, so the sets differ.
  b.add_ofb_eth_dst(caddress_ll("00:00:00:00:00:01"), caddress_ll("ff:ff:ff:ff:ff:ff"));
  EXPECT_FALSE(a == b);

  coxmatches copy(a);
  EXPECT_TRUE(copy == a);
  copy.add_ofb_vlan_vid(3);
  EXPECT_FALSE(a.has_ofb_vlan_vid());
  // Self-assignment must keep the three entries; an assignment that emptied its target first would
  // lose them.
  coxmatches &alias = copy;
  copy = alias;
  EXPECT_EQ(copy.size(), 3u);

  uint16_t same = 0, absent = 0, different = 0;
  coxmatches empty, three;
  three.add_ofb_in_port(1);
  three.add_ofb_eth_type(1);
  three.add_ofb_vlan_vid(1);
  // The empty set lacks all three fields, which are counted as absent without making the result
  // false.
  EXPECT_TRUE(empty.is_part_of(three, same, absent, different));
  EXPECT_EQ(absent, 3);
  EXPECT_FALSE(three.contains(empty, false));
  EXPECT_TRUE(empty.contains(coxmatches(), true));
}

TEST(OfOxmSet, ReaderSkipsWhatItDoesNotKnow) {
  struct {
    const char *what;
    const char *wire;
    size_t entries;
  } cases[] = {
      {"unknown class skipped by its length", "00 01 00 04 01 02 03 04 80 00 0a 02 08 00", 1},
      {"basic field number 40 skipped", "80 00 50 02 00 00 80 00 0a 02 08 00", 1},
      {"0x8001 skipped", "80 01 00 02 00 00 80 00 0a 02 08 00", 1},
      {"second IN_PORT wins", "80 00 00 04 00 00 00 01 80 00 00 04 00 00 00 02", 1},
      {"one to three trailing bytes ignored", "80 00 0a 02 08 00 00 00 00", 1},
      {"four trailing zero bytes read as an empty TLV", "80 00 0a 02 08 00 00 00 00 00", 1},
      {"other experimenter kept generically", "ff ff 02 06 00 00 00 01 aa bb", 1},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    bytes b = hex(c.wire);
    coxmatches m;
    m.unpack(b.data(), b.size());
    EXPECT_EQ(m.size(), c.entries);
  }
  // The entry count above is 1 whichever IN_PORT survives, so the value has to be read to show
  // that the later one replaced the earlier.
  bytes twice = hex("80 00 00 04 00 00 00 01 80 00 00 04 00 00 00 02");
  coxmatches m;
  m.unpack(twice.data(), twice.size());
  EXPECT_EQ(m.get_ofb_in_port().get_u32value(), 2u);
}

TEST(OfOxmText, Forms) {
  coxmatches empty;
  EXPECT_EQ(oftest::text(empty), "<coxmatches #matches:0 >\n");

  coxmatches m;
  m.add_ofb_eth_type(0x0800);
  m.add_ofb_ip_proto(6);
  // The id line shows the key with its length byte cleared, 0x80000a00, while the oxm_id line
  // below it includes the length 2.
  EXPECT_EQ(oftest::text(m),
            "<coxmatches #matches:2 >\n"
            "<id: 0x80000a00 >\n"
            "<coxmatch_16 value: 0x800 >\n"
            "<coxmatch oxm_id: 0x80000a02 class: 0x8000 field: 0x5 hasmask: 0 length: 2>\n"
            "<eth-type: 0x800 >\n"
            "<id: 0x80001400 >\n"
            "<coxmatch_8 value: 0x6 >\n"
            "<coxmatch oxm_id: 0x80001401 class: 0x8000 field: 0xa hasmask: 0 length: 1>\n"
            "<ip-proto: 6 >\n");

  EXPECT_EQ(oftest::text(coxmatch_ofb_in_port(3)),
            "<coxmatch oxm_id: 0x80000004 class: 0x8000 field: 0x0 hasmask: 0 length: 4>\n<in-port: 0x3 >\n");
  EXPECT_EQ(oftest::text(coxmatch_ofb_ipv4_src(caddress_in4("10.0.0.0"), caddress_in4("255.0.0.0"))),
            "<coxmatch_32 value: 0xa000000 / mask: 0xff000000 >\n"
            "<coxmatch oxm_id: 0x80001708 class: 0x8000 field: 0xb hasmask: 1 length: 8>\n"
            "<ipv4-src: 10.0.0.0/255.0.0.0 >\n");
  // As a number the address loses its leading zero octet, and the address form prints a full mask
  // although the entry has none.
  EXPECT_EQ(oftest::text(coxmatch_ofb_eth_dst(caddress_ll("00:11:22:33:44:55"))),
            "<coxmatch_48 value: 0x1122334455 >\n"
            "<coxmatch oxm_id: 0x80000606 class: 0x8000 field: 0x3 hasmask: 0 length: 6>\n"
            "<eth-dst: 00:11:22:33:44:55/ff:ff:ff:ff:ff:ff >\n");
  EXPECT_NE(oftest::text(coxmatch_ofb_vlan_vid(0x1005, 0x1fff)).find("<coxmatch_ofb_vlan_vid >\n<vlan-vid: 0x1005 / 0x1fff >\n"),
            std::string::npos);

  // A PPPoE value too short, as a peer may send it, prints instead of throwing.
  coxmatch_exp sid(0xffff2e04u, OXM_EXP_VELT);
  // A session id takes two bytes, so one byte cannot be read as a number. The printed field 23 is
  // 0x2e >> 1.
  sid.set_value(cmemory(1));
  std::ostringstream os;
  EXPECT_NO_THROW(os << sid);
  EXPECT_EQ(os.str(), "<coxmatch_exp exp_id: 0xa1a2a3a4 >\nfield=23<pppoe-sid: invalid >\n\n");
  coxmatch_exp sid2(0xffff2e06u, OXM_EXP_VELT);
  uint8_t v[] = {0x00, 0x2a};
  sid2.set_value(cmemory(v, 2));
  EXPECT_EQ(oftest::text(sid2), "<coxmatch_exp exp_id: 0xa1a2a3a4 >\nfield=23<pppoe-sid: 42 >\n\n");
  // So does an OpenFlow 1.0 field whose value is shorter than its width.
  bytes short_nw = hex("ffff0005 a1a2a3a4 0a");
  // The length 5 leaves one byte after the experimenter id, where an IPv4 address needs four.
  // Decoding accepts such an entry, so the printer has to cope with it.
  coxmatches peer;
  peer.unpack(short_nw.data(), short_nw.size());
  std::string t;
  EXPECT_NO_THROW(t = oftest::text(peer));
  EXPECT_NE(t.find("<nw-src: invalid >\n"), std::string::npos);
  coxmatch_exp own0(0xffff0005u, OXM_EXP_VELT);
  EXPECT_EQ(oftest::text(own0), "<coxmatch_exp exp_id: 0xa1a2a3a4 >\nfield=0failed ");
}
