/*
 * Wraps a 64-bit number as a value type whose comparisons look at the number alone, which lets it
 * serve as a key in ordered containers. The number is fixed at construction and changes only by
 * assigning another id.
 */
#pragma once

// The number under which the library knows one connected controller.

#include <cstdint>
#include <ostream>
#include <string>

namespace velt {

class cctlid {
public:
  // Explicit, so that a plain integer does not turn into an id unnoticed.
  explicit cctlid(uint64_t ctlid = 0)
      : ctlid(ctlid), ctlid_text(std::to_string(ctlid)) {}

  uint64_t get_ctlid() const { return ctlid; }
  std::string str() const { return std::to_string(ctlid); }

  bool operator==(const cctlid &other) const { return ctlid == other.ctlid; }
  bool operator!=(const cctlid &other) const { return ctlid != other.ctlid; }
  bool operator<(const cctlid &other) const { return ctlid < other.ctlid; }

private:
  uint64_t ctlid;
  std::string ctlid_text;
};

inline std::ostream &operator<<(std::ostream &os, const cctlid &id) {
  return os << "<cctlid id:" << id.str() << " >" << std::endl;
}

} // namespace velt
