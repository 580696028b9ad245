#include <velt/common/crandom.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>

#include <velt/common/exception.h>

namespace velt {

std::string crandom::DEV_URANDOM = "/dev/urandom";

crandom::crandom() {
  int fd = open(DEV_URANDOM.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    throw eSysCall("crandom::crandom() open() for /dev/urandom failed");
  ssize_t n = read(fd, &seed, sizeof(seed));
  if (n != static_cast<ssize_t>(sizeof(seed))) {
    // A short read would leave part of the seed fixed; treat it as failed.
    eSysCall e("crandom::crandom() read() for /dev/urandom failed");
    close(fd);
    throw e;
  }
  close(fd);
  srand(seed);
}

crandom::~crandom() = default;

double crandom::rand() { return rand_r(&seed) / 2147483647.0; }

uint8_t crandom::uint8() { return static_cast<uint8_t>(rand() * 255.0); }

uint16_t crandom::uint16() { return static_cast<uint16_t>(rand() * 65535.0); }

uint32_t crandom::uint32() {
  return static_cast<uint32_t>(rand() * 4294967295.0);
}

uint64_t crandom::uint64() {
  double v = rand() * 18446744073709551616.0; // 2^64
  // 2^64 itself does not fit; the top of the range is the largest value.
  if (v >= 18446744073709551616.0)
    return UINT64_MAX;
  return static_cast<uint64_t>(v);
}

} // namespace velt
