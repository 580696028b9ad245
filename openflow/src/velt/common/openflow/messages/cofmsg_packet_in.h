/*
 * Models one PACKET_IN as plain header values plus two owned objects, a match and the captured
 * frame. Callers fill it through the constructor or setters and then call pack(), or call unpack()
 * on received bytes and read the getters. The setters store single values and adjust nothing else,
 * so keeping related fields in agreement is the caller's job.
 */
#pragma once
// PACKET_IN: a frame the switch hands to the controller.
#include <velt/common/cpacket.h>
#include <velt/common/openflow/cofmatch.h>
#include <velt/common/openflow/messages/cofmsg.h>

namespace velt {
namespace openflow {

class cofmsg_packet_in : public cofmsg {
 public:
  explicit cofmsg_packet_in(uint8_t version = 0, uint32_t xid = 0, uint32_t buffer_id = 0, uint16_t total_len = 0,
                            uint8_t reason = 0, uint8_t table_id = 0, uint64_t cookie = 0, uint16_t in_port = 0,
                            const cofmatch &match = cofmatch(), const uint8_t *data = nullptr, size_t datalen = 0);

  size_t length() const override;
  void pack(uint8_t *buf, size_t buflen) override;
  void unpack(uint8_t *buf, size_t buflen) override;
  std::string str() const override;
  std::string s_reason() const;

  uint32_t get_buffer_id() const { return buffer_id; }
  void set_buffer_id(uint32_t v) { buffer_id = v; }
  uint16_t get_total_len() const { return total_len; }
  void set_total_len(uint16_t v) { total_len = v; }
  uint16_t get_in_port() const { return in_port; }
  void set_in_port(uint16_t v) { in_port = v; }
  uint8_t get_reason() const { return reason; }
  void set_reason(uint8_t v) { reason = v; }
  uint8_t get_table_id() const { return table_id; }
  void set_table_id(uint8_t v) { table_id = v; }
  uint64_t get_cookie() const { return cookie; }
  void set_cookie(uint64_t v) { cookie = v; }
  cofmatch &get_match() { return match; }
  const cofmatch &get_match() const { return match; }
  void set_match(const cofmatch &m) { match = m; }
  cpacket &get_packet() { return packet; }
  const cpacket &get_packet() const { return packet; }
  // Replaces the frame only: total_len keeps its old value, so a caller that swaps in a frame of
  // another size also sets total_len if the two are to agree.
  void set_packet(const cpacket &p) { packet = p; }

 private:
  void unpack_oxm_form(uint8_t *buf, size_t buflen, size_t match_off);

  uint32_t buffer_id;
  uint16_t total_len;
  // Held in 16 bits, so the setter and constructor cannot take a port number above 65535 without
  // losing its upper half.
  uint16_t in_port;
  uint8_t reason;
  uint8_t table_id;
  uint64_t cookie;
  cofmatch match;
  cpacket packet;
};

}  // namespace openflow
}  // namespace velt
