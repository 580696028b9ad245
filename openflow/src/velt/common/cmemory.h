#pragma once

// An owned, zero-initialised heap byte block: the storage under OpenFlow
// bodies with opaque bytes, the addresses and the socket buffers.

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>

#include <velt/common/exception.h>

namespace velt {

class cmemory {
public:
  explicit cmemory(size_t len = 0);
  cmemory(const uint8_t *buf, size_t buflen);
  cmemory(const cmemory &other);
  cmemory &operator=(const cmemory &other);
  virtual ~cmemory();

  // Resizes through the virtual resize, zero-fills and copies buflen bytes.
  virtual uint8_t *assign(const uint8_t *buf, size_t buflen);
  virtual size_t length() const;
  // Growing zero-fills the new bytes; 0 releases the storage (result null).
  virtual uint8_t *resize(size_t len);
  virtual void pack(uint8_t *buf, size_t buflen);
  virtual void unpack(uint8_t *buf, size_t buflen);
  // The raw bytes, exactly length() characters.
  virtual std::string toString() const;
  virtual bool empty() const;

  uint8_t *somem() const { return data.first; }
  size_t memlen() const { return data.second; }

  // Bounds-checked access to a byte.
  uint8_t &operator[](size_t index) const;

  // Zero-fills every byte and keeps the length.
  void clear();

  // Opens a gap of len zero bytes at the offset; returns the gap.
  uint8_t *insert(uint32_t offset, size_t len);
  uint8_t *insert(uint8_t *ptr, size_t len);
  // Removes len bytes at the offset, clamped at the end.
  void remove(uint32_t offset, size_t len);
  void remove(uint8_t *ptr, size_t len);

  // Index of the first byte equal to value at or after start.
  unsigned int find_first_of(uint8_t value, uint32_t start) const;

  bool operator==(const cmemory &other) const;
  bool operator!=(const cmemory &other) const { return !(*this == other); }
  // A shorter block is less; at equal length the bytes decide (unsigned).
  bool operator<(const cmemory &other) const;
  bool operator>(const cmemory &other) const;

  cmemory &operator+=(const cmemory &other);
  cmemory operator+(const cmemory &other) const;
  // Byte-wise AND of two blocks of equal length.
  cmemory operator&(const cmemory &other) const;

protected:
  uint8_t *mallocate(size_t len);
  void mfree();

  std::pair<uint8_t *, size_t> data;
};

// The debug dump: a header line, then rows of 32 bytes in hexadecimal.
std::ostream &operator<<(std::ostream &os, const cmemory &mem);

// Writes len bytes in the row layout of the dump (used by derived printers).
void dump_rows(std::ostream &os, const uint8_t *buf, size_t len);

} // namespace velt
