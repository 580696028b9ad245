/*
 * Translates PORT_STATUS to and from bytes: a reason at 8 and a port description at 16. Versions
 * 1, 3 and 4 give the port a fixed size, while other versions let it fill the rest of the message.
 */
#include <velt/common/openflow/messages/cofmsg_port_status.h>

#include <velt/common/openflow/wire.h>

namespace velt {
namespace openflow {

namespace {
const char *const unit = "src/velt/common/openflow/messages/cofmsg_port_status";
}

size_t cofmsg_port_status::length() const {
  switch (get_version()) {
    case 1: return 64;
    case 3:
    case 4: return 80;
    default: return 16 + port.length();
  }
}

void cofmsg_port_status::pack(uint8_t *buf, size_t buflen) {
  cofmsg::pack(buf, buflen);
  if (nobuf(buf, buflen))
    return;
  if (buflen < get_length())
    VELT_MSG_THROW(eInvalid, unit, "pack");
  wire::put8(buf + 8, reason);
  port.pack(buf + 16, port.length());
}

void cofmsg_port_status::unpack(uint8_t *buf, size_t buflen) {
  cofmsg::unpack(buf, buflen);
  // Emptying the port first keeps properties of an earlier message out of the result, and its
  // version must be set before it is measured or parsed.
  port.set_properties().clear();
  port.set_version(get_version());
  if (nobuf(buf, buflen))
    return;
  if (buflen < length())
    VELT_MSG_THROW(eBadRequestBadLen, unit, "unpack");
  if (get_type() != 12)
    VELT_MSG_THROW(eBadRequestBadType, unit, "unpack");
  reason = wire::get8(buf + 8);
  size_t n;
  switch (get_version()) {
    case 1: n = 48; break;
    case 3:
    case 4: n = 64; break;
    default:
      if (get_length() < 16)
        VELT_MSG_THROW(eBadRequestBadLen, unit, "unpack");
      // A length of 56 leaves 40 bytes for the port; the test above keeps this subtraction from
      // wrapping.
      n = get_length() - 16;
      break;
  }
  port.unpack(buf + 16, n);
  if (get_length() < length())
    VELT_MSG_THROW(eBadRequestBadLen, unit, "unpack");
}

}  // namespace openflow
}  // namespace velt
