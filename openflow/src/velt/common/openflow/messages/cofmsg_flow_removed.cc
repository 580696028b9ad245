/*
 * Encodes and decodes the flow-removed message in two layouts, chosen by the version byte. Version
 * 1 puts a 40-byte match ahead of the counters and is 88 bytes long; the other versions put the
 * counters first and a match of variable size last. Both methods run the base class first, because
 * the version, type and length they test belong to the header.
 */
#include <velt/common/openflow/messages/cofmsg_flow_removed.h>

#include <velt/common/openflow/wire.h>

namespace velt {
namespace openflow {

namespace {
const char *const unit = "src/velt/common/openflow/messages/cofmsg_flow_removed";
}

void cofmsg_flow_removed::pack(uint8_t *buf, size_t buflen) {
  cofmsg::pack(buf, buflen);
  if (nobuf(buf, buflen))
    return;
  if (buflen < get_length())
    VELT_MSG_THROW(eBadRequestBadLen, unit, "pack");
  // Version 1 has no place for table_id or hard_timeout, so neither is written. The match fills
  // bytes 8 to 47, which puts cookie at 48.
  if (get_version() == 1) {
    match.pack(buf + 8, 40);
    wire::put64(buf + 48, cookie);
    wire::put16(buf + 56, priority);
    wire::put8(buf + 58, reason);
    wire::put32(buf + 60, duration_sec);
    wire::put32(buf + 64, duration_nsec);
    wire::put16(buf + 68, idle_timeout);
    wire::put64(buf + 72, packet_count);
    wire::put64(buf + 80, byte_count);
    return;
  }
  wire::put64(buf + 8, cookie);
  wire::put16(buf + 16, priority);
  wire::put8(buf + 18, reason);
  wire::put8(buf + 19, table_id);
  wire::put32(buf + 20, duration_sec);
  wire::put32(buf + 24, duration_nsec);
  wire::put16(buf + 28, idle_timeout);
  wire::put16(buf + 30, hard_timeout);
  wire::put64(buf + 32, packet_count);
  wire::put64(buf + 40, byte_count);
  match.pack(buf + 48, buflen - 48);
}

void cofmsg_flow_removed::unpack(uint8_t *buf, size_t buflen) {
  cofmsg::unpack(buf, buflen);
  match.set_version(get_version());
  // Emptied before the buffer test, so a call without a buffer leaves no old matches behind; the
  // scalar fields keep their values in that case.
  match.set_matches().clear();
  if (nobuf(buf, buflen))
    return;
  if (get_version() == 1) {
    if (buflen < 88)
      VELT_MSG_THROW(eBadRequestBadLen, unit, "unpack");
    if (get_type() != 11)
      VELT_MSG_THROW(eBadRequestBadType, unit, "unpack");
    cookie = wire::get64(buf + 48);
    priority = wire::get16(buf + 56);
    reason = wire::get8(buf + 58);
    // Not on the wire in version 1. It is zeroed, like hard_timeout below, so that a reused object
    // does not keep the value of an earlier message.
    table_id = 0;
    duration_sec = wire::get32(buf + 60);
    duration_nsec = wire::get32(buf + 64);
    idle_timeout = wire::get16(buf + 68);
    hard_timeout = 0;
    packet_count = wire::get64(buf + 72);
    byte_count = wire::get64(buf + 80);
    match.unpack(buf + 8, 40);
    // buflen was tested above; this tests the length the header claims. The fields are already
    // overwritten if it throws.
    if (get_length() < 88)
      VELT_MSG_THROW(eBadRequestBadLen, unit, "unpack");
    return;
  }
  // 48 bytes of fixed fields plus 8 for the smallest match.
  if (buflen < 56)
    VELT_MSG_THROW(eBadRequestBadLen, unit, "unpack");
  if (get_type() != 11)
    VELT_MSG_THROW(eBadRequestBadType, unit, "unpack");
  cookie = wire::get64(buf + 8);
  priority = wire::get16(buf + 16);
  reason = wire::get8(buf + 18);
  table_id = wire::get8(buf + 19);
  duration_sec = wire::get32(buf + 20);
  duration_nsec = wire::get32(buf + 24);
  idle_timeout = wire::get16(buf + 28);
  hard_timeout = wire::get16(buf + 30);
  packet_count = wire::get64(buf + 32);
  byte_count = wire::get64(buf + 40);
  match.unpack(buf + 48, buflen - 48);
  if (get_length() < 56)
    VELT_MSG_THROW(eBadRequestBadLen, unit, "unpack");
}

std::string cofmsg_flow_removed::str() const {
  return header_str() + "-Flow-Removed- " + " cookie: " + std::to_string(cookie) +
         ", priority: " + std::to_string(priority) + ", reason: " + std::to_string(reason) +
         ", table_id: " + std::to_string(table_id) + ", dur_sec: " + std::to_string(duration_sec) +
         ", dur_nsec: " + std::to_string(duration_nsec) + ", idle: " + std::to_string(idle_timeout) +
         ", hard: " + std::to_string(hard_timeout) + ", #packets: " + std::to_string(packet_count) +
         ", #bytes: " + std::to_string(byte_count) + " ";
}

}  // namespace openflow
}  // namespace velt
