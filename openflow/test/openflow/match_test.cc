/*
 * Tests cofmatch in its two wire forms: the fixed 40-byte structure with a wildcard word for
 * version 1, and the typed, padded list of fields for version 4. Both share one set of fields,
 * reached through set_matches and get_matches, so the tests fill or unpack that set and look at
 * its keys and at the packed bytes. Field dependencies are a separate step: nothing is refused for
 * a missing prerequisite until check_prerequisites is called. That call reports on stderr and
 * throws for version 4, and accepts the same fields for version 1.
 */
#include <gtest/gtest.h>

#include <velt/common/openflow/cofmatch.h>

#include "test_util.h"

using namespace velt;
using namespace velt::openflow;
using oftest::bytes;
using oftest::hex;

namespace {
// Every wildcard of a 1.0 match set: the eight single bits, both address counts 32, pcp and tos.
constexpr uint32_t all_wild = 0x003820ff;

// Builds a 1.0 match: the wildcard word in big-endian order, then the given bytes from offset 4. A
// short string leaves the tail zero, and it must not exceed 36 bytes or the copy would run past
// the vector.
bytes of10(uint32_t wildcards, const char *rest_hex) {
  bytes b(40, 0);
  b[0] = wildcards >> 24;
  b[1] = wildcards >> 16;
  b[2] = wildcards >> 8;
  b[3] = wildcards;
  bytes rest = hex(rest_hex);
  std::copy(rest.begin(), rest.end(), b.begin() + 4);
  return b;
}
}  // namespace

// With no fields set, the wildcard word still has to be written in full; a zero word would mean
// that each field must match exactly.
TEST(OfMatch10, EmptyMatchIsAllWildcards) {
  cofmatch m(1);
  EXPECT_EQ(m.length(), 40u);
  bytes b = oftest::packed(m);
  EXPECT_EQ(b, of10(all_wild, ""));
}

// A cleared wildcard bit means the field takes part in the match. The expected keys are the field
// headers without mask bit and length, with the experimenter id in the upper 32 bits for the nw
// and tp fields: 0x80000a00 is the ethernet type, 0xa1a2a3a4ffff0000 is nw_src. In the first case
// both address keys appear although their counts are still 32, because the type 0x0800 alone
// brings them in. For the count of 40, bits 8 to 13 hold 0x28 on input and 0x20 after packing.
TEST(OfMatch10, UnpackPackCases) {
  struct {
    const char *what;
    uint32_t wildcards;
    const char *rest;  // bytes 4.. of the match
    std::vector<uint64_t> keys;
    uint32_t repacked_wildcards;  // 0: same as read
  } cases[] = {
      {"ipv4 only", all_wild & ~0x10u, "0000 000000000000 000000000000 0000 00 00 0800",
       {0x80000a00, 0xa1a2a3a4ffff0000, 0xa1a2a3a4ffff0200}, 0},
      {"arp with opcode", (all_wild & ~0x30u), "0000 000000000000 000000000000 0000 00 00 0806 00 01",
       {0x80000a00, 0x80002a00, 0xa1a2a3a4ffff0000, 0xa1a2a3a4ffff0200}, 0},
      {"in_port 0xfffd", all_wild & ~0x1u, "fffd", {0x80000000}, 0},
      {"nw_src count 40 taken as 32", (all_wild & ~0x10u & ~0x3f00u) | (40u << 8),
       "0000 000000000000 000000000000 0000 00 00 0800", {0x80000a00, 0xa1a2a3a4ffff0000, 0xa1a2a3a4ffff0200},
       all_wild & ~0x10u},
      {"dl_vlan 0xffff gives no pcp", all_wild & ~0x2u & ~0x100000u, "0000 000000000000 000000000000 ffff",
       {0x80000c00}, all_wild & ~0x2u},
      {"nw_proto ignored without dl_type", all_wild & ~0x20u, "0000 000000000000 000000000000 0000 00 00 0000 00 06",
       {}, all_wild},
      {"tcp ports", all_wild & ~0x1du & ~0x20u & ~0xc0u & ~0x200000u,
       "0003 001122334455 66778899aabb 0000 00 00 0800 10 06 0000 0a000001 0a000002 0050 1f90",
       {0x80000000, 0x80000600, 0x80000800, 0x80000a00, 0xa1a2a3a4ffff0000, 0xa1a2a3a4ffff0200, 0xa1a2a3a4ffff0400,
        0xa1a2a3a4ffff0600, 0xa1a2a3a4ffff0800, 0xa1a2a3a4ffff0a00},
       0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    bytes in = of10(c.wildcards, c.rest);
    cofmatch m(1);
    m.unpack(in.data(), in.size());
    EXPECT_EQ(m.get_matches().keys(), c.keys);
    bytes out = oftest::packed(m);
    // A zero in the table means the bytes must come back unchanged. Otherwise the field bytes stay
    // as given and only the wildcard word is replaced.
    bytes expect = c.repacked_wildcards ? of10(c.repacked_wildcards, c.rest) : in;
    // When no field survives, its value must be gone too: the protocol byte 06 from the input has
    // to be packed as 0, so the remaining bytes can't be taken from the case.
    if (c.repacked_wildcards == all_wild)
      expect = of10(all_wild, "");
    EXPECT_EQ(oftest::to_hex(out), oftest::to_hex(expect));
  }
}

TEST(OfMatch10, PackOfFields) {
  cofmatch m(1);
  // The 32-bit port is cut to its low 16 bits for version 1, so 0xfffffffd becomes 0xfffd in bytes
  // 4 and 5.
  m.set_matches().add_ofb_in_port(0xfffffffd);
  m.set_matches().add_ofx_nw_proto(1);
  m.set_matches().add_ofb_arp_opcode(2);  // nw_proto entry wins
  bytes b = oftest::packed(m);
  EXPECT_EQ(b[4], 0xff);
  EXPECT_EQ(b[5], 0xfd);
  // Byte 25 serves both the IP protocol and the ARP opcode. With both entries present it holds the
  // 1 from nw_proto, not the 2 from the opcode.
  EXPECT_EQ(b[25], 1);
  // An nw_src entry without a mask is an exact match.
  cofmatch e(1);
  // Written as raw bytes to get an entry without the mask bit: length 8 covers the 4-byte id and
  // the 4-byte address.
  bytes exact = hex("ffff0008 a1a2a3a4 0a000001");
  e.set_matches().unpack(exact.data(), exact.size());
  bytes eb = oftest::packed(e);
  // Leaves the low six bits of byte 2, the count of ignored nw_src bits. Zero means that all 32
  // address bits are compared.
  EXPECT_EQ((eb[2] << 8 | eb[3]) >> 8 & 0x3f, 0);
  // OXM-only fields do not reach the 1.0 form.
  cofmatch o(1);
  o.set_matches().add_ofb_ipv4_src(caddress_in4("10.0.0.1"));
  EXPECT_EQ(oftest::packed(o), of10(all_wild, ""));

  // One byte short of the fixed 40. Pack and unpack both refuse it, but with different exceptions.
  bytes shortbuf(39);
  EXPECT_THROW(m.pack(shortbuf.data(), shortbuf.size()), eInvalid);
  EXPECT_THROW(m.unpack(shortbuf.data(), shortbuf.size()), eBadMatchBadLen);
}

TEST(OfMatch13, EmptyAndTypes) {
  cofmatch m(4);
  // The header takes 4 bytes and is padded to 8, while the length field keeps saying 4.
  EXPECT_EQ(m.length(), 8u);
  EXPECT_EQ(oftest::to_hex(oftest::packed(m)), "00 01 00 04 00 00 00 00");
  // An unpadded header alone is enough to unpack, and unpacking drops the in_port entry that was
  // added before it.
  bytes four = hex("0001 0004");
  m.set_matches().add_ofb_in_port(1);
  m.unpack(four.data(), four.size());
  EXPECT_EQ(m.get_matches().size(), 0u);
  bytes type0 = hex("0000 0004");
  EXPECT_THROW(m.unpack(type0.data(), type0.size()), eBadMatchBadType);
  // The type is stored before it is checked, so after the throw the object holds the refused 0.
  EXPECT_EQ(m.get_type(), 0);
  // Versions 1, 3 and 4 are used elsewhere; these three are not supported. The constructor accepts
  // them, and the 64-byte buffer is large enough that size can't be the cause of the throw.
  for (uint8_t v : {0, 2, 5}) {
    cofmatch bad(v);
    bytes b(64);
    EXPECT_THROW(bad.length(), eBadVersion);
    EXPECT_THROW(bad.pack(b.data(), b.size()), eBadVersion);
    EXPECT_THROW(bad.unpack(b.data(), b.size()), eBadVersion);
  }
}

TEST(OfMatch13, RoundTripAndLengthField) {
  cofmatch m(4);
  m.set_matches().add_ofb_in_port(3);
  m.set_matches().add_ofb_eth_type(0x0800);
  m.set_matches().add_ofb_ipv4_dst(caddress_in4("10.0.0.0"), caddress_in4("255.0.0.0"));
  bytes b = oftest::packed(m);
  EXPECT_EQ(b.size(), 32u);               // 4 + 8 + 6 + 12 = 30, padded
  EXPECT_EQ(b[2] << 8 | b[3], 30);        // unpadded length field
  cofmatch back(4);
  // Passing 30 rather than 32 shows that the reader does not need the padding.
  back.unpack(b.data(), 30);
  EXPECT_TRUE(back == m);
  back.set_matches().add_ofb_in_port(4);
  // Match equality looks at values: in_port 4 instead of 3 is enough to make the two differ.
  EXPECT_FALSE(back == m);
}

// Each case fills a field set and names the complaint it should cause. The order of checks shows
// in some of them: a TCP port with protocol 6 but no ethernet type is reported as an IP-PROTO
// problem, not a TCP one. A missing VLAN id and an id of 0 give the same message, and the order in
// which fields were added has no influence.
TEST(OfMatch13, Prerequisites) {
  struct {
    std::function<void(coxmatches &)> fill;
    const char *text;  // nullptr: accepted
  } cases[] = {
      {[](coxmatches &m) { m.add_ofb_in_phy_port(1); }, "IN-PHY-PORT defined while no IN-PORT is present"},
      {[](coxmatches &m) { m.add_ofb_vlan_pcp(1); }, "VLAN-PCP defined while VID is set to OFPVID-NONE"},
      {[](coxmatches &m) { m.add_ofb_vlan_vid(0); m.add_ofb_vlan_pcp(1); },
       "VLAN-PCP defined while VID is set to OFPVID-NONE"},
      {[](coxmatches &m) { m.add_ofb_vlan_vid(0x1005); m.add_ofb_vlan_pcp(1); }, nullptr},
      {[](coxmatches &m) { m.add_ofb_ip_dscp(1); }, "IP-DSCP defined while ETH-TYPE is not IPv4/IPv6"},
      {[](coxmatches &m) { m.add_ofb_tcp_src(1); m.add_ofb_ip_proto(6); },
       "IP-PROTO defined while ETH-TYPE is not IPv4/IPv6"},
      {[](coxmatches &m) { m.add_ofb_eth_type(0x86dd); m.add_ofb_ipv4_src(caddress_in4("1.1.1.1")); },
       "IPV4-SRC defined while ETH-TYPE is not IPv4"},
      {[](coxmatches &m) { m.add_ofb_eth_type(0x0800, 0xffff); m.add_ofb_ipv4_dst(caddress_in4("1.1.1.1")); },
       nullptr},
      {[](coxmatches &m) { m.add_ofb_eth_type(0x0800); m.add_ofb_ip_proto(17); m.add_ofb_tcp_dst(1); },
       "TCP-DST defined while IP-PROTO is not TCP"},
      {[](coxmatches &m) { m.add_ofb_eth_type(0x0800); m.add_ofb_ip_proto(6); m.add_ofb_udp_src(1); },
       "UDP-SRC defined while IP-PROTO is not UDP"},
      {[](coxmatches &m) { m.add_ofb_eth_type(0x0800); m.add_ofb_ip_proto(6); m.add_ofb_sctp_dst(1); },
       "SCTP-DST defined while IP-PROTO is not SCTP"},
      {[](coxmatches &m) { m.add_ofb_eth_type(0x0800); m.add_ofb_icmpv4_code(1); },
       "ICMPV4-CODE defined while IP-PROTO is not ICMPV4"},
      {[](coxmatches &m) { m.add_ofb_arp_opcode(1); }, "ARP-OPCODE defined while ETH-TYPE is not ARP"},
      {[](coxmatches &m) { m.add_ofb_arp_tha(caddress_ll()); }, "ARP-THA defined while ETH-TYPE is not ARP"},
      {[](coxmatches &m) { m.add_ofb_ipv6_flabel(1); }, "IPV6-FLABEL defined while ETH-TYPE is not IPv6"},
      {[](coxmatches &m) { m.add_ofb_eth_type(0x86dd); m.add_ofb_ip_proto(58); m.add_ofb_icmpv6_type(1);
         // The ICMPv6 type is 1 here, while a neighbour target needs 135 (solicitation) or 136
         // (advertisement).
         m.add_ofb_ipv6_nd_target(caddress_in6("::1")); },
       "IPv6-ND-TARGET defined while ICMPV6-TYPE is not ND-SOLICITATION or ND-ADVERTISEMENT"},
      {[](coxmatches &m) { m.add_ofb_eth_type(0x86dd); m.add_ofb_ip_proto(58); m.add_ofb_icmpv6_type(136);
         // The source link-layer option goes with solicitation, type 135, so 136 is the wrong one
         // of the pair.
         m.add_ofb_ipv6_nd_sll(caddress_ll()); },
       "IPv6-ND-SLL defined while ICMPV6-TYPE is not ND-SOLICITATION"},
      {[](coxmatches &m) { m.add_ofb_mpls_bos(1); }, "MPLS-BOS defined while ETH-TYPE is not MPLS/MPLS-UPSTREAM"},
      {[](coxmatches &m) { m.add_ofb_eth_type(0x8848); m.add_ofb_mpls_label(1); }, nullptr},
      {[](coxmatches &m) { m.add_ofb_pbb_isid(1); }, "PBB-ISID defined while ETH-TYPE is not PBB"},
      {[](coxmatches &m) { m.add_ofb_ipv6_exthdr(1); }, "IPV6-EXTHDR defined while ETH-TYPE is not IPv6"},
      {[](coxmatches &m) { m.add_ofb_ip_ecn(1); }, "IP-ECN defined while ETH-TYPE is not IPv4/IPv6"},
      {[](coxmatches &m) { m.add_ofb_ipv4_dst(caddress_in4("1.1.1.1")); }, "IPV4-DST defined while ETH-TYPE is not IPv4"},
      {[](coxmatches &m) { m.add_ofb_eth_type(0x0800); m.add_ofb_tcp_src(1); }, "TCP-SRC defined while IP-PROTO is not TCP"},
      {[](coxmatches &m) { m.add_ofb_tcp_src(1); m.add_ofb_ip_proto(6); m.set_exp_match(1, 0xffff0000); },
       "IP-PROTO defined while ETH-TYPE is not IPv4/IPv6"},
      {[](coxmatches &m) { m.add_ofb_eth_type(0x86dd); m.add_ofb_udp_dst(1); }, "UDP-DST defined while IP-PROTO is not UDP"},
      {[](coxmatches &m) { m.add_ofb_eth_type(0x0800); m.add_ofb_sctp_src(1); }, "SCTP-SRC defined while IP-PROTO is not SCTP"},
      {[](coxmatches &m) { m.add_ofb_eth_type(0x0800); m.add_ofb_icmpv4_type(1); },
       "ICMPV4-TYPE defined while IP-PROTO is not ICMPV4"},
      {[](coxmatches &m) { m.add_ofb_arp_spa(1); }, "ARP-SPA defined while ETH-TYPE is not ARP"},
      {[](coxmatches &m) { m.add_ofb_arp_tpa(1); }, "ARP-TPA defined while ETH-TYPE is not ARP"},
      {[](coxmatches &m) { m.add_ofb_arp_sha(caddress_ll()); }, "ARP-SHA defined while ETH-TYPE is not ARP"},
      {[](coxmatches &m) { m.add_ofb_eth_type(0x0806); m.add_ofb_arp_opcode(1); m.add_ofb_arp_spa(1); m.add_ofb_arp_tpa(1); m.add_ofb_arp_sha(caddress_ll()); m.add_ofb_arp_tha(caddress_ll()); }, nullptr},
      {[](coxmatches &m) { m.add_ofb_ipv6_src(caddress_in6("::1")); }, "IPV6-SRC defined while ETH-TYPE is not IPv6"},
      {[](coxmatches &m) { m.add_ofb_eth_type(0x0800); m.add_ofb_ipv6_dst(caddress_in6("::1")); },
       "IPV6-DST defined while ETH-TYPE is not IPv6"},
      {[](coxmatches &m) { m.add_ofb_eth_type(0x86dd); m.add_ofb_icmpv6_type(1); },
       "ICMPV6-TYPE defined while IP-PROTO is not ICMPV6"},
      {[](coxmatches &m) { m.add_ofb_eth_type(0x86dd); m.add_ofb_icmpv6_code(1); },
       "ICMPV6-CODE defined while IP-PROTO is not ICMPV6"},
      {[](coxmatches &m) { m.add_ofb_eth_type(0x86dd); m.add_ofb_ip_proto(58); m.add_ofb_icmpv6_type(135);
         // The reverse of the SLL case: the target link-layer option needs 136, and 135 is
         // refused.
         m.add_ofb_ipv6_nd_tll(caddress_ll()); },
       "IPv6-ND-TLL defined while ICMPV6-TYPE is not ND-ADVERTISEMENT"},
      {[](coxmatches &m) { m.add_ofb_eth_type(0x86dd); m.add_ofb_ip_proto(58); m.add_ofb_icmpv6_type(136);
         // Type 136 satisfies both the TLL option and the neighbour target.
         m.add_ofb_ipv6_nd_tll(caddress_ll()); m.add_ofb_ipv6_nd_target(caddress_in6("::1")); },
       nullptr},
      {[](coxmatches &m) { m.add_ofb_mpls_label(1); }, "MPLS-LABEL defined while ETH-TYPE is not MPLS/MPLS-UPSTREAM"},
      {[](coxmatches &m) { m.add_ofb_eth_type(0x0800); m.add_ofb_mpls_tc(1); },
       "MPLS-TC defined while ETH-TYPE is not MPLS/MPLS-UPSTREAM"},
      {[](coxmatches &m) { m.add_ofb_eth_type(0x88e7); m.add_ofb_pbb_isid(1); }, nullptr},
      {[](coxmatches &m) { m.add_ofb_in_port(1); m.add_ofb_metadata(1); m.add_ofb_tunnel_id(2); }, nullptr},
  };
  for (auto &c : cases) {
    // The same fill runs for both versions, so each rejected case also proves that version 1 stays
    // silent.
    for (uint8_t version : {1, 4}) {
      SCOPED_TRACE(std::string(c.text ? c.text : "accepted") + " v" + std::to_string(version));
      cofmatch m(version);
      c.fill(m.set_matches());
      testing::internal::CaptureStderr();
      bool threw = false;
      try {
        m.check_prerequisites();
      } catch (const eBadMatchBadPrereq &) {
        threw = true;
      }
      std::string err = testing::internal::GetCapturedStderr();
      if (c.text && version == 4) {
        EXPECT_TRUE(threw);
        // A rfind from position 0 that returns 0 is a starts-with test. The log goes on with a
        // dump of the fields, which is left open here.
        EXPECT_EQ(err.rfind(std::string("[velt][match] rejecting ofp_match: ") + c.text + "\n<coxmatches #matches:", 0), 0u)
            << err;
      } else {
        EXPECT_FALSE(threw);
        EXPECT_EQ(err, "");
      }
    }
  }
}

TEST(OfMatch, TextForm) {
  cofmatch m(4);
  m.set_matches().add_ofb_in_port(3);
  // Compared as a prefix, since the text of the in_port field follows. The version 1 text below
  // has no type line, is complete, and is compared in full.
  EXPECT_EQ(oftest::text(m).rfind("<cofmatch ofp-version:4 >\n<type: 1 >\n<coxmatches #matches:1 >\n", 0), 0u);
  cofmatch m1(1);
  EXPECT_EQ(oftest::text(m1), "<cofmatch ofp-version:1 >\n<coxmatches #matches:0 >\n");
}
