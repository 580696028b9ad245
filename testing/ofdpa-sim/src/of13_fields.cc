/*
 * Keeps one constant table of OXM fields and answers lookups in it by class, experimenter and
 * field number. Basic fields go through an array indexed by number, filled from the table on first
 * use, while other classes are found by scanning the table. Results point into the table, so they
 * stay valid for the whole run and are not to be freed. A null result means an unknown field, for
 * which decoding skips the width check and the text form falls back to hex.
 */
#include "of13_fields.h"

#include "of13_wire.h"

namespace ofdpa_sim {
namespace {

// The width is that of the value alone, without mask or experimenter id. decode_oxm refuses a
// known field of another width, so an eth_dst of 4 bytes is an error. A basic row must have a
// field number below 128, since the index below is filled without a bounds check.
const field_desc fields[] = {
    {OXM_CLASS_BASIC, 0, 0, 4, "in_port", fmt::port},
    {OXM_CLASS_BASIC, 0, 1, 4, "in_phy_port", fmt::port},
    {OXM_CLASS_BASIC, 0, 2, 8, "metadata", fmt::hex},
    {OXM_CLASS_BASIC, 0, 3, 6, "eth_dst", fmt::mac},
    {OXM_CLASS_BASIC, 0, 4, 6, "eth_src", fmt::mac},
    {OXM_CLASS_BASIC, 0, 5, 2, "eth_type", fmt::hex},
    {OXM_CLASS_BASIC, 0, 6, 2, "vlan_vid", fmt::hex},
    {OXM_CLASS_BASIC, 0, 7, 1, "vlan_pcp", fmt::dec},
    {OXM_CLASS_BASIC, 0, 8, 1, "ip_dscp", fmt::dec},
    {OXM_CLASS_BASIC, 0, 9, 1, "ip_ecn", fmt::dec},
    {OXM_CLASS_BASIC, 0, 10, 1, "ip_proto", fmt::dec},
    {OXM_CLASS_BASIC, 0, 11, 4, "ipv4_src", fmt::ipv4},
    {OXM_CLASS_BASIC, 0, 12, 4, "ipv4_dst", fmt::ipv4},
    {OXM_CLASS_BASIC, 0, 13, 2, "tcp_src", fmt::dec},
    {OXM_CLASS_BASIC, 0, 14, 2, "tcp_dst", fmt::dec},
    {OXM_CLASS_BASIC, 0, 15, 2, "udp_src", fmt::dec},
    {OXM_CLASS_BASIC, 0, 16, 2, "udp_dst", fmt::dec},
    {OXM_CLASS_BASIC, 0, 17, 2, "sctp_src", fmt::dec},
    {OXM_CLASS_BASIC, 0, 18, 2, "sctp_dst", fmt::dec},
    {OXM_CLASS_BASIC, 0, 19, 1, "icmpv4_type", fmt::dec},
    {OXM_CLASS_BASIC, 0, 20, 1, "icmpv4_code", fmt::dec},
    {OXM_CLASS_BASIC, 0, 21, 2, "arp_op", fmt::dec},
    {OXM_CLASS_BASIC, 0, 22, 4, "arp_spa", fmt::ipv4},
    {OXM_CLASS_BASIC, 0, 23, 4, "arp_tpa", fmt::ipv4},
    {OXM_CLASS_BASIC, 0, 24, 6, "arp_sha", fmt::mac},
    {OXM_CLASS_BASIC, 0, 25, 6, "arp_tha", fmt::mac},
    {OXM_CLASS_BASIC, 0, 26, 16, "ipv6_src", fmt::ipv6},
    {OXM_CLASS_BASIC, 0, 27, 16, "ipv6_dst", fmt::ipv6},
    {OXM_CLASS_BASIC, 0, 28, 4, "ipv6_flabel", fmt::hex},
    {OXM_CLASS_BASIC, 0, 29, 1, "icmpv6_type", fmt::dec},
    {OXM_CLASS_BASIC, 0, 30, 1, "icmpv6_code", fmt::dec},
    {OXM_CLASS_BASIC, 0, 31, 16, "ipv6_nd_target", fmt::ipv6},
    {OXM_CLASS_BASIC, 0, 32, 6, "ipv6_nd_sll", fmt::mac},
    {OXM_CLASS_BASIC, 0, 33, 6, "ipv6_nd_tll", fmt::mac},
    {OXM_CLASS_BASIC, 0, 34, 4, "mpls_label", fmt::dec},
    {OXM_CLASS_BASIC, 0, 35, 1, "mpls_tc", fmt::dec},
    {OXM_CLASS_BASIC, 0, 36, 1, "mpls_bos", fmt::dec},
    {OXM_CLASS_BASIC, 0, 37, 3, "pbb_isid", fmt::dec},
    {OXM_CLASS_BASIC, 0, 38, 8, "tunnel_id", fmt::dec},
    {OXM_CLASS_BASIC, 0, 39, 2, "ipv6_exthdr", fmt::hex},
    {OXM_CLASS_EXPERIMENTER, EXP_OFDPA, 1, 2, "vrf", fmt::dec},
    {OXM_CLASS_EXPERIMENTER, EXP_OFDPA, 6, 4, "lmep_id", fmt::dec},
    {OXM_CLASS_EXPERIMENTER, EXP_OFDPA, 10, 2, "ovid", fmt::hex},
    {OXM_CLASS_EXPERIMENTER, EXP_OFDPA, 24, 1, "allow_vlan_translation", fmt::dec},
    {OXM_CLASS_EXPERIMENTER, EXP_ONF, 43, 4, "actset_output", fmt::port},
};

// The basic fields by number: every field of every match and action the
// dump writes is looked up, some several times.
struct basic_index {
  // OXM field numbers have 7 bits, hence 128 slots. Slots without a row stay null, which
  // find_field returns as "unknown".
  const field_desc *by_field[128] = {};
  // Of two rows with the same number the first wins, as it would in a scan from the top.
  basic_index() {
    for (const auto &d : fields)
      if (d.cls == OXM_CLASS_BASIC && !by_field[d.field])
        by_field[d.field] = &d;
  }
};

} // namespace

const field_desc *find_field(uint16_t cls, uint32_t experimenter, uint8_t field) {
  if (cls == OXM_CLASS_BASIC) {
    static const basic_index index;
    // The argument is 8 bits wide and could reach 255, so the bound must be tested before
    // indexing.
    return field < 128 ? index.by_field[field] : nullptr;
  }
  // The experimenter counts only within the experimenter class, where the same field number may
  // mean different things: 1 is "vrf" under EXP_OFDPA and has no row under EXP_ONF.
  for (const auto &d : fields)
    if (d.cls == cls && d.field == field && (cls != OXM_CLASS_EXPERIMENTER || d.experimenter == experimenter))
      return &d;
  return nullptr;
}

} // namespace ofdpa_sim
