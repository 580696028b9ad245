/*
 * Packs and unpacks the request for the async configuration and the message that carries it, both
 * for wire version 4 only. Each length() checks the version, so any path that asks for the length
 * also enforces it.
 */
#include <velt/common/openflow/messages/cofmsg_async_config.h>

namespace velt {
namespace openflow {

namespace {
const char *const unit = "src/velt/common/openflow/messages/cofmsg_async_config";

void need_v4(uint8_t version) {
  if (version != 4)
    throw eBadVersion("eBadVersion", "", "length", __LINE__);
}
}  // namespace

size_t cofmsg_get_async_config_request::length() const {
  need_v4(get_version());
  return 8;
}

void cofmsg_get_async_config_request::pack(uint8_t *buf, size_t buflen) {
  cofmsg::pack(buf, buflen);
  if (nobuf(buf, buflen))
    return;
  if (buflen < length())
    VELT_MSG_THROW(eInvalid, unit, "pack");
}

void cofmsg_get_async_config_request::unpack(uint8_t *buf, size_t buflen) {
  cofmsg::unpack(buf, buflen);
  if (nobuf(buf, buflen))
    return;
  // Called only for its version check; the result is not needed.
  length();
  if (get_type() != 26)
    VELT_MSG_THROW(eBadRequestBadType, unit, "unpack");
}

size_t cofmsg_async_config::length() const {
  need_v4(get_version());
  return 8 + config.length();
}

void cofmsg_async_config::pack(uint8_t *buf, size_t buflen) {
  cofmsg::pack(buf, buflen);
  if (nobuf(buf, buflen))
    return;
  if (buflen < length())
    VELT_MSG_THROW(eInvalid, unit, "pack");
  // The config begins right after the 8-byte header, which cofmsg::pack() has already written.
  config.pack(buf + 8, config.length());
}

void cofmsg_async_config::unpack(uint8_t *buf, size_t buflen) {
  cofmsg::unpack(buf, buflen);
  // The config must know the version before its length is asked for or its bytes are read.
  config.set_version(get_version());
  if (nobuf(buf, buflen))
    return;
  if (buflen < length())
    VELT_MSG_THROW(eBadRequestBadLen, unit, "unpack");
  if (get_type() != own_type)
    VELT_MSG_THROW(eBadRequestBadType, unit, "unpack");
  if (buflen > 8)
    config.unpack(buf + 8, buflen - 8);
  // Checked after reading, so the header's length must cover the config as it was read.
  if (get_length() < length())
    VELT_MSG_THROW(eBadRequestBadLen, unit, "unpack");
}

}  // namespace openflow
}  // namespace velt
