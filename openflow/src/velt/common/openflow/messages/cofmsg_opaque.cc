/*
 * Copies an uninterpreted byte block to and from the space behind the header, taking type numbers
 * and error unit from the class's descriptor.
 */
#include <velt/common/openflow/messages/cofmsg_opaque.h>

#include <cstring>

namespace velt {
namespace openflow {

void cofmsg_opaque::pack(uint8_t *buf, size_t buflen) {
  cofmsg::pack(buf, buflen);
  if (nobuf(buf, buflen))
    return;
  if (buflen < get_length())
    VELT_MSG_THROW(eInvalid, k->unit, "pack");
  // memcpy must not be given a null pointer even for size 0, so an empty body skips it.
  if (body.length())
    std::memcpy(buf + 8, body.somem(), body.length());
}

void cofmsg_opaque::unpack(uint8_t *buf, size_t buflen) {
  cofmsg::unpack(buf, buflen);
  body.resize(0);
  if (nobuf(buf, buflen))
    return;
  if (get_type() != type_for(get_version(), k->of10_type, k->type))
    VELT_MSG_THROW(eBadRequestBadType, k->unit, "unpack");
  if (buflen > 8)
    body.assign(buf + 8, buflen - 8);
  // The body took every byte given, so 20 bytes under a header that claims 16 make length() 20 and
  // fail here.
  if (get_length() < length())
    VELT_MSG_THROW(eBadRequestBadLen, k->unit, "unpack");
}

}  // namespace openflow
}  // namespace velt
