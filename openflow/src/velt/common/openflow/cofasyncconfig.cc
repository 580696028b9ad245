/*
 * Converts six 32-bit masks to and from a 24-byte wire block, for version 4 alone. Three maps hold
 * the masks under slots 0 and 1; the class's typed accessors reach them through get and set, while
 * pack and unpack walk them in one shared order.
 */
#include <velt/common/openflow/cofasyncconfig.h>

#include <velt/common/openflow/wire.h>

namespace velt {
namespace openflow {

namespace {
const char *const unit = "src/velt/common/openflow/cofasyncconfig";
}

cofasync_config &cofasync_config::operator=(const cofasync_config &other) {
  if (this == &other)
    return *this;
  ofp_version = other.ofp_version;
  packet_in = other.packet_in;
  port_status = other.port_status;
  flow_removed = other.flow_removed;
  return *this;
}

void cofasync_config::check_version(const char *func) const {
  if (ofp_version != 4)
    throw eBadVersion("eBadVersion", unit, func, __LINE__);
}

// For a slot that was never set or unpacked, at() throws std::out_of_range, whereas set creates
// the entry with mask 0.
const uint32_t &cofasync_config::get(const std::map<uint8_t, uint32_t> &m, uint8_t slot, const char *func) const {
  check_version(func);
  return m.at(slot);
}

uint32_t &cofasync_config::set(std::map<uint8_t, uint32_t> &m, uint8_t slot, const char *func) {
  check_version(func);
  return m[slot];
}

void cofasync_config::clear() {
  packet_in.clear();
  port_status.clear();
  flow_removed.clear();
}

size_t cofasync_config::length() const {
  check_version("length");
  return 24;
}

void cofasync_config::pack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  if (buflen < length())
    throw eInvalid("eInvalid", unit, "pack", __LINE__);
  std::map<uint8_t, uint32_t> *maps[] = {&packet_in, &port_status, &flow_removed};
  // Each map takes 8 bytes and each slot 4, so flow_removed slot 1 lands at 8 * 2 + 4 = 20 and
  // ends at 24. A slot not yet set is inserted and sent as 0.
  for (int i = 0; i < 3; i++)
    for (uint8_t slot = 0; slot < 2; slot++)
      wire::put32(buf + 8 * i + 4 * slot, (*maps[i])[slot]);
}

void cofasync_config::unpack(uint8_t *buf, size_t buflen) {
  if (buflen < length() || !buf)
    throw eInvalid("eInvalid", unit, "unpack", __LINE__);
  // Clearing waits until the checks have passed, so a rejected buffer leaves the old masks in
  // place.
  clear();
  std::map<uint8_t, uint32_t> *maps[] = {&packet_in, &port_status, &flow_removed};
  for (int i = 0; i < 3; i++)
    for (uint8_t slot = 0; slot < 2; slot++)
      (*maps[i])[slot] = wire::get32(buf + 8 * i + 4 * slot);
}

}  // namespace openflow
}  // namespace velt
