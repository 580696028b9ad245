/*
 * Converts a match between a set of OXM fields and its two wire forms: the fixed 40-byte structure
 * of OpenFlow 1.0, and the type and length header with an OXM list of 1.2 and 1.3. length(),
 * pack() and unpack() choose the form by version and throw eBadVersion for one they do not know.
 * In the 1.0 form an absent field becomes a wildcard bit, while in the newer form it is simply not
 * listed. Packing and unpacking do not call check_prerequisites(), so a caller that wants the
 * field dependencies enforced has to run it as a separate step.
 */
#include <velt/common/openflow/cofmatch.h>

#include <velt/common/openflow/wire.h>

#include <bitset>
#include <cstring>
#include <iostream>

namespace velt {
namespace openflow {

namespace {
const char *const file_key = "src/velt/common/openflow/cofmatch";

// OpenFlow 1.0 wildcard bits.
enum : uint32_t {
  // A set bit means the field is ignored, so a bit is raised for a field that is absent from the
  // set.
  OFPFW_IN_PORT = 1 << 0,
  OFPFW_DL_VLAN = 1 << 1,
  OFPFW_DL_SRC = 1 << 2,
  OFPFW_DL_DST = 1 << 3,
  OFPFW_DL_TYPE = 1 << 4,
  OFPFW_NW_PROTO = 1 << 5,
  OFPFW_TP_SRC = 1 << 6,
  OFPFW_TP_DST = 1 << 7,
  // A shift, not a bit: a 6-bit count of ignored low address bits starts here. The source count
  // fills bits 8 to 13 and the destination count bits 14 to 19, which is why the single bits
  // resume at 20.
  OFPFW_NW_SRC_SHIFT = 8,
  OFPFW_NW_DST_SHIFT = 14,
  OFPFW_DL_VLAN_PCP = 1 << 20,
  OFPFW_NW_TOS = 1 << 21,
};

// Offsets within the OpenFlow 1.0 match.
enum : size_t {
  // The wildcard word occupies the first 4 bytes.
  OF10_IN_PORT = 4,
  OF10_DL_SRC = 6,
  OF10_DL_DST = 12,
  OF10_DL_VLAN = 18,
  OF10_DL_VLAN_PCP = 20,
  // Byte 21 before this field and bytes 26 and 27 after the protocol are padding, which explains
  // the gaps in the offsets.
  OF10_DL_TYPE = 22,
  OF10_NW_TOS = 24,
  OF10_NW_PROTO = 25,
  OF10_NW_SRC = 28,
  OF10_NW_DST = 32,
  OF10_TP_SRC = 36,
  OF10_TP_DST = 38,
  OF10_MATCH_LEN = 40,
};

// Wildcard count of an OFX address entry: the zero bits of its mask.
uint32_t wildcard_count(const coxmatch_exp &e) {
  // An entry without a usable mask is an exact match, so no address bits are ignored.
  if (!e.get_oxm_hasmask() || e.get_mask().memlen() < 4)
    return 0;
  return 32 - static_cast<uint32_t>(std::bitset<32>(wire::get32(e.get_mask().somem())).count());
}

caddress_in4 in4_at(const uint8_t *p) {
  caddress_in4 a;
  // The bytes are copied in wire order without conversion, and the source needs no particular
  // alignment.
  std::memcpy(a.somem(), p, 4);
  return a;
}

caddress_in4 prefix_mask(uint32_t n) {
  caddress_in4 m;
  // For n = 8 the mask is 0xffffff00. The 6-bit field can hold up to 63, and shifting a 32-bit
  // value by 32 or more is undefined, so those counts are turned into the empty mask here.
  wire::put32(m.somem(), n >= 32 ? 0 : 0xffffffffu << n);
  return m;
}
}  // namespace

cofmatch &cofmatch::operator=(const cofmatch &other) {
  if (this == &other)
    return *this;
  ofp_version = other.ofp_version;
  matches = other.matches;
  type = other.type;
  return *this;
}

bool cofmatch::operator==(const cofmatch &other) const {
  return ofp_version == other.ofp_version && matches == other.matches && type == other.type;
}

size_t cofmatch::length() const {
  switch (ofp_version) {
    // These are wire version numbers: 1 is OpenFlow 1.0, 3 is 1.2 and 4 is 1.3. Version 2,
    // OpenFlow 1.1, falls to the default and throws.
    case 1:
      return OF10_MATCH_LEN;
    case 3:
    case 4:
      // The 4 is the type and length header. An empty list gives 4, padded to 8; a single in-port
      // field of 8 bytes gives 12, padded to 16.
      return wire::pad8(4 + matches.length());
    default:
      throw eBadVersion("eBadVersion", file_key, "length", __LINE__);
  }
}

void cofmatch::pack(uint8_t *buf, size_t buflen) {
  switch (ofp_version) {
    case 1: return pack_of10(buf, buflen);
    case 3:
    case 4: return pack_of13(buf, buflen);
    default: throw eBadVersion("eBadVersion", file_key, "pack", __LINE__);
  }
}

void cofmatch::unpack(uint8_t *buf, size_t buflen) {
  switch (ofp_version) {
    case 1: return unpack_of10(buf, buflen);
    case 3:
    case 4: return unpack_of13(buf, buflen);
    default: throw eBadVersion("eBadVersion", file_key, "unpack", __LINE__);
  }
}

void cofmatch::pack_of10(uint8_t *buf, size_t buflen) {
  if (!buf || buflen < OF10_MATCH_LEN)
    throw eInvalid("eInvalid", file_key, "pack_of10", __LINE__);
  // Ignored fields and padding are not written below, so this is what makes them go out as zero.
  std::memset(buf, 0, OF10_MATCH_LEN);
  // Collects the wildcards while the fields are written, and is stored at the front once they are
  // all known.
  uint32_t w = 0;
  const coxmatches &m = matches;

  // Ports have 16 bits in OpenFlow 1.0, so the low half is kept. This turns the reserved
  // controller port 0xfffffffd into its 1.0 number 0xfffd.
  if (m.has_ofb_in_port())
    wire::put16(buf + OF10_IN_PORT, static_cast<uint16_t>(m.get_ofb_in_port().get_u32value()));
  else
    w |= OFPFW_IN_PORT;
  if (m.has_ofb_eth_src())
    wire::putn(buf + OF10_DL_SRC, m.get_ofb_eth_src().get_u48value(), 6);
  else
    w |= OFPFW_DL_SRC;
  if (m.has_ofb_eth_dst())
    wire::putn(buf + OF10_DL_DST, m.get_ofb_eth_dst().get_u48value(), 6);
  else
    w |= OFPFW_DL_DST;
  if (m.has_ofb_vlan_vid())
    wire::put16(buf + OF10_DL_VLAN, m.get_ofb_vlan_vid().get_u16value());
  else
    w |= OFPFW_DL_VLAN;
  if (m.has_ofb_vlan_pcp())
    buf[OF10_DL_VLAN_PCP] = m.get_ofb_vlan_pcp().get_u8value();
  else
    w |= OFPFW_DL_VLAN_PCP;
  if (m.has_ofb_eth_type())
    wire::put16(buf + OF10_DL_TYPE, m.get_ofb_eth_type().get_u16value());
  else
    w |= OFPFW_DL_TYPE;
  // From here on the 1.0 fields come from the ofx_ entries that unpack_of10() creates, with the
  // ARP opcode as the one exception. A set holding the ofb_ IPv4 or TCP fields instead leaves
  // these positions as wildcards.
  if (m.has_ofx_nw_tos())
    buf[OF10_NW_TOS] = m.get_ofx_nw_tos().get_u8value();
  else
    w |= OFPFW_NW_TOS;
  // One byte serves as IP protocol and as ARP opcode. If both are in the set the IP protocol wins;
  // of the opcode, the low 8 bits are sent.
  if (m.has_ofx_nw_proto())
    buf[OF10_NW_PROTO] = m.get_ofx_nw_proto().get_u8value();
  else if (m.has_ofb_arp_opcode())
    buf[OF10_NW_PROTO] = static_cast<uint8_t>(m.get_ofb_arp_opcode().get_u16value());
  else
    w |= OFPFW_NW_PROTO;
  if (m.has_ofx_nw_src()) {
    const auto &e = m.get_ofx_nw_src();
    wire::put32(buf + OF10_NW_SRC, e.get_u32value());
    // A /24 source has count 8 and adds 8 << 8 = 0x800.
    w |= wildcard_count(e) << OFPFW_NW_SRC_SHIFT;
  } else {
    // An absent address is expressed as 32 ignored bits, here 0x2000, as there is no separate flag
    // for it.
    w |= 32u << OFPFW_NW_SRC_SHIFT;
  }
  if (m.has_ofx_nw_dst()) {
    const auto &e = m.get_ofx_nw_dst();
    wire::put32(buf + OF10_NW_DST, e.get_u32value());
    // Same count as for the source, six bits higher: a /24 destination adds 8 << 14 = 0x20000.
    w |= wildcard_count(e) << OFPFW_NW_DST_SHIFT;
  } else {
    w |= 32u << OFPFW_NW_DST_SHIFT;
  }
  if (m.has_ofx_tp_src())
    wire::put16(buf + OF10_TP_SRC, m.get_ofx_tp_src().get_u16value());
  else
    w |= OFPFW_TP_SRC;
  if (m.has_ofx_tp_dst())
    wire::put16(buf + OF10_TP_DST, m.get_ofx_tp_dst().get_u16value());
  else
    w |= OFPFW_TP_DST;
  // For an empty set the word is 0x3820ff: the eight low bits, 0x2000 and 0x80000 for the two
  // addresses, and bits 20 and 21.
  wire::put32(buf, w);
}

void cofmatch::unpack_of10(uint8_t *buf, size_t buflen) {
  // Cleared before the length check, so a failed call leaves an empty set and not the previous
  // match.
  matches.clear();
  if (!buf || buflen < OF10_MATCH_LEN)
    throw eBadMatchBadLen("eBadMatchBadLen", file_key, "unpack_of10", __LINE__);
  uint32_t w = wire::get32(buf);
  if (!(w & OFPFW_IN_PORT))
    matches.add_ofb_in_port(wire::get16(buf + OF10_IN_PORT));
  if (!(w & OFPFW_DL_SRC))
    matches.add_ofb_eth_src(caddress_ll(wire::getn(buf + OF10_DL_SRC, 6)));
  if (!(w & OFPFW_DL_DST))
    matches.add_ofb_eth_dst(caddress_ll(wire::getn(buf + OF10_DL_DST, 6)));
  // Read ahead of its wildcard test because the priority test below needs the value too.
  uint16_t dl_vlan = wire::get16(buf + OF10_DL_VLAN);
  if (!(w & OFPFW_DL_VLAN))
    matches.add_ofb_vlan_vid(dl_vlan);
  // VLAN id 0xffff stands for an untagged packet in OpenFlow 1.0, which has no priority to match.
  if (!(w & OFPFW_DL_VLAN_PCP) && dl_vlan != 0xffff)
    matches.add_ofb_vlan_pcp(buf[OF10_DL_VLAN_PCP]);
  // The remaining fields depend on the Ethernet type; when it is ignored they have no meaning and
  // are not added.
  if (w & OFPFW_DL_TYPE)
    return;
  uint16_t dl_type = wire::get16(buf + OF10_DL_TYPE);
  matches.add_ofb_eth_type(dl_type);
  // Network fields are read for IPv4 (0x0800) and ARP (0x0806); another type ends the match here.
  if (dl_type != 0x0800 && dl_type != 0x0806)
    return;
  // A wildcard word with 0x800 set in this field gives n = 8 and mask 0xffffff00. An ignored
  // address is still added, with a zero mask, which wildcard_count() turns back into 32 when
  // packing.
  uint32_t n = (w >> OFPFW_NW_SRC_SHIFT) & 0x3f;
  matches.add_ofx_nw_src(in4_at(buf + OF10_NW_SRC), prefix_mask(n));
  n = (w >> OFPFW_NW_DST_SHIFT) & 0x3f;
  matches.add_ofx_nw_dst(in4_at(buf + OF10_NW_DST), prefix_mask(n));
  // ARP has neither a type of service nor ports, so the opcode is the last thing to read.
  if (dl_type == 0x0806) {
    if (!(w & OFPFW_NW_PROTO))
      matches.add_ofb_arp_opcode(buf[OF10_NW_PROTO]);
    return;
  }
  if (!(w & OFPFW_NW_TOS))
    matches.add_ofx_nw_tos(buf[OF10_NW_TOS]);
  // Without a protocol the two transport fields cannot be interpreted.
  if (w & OFPFW_NW_PROTO)
    return;
  uint8_t nw_proto = buf[OF10_NW_PROTO];
  matches.add_ofx_nw_proto(nw_proto);
  // ICMP, TCP and UDP. For ICMP the two fields carry type and code in place of ports.
  if (nw_proto == 1 || nw_proto == 6 || nw_proto == 17) {
    if (!(w & OFPFW_TP_SRC))
      matches.add_ofx_tp_src(wire::get16(buf + OF10_TP_SRC));
    if (!(w & OFPFW_TP_DST))
      matches.add_ofx_tp_dst(wire::get16(buf + OF10_TP_DST));
  }
}

void cofmatch::pack_of13(uint8_t *buf, size_t buflen) {
  if (!buf)
    throw eInvalid("eInvalid", file_key, "pack_of13", __LINE__);
  // The OXM list is measured once for the check, the length field and the pack.
  size_t oxm_len = matches.length();
  // For versions 3 and 4 this equals length() without measuring the list again. The method is
  // public, so a direct call under another version goes through length(), which throws for one it
  // does not know.
  size_t need = ofp_version == 3 || ofp_version == 4 ? wire::pad8(4 + oxm_len) : length();
  if (buflen < need)
    throw eInvalid("eInvalid", file_key, "pack_of13", __LINE__);
  wire::put16(buf, type);
  // The length field leaves out the padding that the size check includes: with one 8-byte field it
  // says 12, while the buffer must have 16.
  wire::put16(buf + 2, static_cast<uint16_t>(4 + oxm_len));
  matches.pack(buf + 4, oxm_len);
}

void cofmatch::unpack_of13(uint8_t *buf, size_t buflen) {
  // Both failure paths empty the set before throwing, so no fields of an earlier match survive a
  // bad header.
  if (!buf || buflen < 4) {
    matches.clear();
    throw eBadMatchBadLen("eBadMatchBadLen", file_key, "unpack_of13", __LINE__);
  }
  // Stored before it is checked, so after a rejected type get_type() reports the value that was
  // received.
  type = wire::get16(buf);
  if (type != OFPMT_OXM) {
    matches.clear();
    throw eBadMatchBadType("eBadMatchBadType", file_key, "unpack_of13", __LINE__);
  }
  // The set empties itself under the same lock as it reads the list.
  matches.unpack(buf + 4, buflen - 4);
}

void cofmatch::check_prerequisites() const {
  // The rules concern OXM fields, so a match of another version passes unchecked.
  if (ofp_version != 3 && ofp_version != 4)
    return;
  const coxmatches &m = matches;
  auto eth_type_is = [&](std::initializer_list<uint16_t> v) {
    // A missing Ethernet type counts as the wrong one: a set with just an IPv4 source is rejected.
    if (!m.has_ofb_eth_type())
      return false;
    uint16_t t = m.get_ofb_eth_type().get_u16value();
    for (uint16_t x : v)
      if (t == x)
        return true;
    return false;
  };
  auto ip_proto_is = [&](uint8_t p) {
    return m.has_ofb_ip_proto() && m.get_ofb_ip_proto().get_u8value() == p;
  };
  auto icmpv6_type_is = [&](std::initializer_list<uint8_t> v) {
    if (!m.has_ofb_icmpv6_type())
      return false;
    uint8_t t = m.get_ofb_icmpv6_type().get_u8value();
    for (uint8_t x : v)
      if (t == x)
        return true;
    return false;
  };
  const std::initializer_list<uint16_t> ip = {0x0800, 0x86dd}, ipv4 = {0x0800}, arp = {0x0806},
                                        ipv6 = {0x86dd}, mpls = {0x8847, 0x8848}, pbb = {0x88e7};
  struct rule {
    // True when the dependent field is present but what it depends on is missing or different.
    bool broken;
    const char *text;
  };
  // The whole table is evaluated before the loop looks at it, so each row tests that a field is
  // present before reading its value. Keep that order of operands when adding a row.
  const rule rules[] = {
      {m.has_ofb_in_phy_port() && !m.has_ofb_in_port(), "IN-PHY-PORT defined while no IN-PORT is present"},
      {m.has_ofb_vlan_pcp() && (!m.has_ofb_vlan_vid() || m.get_ofb_vlan_vid().get_u16value() == 0),
       "VLAN-PCP defined while VID is set to OFPVID-NONE"},
      {m.has_ofb_ip_dscp() && !eth_type_is(ip), "IP-DSCP defined while ETH-TYPE is not IPv4/IPv6"},
      {m.has_ofb_ip_ecn() && !eth_type_is(ip), "IP-ECN defined while ETH-TYPE is not IPv4/IPv6"},
      {m.has_ofb_ip_proto() && !eth_type_is(ip), "IP-PROTO defined while ETH-TYPE is not IPv4/IPv6"},
      {m.has_ofb_ipv4_src() && !eth_type_is(ipv4), "IPV4-SRC defined while ETH-TYPE is not IPv4"},
      {m.has_ofb_ipv4_dst() && !eth_type_is(ipv4), "IPV4-DST defined while ETH-TYPE is not IPv4"},
      {m.has_ofb_tcp_src() && !ip_proto_is(6), "TCP-SRC defined while IP-PROTO is not TCP"},
      {m.has_ofb_tcp_dst() && !ip_proto_is(6), "TCP-DST defined while IP-PROTO is not TCP"},
      {m.has_ofb_udp_src() && !ip_proto_is(17), "UDP-SRC defined while IP-PROTO is not UDP"},
      {m.has_ofb_udp_dst() && !ip_proto_is(17), "UDP-DST defined while IP-PROTO is not UDP"},
      {m.has_ofb_sctp_src() && !ip_proto_is(132), "SCTP-SRC defined while IP-PROTO is not SCTP"},
      {m.has_ofb_sctp_dst() && !ip_proto_is(132), "SCTP-DST defined while IP-PROTO is not SCTP"},
      {m.has_ofb_icmpv4_type() && !ip_proto_is(1), "ICMPV4-TYPE defined while IP-PROTO is not ICMPV4"},
      {m.has_ofb_icmpv4_code() && !ip_proto_is(1), "ICMPV4-CODE defined while IP-PROTO is not ICMPV4"},
      {m.has_ofb_arp_opcode() && !eth_type_is(arp), "ARP-OPCODE defined while ETH-TYPE is not ARP"},
      {m.has_ofb_arp_spa() && !eth_type_is(arp), "ARP-SPA defined while ETH-TYPE is not ARP"},
      {m.has_ofb_arp_tpa() && !eth_type_is(arp), "ARP-TPA defined while ETH-TYPE is not ARP"},
      {m.has_ofb_arp_sha() && !eth_type_is(arp), "ARP-SHA defined while ETH-TYPE is not ARP"},
      {m.has_ofb_arp_tha() && !eth_type_is(arp), "ARP-THA defined while ETH-TYPE is not ARP"},
      {m.has_ofb_ipv6_src() && !eth_type_is(ipv6), "IPV6-SRC defined while ETH-TYPE is not IPv6"},
      {m.has_ofb_ipv6_dst() && !eth_type_is(ipv6), "IPV6-DST defined while ETH-TYPE is not IPv6"},
      {m.has_ofb_ipv6_flabel() && !eth_type_is(ipv6), "IPV6-FLABEL defined while ETH-TYPE is not IPv6"},
      {m.has_ofb_icmpv6_type() && !ip_proto_is(58), "ICMPV6-TYPE defined while IP-PROTO is not ICMPV6"},
      {m.has_ofb_icmpv6_code() && !ip_proto_is(58), "ICMPV6-CODE defined while IP-PROTO is not ICMPV6"},
      {m.has_ofb_ipv6_nd_target() && !icmpv6_type_is({135, 136}),
       "IPv6-ND-TARGET defined while ICMPV6-TYPE is not ND-SOLICITATION or ND-ADVERTISEMENT"},
      {m.has_ofb_ipv6_nd_sll() && !icmpv6_type_is({135}),
       "IPv6-ND-SLL defined while ICMPV6-TYPE is not ND-SOLICITATION"},
      {m.has_ofb_ipv6_nd_tll() && !icmpv6_type_is({136}),
       "IPv6-ND-TLL defined while ICMPV6-TYPE is not ND-ADVERTISEMENT"},
      {m.has_ofb_mpls_label() && !eth_type_is(mpls), "MPLS-LABEL defined while ETH-TYPE is not MPLS/MPLS-UPSTREAM"},
      {m.has_ofb_mpls_tc() && !eth_type_is(mpls), "MPLS-TC defined while ETH-TYPE is not MPLS/MPLS-UPSTREAM"},
      {m.has_ofb_mpls_bos() && !eth_type_is(mpls), "MPLS-BOS defined while ETH-TYPE is not MPLS/MPLS-UPSTREAM"},
      {m.has_ofb_pbb_isid() && !eth_type_is(pbb), "PBB-ISID defined while ETH-TYPE is not PBB"},
      {m.has_ofb_ipv6_exthdr() && !eth_type_is(ipv6), "IPV6-EXTHDR defined while ETH-TYPE is not IPv6"},
  };
  // The first broken row in table order is the one reported. Rows check a single step and rely on
  // each other for the chain: with TCP-SRC and IP-PROTO 6 but no ETH-TYPE, the TCP row passes and
  // the IP-PROTO row rejects the match.
  for (const rule &r : rules) {
    if (!r.broken)
      continue;
    // The exception does not carry the row's text, so the reason and the offending fields are
    // logged before it is thrown.
    std::cerr << "[velt][match] rejecting ofp_match: " << r.text << std::endl << m;
    throw eBadMatchBadPrereq("eBadMatchBadPrereq", file_key, "check_prerequisites", __LINE__);
  }
}

std::ostream &operator<<(std::ostream &os, const cofmatch &m) {
  os << "<cofmatch ofp-version:" << static_cast<unsigned>(m.get_version()) << " >" << std::endl;
  // The type belongs to the header of the OXM form; the 1.0 structure has no place for it.
  if (m.get_version() == 3 || m.get_version() == 4)
    os << "<type: " << m.get_type() << " >" << std::endl;
  os << m.get_matches();
  return os;
}

}  // namespace openflow
}  // namespace velt
