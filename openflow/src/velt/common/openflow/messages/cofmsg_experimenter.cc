/*
 * Packs, parses and prints the experimenter message. The version decides the layout: version 1 has
 * the id at offset 8 and the body from 12, while other versions put the type at 12 and the body
 * from 16. These offsets must agree with the fixed part in length().
 */
#include <velt/common/openflow/messages/cofmsg_experimenter.h>

#include <cstring>

#include <velt/common/openflow/wire.h>

namespace velt {
namespace openflow {

namespace {
const char *const unit = "src/velt/common/openflow/messages/cofmsg_experimenter";
}

cofmsg_experimenter::cofmsg_experimenter(uint8_t version, uint32_t xid, uint32_t exp_id, uint32_t exp_type,
                                         const uint8_t *data, size_t datalen)
    : cofmsg(version, 4, xid), exp_id(exp_id), exp_type(exp_type), body(data, data ? datalen : 0) {}

void cofmsg_experimenter::pack(uint8_t *buf, size_t buflen) {
  cofmsg::pack(buf, buflen);
  if (nobuf(buf, buflen))
    return;
  if (buflen < length())
    VELT_MSG_THROW(eInvalid, unit, "pack");
  wire::put32(buf + 8, exp_id);
  size_t off = 12;
  if (get_version() != 1) {
    wire::put32(buf + 12, exp_type);
    off = 16;
  }
  if (body.length())
    std::memcpy(buf + off, body.somem(), body.length());
}

void cofmsg_experimenter::unpack(uint8_t *buf, size_t buflen) {
  cofmsg::unpack(buf, buflen);
  // Must precede the size check below: with an empty body, length() is just the fixed part, 12 or
  // 16 bytes.
  body.resize(0);
  if (nobuf(buf, buflen))
    return;
  if (buflen < length())
    VELT_MSG_THROW(eBadRequestBadLen, unit, "unpack");
  if (get_type() != 4)
    VELT_MSG_THROW(eBadRequestBadType, unit, "unpack");
  exp_id = wire::get32(buf + 8);
  size_t off = 12;
  if (get_version() == 1) {
    // The version 1 layout has no such field, so a value from earlier use is cleared.
    exp_type = 0;
  } else {
    exp_type = wire::get32(buf + 12);
    off = 16;
  }
  if (buflen > off)
    body.assign(buf + off, buflen - off);
  // length() now includes the body, so a buffer longer than the header's length is rejected.
  if (get_length() < length())
    VELT_MSG_THROW(eBadRequestBadLen, unit, "unpack");
}

std::string cofmsg_experimenter::str() const {
  return header_str() + "-Experimenter- exp_id: " + std::to_string(static_cast<int32_t>(exp_id)) +
         " exp_type: " + std::to_string(static_cast<int32_t>(exp_type));
}

}  // namespace openflow
}  // namespace velt
