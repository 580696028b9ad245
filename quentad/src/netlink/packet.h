// One Ethernet frame between the switch and a Linux port device: a single
// malloc'ed block holding the frame length followed by the frame bytes (no
// preamble, no FCS). The block may be larger than 8 + len bytes.
//
// Ownership: a packet belongs to whoever it was last handed to. Every
// operation taking a packet* frees it itself on every failure path.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace quenta {

struct packet {
  uint64_t len;
  uint8_t data[];
};

// A packet with room for `capacity` frame bytes and len 0, or nullptr.
inline packet *packet_alloc(std::size_t capacity) {
  auto *pkt = static_cast<packet *>(std::malloc(sizeof(packet) + capacity));
  if (pkt)
    pkt->len = 0;
  return pkt;
}

inline void packet_free(packet *pkt) { std::free(pkt); }

} // namespace quenta
