/*
 * Writes, reads and prints the 8-byte header shared by the messages, and supplies their memory. A
 * derived pack() or unpack() calls the one here first and then handles its body from byte 8 on.
 */
#include <velt/common/openflow/messages/cofmsg.h>

#include <cstring>
#include <sstream>

#include <velt/common/cblock_pool.h>
#include <velt/common/openflow/wire.h>

namespace velt {
namespace openflow {

namespace {
const char *const unit = "src/velt/common/openflow/messages/cofmsg";
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELT_HEAP_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VELT_HEAP_SANITIZED 1
#endif
#endif

#ifdef VELT_HEAP_SANITIZED
// The sanitizers follow a message's life through the heap: a reused block
// would hide a use after free from them.
void *cofmsg::operator new(size_t size) { return ::operator new(size); }
void cofmsg::operator delete(void *p, size_t) noexcept { ::operator delete(p); }
#else
// Blocks are returned by size. The virtual destructor makes delete pass the size of the actual
// message class, matching what was allocated.
void *cofmsg::operator new(size_t size) { return cblock_pool::allocate(size); }
void cofmsg::operator delete(void *p, size_t size) noexcept { cblock_pool::release(p, size); }
#endif

void cofmsg::pack(uint8_t *buf, size_t buflen) {
  // length() is virtual, so this is the size of the whole message, cut to 16 bits. It is stored
  // even when there is no buffer to write to.
  len = static_cast<uint16_t>(length());
  if (nobuf(buf, buflen))
    return;
  if (buflen < 8)
    VELT_MSG_THROW(eInvalid, unit, "pack");
  // Zeroes the whole buffer, body included, so derived classes must write their part after this
  // call.
  std::memset(buf, 0, buflen);
  wire::put8(buf, version);
  wire::put8(buf + 1, type);
  wire::put16(buf + 2, len);
  wire::put32(buf + 4, xid);
}

void cofmsg::unpack(uint8_t *buf, size_t buflen) {
  if (nobuf(buf, buflen))
    return;
  if (buflen < 8)
    VELT_MSG_THROW(eBadRequestBadLen, unit, "unpack");
  version = wire::get8(buf);
  type = wire::get8(buf + 1);
  len = wire::get16(buf + 2);
  xid = wire::get32(buf + 4);
  // A buffer longer than the message is accepted. The header fields are already set when this
  // throws.
  if (len < 8 || buflen < len)
    VELT_MSG_THROW(eBadRequestBadLen, unit, "unpack");
}

std::string cofmsg::str() const {
  std::ostringstream ss;
  ss << "OFP:{";
  switch (version) {
    case 0: ss << "version: unknown"; break;
    case 1: ss << "version: 1.0"; break;
    case 3: ss << "version: 1.2"; break;
    case 4: ss << "version: 1.3"; break;
    default: ss << "version: " << unsigned(version) << "(on wire)"; break;
  }
  ss << ", type: " << unsigned(type) << ", len: " << len << ", xid: 0x" << std::hex << xid << "} ";
  return ss.str();
}

}  // namespace openflow
}  // namespace velt
