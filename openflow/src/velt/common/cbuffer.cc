/*
 * Keeps the two marks together with the bytes when a buffer is built or copied, and leaves the
 * storage to cmemory.
 */
#include <velt/common/cbuffer.h>

namespace velt {

cbuffer::cbuffer(size_t len) : cmemory(len) {}

cbuffer::cbuffer(const uint8_t *buf, size_t buflen)
    : cmemory(buf, buflen), fill_len(static_cast<uint32_t>(buflen)) {}

cbuffer::cbuffer(const cbuffer &other)
    : cmemory(other), fill_len(other.fill_len),
      consumed_len(other.consumed_len) {}

cbuffer &cbuffer::operator=(const cbuffer &other) {
  if (this == &other)
    return *this;
  cmemory::operator=(other);
  fill_len = other.fill_len;
  consumed_len = other.consumed_len;
  return *this;
}

cbuffer::~cbuffer() = default;

// Compares marks, not storage: a new 100-byte buffer is empty because both marks are 0.
bool cbuffer::empty() const { return consumed_len == fill_len; }

} // namespace velt
