#pragma once
// Base of every OpenFlow message: the 8-byte header and the contract by which
// a message becomes wire bytes and back. The transport sees messages only
// through this class.
#include <cstddef>
#include <cstdint>
#include <string>

#include <velt/common/exception.h>

namespace velt {
namespace openflow {

// Raises exception class `cls` with its name as description and the unit,
// operation and line as keys.
#define VELT_MSG_THROW(cls, unit, func) throw ::velt::cls(#cls, unit, func, __LINE__)

class cofmsg {
 public:
  explicit cofmsg(uint8_t version = 0, uint8_t type = 0, uint32_t xid = 0)
      : version(version), type(type), len(8), xid(xid) {}
  cofmsg(const cofmsg &other) = default;
  cofmsg &operator=(const cofmsg &other) = default;
  virtual ~cofmsg() = default;

  // Messages cross threads by the hundred thousand a second: allocated
  // where they are read, freed where they are handled.
  static void *operator new(size_t size);
  static void operator delete(void *p, size_t size) noexcept;

  virtual size_t length() const { return 8; }
  virtual void pack(uint8_t *buf, size_t buflen);
  virtual void unpack(uint8_t *buf, size_t buflen);
  virtual void set_version(uint8_t v) { version = v; }
  virtual std::string str() const;

  uint8_t get_version() const { return version; }
  uint8_t get_type() const { return type; }
  void set_type(uint8_t t) { type = t; }
  uint16_t get_length() const { return len; }
  void set_length(uint16_t l) { len = l; }
  uint32_t get_xid() const { return xid; }
  void set_xid(uint32_t x) { xid = x; }

 protected:
  // The header text shared by every message's str().
  std::string header_str() const { return cofmsg::str(); }
  // Whether the caller of pack/unpack gave bytes to work on.
  static bool nobuf(const uint8_t *buf, size_t buflen) { return buf == nullptr || buflen == 0; }
  // Type number of a message whose number moved after OpenFlow 1.0.
  static uint8_t type_for(uint8_t version, uint8_t of10, uint8_t later) { return version == 1 ? of10 : later; }

 private:
  uint8_t version;
  uint8_t type;
  uint16_t len;
  uint32_t xid;
};

}  // namespace openflow
}  // namespace velt
