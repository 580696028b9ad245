/*
 * Adds the role body to the plain header for both role messages; the role object does its own
 * conversion, starting at byte 8. Only version bytes 3 and 4 are accepted, and length() enforces
 * that.
 */
#include <velt/common/openflow/messages/cofmsg_role.h>

namespace velt {
namespace openflow {

namespace {
const char *const unit = "src/velt/common/openflow/messages/cofmsg_role";
}

size_t cofmsg_role::length() const {
  if (get_version() != 3 && get_version() != 4)
    throw eBadVersion("eBadVersion", "", "length", __LINE__);
  return 8 + role.length();
}

void cofmsg_role::pack(uint8_t *buf, size_t buflen) {
  cofmsg::pack(buf, buflen);
  if (nobuf(buf, buflen))
    return;
  if (buflen < length())
    VELT_MSG_THROW(eInvalid, unit, "pack");
  role.pack(buf + 8, role.length());
}

void cofmsg_role::unpack(uint8_t *buf, size_t buflen) {
  cofmsg::unpack(buf, buflen);
  // The role needs the received version before it is measured or parsed.
  role.set_version(get_version());
  if (nobuf(buf, buflen))
    return;
  if (buflen < length())
    VELT_MSG_THROW(eBadRequestBadLen, unit, "unpack");
  // own_type was fixed at construction, so a request object refuses a reply's bytes.
  if (get_type() != own_type)
    VELT_MSG_THROW(eBadRequestBadType, unit, "unpack");
  if (buflen > 8)
    role.unpack(buf + 8, buflen - 8);
  if (get_length() < length())
    VELT_MSG_THROW(eBadRequestBadLen, unit, "unpack");
}

}  // namespace openflow
}  // namespace velt
