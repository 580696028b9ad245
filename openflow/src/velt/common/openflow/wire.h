#pragma once
// The one big-endian/TLV helper every pack and unpack of the flow
// programming structures goes through. Callers check lengths before they
// read or write; these functions only move bytes.
#include <cstddef>
#include <cstdint>

namespace velt {
namespace openflow {
namespace wire {

inline uint8_t get8(const uint8_t *p) { return p[0]; }
inline uint16_t get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t get32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}
inline uint64_t get64(const uint8_t *p) {
  return static_cast<uint64_t>(get32(p)) << 32 | get32(p + 4);
}
// An unsigned big-endian number of `width` bytes (1 to 8).
inline uint64_t getn(const uint8_t *p, unsigned width) {
  uint64_t v = 0;
  for (unsigned i = 0; i < width; i++)
    v = v << 8 | p[i];
  return v;
}

inline void put8(uint8_t *p, uint8_t v) { p[0] = v; }
inline void put16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void put32(uint8_t *p, uint32_t v) {
  put16(p, static_cast<uint16_t>(v >> 16));
  put16(p + 2, static_cast<uint16_t>(v));
}
inline void put64(uint8_t *p, uint64_t v) {
  put32(p, static_cast<uint32_t>(v >> 32));
  put32(p + 4, static_cast<uint32_t>(v));
}
// The low `width` bytes of v, most significant first.
inline void putn(uint8_t *p, uint64_t v, unsigned width) {
  for (unsigned i = width; i > 0; i--) {
    p[i - 1] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

// OpenFlow elements occupy their length rounded up to a multiple of 8.
constexpr size_t pad8(size_t n) { return (n + 7) & ~static_cast<size_t>(7); }

// Type and length of a TLV header: 16-bit type at byte 0, 16-bit length at byte 2.
struct tlv {
  uint16_t type;
  uint16_t length;
};
inline tlv get_tlv(const uint8_t *p) { return {get16(p), get16(p + 2)}; }
inline void put_tlv(uint8_t *p, uint16_t type, uint16_t length) {
  put16(p, type);
  put16(p + 2, length);
}

}  // namespace wire
}  // namespace openflow
}  // namespace velt
