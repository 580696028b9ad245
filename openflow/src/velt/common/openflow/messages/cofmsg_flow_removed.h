/*
 * Holds what a switch reports about a removed flow entry and gives its size on the wire. The
 * constructor copies the match and sets the message's version on it; length() then picks the size
 * by version, and pack() and unpack() choose their layout the same way. table_id and hard_timeout
 * travel only in versions other than 1.
 */
#pragma once
// FLOW_REMOVED: a flow entry left its table, with its counters.
#include <velt/common/openflow/cofmatch.h>
#include <velt/common/openflow/messages/cofmsg.h>

namespace velt {
namespace openflow {

class cofmsg_flow_removed : public cofmsg {
 public:
  // Every argument has a default, so an empty object can be built first and filled by unpack().
  explicit cofmsg_flow_removed(uint8_t version = 0, uint32_t xid = 0, const cofmatch &match = cofmatch(),
                               uint64_t cookie = 0, uint16_t priority = 0, uint8_t reason = 0, uint8_t table_id = 0,
                               uint32_t duration_sec = 0, uint32_t duration_nsec = 0, uint16_t idle_timeout = 0,
                               uint16_t hard_timeout = 0, uint64_t packet_count = 0, uint64_t byte_count = 0)
      : cofmsg(version, 11, xid), cookie(cookie), priority(priority), reason(reason), table_id(table_id),
        duration_sec(duration_sec), duration_nsec(duration_nsec), idle_timeout(idle_timeout),
        hard_timeout(hard_timeout), packet_count(packet_count), byte_count(byte_count), match(match) {
    // Acts on the member, since the parameter of the same name is const.
    this->match.set_version(version);
  }

  // Version 1 is 8 header bytes, a 40-byte match and 40 bytes of other fields. Otherwise 48 bytes
  // precede the match, so a match of 8 bytes gives 56, the least unpack() accepts.
  size_t length() const override { return get_version() == 1 ? 88 : 48 + match.length(); }
  void pack(uint8_t *buf, size_t buflen) override;
  void unpack(uint8_t *buf, size_t buflen) override;
  std::string str() const override;

  uint64_t get_cookie() const { return cookie; }
  void set_cookie(uint64_t v) { cookie = v; }
  uint16_t get_priority() const { return priority; }
  void set_priority(uint16_t v) { priority = v; }
  uint8_t get_reason() const { return reason; }
  void set_reason(uint8_t v) { reason = v; }
  uint8_t get_table_id() const { return table_id; }
  void set_table_id(uint8_t v) { table_id = v; }
  uint32_t get_duration_sec() const { return duration_sec; }
  void set_duration_sec(uint32_t v) { duration_sec = v; }
  uint32_t get_duration_nsec() const { return duration_nsec; }
  void set_duration_nsec(uint32_t v) { duration_nsec = v; }
  uint16_t get_idle_timeout() const { return idle_timeout; }
  void set_idle_timeout(uint16_t v) { idle_timeout = v; }
  uint16_t get_hard_timeout() const { return hard_timeout; }
  void set_hard_timeout(uint16_t v) { hard_timeout = v; }
  uint64_t get_packet_count() const { return packet_count; }
  void set_packet_count(uint64_t v) { packet_count = v; }
  uint64_t get_byte_count() const { return byte_count; }
  void set_byte_count(uint64_t v) { byte_count = v; }
  cofmatch &get_match() { return match; }
  const cofmatch &get_match() const { return match; }
  void set_match(const cofmatch &m) { match = m; }

 private:
  uint64_t cookie;
  uint16_t priority;
  // Kept as the raw code: unpack() does not check its range and str() prints it as a number.
  uint8_t reason;
  uint8_t table_id;
  uint32_t duration_sec;
  // Counts on from duration_sec: 2 there and 500000000 here mean 2.5 seconds.
  uint32_t duration_nsec;
  uint16_t idle_timeout;
  uint16_t hard_timeout;
  uint64_t packet_count;
  uint64_t byte_count;
  cofmatch match;
};

}  // namespace openflow
}  // namespace velt
