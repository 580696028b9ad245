#include <velt/common/openflow/messages/cofmsg_flow_mod.h>

namespace velt {
namespace openflow {

namespace {
const char *const unit = "src/velt/common/openflow/messages/cofmsg_flow_mod";
}

void cofmsg_flow_mod::pack(uint8_t *buf, size_t buflen) {
  cofmsg::pack(buf, buflen);
  if (nobuf(buf, buflen))
    return;
  if (buflen < get_length())
    VELT_MSG_THROW(eInvalid, unit, "pack");
  flowmod.pack(buf + 8, flowmod.length());
}

void cofmsg_flow_mod::unpack(uint8_t *buf, size_t buflen) {
  cofmsg::unpack(buf, buflen);
  flowmod.set_version(get_version());
  flowmod.set_match().set_matches().clear();
  flowmod.set_actions().clear();
  flowmod.set_instructions().clear();
  if (nobuf(buf, buflen))
    return;
  if (buflen < length())
    VELT_MSG_THROW(eBadRequestBadLen, unit, "unpack");
  if (get_type() != 14)
    VELT_MSG_THROW(eBadRequestBadType, unit, "unpack");
  if (buflen > 8)
    flowmod.unpack(buf + 8, buflen - 8);
  if (get_length() < length())
    VELT_MSG_THROW(eBadRequestBadLen, unit, "unpack");
}

}  // namespace openflow
}  // namespace velt
