#pragma once
// Identifiers of the OF-DPA groups. The switch agent reads the group type
// out of the top four bits and the type's fields out of the rest, so these
// layouts are a contract with the agent and with every caller that forms an
// identifier itself to chain groups.
#include <cstdint>

namespace velt {
namespace openflow {
namespace ofdpa {

enum group_type : uint32_t {
  GROUP_L2_INTERFACE = 0,
  GROUP_L2_REWRITE = 1,
  GROUP_L3_UNICAST = 2,
  GROUP_L2_MULTICAST = 3,
  GROUP_L2_FLOOD = 4,
  GROUP_L3_INTERFACE = 5,
  GROUP_L3_MULTICAST = 6,
  GROUP_L3_ECMP = 7,
  GROUP_L2_OVERLAY = 8,
  GROUP_L2_UNFILTERED_INTERFACE = 11,
  GROUP_L2_TRUNK_INTERFACE = 12,
  GROUP_L2_TRUNK_UNFILTERED_INTERFACE = 13,
};

enum overlay_subtype : uint32_t {
  OVERLAY_FLOOD = 0,
  OVERLAY_MULTICAST = 1,
};

constexpr uint32_t get_group_type(uint32_t group_id) { return group_id >> 28; }

// The VLAN id of the types that carry one (bits 16-27).
constexpr uint16_t get_group_vid(uint32_t group_id) { return (group_id >> 16) & 0xfff; }

// The port-kind bits of a port id (a LAG has 2 there) stay out of every
// identifier: only the low 16 bits of a port are kept.
constexpr uint32_t group_port_bits(uint32_t port) { return port & 0xffff; }

// Types 0, 12 (and 6, which masks the VLAN itself): VLAN and port. The VLAN
// id is expected below 0x1000; the builders check it before they get here.
constexpr uint32_t group_id_vid_port(group_type type, uint16_t vid, uint32_t port) {
  return type << 28 | static_cast<uint32_t>(vid) << 16 | group_port_bits(port);
}

constexpr uint32_t group_id_l2_interface(uint32_t port, uint16_t vid) {
  return group_id_vid_port(GROUP_L2_INTERFACE, vid, port);
}
constexpr uint32_t group_id_l2_trunk_interface(uint32_t port, uint16_t vid) {
  return group_id_vid_port(GROUP_L2_TRUNK_INTERFACE, vid, port);
}
constexpr uint32_t group_id_l2_unfiltered_interface(uint32_t port) {
  return GROUP_L2_UNFILTERED_INTERFACE << 28 | group_port_bits(port);
}
constexpr uint32_t group_id_l2_trunk_unfiltered_interface(uint32_t port) {
  return GROUP_L2_TRUNK_UNFILTERED_INTERFACE << 28 | group_port_bits(port);
}

// Types 1, 2, 5 and 7: a 28-bit index.
constexpr uint32_t group_id_indexed(group_type type, uint32_t index) {
  return type << 28 | (index & 0x0fffffff);
}
constexpr uint32_t group_id_l2_rewrite(uint32_t index) { return group_id_indexed(GROUP_L2_REWRITE, index); }
constexpr uint32_t group_id_l3_unicast(uint32_t index) { return group_id_indexed(GROUP_L3_UNICAST, index); }
constexpr uint32_t group_id_l3_interface(uint32_t index) { return group_id_indexed(GROUP_L3_INTERFACE, index); }
constexpr uint32_t group_id_l3_ecmp(uint32_t index) { return group_id_indexed(GROUP_L3_ECMP, index); }

// Types 3 and 4: VLAN and a 16-bit index.
constexpr uint32_t group_id_l2_multicast(uint16_t index, uint16_t vid) {
  return GROUP_L2_MULTICAST << 28 | static_cast<uint32_t>(vid) << 16 | index;
}
constexpr uint32_t group_id_l2_flood(uint16_t vid, uint16_t index) {
  return GROUP_L2_FLOOD << 28 | static_cast<uint32_t>(vid) << 16 | index;
}

// Type 6: the VLAN id is cut to 12 bits.
constexpr uint32_t group_id_l3_multicast(uint32_t port, uint16_t vid) {
  return GROUP_L3_MULTICAST << 28 | static_cast<uint32_t>(vid & 0xfff) << 16 | group_port_bits(port);
}

// Type 8: tunnel id in bits 12-27, subtype in 10-11, a 10-bit index.
constexpr uint32_t group_id_l2_overlay(uint16_t tunnel_id, overlay_subtype subtype, uint16_t index) {
  return GROUP_L2_OVERLAY << 28 | static_cast<uint32_t>(tunnel_id) << 12 |
         static_cast<uint32_t>(subtype) << 10 | (index & 0x3ffu);
}
constexpr uint32_t group_id_l2_overlay_flood(uint16_t tunnel_id, uint16_t index) {
  return group_id_l2_overlay(tunnel_id, OVERLAY_FLOOD, index);
}
constexpr uint32_t group_id_l2_overlay_multicast(uint16_t tunnel_id, uint16_t index) {
  return group_id_l2_overlay(tunnel_id, OVERLAY_MULTICAST, index);
}

}  // namespace ofdpa
}  // namespace openflow
}  // namespace velt
