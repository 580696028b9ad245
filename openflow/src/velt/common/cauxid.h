#pragma once

// The auxiliary connection id of an OpenFlow channel; 0 is the main
// connection.

#include <cstdint>
#include <ostream>
#include <string>

namespace velt {

class cauxid {
public:
  explicit cauxid(uint8_t id = 0) : id(id) {}

  uint8_t get_id() const { return id; }
  // Lowercase hexadecimal without prefix or padding.
  std::string str() const;

  bool operator==(const cauxid &other) const { return id == other.id; }
  bool operator!=(const cauxid &other) const { return id != other.id; }
  bool operator<(const cauxid &other) const { return id < other.id; }

private:
  uint8_t id;
};

std::ostream &operator<<(std::ostream &os, const cauxid &auxid);

} // namespace velt
