/*
 * Keeps the switch description as five strings beside the protocol version they belong to, and
 * declares their conversion to and from a byte buffer. Equality covers the version too, so equal
 * texts under different versions compare unequal.
 */
#pragma once
// The switch description: five texts in fixed-width fields.
#include <cstdint>
#include <ostream>
#include <string>

#include <velt/common/exception.h>

namespace velt {
namespace openflow {

class cofdesc_stats_reply {
 public:
  explicit cofdesc_stats_reply(uint8_t ofp_version = 0) : ofp_version(ofp_version) {}
  virtual ~cofdesc_stats_reply() = default;
  bool operator==(const cofdesc_stats_reply &o) const {
    return ofp_version == o.ofp_version && mfr_desc == o.mfr_desc && hw_desc == o.hw_desc &&
           sw_desc == o.sw_desc && serial_num == o.serial_num && dp_desc == o.dp_desc;
  }
  size_t length() const;
  void pack(uint8_t *buf, size_t buflen) const;
  void unpack(uint8_t *buf, size_t buflen);

  uint8_t get_version() const { return ofp_version; }
  void set_version(uint8_t v) { ofp_version = v; }
// Makes a getter and setter pair per text. The getter hands out a reference into the object, so it
// must not outlive it. The macro is undefined after its last use to keep it out of including
// files.
#define VELT_DESC_TEXT(name)                                 \
  const std::string &get_##name() const { return name; }    \
  void set_##name(const std::string &v) { name = v; }
  VELT_DESC_TEXT(mfr_desc)
  VELT_DESC_TEXT(hw_desc)
  VELT_DESC_TEXT(sw_desc)
  VELT_DESC_TEXT(serial_num)
  VELT_DESC_TEXT(dp_desc)
#undef VELT_DESC_TEXT

 private:
  uint8_t ofp_version;
  std::string mfr_desc, hw_desc, sw_desc, serial_num, dp_desc;
};

std::ostream &operator<<(std::ostream &os, const cofdesc_stats_reply &d);

}  // namespace openflow
}  // namespace velt
