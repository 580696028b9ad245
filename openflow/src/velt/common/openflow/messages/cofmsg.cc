#include <velt/common/openflow/messages/cofmsg.h>

#include <cstring>
#include <sstream>

#include <velt/common/openflow/wire.h>

namespace velt {
namespace openflow {

namespace {
const char *const unit = "src/velt/common/openflow/messages/cofmsg";
}

void cofmsg::pack(uint8_t *buf, size_t buflen) {
  len = static_cast<uint16_t>(length());
  if (nobuf(buf, buflen))
    return;
  if (buflen < 8)
    VELT_MSG_THROW(eInvalid, unit, "pack");
  std::memset(buf, 0, buflen);
  wire::put8(buf, version);
  wire::put8(buf + 1, type);
  wire::put16(buf + 2, len);
  wire::put32(buf + 4, xid);
}

void cofmsg::unpack(uint8_t *buf, size_t buflen) {
  if (nobuf(buf, buflen))
    return;
  if (buflen < 8)
    VELT_MSG_THROW(eBadRequestBadLen, unit, "unpack");
  version = wire::get8(buf);
  type = wire::get8(buf + 1);
  len = wire::get16(buf + 2);
  xid = wire::get32(buf + 4);
  if (len < 8 || buflen < len)
    VELT_MSG_THROW(eBadRequestBadLen, unit, "unpack");
}

std::string cofmsg::str() const {
  std::ostringstream ss;
  ss << "OFP:{";
  switch (version) {
    case 0: ss << "version: unknown"; break;
    case 1: ss << "version: 1.0"; break;
    case 3: ss << "version: 1.2"; break;
    case 4: ss << "version: 1.3"; break;
    default: ss << "version: " << unsigned(version) << "(on wire)"; break;
  }
  ss << ", type: " << unsigned(type) << ", len: " << len << ", xid: 0x" << std::hex << xid << "} ";
  return ss.str();
}

}  // namespace openflow
}  // namespace velt
