#pragma once
// Helpers shared by the tests of the OF-DPA builders.
#include <cstdint>
#include <string>
#include <vector>

#include <velt/common/openflow/cofflowmod.h>
#include <velt/common/openflow/cofgroupmod.h>

namespace ofdpatest {

using bytes = std::vector<uint8_t>;

// Wire bytes of anything with length() and pack(); packs a copy, so a const
// object can be packed.
template <typename T>
bytes packed(const T &object) {
  T copy(object);
  bytes b(copy.length());
  copy.pack(b.data(), b.size());
  return b;
}

inline bytes hex(const std::string &text) {
  bytes b;
  int hi = -1;
  for (char c : text) {
    int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (v < 0)
      continue;
    if (hi < 0) {
      hi = v;
    } else {
      b.push_back(static_cast<uint8_t>(hi << 4 | v));
      hi = -1;
    }
  }
  return b;
}

inline std::string to_hex(const bytes &b) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < b.size(); i++) {
    if (i)
      s += ' ';
    s += d[b[i] >> 4];
    s += d[b[i] & 15];
  }
  return s;
}

}  // namespace ofdpatest
