/*
 * Builds, parses and compares the elements of a HELLO body, above all the bitmap of supported
 * protocol versions. An element keeps its raw bytes in a memory block, while the bitmap class also
 * keeps its words in a vector, which is what queries and packing use. The list walks a received
 * body header by header, hands bitmap elements to their own unpack() and steps over other types.
 * It owns its elements through raw pointers, so each path that replaces or removes one also
 * deletes it.
 */
#include <velt/common/openflow/cofhelloelems.h>

#include <cstring>
#include <iomanip>

#include <velt/common/openflow/wire.h>

namespace velt {
namespace openflow {

namespace {
constexpr uint16_t type_versionbitmap = 1;
}

cofhello_elem::cofhello_elem(size_t size) : cmemory(size) {}
cofhello_elem::cofhello_elem(const uint8_t *buf, size_t buflen) : cmemory(buf, buflen) {}
cofhello_elem::cofhello_elem(const cofhello_elem &other) : cmemory(other) {}

cofhello_elem &cofhello_elem::operator=(const cofhello_elem &other) {
  if (this != &other)
    cmemory::operator=(other);
  return *this;
}

uint8_t *cofhello_elem::assign(const uint8_t *buf, size_t buflen) { return cmemory::assign(buf, buflen); }
// The space taken on the wire, padding included: a block of 12 bytes takes 16.
size_t cofhello_elem::length() const { return wire::pad8(memlen()); }
uint8_t *cofhello_elem::resize(size_t len) { return cmemory::resize(len); }

void cofhello_elem::pack(uint8_t *buf, size_t buflen) {
  if (buflen < length())
    throw eInvalid("cofhello_elem::pack()");
  if (memlen())
    std::memcpy(buf, somem(), memlen());
}

void cofhello_elem::unpack(uint8_t *buf, size_t buflen) { assign(buf, buflen); }

// The header accessors check the block size first, because a block can be resized below the four
// header bytes. Getters then give zero and setters do nothing.
uint16_t cofhello_elem::get_type() const { return memlen() >= 2 ? wire::get16(somem()) : 0; }
void cofhello_elem::set_type(uint16_t type) {
  if (memlen() >= 2)
    wire::put16(somem(), type);
}
uint16_t cofhello_elem::get_length() const { return memlen() >= 4 ? wire::get16(somem() + 2) : 0; }
void cofhello_elem::set_length(uint16_t len) {
  if (memlen() >= 4)
    wire::put16(somem() + 2, len);
}

cofhello_elem_versionbitmap::cofhello_elem_versionbitmap() : cofhello_elem(4) { set_type(type_versionbitmap); }

cofhello_elem_versionbitmap::cofhello_elem_versionbitmap(const uint8_t *buf, size_t buflen)
    : cofhello_elem_versionbitmap() {
  // The cast only satisfies the signature of unpack(), which reads from the buffer and does not
  // write to it.
  unpack(const_cast<uint8_t *>(buf), buflen);
}

cofhello_elem_versionbitmap::cofhello_elem_versionbitmap(const cofhello_elem_versionbitmap &other)
    : cofhello_elem(other), bitmaps(other.bitmaps) {}

// Only the words that lie wholly inside the block are read, whatever the
// length field announces.
cofhello_elem_versionbitmap::cofhello_elem_versionbitmap(const cofhello_elem &elem) : cofhello_elem(elem) {
  // With an announced length of 12 but a block of 8 bytes, announced is 2 and present is 1, so one
  // word is read. Testing for 4 first keeps the subtractions from going below zero.
  size_t announced = elem.get_length() >= 4 ? (elem.get_length() - 4u) / 4 : 0;
  size_t present = memlen() >= 4 ? (memlen() - 4) / 4 : 0;
  size_t n = std::min(announced, present);
  for (size_t i = 0; i < n; i++)
    bitmaps.push_back(wire::get32(somem() + 4 + 4 * i));
}

cofhello_elem_versionbitmap &cofhello_elem_versionbitmap::operator=(const cofhello_elem_versionbitmap &other) {
  if (this == &other)
    return *this;
  cofhello_elem::operator=(other);
  bitmaps = other.bitmaps;
  return *this;
}

// Computed from the vector and not from the block, so added versions count at once: one word gives
// 8 bytes, two words give 12, padded to 16.
size_t cofhello_elem_versionbitmap::length() const { return wire::pad8(4 + 4 * bitmaps.size()); }
uint8_t *cofhello_elem_versionbitmap::resize(size_t len) { return cofhello_elem::resize(len); }

void cofhello_elem_versionbitmap::pack(uint8_t *buf, size_t buflen) {
  if (buflen < length())
    throw eInvalid("cofhello_elem_versionbitmap::pack()");
  // set_length() ignores a block under four bytes and the copy below reads four, so the block must
  // be grown first.
  if (memlen() < 4)
    resize(4);
  // The field leaves out the padding: with two words it says 12, although length() returns 16.
  set_length(static_cast<uint16_t>(4 + 4 * bitmaps.size()));
  std::memcpy(buf, somem(), 4);
  for (size_t i = 0; i < bitmaps.size(); i++)
    wire::put32(buf + 4 + 4 * i, bitmaps[i]);
}

void cofhello_elem_versionbitmap::unpack(uint8_t *buf, size_t buflen) {
  if (!buf || buflen < 4)
    throw eInvalid("cofhello_elem_versionbitmap::unpack()");
  // The block must be filled first, because get_length() reads the length field from it.
  assign(buf, buflen);
  size_t len = get_length();
  if (buflen < len || len < 4)
    throw eInvalid("cofhello_elem_versionbitmap::unpack()");
  bitmaps.clear();
  for (size_t i = 0; i < (len - 4) / 4; i++)
    bitmaps.push_back(wire::get32(buf + 4 + 4 * i));
}

void cofhello_elem_versionbitmap::add_ofp_version(uint8_t v) {
  // Grows the vector just far enough. Version 4 sets bit 4 of word 0 (0x10); version 33 needs a
  // second word and sets bit 1 there.
  while (bitmaps.size() <= v / 32u)
    bitmaps.push_back(0);
  bitmaps[v / 32] |= 1u << (v % 32);
}

void cofhello_elem_versionbitmap::drop_ofp_version(uint8_t v) {
  // A version beyond the stored words is already absent. Words that become zero stay in place, so
  // the element does not get shorter.
  if (bitmaps.size() > v / 32u)
    bitmaps[v / 32] &= ~(1u << (v % 32));
}

bool cofhello_elem_versionbitmap::has_ofp_version(uint8_t v) const {
  return bitmaps.size() > v / 32u && (bitmaps[v / 32] & (1u << (v % 32)));
}

void cofhello_elem_versionbitmap::clear_ofp_versions() {
  for (auto &w : bitmaps)
    w = 0;
}

uint8_t cofhello_elem_versionbitmap::get_highest_ofp_version() const {
  // Scans from the last word and its top bit downwards, so the first bit found is the highest: a
  // single word 0x12 gives 4. The index runs one above the word, which lets an unsigned counter
  // stop at zero. An empty bitmap gives 0.
  for (size_t i = bitmaps.size(); i > 0; i--)
    for (int bit = 31; bit >= 0; bit--)
      if (bitmaps[i - 1] & (1u << bit))
        return static_cast<uint8_t>(32 * (i - 1) + bit);
  return 0;
}

cofhello_elem_versionbitmap cofhello_elem_versionbitmap::operator&(const cofhello_elem_versionbitmap &other) const {
  cofhello_elem_versionbitmap result;
  // Words that only one side has cannot contain a common version, so the shorter size is enough.
  // For example, 0x12 & 0x10 leaves 0x10, which is version 4.
  size_t n = std::min(bitmaps.size(), other.bitmaps.size());
  for (size_t i = 0; i < n; i++)
    result.bitmaps.push_back(bitmaps[i] & other.bitmaps[i]);
  return result;
}

std::string cofhello_elem_versionbitmap::str() const {
  std::string s = "VersionBitmap ";
  if (has_ofp_version(1))
    s += "1.0(1) ";
  if (has_ofp_version(3))
    s += "1.2(3) ";
  if (has_ofp_version(4))
    s += "1.3(4) ";
  return s;
}

cofhelloelems::cofhelloelems(const cofhelloelems &other) { *this = other; }

cofhelloelems &cofhelloelems::operator=(const cofhelloelems &other) {
  // Needed because clear() would delete the very element that is about to be copied.
  if (this == &other)
    return *this;
  clear();
  if (other.has_hello_elem_versionbitmap())
    add_hello_elem_versionbitmap() = other.get_hello_elem_versionbitmap();
  return *this;
}

void cofhelloelems::clear() {
  for (auto &kv : elems)
    delete kv.second;
  elems.clear();
}

cofhello_elem_versionbitmap &cofhelloelems::add_hello_elem_versionbitmap() {
  // Deletes an existing bitmap before a new one takes its key, so references obtained earlier
  // become invalid.
  drop_hello_elem_versionbitmap();
  auto *bm = new cofhello_elem_versionbitmap();
  elems[type_versionbitmap] = bm;
  return *bm;
}

// Unlike the add method, this keeps an existing bitmap and creates one only if there is none.
cofhello_elem_versionbitmap &cofhelloelems::set_hello_elem_versionbitmap() {
  auto it = elems.find(type_versionbitmap);
  if (it == elems.end())
    return add_hello_elem_versionbitmap();
  return dynamic_cast<cofhello_elem_versionbitmap &>(*it->second);
}

const cofhello_elem_versionbitmap &cofhelloelems::get_hello_elem_versionbitmap() const {
  auto it = elems.find(type_versionbitmap);
  if (it == elems.end())
    throw eHelloElemsNotFound();
  return dynamic_cast<const cofhello_elem_versionbitmap &>(*it->second);
}

void cofhelloelems::drop_hello_elem_versionbitmap() {
  auto it = elems.find(type_versionbitmap);
  if (it == elems.end())
    return;
  delete it->second;
  elems.erase(it);
}

bool cofhelloelems::has_hello_elem_versionbitmap() const { return elems.count(type_versionbitmap) > 0; }

size_t cofhelloelems::length() const {
  size_t len = 0;
  for (const auto &kv : elems)
    len += kv.second->length();
  return len;
}

void cofhelloelems::pack(uint8_t *buf, size_t buflen) {
  if (buflen < length())
    throw eInvalid("cofhelloelems::pack()");
  for (auto &kv : elems) {
    size_t len = kv.second->length();
    // Each element gets exactly its padded length, the same amount by which the buffer then
    // advances.
    kv.second->pack(buf, len);
    buf += len;
  }
}

void cofhelloelems::unpack(uint8_t *buf, size_t buflen) {
  clear();
  if (!buf)
    return;
  size_t left = buflen;
  while (left > 4) {
    wire::tlv h = wire::get_tlv(buf);
    // A zero length would never advance, and one beyond the remaining bytes would read past the
    // body; both end the walk and keep what was parsed so far.
    if (h.length == 0 || h.length > left)
      return;
    if (h.type == type_versionbitmap)
      add_hello_elem_versionbitmap().unpack(buf, h.length);
    size_t step = wire::pad8(h.length);
    // The last element may come without its padding: with 12 bytes left and a length of 12, step
    // is 16. Stopping here keeps left from wrapping below zero.
    if (step >= left)
      return;
    buf += step;
    left -= step;
  }
}

std::ostream &operator<<(std::ostream &os, const cofhello_elem &elem) {
  os << "<cofhello_elem type:" << elem.get_type() << " length:" << elem.get_length()
     << " padding:" << (elem.length() - elem.get_length()) << " >" << std::endl;
  return os;
}

std::ostream &operator<<(std::ostream &os, const cofhello_elem_versionbitmap &elem) {
  os << static_cast<const cofhello_elem &>(elem);
  os << "<cofhello_elem_versionbitmap >" << std::endl;
  const auto &words = elem.get_bitmaps();
  for (size_t i = 0; i < words.size(); i++)
    os << "<bitmap[" << i << "] 0x" << std::hex << std::setw(8) << std::setfill('0') << words[i] << std::dec
       << std::setfill(' ') << " >" << std::endl;
  return os;
}

}  // namespace openflow
}  // namespace velt
