/*
 * Writes and reads PACKET_OUT as three consecutive parts: a fixed part whose size depends on the
 * version, the action list, and the raw frame. Both directions call cofmsg first, and the version
 * then decides the layout. The action list has its own length field; the frame has none and takes
 * what is left of the buffer.
 */
#include <velt/common/openflow/messages/cofmsg_packet_out.h>

#include <velt/common/openflow/wire.h>

namespace velt {
namespace openflow {

namespace {
const char *const unit = "src/velt/common/openflow/messages/cofmsg_packet_out";
}

void cofmsg_packet_out::pack(uint8_t *buf, size_t buflen) {
  cofmsg::pack(buf, buflen);
  if (nobuf(buf, buflen))
    return;
  if (buflen < get_length())
    VELT_MSG_THROW(eInvalid, unit, "pack");
  const size_t alen = actions.length();
  wire::put32(buf + 8, buffer_id);
  if (get_version() == 1) {
    wire::put16(buf + 12, static_cast<uint16_t>(in_port));
    wire::put16(buf + 14, static_cast<uint16_t>(alen));
  } else {
    wire::put32(buf + 12, in_port);
    wire::put16(buf + 16, static_cast<uint16_t>(alen));
  }
  // With version 4, 16 bytes of actions and a 60-byte frame, the actions start at 24, the frame at
  // 40, and the message ends at 100.
  if (alen)
    actions.pack(buf + fixed(), alen);
  if (packet.length())
    packet.pack(buf + fixed() + alen, packet.length());
}

void cofmsg_packet_out::unpack(uint8_t *buf, size_t buflen) {
  cofmsg::unpack(buf, buflen);
  // Old contents go before the buffer test, so unpacking without a buffer leaves both empty; the
  // actions need the new version before they parse.
  actions.clear();
  actions.set_version(get_version());
  packet.clear();
  if (nobuf(buf, buflen))
    return;
  const size_t off = fixed();
  if (get_length() < off)
    VELT_MSG_THROW(eBadRequestBadLen, unit, "unpack");
  if (get_type() != 13)
    VELT_MSG_THROW(eBadRequestBadType, unit, "unpack");
  buffer_id = wire::get32(buf + 8);
  size_t alen;
  if (get_version() == 1) {
    in_port = wire::get16(buf + 12);
    alen = wire::get16(buf + 14);
  } else {
    in_port = wire::get32(buf + 12);
    alen = wire::get16(buf + 16);
  }
  if (get_length() < off + alen)
    VELT_MSG_THROW(eBadRequestBadLen, unit, "unpack");
  actions.unpack(buf + off, alen);
  packet.assign(buf + off + alen, buflen - off - alen);
}

std::string cofmsg_packet_out::str() const {
  return header_str() + "-Packet-Out- buffer_id: " + std::to_string(buffer_id) + ", in_port: " +
         std::to_string(in_port) + " ";
}

}  // namespace openflow
}  // namespace velt
