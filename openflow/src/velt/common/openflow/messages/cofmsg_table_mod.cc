/*
 * Sizes, writes and reads a fixed 16-byte message: the base class handles the header, then the
 * table id sits at byte 8 and the config word at byte 12.
 */
#include <velt/common/openflow/messages/cofmsg_table_mod.h>

#include <velt/common/openflow/wire.h>

namespace velt {
namespace openflow {

namespace {
const char *const unit = "src/velt/common/openflow/messages/cofmsg_table_mod";
}

size_t cofmsg_table_mod::length() const {
  // Since pack() and unpack() compare against length(), this version check stops them too once
  // they have a buffer to work on.
  if (get_version() != 3 && get_version() != 4)
    throw eBadVersion("eBadVersion", "", "length", __LINE__);
  return 16;
}

void cofmsg_table_mod::pack(uint8_t *buf, size_t buflen) {
  cofmsg::pack(buf, buflen);
  if (nobuf(buf, buflen))
    return;
  if (buflen < length())
    VELT_MSG_THROW(eInvalid, unit, "pack");
  wire::put8(buf + 8, table_id);
  wire::put32(buf + 12, config);
}

void cofmsg_table_mod::unpack(uint8_t *buf, size_t buflen) {
  cofmsg::unpack(buf, buflen);
  if (nobuf(buf, buflen))
    return;
  if (buflen < length())
    VELT_MSG_THROW(eBadRequestBadLen, unit, "unpack");
  if (get_type() != 17)
    VELT_MSG_THROW(eBadRequestBadType, unit, "unpack");
  table_id = wire::get8(buf + 8);
  config = wire::get32(buf + 12);
  // The earlier check covered the bytes supplied; this one covers the length field inside the
  // header.
  if (get_length() < length())
    VELT_MSG_THROW(eBadRequestBadLen, unit, "unpack");
}

}  // namespace openflow
}  // namespace velt
