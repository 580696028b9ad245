#pragma once
// The match of a flow entry: an OXM set, packed as the 40-byte OpenFlow 1.0
// match or as the padded OXM match of OpenFlow 1.2 and 1.3.
#include <cstdint>
#include <ostream>

#include <velt/common/openflow/coxmatches.h>

namespace velt {
namespace openflow {

enum : uint16_t { OFPMT_STANDARD = 0, OFPMT_OXM = 1 };

class cofmatch {
 public:
  explicit cofmatch(uint8_t ofp_version = 0, uint16_t type = OFPMT_OXM)
      : ofp_version(ofp_version), type(type) {}
  cofmatch(const cofmatch &other) = default;
  virtual ~cofmatch() = default;
  cofmatch &operator=(const cofmatch &other);
  bool operator==(const cofmatch &other) const;
  bool operator!=(const cofmatch &other) const { return !(*this == other); }

  virtual size_t length() const;
  virtual void pack(uint8_t *buf, size_t buflen);
  virtual void unpack(uint8_t *buf, size_t buflen);
  void pack_of10(uint8_t *buf, size_t buflen);
  void unpack_of10(uint8_t *buf, size_t buflen);
  void pack_of13(uint8_t *buf, size_t buflen);
  void unpack_of13(uint8_t *buf, size_t buflen);
  void check_prerequisites() const;

  uint8_t get_version() const { return ofp_version; }
  void set_version(uint8_t v) { ofp_version = v; }
  uint16_t get_type() const { return type; }
  void set_type(uint16_t t) { type = t; }
  const coxmatches &get_matches() const { return matches; }
  coxmatches &set_matches() { return matches; }

 private:
  // The two scalars share the set's alignment padding.
  uint8_t ofp_version;
  uint16_t type;
  coxmatches matches;
};

std::ostream &operator<<(std::ostream &os, const cofmatch &m);

}  // namespace openflow
}  // namespace velt
