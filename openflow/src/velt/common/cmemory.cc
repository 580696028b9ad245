/*
 * Owns one heap block through a pointer and length pair, which mallocate, resize, insert, remove
 * and mfree keep in step. A null pointer goes with length 0, but length 0 may still have storage
 * behind it after remove. Copies are deep, and the operators build on the same primitives. Growing
 * or inserting can move the block, so pointers taken from somem() must be fetched again
 * afterwards.
 */
#include <velt/common/cmemory.h>

#include <cstdlib>
#include <cstring>
#include <iomanip>

namespace velt {

cmemory::cmemory(size_t len) : data(nullptr, 0) {
  if (len > 0)
    mallocate(len);
}

// A null buf with a nonzero length gives a zeroed block of that length.
cmemory::cmemory(const uint8_t *buf, size_t buflen) : data(nullptr, 0) {
  if (buflen > 0) {
    mallocate(buflen);
    if (buf)
      memcpy(data.first, buf, buflen);
  }
}

// The pair must be null before the assignment, because mallocate frees whatever pointer it finds
// there.
cmemory::cmemory(const cmemory &other) : data(nullptr, 0) { *this = other; }

cmemory &cmemory::operator=(const cmemory &other) {
  // Without this check mallocate would free the source before it is copied.
  if (this == &other)
    return *this;
  if (other.data.first && other.data.second > 0) {
    mallocate(other.data.second);
    memcpy(data.first, other.data.first, other.data.second);
  } else {
    mfree();
  }
  return *this;
}

cmemory::~cmemory() { mfree(); }

// Drops the old block first, so its bytes are lost, and a failed calloc leaves the object empty
// instead of pointing at freed memory.
uint8_t *cmemory::mallocate(size_t len) {
  if (data.first)
    mfree();
  if (len == 0)
    return nullptr;
  auto *p = static_cast<uint8_t *>(calloc(1, len));
  if (!p)
    throw eSysCall("calloc syscall failed").set_func("mallocate").set_line(__LINE__);
  data.first = p;
  data.second = len;
  return p;
}

void cmemory::mfree() {
  if (data.first) {
    memset(data.first, 0, data.second);
    free(data.first);
  }
  data.first = nullptr;
  data.second = 0;
}

// buf must lie outside this block: resize may move the storage and clear wipes it before the copy.
uint8_t *cmemory::assign(const uint8_t *buf, size_t buflen) {
  resize(buflen);
  clear();
  if (buf && buflen > 0 && somem())
    memcpy(somem(), buf, buflen);
  return somem();
}

size_t cmemory::length() const { return data.second; }

uint8_t *cmemory::resize(size_t len) {
  if (len == 0) {
    mfree();
    return nullptr;
  }
  if (len == data.second && data.first)
    return data.first;
  // On failure realloc leaves the old block valid, and the members are still unchanged when the
  // exception is thrown. With a null pointer it acts as malloc.
  auto *p = static_cast<uint8_t *>(realloc(data.first, len));
  if (!p)
    throw eSysCall("realloc syscall failed").set_func("resize").set_line(__LINE__);
  // realloc does not initialise what it adds: growing from 4 to 10 clears bytes 4 to 9.
  if (len > data.second)
    memset(p + data.second, 0, len - data.second);
  data.first = p;
  data.second = len;
  return data.first;
}

// The size check comes first, so a short buflen throws even when buf is null. Bytes of buf past
// length() stay untouched.
void cmemory::pack(uint8_t *buf, size_t buflen) {
  if (buflen < length())
    throw eInvalid("cmemory::pack()", "", "", 0);
  if (length() == 0 || !buf)
    return;
  memcpy(buf, somem(), length());
}

void cmemory::unpack(uint8_t *buf, size_t buflen) { assign(buf, buflen); }

std::string cmemory::toString() const {
  if (!data.first)
    return std::string();
  return std::string(reinterpret_cast<const char *>(data.first), data.second);
}

bool cmemory::empty() const { return data.second == 0; }

// Const protects the pointer and length only; the byte returned can be written.
uint8_t &cmemory::operator[](size_t index) const {
  if (index >= data.second)
    throw eOutOfRange("cmemory::operator[] ()", "", "", 0)
        .set_func("operator[]")
        .set_line(__LINE__);
  return data.first[index];
}

void cmemory::clear() {
  if (data.first)
    memset(data.first, 0, data.second);
}

// An offset equal to the length is allowed and appends. Inserting 2 bytes at offset 1 of a b c
// gives a 0 0 b c.
uint8_t *cmemory::insert(uint32_t offset, size_t len) {
  if (offset > data.second)
    throw eOutOfRange("offset > data.second", "", "", 0)
        .set_func("insert")
        .set_line(__LINE__);
  if (!data.first) {
    mallocate(len);
    return data.first;
  }
  if (len == 0)
    return data.first + offset;
  auto *p = static_cast<uint8_t *>(calloc(1, data.second + len));
  if (!p)
    throw eSysCall("calloc syscall failed").set_func("insert").set_line(__LINE__);
  memcpy(p, data.first, offset);
  memcpy(p + offset + len, data.first + offset, data.second - offset);
  // Taken before mfree, which resets the length to 0.
  size_t newlen = data.second + len;
  mfree();
  data.first = p;
  data.second = newlen;
  return data.first + offset;
}

// Stricter than the offset form: a pointer just past the end is refused, so this one cannot
// append.
uint8_t *cmemory::insert(uint8_t *ptr, size_t len) {
  if (!data.first || ptr < data.first || ptr >= data.first + data.second)
    throw eOutOfRange("cmemory::insert()", "", "", 0)
        .set_func("insert")
        .set_line(__LINE__);
  return insert(static_cast<uint32_t>(ptr - data.first), len);
}

void cmemory::remove(uint32_t offset, size_t len) {
  // Nothing lies at or beyond the end, so nothing is removed there.
  if (!data.first || offset >= data.second || len == 0)
    return;
  // With length 10, offset 4 and len 2 the tail is 6: four bytes move down from 6 to 4, the last
  // two are zeroed and the length becomes 8. The allocation itself does not shrink.
  size_t tail = data.second - offset;
  if (len <= tail) {
    // Source and destination can overlap, hence memmove.
    memmove(data.first + offset, data.first + offset + len, tail - len);
    memset(data.first + data.second - len, 0, len);
    data.second -= len;
  } else {
    // The request reaches past the end, so the block is cut at the offset: length 10, offset 8 and
    // len 5 leave 8 bytes.
    memset(data.first + offset, 0, tail);
    data.second = offset;
  }
}

// Throws where the offset form would clamp or do nothing.
void cmemory::remove(uint8_t *ptr, size_t len) {
  if (!data.first || ptr < data.first || ptr >= data.first + data.second ||
      len > static_cast<size_t>(data.first + data.second - ptr))
    throw eOutOfRange("cmemory::remove()", "", "", 0)
        .set_func("remove")
        .set_line(__LINE__);
  remove(static_cast<uint32_t>(ptr - data.first), len);
}

// A miss is reported by exception, also when start lies beyond the end.
unsigned int cmemory::find_first_of(uint8_t value, uint32_t start) const {
  for (size_t i = start; i < data.second; ++i) {
    if ((*this)[i] == value)
      return static_cast<unsigned int>(i);
  }
  throw eMemNotFound("cmemory::find_first_of()")
      .set_func("find_first_of")
      .set_line(__LINE__);
}

bool cmemory::operator==(const cmemory &other) const {
  if (data.second != other.data.second)
    return false;
  // Two empty blocks are equal whatever their pointers, and memcmp never sees a null one.
  if (data.second == 0)
    return true;
  return memcmp(data.first, other.data.first, data.second) == 0;
}

// Length outranks content, so this is not dictionary order: the single byte ff sorts before 00 00.
bool cmemory::operator<(const cmemory &other) const {
  if (data.second != other.data.second)
    return data.second < other.data.second;
  if (data.second == 0)
    return false;
  return memcmp(data.first, other.data.first, data.second) < 0;
}

bool cmemory::operator>(const cmemory &other) const {
  if (data.second != other.data.second)
    return data.second > other.data.second;
  if (data.second == 0)
    return false;
  return memcmp(data.first, other.data.first, data.second) > 0;
}

cmemory &cmemory::operator+=(const cmemory &other) {
  if (&other == this) {
    // The source would move under our feet while we grow it.
    cmemory copy(other);
    return *this += copy;
  }
  if (other.memlen() == 0)
    return *this;
  // Saved before resize changes the length; it marks where the appended bytes begin.
  size_t oldlen = memlen();
  resize(oldlen + other.memlen());
  memcpy(somem() + oldlen, other.somem(), other.memlen());
  return *this;
}

cmemory cmemory::operator+(const cmemory &other) const {
  cmemory result(*this);
  result += other;
  return result;
}

cmemory cmemory::operator&(const cmemory &other) const {
  if (memlen() != other.memlen())
    throw eInvalid("cmemory::operator& ()", "", "", 0)
        .set_func("operator&")
        .set_line(__LINE__);
  cmemory result(memlen());
  for (size_t i = 0; i < memlen(); ++i)
    result.data.first[i] = data.first[i] & other.data.first[i];
  return result;
}

// The row label counts rows, not bytes: byte 32 starts row 0001. A wider gap follows every eighth
// byte.
void dump_rows(std::ostream &os, const uint8_t *buf, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    if (i % 32 == 0)
      os << std::dec << std::setw(4) << std::setfill('0') << (i / 32) << ": ";
    os << std::hex << std::setw(2) << std::setfill('0')
       << static_cast<unsigned>(buf[i]) << " ";
    if ((i + 1) % 8 == 0)
      os << "  ";
    if ((i + 1) % 32 == 0)
      os << std::endl;
  }
  os << std::endl;
  // Base and fill character stick to a stream, so they are put back for later output.
  os << std::dec << std::setfill(' ');
}

std::ostream &operator<<(std::ostream &os, const cmemory &mem) {
  os << "<cmemory: data:" << static_cast<const void *>(mem.somem())
     << " datalen:" << mem.memlen() << ">" << std::endl;
  if (mem.memlen() == 0)
    return os;
  dump_rows(os, mem.somem(), mem.memlen());
  return os;
}

} // namespace velt
