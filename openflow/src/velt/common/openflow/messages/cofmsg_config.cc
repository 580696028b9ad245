/*
 * Packs, parses and prints the 12-byte switch configuration messages, with flags at offset 8 and
 * miss_send_len at 10. Both directions let cofmsg handle the header first and stop there when
 * nobuf() reports no buffer, leaving the two fields as they were.
 */
#include <velt/common/openflow/messages/cofmsg_config.h>

#include <velt/common/openflow/wire.h>

namespace velt {
namespace openflow {

namespace {
const char *const unit = "src/velt/common/openflow/messages/cofmsg_config";
}

void cofmsg_switch_config::pack(uint8_t *buf, size_t buflen) {
  cofmsg::pack(buf, buflen);
  if (nobuf(buf, buflen))
    return;
  if (buflen < length())
    VELT_MSG_THROW(eInvalid, unit, "pack");
  wire::put16(buf + 8, flags);
  wire::put16(buf + 10, miss_send_len);
}

void cofmsg_switch_config::unpack(uint8_t *buf, size_t buflen) {
  cofmsg::unpack(buf, buflen);
  if (nobuf(buf, buflen))
    return;
  if (buflen < 12)
    VELT_MSG_THROW(eBadRequestBadLen, unit, "unpack");
  // One unpack serves both subclasses, so own_type decides whether an 8 or a 9 is accepted.
  if (get_type() != own_type)
    VELT_MSG_THROW(eBadRequestBadType, unit, "unpack");
  flags = wire::get16(buf + 8);
  miss_send_len = wire::get16(buf + 10);
  // Runs after the fields are stored, so a throw here leaves the new values in place.
  if (get_length() < 12)
    VELT_MSG_THROW(eBadRequestBadLen, unit, "unpack");
}

std::string cofmsg_switch_config::s_flags() const {
  if (flags == 0)
    return "FRAG-NORMAL ";
  std::string s;
  if (flags & OFPC_FRAG_DROP)
    s += "FRAG-DROP ";
  if (flags & OFPC_FRAG_REASM)
    s += "FRAG-REASM ";
  // Version 3 is OpenFlow 1.2; flags 5 prints both names there, but just FRAG-DROP in other
  // versions.
  if (get_version() == 3 && (flags & OFPC_INVALID_TTL_TO_CONTROLLER))
    s += "INVALID-TTL-TO-CONTROLLER ";
  return s;
}

std::string cofmsg_get_config_reply::str() const {
  return header_str() + "-Get-Config-Reply- flags: " + s_flags() + ", miss_send_len: " +
         std::to_string(get_miss_send_len());
}

std::string cofmsg_set_config::str() const {
  return header_str() + "-Set-Config- flags: " + s_flags() + " miss_send_len: " + std::to_string(get_miss_send_len());
}

}  // namespace openflow
}  // namespace velt
