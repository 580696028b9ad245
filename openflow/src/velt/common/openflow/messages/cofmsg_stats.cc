/*
 * Implements the multipart layer in two steps: cofmsg_stats handles the multipart type and flags
 * after the header, and cofmsg_bodyless_stats_request builds on it with checks driven by its
 * descriptor. Each step calls the one below first, so when unpack() reaches a descriptor check,
 * the version, message type and multipart type have been read.
 */
#include <velt/common/openflow/messages/cofmsg_stats.h>

#include <sstream>

#include <velt/common/openflow/wire.h>

namespace velt {
namespace openflow {

namespace {
const char *const unit = "src/velt/common/openflow/messages/cofmsg_stats";
}

void cofmsg_stats::pack(uint8_t *buf, size_t buflen) {
  cofmsg::pack(buf, buflen);
  if (nobuf(buf, buflen))
    return;
  if (buflen < body_offset())
    VELT_MSG_THROW(eInvalid, unit, "pack");
  wire::put16(buf + 8, stats_type);
  wire::put16(buf + 10, stats_flags);
}

void cofmsg_stats::unpack(uint8_t *buf, size_t buflen) {
  cofmsg::unpack(buf, buflen);
  if (nobuf(buf, buflen))
    return;
  // body_offset() uses the version just read: 12 for version 1, 16 otherwise. This guards the
  // reads; the later get_length() test rejects a message that declares itself shorter.
  if (buflen < body_offset())
    VELT_MSG_THROW(eBadRequestBadLen, unit, "unpack");
  if (get_type() != own_type(reply, get_version()))
    VELT_MSG_THROW(eBadRequestBadType, unit, "unpack");
  stats_type = wire::get16(buf + 8);
  stats_flags = wire::get16(buf + 10);
  if (get_length() < body_offset())
    VELT_MSG_THROW(eBadRequestBadLen, unit, "unpack");
}

std::string cofmsg_stats::str() const {
  std::ostringstream ss;
  ss << header_str() << (reply ? "-Stats-Reply- type: " : "-Stats-Request- type: ") << stats_type << ", flags: 0x"
     << std::hex << stats_flags << " " << ((stats_flags & 1) ? "MORE " : "");
  return ss.str();
}

size_t cofmsg_bodyless_stats_request::length() const {
  // The mask has eight bits, so versions above 7 are refused before the shift. With mask 0x10,
  // version 4 gives 1 << 4 = 0x10 and passes; version 3 gives 0x08 and throws. A mask of 0 skips
  // the test.
  if (k->versions && (get_version() > 7 || !(k->versions & (1u << get_version()))))
    throw eBadVersion("eBadVersion", "", "length", __LINE__);
  return k->fixed_len ? k->fixed_len : body_offset();
}

void cofmsg_bodyless_stats_request::pack(uint8_t *buf, size_t buflen) {
  cofmsg_stats::pack(buf, buflen);
  if (nobuf(buf, buflen))
    return;
  if (buflen < length())
    VELT_MSG_THROW(eInvalid, k->unit, "pack");
}

void cofmsg_bodyless_stats_request::unpack(uint8_t *buf, size_t buflen) {
  cofmsg_stats::unpack(buf, buflen);
  if (nobuf(buf, buflen))
    return;
  if (buflen < length())
    VELT_MSG_THROW(eBadRequestBadLen, k->unit, "unpack");
  // The base stored whatever multipart type arrived, so matching it to this class happens here.
  if (get_stats_type() != k->stats_type)
    VELT_MSG_THROW(eBadRequestBadStat, k->unit, "unpack");
  if (get_length() < length())
    VELT_MSG_THROW(eBadRequestBadLen, k->unit, "unpack");
}

std::string cofmsg_bodyless_stats_request::str() const {
  return (k->plain_text ? header_str() : cofmsg_stats::str()) + k->tag;
}

}  // namespace openflow
}  // namespace velt
