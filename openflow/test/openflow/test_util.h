#pragma once
// Small helpers shared by the tests of the flow programming structures.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace oftest {

using bytes = std::vector<uint8_t>;

// "80 00 0c 02" or "80000c02" -> bytes.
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
  std::ostringstream os;
  static const char d[] = "0123456789abcdef";
  for (size_t i = 0; i < b.size(); i++) {
    if (i)
      os << ' ';
    os << d[b[i] >> 4] << d[b[i] & 15];
  }
  return os.str();
}

// Packs anything with length() and pack() into a zeroed buffer of its length.
template <typename T>
bytes packed(T &obj) {
  bytes b(obj.length(), 0);
  obj.pack(b.data(), b.size());
  return b;
}

template <typename T>
std::string text(const T &obj) {
  std::ostringstream os;
  os << obj;
  return os.str();
}

// Message of an exception thrown by f, or "" when none was thrown.
template <typename E, typename F>
std::string thrown(F f) {
  try {
    f();
  } catch (const E &e) {
    return std::string(e.what()).empty() ? "<empty>" : e.what();
  }
  return "";
}

}  // namespace oftest
