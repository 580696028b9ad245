/*
 * Codes the packet-in message, which brings a frame from switch to controller, in three layouts.
 * Version 1 has a fixed in_port field and no match; version 3 has a match from byte 16; every
 * other version adds a cookie and starts the match at 24. The frame comes last in each, so its
 * offset depends on the match before it. unpack() branches by version, and the two layouts with a
 * match share unpack_oxm_form() for the match and frame.
 */
#include <velt/common/openflow/messages/cofmsg_packet_in.h>

#include <velt/common/openflow/wire.h>

namespace velt {
namespace openflow {

namespace {
const char *const unit = "src/velt/common/openflow/messages/cofmsg_packet_in";
}

cofmsg_packet_in::cofmsg_packet_in(uint8_t version, uint32_t xid, uint32_t buffer_id, uint16_t total_len,
                                   uint8_t reason, uint8_t table_id, uint64_t cookie, uint16_t in_port,
                                   const cofmatch &match, const uint8_t *data, size_t datalen)
    : cofmsg(version, 10, xid), buffer_id(buffer_id), total_len(total_len), in_port(in_port), reason(reason),
      table_id(table_id), cookie(cookie), match(match), packet(data, datalen) {
  // The caller's match may have another version; the stored copy follows the message.
  this->match.set_version(version);
}

// Must agree with the offsets in pack(): each constant is the frame's offset without the match.
// Version 3 has 16 bytes before the match and 2 of padding after it; the cookie adds 8 more and
// makes 26.
size_t cofmsg_packet_in::length() const {
  switch (get_version()) {
    case 1: return 18 + packet.length();
    case 3: return 18 + match.length() + packet.length();
    default: return 26 + match.length() + packet.length();
  }
}

void cofmsg_packet_in::pack(uint8_t *buf, size_t buflen) {
  cofmsg::pack(buf, buflen);
  if (nobuf(buf, buflen))
    return;
  if (buflen < get_length())
    VELT_MSG_THROW(eInvalid, unit, "pack");
  wire::put32(buf + 8, buffer_id);
  wire::put16(buf + 12, total_len);
  // Set in every branch below, so the frame can be written once after the switch.
  size_t frame_off;
  switch (get_version()) {
    case 1:
      wire::put16(buf + 14, in_port);
      wire::put8(buf + 16, reason);
      frame_off = 18;
      break;
    case 3:
      wire::put8(buf + 14, reason);
      wire::put8(buf + 15, table_id);
      match.pack(buf + 16, match.length());
      frame_off = 18 + match.length();
      break;
    default:
      wire::put8(buf + 14, reason);
      wire::put8(buf + 15, table_id);
      wire::put64(buf + 16, cookie);
      match.pack(buf + 24, match.length());
      frame_off = 26 + match.length();
      break;
  }
  if (packet.length())
    packet.pack(buf + frame_off, packet.length());
}

// Reads the match at match_off and takes what follows its padding as the frame. A match type other
// than OFPMT_OXM is refused.
void cofmsg_packet_in::unpack_oxm_form(uint8_t *buf, size_t buflen, size_t match_off) {
  if (wire::get16(buf + match_off) != OFPMT_OXM)
    VELT_MSG_THROW(eBadMatchBadType, unit, "unpack");
  // The match states its own length, which counts its type and length fields but not the padding
  // behind it.
  const size_t mlen = wire::get16(buf + match_off + 2);
  if (buflen - match_off < mlen)
    VELT_MSG_THROW(eBadRequestBadLen, unit, "unpack");
  match.unpack(buf + match_off, mlen);
  // For match_off 24 and mlen 12 the padded match takes 16 bytes and 2 more bytes of padding
  // follow, so the frame starts at 42.
  const size_t frame_off = match_off + wire::pad8(mlen) + 2;
  // Equality passes, which leaves an empty frame.
  if (buflen < frame_off)
    VELT_MSG_THROW(eBadRequestBadLen, unit, "unpack");
  // The frame is what remains in the buffer. total_len plays no part, as it gives the size of the
  // whole packet, of which the switch may send only the beginning.
  packet.assign(buf + frame_off, buflen - frame_off);
}

void cofmsg_packet_in::unpack(uint8_t *buf, size_t buflen) {
  cofmsg::unpack(buf, buflen);
  // Match and frame are emptied before the buffer test, so nothing of an earlier message stays in
  // them when the call returns early.
  match.set_matches().clear();
  match.set_version(get_version());
  packet.clear();
  if (nobuf(buf, buflen))
    return;
  switch (get_version()) {
    case 1:
      if (get_length() < 20)
        VELT_MSG_THROW(eBadRequestBadLen, unit, "unpack");
      if (get_type() != 10)
        VELT_MSG_THROW(eBadRequestBadType, unit, "unpack");
      buffer_id = wire::get32(buf + 8);
      total_len = wire::get16(buf + 12);
      in_port = wire::get16(buf + 14);
      reason = wire::get8(buf + 16);
      table_id = 0;
      cookie = 0;
      // Version 1 has no match on the wire, so the port is entered here as well, where later
      // versions carry it. length() ignores the match for version 1, so the entry does not change
      // the size.
      match.set_matches().add_ofb_in_port(in_port);
      packet.assign(buf + 18, buflen - 18);
      break;
    case 3:
      if (get_length() < 24)
        VELT_MSG_THROW(eBadRequestBadLen, unit, "unpack");
      if (get_type() != 10)
        VELT_MSG_THROW(eBadRequestBadType, unit, "unpack");
      buffer_id = wire::get32(buf + 8);
      total_len = wire::get16(buf + 12);
      reason = wire::get8(buf + 14);
      table_id = wire::get8(buf + 15);
      // This layout has no port field of its own; the port, if sent, is in the match.
      in_port = 0;
      cookie = 0;
      unpack_oxm_form(buf, buflen, 16);
      break;
    default:
      // 24 bytes before the match plus 8 for the smallest match; version 3 has no cookie and so
      // needs only 24.
      if (get_length() < 32)
        VELT_MSG_THROW(eBadRequestBadLen, unit, "unpack");
      if (get_type() != 10)
        VELT_MSG_THROW(eBadRequestBadType, unit, "unpack");
      buffer_id = wire::get32(buf + 8);
      total_len = wire::get16(buf + 12);
      reason = wire::get8(buf + 14);
      table_id = wire::get8(buf + 15);
      cookie = wire::get64(buf + 16);
      in_port = 0;
      unpack_oxm_form(buf, buflen, 24);
      break;
  }
}

// Uses reason as an index into the table for the version; a code past its end gives an empty
// string. Code 2 is "invalid ttl " in versions 3 and 4 but empty in version 1.
std::string cofmsg_packet_in::s_reason() const {
  static const char *const of10[] = {"no match ", "action "};
  static const char *const of12[] = {"no match ", "action ", "invalid ttl "};
  static const char *const later[] = {"table miss ", "apply action ", "invalid ttl ",
                                      "action set ", "group ",        "packet out "};
  switch (get_version()) {
    case 1: return reason < 2 ? of10[reason] : "";
    case 3:
    case 4: return reason < 3 ? of12[reason] : "";
    default: return reason < 6 ? later[reason] : "";
  }
}

std::string cofmsg_packet_in::str() const {
  std::string s = header_str() + "-Packet-In-" + "buffer_id: " + std::to_string(buffer_id) + ", " +
                  "total_len: " + std::to_string(total_len) + ", " + "reason: " + s_reason() + ", ";
  // Printed for version 1 only, because unpack() sets in_port to 0 in the other layouts.
  if (get_version() == 1)
    s += "in_port: " + std::to_string(in_port) + ", ";
  s += "table_id: " + std::to_string(table_id) + ", " + "cookie: " + std::to_string(cookie) + ", ";
  return s;
}

}  // namespace openflow
}  // namespace velt
