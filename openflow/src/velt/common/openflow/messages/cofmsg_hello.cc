/*
 * Codes the hello message as a header followed by the element list from byte 8 on.
 */
#include <velt/common/openflow/messages/cofmsg_hello.h>

namespace velt {
namespace openflow {

namespace {
const char *const unit = "src/velt/common/openflow/messages/cofmsg_hello";
}

void cofmsg_hello::pack(uint8_t *buf, size_t buflen) {
  cofmsg::pack(buf, buflen);
  if (nobuf(buf, buflen))
    return;
  if (buflen < get_length())
    VELT_MSG_THROW(eInvalid, unit, "pack");
  helloelems.pack(buf + 8, buflen - 8);
}

void cofmsg_hello::unpack(uint8_t *buf, size_t buflen) {
  cofmsg::unpack(buf, buflen);
  helloelems.clear();
  if (nobuf(buf, buflen))
    return;
  if (get_type() != 0)
    VELT_MSG_THROW(eBadRequestBadType, unit, "unpack");
  // A hello of just 8 bytes is complete: it has no elements, and the list stays empty as cleared
  // above.
  if (buflen > 8)
    helloelems.unpack(buf + 8, buflen - 8);
}

}  // namespace openflow
}  // namespace velt
