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
  // The body checks its room itself and writes exactly its own length.
  flowmod.pack(buf + 8, buflen - 8);
}

void cofmsg_flow_mod::unpack(uint8_t *buf, size_t buflen) {
  cofmsg::unpack(buf, buflen);
  flowmod.set_version(get_version());
  // The body empties its lists itself when it reads; they are emptied here
  // only where reading stops before the body.
  auto empty_body = [this] {
    flowmod.set_match().set_matches().clear();
    flowmod.set_actions().clear();
    flowmod.set_instructions().clear();
  };
  if (nobuf(buf, buflen))
    return empty_body();
  // The length of the message with empty lists.
  size_t fixed;
  switch (get_version()) {
    case 1: fixed = 72; break;
    case 3:
    case 4: fixed = 56; break;
    default:
      empty_body();
      fixed = length();  // throws as the body does for a version it does not know
  }
  if (buflen < fixed) {
    empty_body();
    VELT_MSG_THROW(eBadRequestBadLen, unit, "unpack");
  }
  if (get_type() != 14) {
    empty_body();
    VELT_MSG_THROW(eBadRequestBadType, unit, "unpack");
  }
  flowmod.unpack(buf + 8, buflen - 8);
  // A decoded body is never longer than the bytes it was read from (every
  // element checks its own extent), so only bytes given beyond the header's
  // length can make the message outgrow that length: measure it only then.
  if (buflen > get_length() && get_length() < length())
    VELT_MSG_THROW(eBadRequestBadLen, unit, "unpack");
}

}  // namespace openflow
}  // namespace velt
