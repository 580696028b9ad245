/*
 * Holds three maps of 32-bit masks and generates the named accessors for them from one macro
 * table. Each table row ties an accessor name to a map and a slot, and the generated methods go
 * through the private get and set, which check the version before they touch the map. The version
 * must therefore be 4 before a mask is read or written, while set_version and clear work under any
 * version.
 */
#pragma once
// Which asynchronous messages (packet-in, port status, flow removed) a
// controller receives, per role slot: 0 master/equal, 1 slave.
#include <cstdint>
#include <map>

#include <velt/common/exception.h>

namespace velt {
namespace openflow {

class cofasync_config {
 public:
  explicit cofasync_config(uint8_t ofp_version = 0) : ofp_version(ofp_version) {}
  cofasync_config(const cofasync_config &other) = default;
  cofasync_config &operator=(const cofasync_config &other);
  virtual ~cofasync_config() = default;

  virtual size_t length() const;
  virtual void pack(uint8_t *buf, size_t buflen);
  virtual void unpack(uint8_t *buf, size_t buflen);

  uint8_t get_version() const { return ofp_version; }
  void set_version(uint8_t v) { ofp_version = v; }
  void clear();

#define VELT_ASYNC_MASKS(X)                 \
  X(packet_in_mask_master, packet_in, 0)   \
  X(packet_in_mask_slave, packet_in, 1)    \
  X(port_status_mask_master, port_status, 0) \
  X(port_status_mask_slave, port_status, 1)  \
  X(flow_removed_mask_master, flow_removed, 0) \
  X(flow_removed_mask_slave, flow_removed, 1)
// The row packet_in_mask_slave yields get_packet_in_mask_slave and two set_ overloads on packet_in
// slot 1. The overload without an argument returns a reference, so a caller can switch single
// bits. The #name string tells the exception which accessor was called.
#define VELT_ASYNC_ACCESSORS(name, map, slot)                                        \
  const uint32_t &get_##name() const { return get(map, slot, "get_" #name); }       \
  uint32_t &set_##name() { return set(map, slot, "set_" #name); }                   \
  uint32_t &set_##name(uint32_t mask) { return set(map, slot, "set_" #name) = mask; }
  VELT_ASYNC_MASKS(VELT_ASYNC_ACCESSORS)
#undef VELT_ASYNC_ACCESSORS

 private:
  const uint32_t &get(const std::map<uint8_t, uint32_t> &m, uint8_t slot, const char *func) const;
  uint32_t &set(std::map<uint8_t, uint32_t> &m, uint8_t slot, const char *func);
  void check_version(const char *func) const;

  uint8_t ofp_version;
  std::map<uint8_t, uint32_t> packet_in;
  std::map<uint8_t, uint32_t> port_status;
  std::map<uint8_t, uint32_t> flow_removed;
};

}  // namespace openflow
}  // namespace velt
