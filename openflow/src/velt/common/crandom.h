#pragma once

// A small random source for values that must differ between runs and
// objects but carry no security weight (a connection's first transaction id).

#include <cstdint>
#include <string>

namespace velt {

class crandom {
public:
  // The device the generator state is seeded from.
  static std::string DEV_URANDOM;

  crandom();
  virtual ~crandom();

  // From 0.0 to 1.0, both included.
  double rand();
  uint8_t uint8();
  uint16_t uint16();
  uint32_t uint32();
  uint64_t uint64();

private:
  unsigned int seed = 1;
};

} // namespace velt
