/*
 * Converts ethernet and optical link properties to and from wire bytes and prints the property
 * types. Each pack() and unpack() handles the common header through its base class, then runs
 * through a table of words starting at offset 8. The printers build on each other: the list calls
 * one printer per kind, and that calls the base printer before adding its own fields.
 */
#include <velt/common/openflow/cofportdescprops.h>

#include <cstring>
#include <iostream>

#include <velt/common/openflow/wire.h>

namespace velt {
namespace openflow {

size_t cofportdesc_prop_ethernet::length() const { return sized(32); }

void cofportdesc_prop_ethernet::pack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  pack_header(buf, buflen);
  // This is the wire order and must match the pointer table in unpack(): curr goes to offset 8,
  // max_speed to 28.
  uint32_t words[] = {curr, advertised, supported, peer, curr_speed, max_speed};
  for (int i = 0; i < 6; i++)
    wire::put32(buf + 8 + 4 * i, words[i]);
}

void cofportdesc_prop_ethernet::unpack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  unpack_header(buf, buflen, 32);
  uint32_t *words[] = {&curr, &advertised, &supported, &peer, &curr_speed, &max_speed};
  for (int i = 0; i < 6; i++)
    *words[i] = wire::get32(buf + 8 + 4 * i);
}

// Header and padding, seven 32-bit words and two 16-bit power values: 8 + 28 + 4 = 40.
size_t cofportdesc_prop_optical::length() const { return sized(40); }

void cofportdesc_prop_optical::pack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  pack_header(buf, buflen);
  uint32_t words[] = {supported,        tx_min_freq_lmda, tx_max_freq_lmda, tx_grid_freq_lmda,
                      rx_min_freq_lmda, rx_max_freq_lmda, rx_grid_freq_lmda};
  for (int i = 0; i < 7; i++)
    wire::put32(buf + 8 + 4 * i, words[i]);
  // The power limits are kept in 32-bit members but are 16 bits wide on the wire, so only their
  // low halves are sent.
  wire::put16(buf + 36, static_cast<uint16_t>(tx_pwr_min));
  wire::put16(buf + 38, static_cast<uint16_t>(tx_pwr_max));
}

void cofportdesc_prop_optical::unpack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  unpack_header(buf, buflen, 40);
  uint32_t *words[] = {&supported,        &tx_min_freq_lmda, &tx_max_freq_lmda, &tx_grid_freq_lmda,
                       &rx_min_freq_lmda, &rx_max_freq_lmda, &rx_grid_freq_lmda};
  for (int i = 0; i < 7; i++)
    *words[i] = wire::get32(buf + 8 + 4 * i);
  tx_pwr_min = wire::get16(buf + 36);
  tx_pwr_max = wire::get16(buf + 38);
}

std::ostream &operator<<(std::ostream &os, const cofportdesc_prop &p) {
  os << "<cofportdesc_prop version: " << static_cast<unsigned>(p.get_version()) << " type: 0x" << std::hex
     << p.get_type() << std::dec << ">" << std::endl;
  return os;
}

// Prints one field through its getter. It switches back to decimal because std::hex would
// otherwise stay in force for whatever is printed next.
#define VELT_PRINT_WORD(name) os << "<" #name ": 0x" << std::hex << p.get_##name() << std::dec << " >" << std::endl;

std::ostream &operator<<(std::ostream &os, const cofportdesc_prop_ethernet &p) {
  os << "<cofportdesc_prop_ethernet version: " << static_cast<unsigned>(p.get_version()) << " >" << std::endl;
  // The cast selects the base printer; without it this overload would call itself.
  os << static_cast<const cofportdesc_prop &>(p);
  VELT_PORTDESC_ETHERNET_FIELDS(VELT_PRINT_WORD)
  return os;
}

std::ostream &operator<<(std::ostream &os, const cofportdesc_prop_optical &p) {
  os << "<cofportdesc_prop_optical version: " << static_cast<unsigned>(p.get_version()) << " >" << std::endl;
  os << static_cast<const cofportdesc_prop &>(p);
  VELT_PORTDESC_OPTICAL_FIELDS(VELT_PRINT_WORD)
  return os;
}
#undef VELT_PRINT_WORD

std::ostream &operator<<(std::ostream &os, const cofportdesc_prop_experimenter &p) {
  os << "<cofportdesc_prop_experimenter version: " << static_cast<unsigned>(p.get_version()) << " >" << std::endl;
  os << static_cast<const cofportdesc_prop &>(p);
  os << "<exp-id: 0x" << std::hex << p.get_exp_id() << std::dec << " >" << std::endl;
  os << "<exp-type: 0x" << std::hex << p.get_exp_type() << std::dec << " >" << std::endl;
  os << p.get_exp_body();
  return os;
}

std::ostream &operator<<(std::ostream &os, const cofportdesc_props &p) {
  // The getters throw when a property is absent, so each has its own try block: a missing kind is
  // skipped and the later ones are still printed.
  try {
    os << p.get_port_desc_ethernet();
  } catch (ePortDescPropNotFound &) {
  }
  try {
    os << p.get_port_desc_optical();
  } catch (ePortDescPropNotFound &) {
  }
  try {
    os << p.get_port_desc_experimenter();
  } catch (ePortDescPropNotFound &) {
  }
  return os;
}

}  // namespace openflow
}  // namespace velt
