/*
 * Keeps the parts of one PACKET_OUT and computes its size from them on each call, so edits made
 * through get_actions() or get_packet() show up in length() at once. Size a buffer with length()
 * after the last edit, then call pack().
 */
#pragma once
// PACKET_OUT: a frame the controller injects with a list of actions.
#include <velt/common/cpacket.h>
#include <velt/common/openflow/cofactions.h>
#include <velt/common/openflow/messages/cofmsg.h>

namespace velt {
namespace openflow {

class cofmsg_packet_out : public cofmsg {
 public:
  // The type is 13 whatever the version, so no choice by version is needed here.
  explicit cofmsg_packet_out(uint8_t version = 0, uint32_t xid = 0, uint32_t buffer_id = 0, uint32_t in_port = 0,
                             const cofactions &actions = cofactions(), const uint8_t *data = nullptr,
                             size_t datalen = 0)
      : cofmsg(version, 13, xid), buffer_id(buffer_id), in_port(in_port), actions(actions), packet(data, datalen) {}

  size_t length() const override { return fixed() + actions.length() + packet.length(); }
  void pack(uint8_t *buf, size_t buflen) override;
  void unpack(uint8_t *buf, size_t buflen) override;
  std::string str() const override;

  uint32_t get_buffer_id() const { return buffer_id; }
  void set_buffer_id(uint32_t v) { buffer_id = v; }
  uint32_t get_in_port() const { return in_port; }
  void set_in_port(uint32_t v) { in_port = v; }
  cofactions &get_actions() { return actions; }
  const cofactions &get_actions() const { return actions; }
  void set_actions(const cofactions &a) { actions = a; }
  cpacket &get_packet() { return packet; }
  const cpacket &get_packet() const { return packet; }
  void set_packet(const cpacket &p) { packet = p; }

 private:
  // Version 1 has 8 header bytes, 4 for buffer_id, 2 for in_port and 2 for the action length, 16
  // in all; otherwise in_port takes 4 and 6 more bytes pad the part to 24.
  size_t fixed() const { return get_version() == 1 ? 16 : 24; }

  uint32_t buffer_id;
  uint32_t in_port;
  cofactions actions;
  cpacket packet;
};

}  // namespace openflow
}  // namespace velt
