/*
 * Changes a switch port and converts it between memory and its wire form. The version picks the
 * record layout, the allowed link state calls and the config bits a port modification may touch.
 * Feature and speed words are reached through the ethernet property by pack(), unpack() and the
 * port modification code alike. The port, its properties and its statistics each hold a version,
 * and set_version() keeps the three in step.
 */
#include <velt/common/openflow/cofport.h>

#include <cstring>
#include <initializer_list>

#include <velt/common/openflow/wire.h>

namespace velt {
namespace openflow {

namespace {
const char *const unit = "src/velt/common/openflow/cofport";
// Throws eBadVersion unless v is in the list; func and line come from the caller, so the error
// names the refused call rather than this helper.
void need(uint8_t v, std::initializer_list<uint8_t> ok, const char *func, int line) {
  for (uint8_t o : ok)
    if (o == v)
      return;
  throw eBadVersion("eBadVersion", unit, func, line);
}
constexpr uint32_t state_link_down = 0x1, state_blocked = 0x2, state_live = 0x4;
}  // namespace

cofport::cofport(uint8_t ofp_version)
    : ofp_version(ofp_version), properties(ofp_version), port_stats(ofp_version) {
  // For versions 1, 3 and 4 pack() reads the ethernet property, and its getter throws when there
  // is none, so a new port starts with one.
  if (ofp_version < 5)
    properties.add_port_desc_ethernet();
}

cofport &cofport::operator=(const cofport &other) {
  if (this == &other)
    return *this;
  ofp_version = other.ofp_version;
  port_no = other.port_no;
  hwaddr = other.hwaddr;
  name = other.name;
  config = other.config;
  state = other.state;
  properties = other.properties;
  port_stats = other.port_stats;
  return *this;
}

void cofport::set_version(uint8_t v) {
  ofp_version = v;
  properties.set_version(v);
  port_stats.set_version(v);
}

// Generates the set, clear and test calls for one state bit. The version list comes last as
// variadic arguments because its commas would otherwise split it into separate macro arguments.
#define VELT_STATE_OPS(what, bit, ...)                                   \
  void cofport::link_state_set_##what() {                                \
    need(ofp_version, {__VA_ARGS__}, "link_state_set_" #what, __LINE__); \
    state |= bit;                                                        \
  }                                                                      \
  void cofport::link_state_clr_##what() {                                \
    need(ofp_version, {__VA_ARGS__}, "link_state_clr_" #what, __LINE__); \
    state &= ~bit;                                                       \
  }                                                                      \
  bool cofport::link_state_is_##what() const {                           \
    need(ofp_version, {__VA_ARGS__}, "link_state_is_" #what, __LINE__);  \
    return state & bit;                                                  \
  }
// The trailing numbers are the versions in which the calls work. Version 1 has only the link-down
// bit here, so the blocked and live calls throw there.
VELT_STATE_OPS(blocked, state_blocked, 3, 4)
VELT_STATE_OPS(live, state_live, 3, 4)
VELT_STATE_OPS(link_down, state_link_down, 1, 3, 4)
#undef VELT_STATE_OPS

void cofport::link_state_phy_down() {
  need(ofp_version, {1, 3, 4}, "link_state_phy_down", __LINE__);
  state |= state_link_down;
}
void cofport::link_state_phy_up() {
  need(ofp_version, {1, 3, 4}, "link_state_phy_up", __LINE__);
  state &= ~state_link_down;
}
// Reads the same bit as link_state_is_link_down(), inverted: state 0x4 gives true, 0x5 gives
// false.
bool cofport::link_state_phy_is_up() const {
  need(ofp_version, {1, 3, 4}, "link_state_phy_is_up", __LINE__);
  return !(state & state_link_down);
}
bool cofport::config_is_port_down() const {
  need(ofp_version, {1, 3, 4}, "config_is_port_down", __LINE__);
  return config & 0x1;
}

void cofport::recv_port_mod(uint32_t cfg, uint32_t mask, uint32_t advertise) {
  switch (ofp_version) {
  case 1:
    recv_port_mod_of10(cfg, mask, advertise);
    break;
  case 3:
  case 4:
  case 5:
    recv_port_mod_of12(cfg, mask, advertise);
    break;
  default:
    throw eBadVersion("eBadVersion", unit, "recv_port_mod", __LINE__);
  }
}

namespace {
// Replaces only bits that are in both mask and known, and keeps the others. With current 0x05, cfg
// 0x40, mask 0x41 and known 0x65, bits is 0x41 and the result 0x44: bit 0 is cleared, bit 2 stays
// and bit 6 is set.
uint32_t apply_mask(uint32_t current, uint32_t cfg, uint32_t mask, uint32_t known) {
  uint32_t bits = mask & known;
  return (current & ~bits) | (cfg & bits);
}
}  // namespace

void cofport::recv_port_mod_of10(uint32_t cfg, uint32_t mask, uint32_t advertise) {
  config = apply_mask(config, cfg, mask, 0x7f);
  // A zero advertise leaves the advertised features as they are, so a request cannot clear them
  // this way.
  if (advertise)
    properties.set_port_desc_ethernet().set_advertised(advertise);
}

void cofport::recv_port_mod_of12(uint32_t cfg, uint32_t mask, uint32_t advertise) {
  // The known bits add up to 0x65; a request for other bits, such as 0x02, is ignored without an
  // error.
  config = apply_mask(config, cfg, mask, 0x01 | 0x04 | 0x20 | 0x40);
  if (advertise)
    properties.set_port_desc_ethernet().set_advertised(advertise);
}

size_t cofport::length() const {
  switch (ofp_version) {
  case 1:
    return 48;
  case 3:
  case 4:
    return 64;
  default:
    // A 40-byte header plus whatever properties are held. Versions other than 1, 3 and 4 all land
    // here.
    return 40 + properties.length();
  }
}

void cofport::pack_name(uint8_t *field) const {
  size_t n = std::min<size_t>(name.size(), 15);
  std::memcpy(field, name.data(), n);
  std::memset(field + n, 0, 15 - n);
  if (name.size() > 15)
    field[15] = 0;
}

void cofport::unpack_name(const uint8_t *field) {
  size_t n = 0;
  // A name filling all 16 bytes has no terminator, so the scan is bounded by the field size.
  while (n < 16 && field[n])
    n++;
  name.assign(reinterpret_cast<const char *>(field), n);
}

void cofport::pack(uint8_t *buf, size_t buflen) {
  size_t len = length();
  if (buflen < len || !buf)
    throw eInvalid("eInvalid", unit, "pack", __LINE__);
  if (ofp_version == 1) {
    const cofportdesc_prop_ethernet &eth = properties.get_port_desc_ethernet();
    // Version 1 has 16-bit port numbers, so only the low half of port_no goes out.
    wire::put16(buf, static_cast<uint16_t>(port_no));
    std::memcpy(buf + 2, hwaddr.somem(), 6);
    pack_name(buf + 8);
    wire::put32(buf + 24, config);
    wire::put32(buf + 28, state);
    wire::put32(buf + 32, eth.get_curr());
    wire::put32(buf + 36, eth.get_advertised());
    wire::put32(buf + 40, eth.get_supported());
    wire::put32(buf + 44, eth.get_peer());
    return;
  }
  wire::put32(buf, port_no);
  std::memcpy(buf + 8, hwaddr.somem(), 6);
  pack_name(buf + 16);
  wire::put32(buf + 32, config);
  wire::put32(buf + 36, state);
  if (ofp_version == 3 || ofp_version == 4) {
    const cofportdesc_prop_ethernet &eth = properties.get_port_desc_ethernet();
    wire::put32(buf + 40, eth.get_curr());
    wire::put32(buf + 44, eth.get_advertised());
    wire::put32(buf + 48, eth.get_supported());
    wire::put32(buf + 52, eth.get_peer());
    wire::put32(buf + 56, eth.get_curr_speed());
    wire::put32(buf + 60, eth.get_max_speed());
    return;
  }
  // Of the three layouts only this one records its own length, counting header and properties
  // together.
  wire::put16(buf + 4, static_cast<uint16_t>(len));
  properties.pack(buf + 40, buflen - 40);
}

void cofport::unpack(uint8_t *buf, size_t buflen) {
  if (buflen < length() || !buf)
    throw eInvalid("eInvalid", unit, "unpack", __LINE__);
  if (ofp_version == 1) {
    // Stored as it stands: a reserved number such as 0xfffe becomes 0x0000fffe, not the 32-bit
    // form that later versions use.
    port_no = wire::get16(buf);
    hwaddr = caddress_ll(buf + 2, 6);
    unpack_name(buf + 8);
    config = wire::get32(buf + 24);
    state = wire::get32(buf + 28);
    cofportdesc_prop_ethernet &eth = properties.set_port_desc_ethernet();
    eth.set_curr(wire::get32(buf + 32));
    eth.set_advertised(wire::get32(buf + 36));
    eth.set_supported(wire::get32(buf + 40));
    eth.set_peer(wire::get32(buf + 44));
    return;
  }
  port_no = wire::get32(buf);
  hwaddr = caddress_ll(buf + 8, 6);
  unpack_name(buf + 16);
  config = wire::get32(buf + 32);
  state = wire::get32(buf + 36);
  if (ofp_version == 3 || ofp_version == 4) {
    cofportdesc_prop_ethernet &eth = properties.set_port_desc_ethernet();
    eth.set_curr(wire::get32(buf + 40));
    eth.set_advertised(wire::get32(buf + 44));
    eth.set_supported(wire::get32(buf + 48));
    eth.set_peer(wire::get32(buf + 52));
    eth.set_curr_speed(wire::get32(buf + 56));
    eth.set_max_speed(wire::get32(buf + 60));
    return;
  }
  properties.unpack(buf + 40, buflen - 40);
}

// Prints the numbers in the stream's current base and leaves the properties to their own operator;
// the port statistics are not printed.
std::ostream &operator<<(std::ostream &os, const cofport &port) {
  os << "<cofport >" << std::endl;
  os << "<portno: " << port.get_port_no() << " >" << std::endl;
  os << "<hwaddr: " << port.get_hwaddr().str() << " >" << std::endl;
  os << "<name: " << port.get_name() << " >" << std::endl;
  os << "<config: " << port.get_config() << " >" << std::endl;
  os << "<state: " << port.get_state() << " >" << std::endl;
  os << port.get_properties();
  return os;
}

}  // namespace openflow
}  // namespace velt
