/*
 * Packs and parses ERROR messages, with the type at offset 8, the code at 10 and the body from 12,
 * and picks the numbers that the generated error classes send. Parsing accepts any error type and
 * code.
 */
#include <velt/common/openflow/messages/cofmsg_error.h>

#include <cstring>

#include <velt/common/openflow/wire.h>

namespace velt {
namespace openflow {

namespace {
const char *const unit = "src/velt/common/openflow/messages/cofmsg_error";
}

void cofmsg_error::pack(uint8_t *buf, size_t buflen) {
  cofmsg::pack(buf, buflen);
  if (nobuf(buf, buflen))
    return;
  if (buflen < get_length())
    VELT_MSG_THROW(eInvalid, unit, "pack");
  wire::put16(buf + 8, err_type);
  wire::put16(buf + 10, err_code);
  if (body.length())
    std::memcpy(buf + 12, body.somem(), body.length());
}

void cofmsg_error::unpack(uint8_t *buf, size_t buflen) {
  cofmsg::unpack(buf, buflen);
  // Emptied before the buffer check, so no body from an earlier parse survives a call without a
  // buffer.
  body.resize(0);
  if (nobuf(buf, buflen))
    return;
  if (buflen < 12)
    VELT_MSG_THROW(eBadRequestBadLen, unit, "unpack");
  if (get_type() != 1)
    VELT_MSG_THROW(eBadRequestBadType, unit, "unpack");
  err_type = wire::get16(buf + 8);
  err_code = wire::get16(buf + 10);
  if (buflen > 12)
    body.assign(buf + 12, buflen - 12);
  // length() now counts the body just read: a 20-byte buffer makes it 20, so a header length of 16
  // is rejected.
  if (get_length() < length())
    VELT_MSG_THROW(eBadRequestBadLen, unit, "unpack");
}

namespace error_detail {

numbers choose(const char *cls, uint8_t version, ofp_error_versions rule, uint16_t type, uint16_t code,
               uint16_t of10_code) {
  switch (rule) {
    case ofp_error_versions::all:
      break;
    case ofp_error_versions::all_of10:
      // For the flow-mod overlap error, version 1 yields {3, 1}; every other version gets the type
      // and code passed in.
      if (version == 1)
        return {3, of10_code};
      break;
    case ofp_error_versions::from_v3:
      if (version < 3)
        throw eBadVersion("eBadVersion", "", cls, __LINE__);
      break;
    case ofp_error_versions::from_v4:
      if (version < 4)
        throw eBadVersion("eBadVersion", "", cls, __LINE__);
      break;
  }
  return {type, code};
}

}  // namespace error_detail

}  // namespace openflow
}  // namespace velt
