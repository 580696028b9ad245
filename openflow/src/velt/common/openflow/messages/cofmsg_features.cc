/*
 * Packs, parses and prints the features reply. The fixed fields lie within the first 32 bytes;
 * has_ports() then selects either a port list from offset 32 or an auxid byte at 21, so a packed
 * message carries one or the other.
 */
#include <velt/common/openflow/messages/cofmsg_features.h>

#include <sstream>

#include <velt/common/openflow/wire.h>

namespace velt {
namespace openflow {

namespace {
const char *const unit = "src/velt/common/openflow/messages/cofmsg_features";
}

void cofmsg_features_reply::pack(uint8_t *buf, size_t buflen) {
  cofmsg::pack(buf, buflen);
  if (nobuf(buf, buflen))
    return;
  if (buflen < get_length())
    VELT_MSG_THROW(eInvalid, unit, "pack");
  wire::put64(buf + 8, dpid);
  wire::put32(buf + 16, n_buffers);
  wire::put8(buf + 20, n_tables);
  wire::put32(buf + 24, capabilities);
  if (get_version() == 1)
    wire::put32(buf + 28, actions);
  if (has_ports())
    ports.pack(buf + 32, buflen - 32);
  else
    wire::put8(buf + 21, auxid);
}

void cofmsg_features_reply::unpack(uint8_t *buf, size_t buflen) {
  cofmsg::unpack(buf, buflen);
  // Done before the buffer check so that a call without a buffer leaves no old ports, and before
  // ports.unpack so that the list already has the message's version.
  ports.clear();
  ports.set_version(get_version());
  if (nobuf(buf, buflen))
    return;
  if (buflen < length())
    VELT_MSG_THROW(eBadRequestBadLen, unit, "unpack");
  if (get_type() != 6)
    VELT_MSG_THROW(eBadRequestBadType, unit, "unpack");
  dpid = wire::get64(buf + 8);
  n_buffers = wire::get32(buf + 16);
  n_tables = wire::get8(buf + 20);
  capabilities = wire::get32(buf + 24);
  if (get_version() == 1)
    actions = wire::get32(buf + 28);
  if (has_ports()) {
    // A buffer of exactly 32 bytes means an empty port list.
    if (buflen > 32)
      ports.unpack(buf + 32, buflen - 32);
  } else {
    auxid = wire::get8(buf + 21);
  }
  if (get_length() < length())
    VELT_MSG_THROW(eBadRequestBadLen, unit, "unpack");
}

std::string cofmsg_features_reply::str() const {
  std::ostringstream ss;
  ss << header_str() << "-Features-Reply- dpid: 0x" << std::hex << dpid;
  if (get_version() > 3)
    ss << ", auxid: 0x" << unsigned(auxid);
  // The stream is still in hex, so 256 buffers print as 0x100. The cast makes n_tables print as a
  // number, not a character.
  ss << ", #buffers: 0x" << n_buffers << ", #tables: 0x" << unsigned(n_tables);
  return ss.str();
}

}  // namespace openflow
}  // namespace velt
