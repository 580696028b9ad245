#pragma once
// The OXM fields the switch knows: name, value width and how the dump
// writes the value. Decoding checks widths against it; the text forms take
// names and formats from it.
#include <cstdint>

namespace ofdpa_sim {

enum class fmt { dec, hex, mac, ipv4, ipv6, port };

struct field_desc {
  uint16_t cls;
  uint32_t experimenter;
  uint8_t field;
  uint8_t width; // bytes of the value
  const char *name;
  fmt format;
};

// The field, or nullptr for one the switch does not know.
const field_desc *find_field(uint16_t cls, uint32_t experimenter, uint8_t field);

} // namespace ofdpa_sim
