/*
 * Places a frame inside a cmemory block between a head room and a tail room. The frame starts
 * head_room bytes into the block, and its length is the block size less both rooms, so each sizing
 * method adds the rooms. By default a 100-byte frame takes 64 + 100 + 256 = 420 bytes.
 */
#include <velt/common/cpacket.h>

#include <cstring>

namespace velt {

cpacket::cpacket(size_t len)
    : cmemory(len + default_head_room + default_tail_room) {}

cpacket::cpacket(const uint8_t *buf, size_t len)
    : cmemory(len + default_head_room + default_tail_room) {
  if (buf && len > 0)
    memcpy(somem() + head_room, buf, len);
}

cpacket::cpacket(const cpacket &other)
    : cmemory(other), head_room(other.head_room), tail_room(other.tail_room),
      initial_head_room(other.initial_head_room),
      initial_tail_room(other.initial_tail_room) {}

cpacket &cpacket::operator=(const cpacket &other) {
  if (this == &other)
    return *this;
  cmemory::operator=(other);
  head_room = other.head_room;
  tail_room = other.tail_room;
  initial_head_room = other.initial_head_room;
  initial_tail_room = other.initial_tail_room;
  return *this;
}

cpacket::~cpacket() = default;

uint8_t *cpacket::get_data() const {
  return somem() ? somem() + head_room : nullptr;
}

size_t cpacket::length() const {
  size_t room = head_room + tail_room;
  // A block smaller than its rooms counts as an empty frame; the unsigned subtraction would wrap
  // otherwise.
  return memlen() > room ? memlen() - room : 0;
}

bool cpacket::empty() const { return length() == 0; }

void cpacket::clear() {
  // Qualified, since the plain name would call this method again.
  cmemory::clear();
  head_room = initial_head_room;
  tail_room = initial_tail_room;
}

uint8_t *cpacket::resize(size_t len) {
  cmemory::resize(len + head_room + tail_room);
  return get_data();
}

uint8_t *cpacket::assign(const uint8_t *buf, size_t buflen) {
  head_room = initial_head_room;
  tail_room = initial_tail_room;
  // Calls the base version because the sum already includes the rooms; the override would add them
  // twice.
  cmemory::resize(head_room + tail_room + buflen);
  clear();
  if (buf && buflen > 0)
    memcpy(get_data(), buf, buflen);
  return get_data();
}

// Unlike assign, keeps the current rooms and does not zero the block first.
void cpacket::unpack(uint8_t *buf, size_t buflen) {
  cmemory::resize(head_room + tail_room + buflen);
  if (buf && buflen > 0)
    memcpy(get_data(), buf, buflen);
}

void cpacket::pack(uint8_t *buf, size_t buflen) {
  if (buflen < length())
    throw ePacketInval("cpacket::pack() insufficient space");
  if (buf && length() > 0)
    memcpy(buf, get_data(), length());
}

std::ostream &operator<<(std::ostream &os, const cpacket &pkt) {
  os << "<cpacket data:" << static_cast<const void *>(pkt.get_data())
     << " datalen:" << pkt.length() << " head:" << pkt.get_head_room()
     << " tail:" << pkt.get_tail_room() << ">" << std::endl;
  if (pkt.length() > 0)
    dump_rows(os, pkt.get_data(), pkt.length());
  return os;
}

} // namespace velt
