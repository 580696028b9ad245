/*
 * Packs and unpacks the queue configuration query for one port and the answer listing its queues.
 * In both, the port number sits at byte 8, 16 bits wide in version 1 and 32 bits otherwise. The
 * length() methods also act as the version check: they throw eBadVersion outside 1, 3 and 4,
 * before the body bytes are touched.
 */
#include <velt/common/openflow/messages/cofmsg_queue_get_config.h>

#include <velt/common/openflow/wire.h>

namespace velt {
namespace openflow {

namespace {
const char *const unit = "src/velt/common/openflow/messages/cofmsg_queue_get_config";
}

size_t cofmsg_queue_get_config_request::length() const {
  switch (get_version()) {
    // 8 header bytes, a 2-byte port and 2 bytes of padding; the 32-bit port needs 4 and 4, hence
    // 16 below.
    case 1: return 12;
    case 3:
    case 4: return 16;
    default: throw eBadVersion("eBadVersion", "", "length", __LINE__);
  }
}

void cofmsg_queue_get_config_request::pack(uint8_t *buf, size_t buflen) {
  cofmsg::pack(buf, buflen);
  if (nobuf(buf, buflen))
    return;
  if (buflen < length())
    VELT_MSG_THROW(eInvalid, unit, "pack");
  if (get_version() == 1)
    wire::put16(buf + 8, static_cast<uint16_t>(port_no));
  else
    wire::put32(buf + 8, port_no);
}

void cofmsg_queue_get_config_request::unpack(uint8_t *buf, size_t buflen) {
  cofmsg::unpack(buf, buflen);
  if (nobuf(buf, buflen))
    return;
  if (buflen < length())
    VELT_MSG_THROW(eBadRequestBadLen, unit, "unpack");
  if (get_type() != type_for(get_version(), 20, 22))
    VELT_MSG_THROW(eBadRequestBadType, unit, "unpack");
  port_no = get_version() == 1 ? wire::get16(buf + 8) : wire::get32(buf + 8);
  if (get_length() < length())
    VELT_MSG_THROW(eBadRequestBadLen, unit, "unpack");
}

size_t cofmsg_queue_get_config_reply::length() const {
  switch (get_version()) {
    case 1:
    case 3:
    // The queue list starts at 16 in all three versions, so the narrower port of version 1 has
    // more padding after it.
    case 4: return 16 + queues.length();
    default: throw eBadVersion("eBadVersion", "", "length", __LINE__);
  }
}

void cofmsg_queue_get_config_reply::pack(uint8_t *buf, size_t buflen) {
  cofmsg::pack(buf, buflen);
  if (nobuf(buf, buflen))
    return;
  if (buflen < length())
    VELT_MSG_THROW(eInvalid, unit, "pack");
  if (get_version() == 1)
    wire::put16(buf + 8, static_cast<uint16_t>(port_no));
  else
    wire::put32(buf + 8, port_no);
  queues.pack(buf + 16, queues.length());
}

void cofmsg_queue_get_config_reply::unpack(uint8_t *buf, size_t buflen) {
  cofmsg::unpack(buf, buflen);
  if (nobuf(buf, buflen))
    return;
  // Must precede length(): the first check then asks for no more than an empty list needs, and the
  // last one counts the queues just read. Without a buffer the old list stays.
  queues.clear();
  queues.set_version(get_version());
  if (buflen < length())
    VELT_MSG_THROW(eBadRequestBadLen, unit, "unpack");
  if (get_type() != type_for(get_version(), 21, 23))
    VELT_MSG_THROW(eBadRequestBadType, unit, "unpack");
  port_no = get_version() == 1 ? wire::get16(buf + 8) : wire::get32(buf + 8);
  // A 40-byte buffer hands 24 bytes to the list; exactly 16 means no queues.
  if (buflen > 16)
    queues.unpack(buf + 16, buflen - 16);
  if (get_length() < length())
    VELT_MSG_THROW(eBadRequestBadLen, unit, "unpack");
}

}  // namespace openflow
}  // namespace velt
