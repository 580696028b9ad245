/*
 * Helpers that turn spaced hex text into bytes and back, and pack an object into a buffer of its
 * own length().
 */
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ofdesc_test {

using bytes = std::vector<uint8_t>;

inline bytes hex(const std::string &s) {
  bytes b;
  std::string digits;
  for (char c : s)
    if (isxdigit(static_cast<unsigned char>(c)))
      digits += c;
  // Testing i + 1 keeps empty input from underflowing and drops an odd last digit: "abc" gives the
  // single byte 0xab.
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    b.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return b;
}

inline std::string to_hex(const bytes &b) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

// Packs into a buffer of exactly length() bytes.
template <class T>
bytes packed(T &obj) {
  bytes b(obj.length());
  obj.pack(b.data(), b.size());
  return b;
}

}  // namespace ofdesc_test
