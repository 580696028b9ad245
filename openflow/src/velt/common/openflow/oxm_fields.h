#pragma once
// The OpenFlow basic OXM fields, one line each:
//   X(number, name, value-class width in bits, add/constructor argument,
//     maskable, field-line format, field-line label)
// Every field class, typed accessor, add operation and text form of the
// basic fields is generated from this table.

#define VELT_OXM_OFB_FIELDS(X)                                              \
  X(0, in_port, 32, uint32_t, 0, hdr_hex, "in-port")                       \
  X(1, in_phy_port, 32, uint32_t, 0, hdr_hex, "in-phy-port")               \
  X(2, metadata, 64, uint64_t, 1, hex_mask, "metadata")                    \
  X(3, eth_dst, 48, velt::caddress_ll, 1, mac_mask, "eth-dst")             \
  X(4, eth_src, 48, velt::caddress_ll, 1, mac_mask, "eth-src")             \
  X(5, eth_type, 16, uint16_t, 0, hex, "eth-type")                         \
  X(6, vlan_vid, 16, uint16_t, 1, vlan, "vlan-vid")                        \
  X(7, vlan_pcp, 8, uint8_t, 0, dec, "vlan-pcp")                           \
  X(8, ip_dscp, 8, uint8_t, 0, dec, "ip-dscp")                             \
  X(9, ip_ecn, 8, uint8_t, 0, dec, "ip-ecn")                               \
  X(10, ip_proto, 8, uint8_t, 0, dec, "ip-proto")                          \
  X(11, ipv4_src, 32, velt::caddress_in4, 1, ip4_mask, "ipv4-src")         \
  X(12, ipv4_dst, 32, velt::caddress_in4, 1, ip4_mask, "ipv4-dst")         \
  X(13, tcp_src, 16, uint16_t, 0, dec, "tcp-src")                          \
  X(14, tcp_dst, 16, uint16_t, 0, dec, "tcp-dst")                          \
  X(15, udp_src, 16, uint16_t, 0, dec, "udp-src")                          \
  X(16, udp_dst, 16, uint16_t, 0, dec, "udp-dst")                          \
  X(17, sctp_src, 16, uint16_t, 0, dec, "sctp-src")                        \
  X(18, sctp_dst, 16, uint16_t, 0, dec, "sctp-dst")                        \
  X(19, icmpv4_type, 8, uint8_t, 0, dec, "icmpv4-type")                    \
  X(20, icmpv4_code, 8, uint8_t, 0, dec, "icmpv4-code")                    \
  X(21, arp_opcode, 16, uint16_t, 0, dec, "arp-opcode")                    \
  X(22, arp_spa, 32, uint32_t, 1, ip4_mask, "arp-spa")                     \
  X(23, arp_tpa, 32, uint32_t, 1, ip4_mask, "arp-tpa")                     \
  X(24, arp_sha, 48, velt::caddress_ll, 1, mac_mask, "arp-sha")            \
  X(25, arp_tha, 48, velt::caddress_ll, 1, mac_mask, "arp-tha")            \
  X(26, ipv6_src, 128, velt::caddress_in6, 1, ip6_mask, "ipv6-src")        \
  X(27, ipv6_dst, 128, velt::caddress_in6, 1, ip6_mask, "ipv6-dst")        \
  X(28, ipv6_flabel, 32, uint32_t, 1, hex_slash_mask, "ipv6-flabel")       \
  X(29, icmpv6_type, 8, uint8_t, 0, dec, "icmpv6-type")                    \
  X(30, icmpv6_code, 8, uint8_t, 0, dec, "icmpv6-code")                    \
  X(31, ipv6_nd_target, 128, velt::caddress_in6, 0, ip6, "ipv6-nd-target") \
  X(32, ipv6_nd_sll, 48, velt::caddress_ll, 0, mac, "ipv6-nd-sll")         \
  X(33, ipv6_nd_tll, 48, velt::caddress_ll, 0, mac, "ipv6-nd-tll")         \
  X(34, mpls_label, 32, uint32_t, 0, hex, "mpls-label")                    \
  X(35, mpls_tc, 8, uint8_t, 0, dec, "mpls-tc")                            \
  X(36, mpls_bos, 8, uint8_t, 0, dec, "mpls-bos")                          \
  X(37, pbb_isid, 24, uint32_t, 1, hex_slash_mask, "pbb-isid")             \
  X(38, tunnel_id, 64, uint64_t, 1, hex_mask, "tunnel-id")                 \
  X(39, ipv6_exthdr, 16, uint16_t, 1, dec_mask, "ipv6-exthdr")

// The library's own experimenter fields: the OpenFlow 1.0 match fields
// without a basic field of the same meaning.
//   X(number, name, value bytes, label)
#define VELT_OXM_OFX_FIELDS(X) \
  X(0, nw_src, 4, "nw-src")    \
  X(1, nw_dst, 4, "nw-dst")    \
  X(2, nw_proto, 1, "nw-proto") \
  X(3, nw_tos, 1, "nw-tos")    \
  X(4, tp_src, 2, "tp-src")    \
  X(5, tp_dst, 2, "tp-dst")
