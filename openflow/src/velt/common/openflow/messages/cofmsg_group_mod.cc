/*
 * Codes the group message as a header with a cofgroupmod body from byte 8 on, and prints the
 * body's command, type and group id.
 */
#include <velt/common/openflow/messages/cofmsg_group_mod.h>

namespace velt {
namespace openflow {

namespace {
const char *const unit = "src/velt/common/openflow/messages/cofmsg_group_mod";
}

void cofmsg_group_mod::pack(uint8_t *buf, size_t buflen) {
  cofmsg::pack(buf, buflen);
  if (nobuf(buf, buflen))
    return;
  if (buflen < get_length())
    VELT_MSG_THROW(eInvalid, unit, "pack");
  groupmod.pack(buf + 8, groupmod.length());
}

void cofmsg_group_mod::unpack(uint8_t *buf, size_t buflen) {
  cofmsg::unpack(buf, buflen);
  groupmod.set_version(get_version());
  // With the buckets gone, the length() test below asks for the fixed part only, not for the size
  // of what the object held before.
  groupmod.set_buckets().clear();
  if (nobuf(buf, buflen))
    return;
  if (buflen < length())
    VELT_MSG_THROW(eBadRequestBadLen, unit, "unpack");
  if (get_type() != 15)
    VELT_MSG_THROW(eBadRequestBadType, unit, "unpack");
  if (buflen > 8)
    groupmod.unpack(buf + 8, buflen - 8);
  // length() now includes the decoded buckets, so this fails if they take more room than the
  // header's length allows.
  if (get_length() < length())
    VELT_MSG_THROW(eBadRequestBadLen, unit, "unpack");
}

std::string cofmsg_group_mod::str() const {
  return header_str() + "-Group-Mod- groupmod: command: " + std::to_string(groupmod.get_command()) +
         ", type: " + std::to_string(groupmod.get_type()) + ", group_id: " + std::to_string(groupmod.get_group_id()) +
         "  ";
}

}  // namespace openflow
}  // namespace velt
