/*
 * Implements one template for both the request and the reply, on top of a stats base that handles
 * the common header. Packing and parsing call that base first, then use body_offset() for the id,
 * 4 bytes further for the type unless the version is 1, and fixed() for the body. Without a
 * buffer, pack ends after the base call and unpack leaves an empty body.
 */
#include <velt/common/openflow/messages/cofmsg_experimenter_stats.h>

#include <cstring>
#include <sstream>

#include <velt/common/openflow/wire.h>

namespace velt {
namespace openflow {

namespace {
const char *const unit = "src/velt/common/openflow/messages/cofmsg_experimenter_stats";
}

template <class Base>
void cofmsg_experimenter_stats<Base>::pack(uint8_t *buf, size_t buflen) {
  Base::pack(buf, buflen);
  if (buf == nullptr || buflen == 0)
    return;
  if (buflen < length())
    VELT_MSG_THROW(eInvalid, unit, "pack");
  const size_t off = this->body_offset();
  wire::put32(buf + off, exp_id);
  if (cofmsg::get_version() != 1)
    wire::put32(buf + off + 4, exp_type);
  if (body.length())
    std::memcpy(buf + fixed(), body.somem(), body.length());
}

template <class Base>
void cofmsg_experimenter_stats<Base>::unpack(uint8_t *buf, size_t buflen) {
  Base::unpack(buf, buflen);
  body.resize(0);
  if (buf == nullptr || buflen == 0)
    return;
  // The body was emptied above, so length() equals fixed() here: 16 bytes for version 1, 24
  // otherwise.
  if (buflen < length())
    VELT_MSG_THROW(eBadRequestBadLen, unit, "unpack");
  if (this->get_stats_type() != OFPMP_EXPERIMENTER)
    VELT_MSG_THROW(eBadRequestBadStat, unit, "unpack");
  const size_t off = this->body_offset();
  exp_id = wire::get32(buf + off);
  exp_type = cofmsg::get_version() == 1 ? 0 : wire::get32(buf + off + 4);
  if (buflen > fixed())
    body.assign(buf + fixed(), buflen - fixed());
  if (this->get_length() < length())
    VELT_MSG_THROW(eBadRequestBadLen, unit, "unpack");
}

template <class Base>
std::string cofmsg_experimenter_stats<Base>::str() const {
  std::ostringstream ss;
  // std::hex stays set on the stream, so exp_type prints in hex too.
  ss << cofmsg::str() << (std::is_same<Base, cofmsg_stats_reply>::value ? "-Experimenter-Stats-Reply- exp_id: 0x"
                                                                        : "-Experimenter-Stats-Request- exp_id: 0x")
     << std::hex << exp_id << " exp_type: 0x" << exp_type << " ";
  return ss.str();
}

// The member definitions live in this source file, so a further Base needs its own instantiation
// here to link.
template class cofmsg_experimenter_stats<cofmsg_stats_request>;
template class cofmsg_experimenter_stats<cofmsg_stats_reply>;

}  // namespace openflow
}  // namespace velt
