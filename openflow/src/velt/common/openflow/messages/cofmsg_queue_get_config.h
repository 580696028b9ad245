/*
 * Two independent messages each hold a port number; the reply adds the queue list, which it owns
 * and exposes by reference for editing in place. Both take their type from the version at
 * construction, and both need version 1, 3 or 4 before length() works.
 */
#pragma once
// QUEUE_GET_CONFIG_REQUEST and QUEUE_GET_CONFIG_REPLY: the queues of a port.
#include <velt/common/openflow/cofpacketqueue.h>
#include <velt/common/openflow/messages/cofmsg.h>

namespace velt {
namespace openflow {

class cofmsg_queue_get_config_request : public cofmsg {
 public:
  // Type 20 in version 1, 22 later.
  explicit cofmsg_queue_get_config_request(uint8_t version = 0, uint32_t xid = 0, uint32_t port_no = 0)
      : cofmsg(version, type_for(version, 20, 22), xid), port_no(port_no) {}

  size_t length() const override;
  void pack(uint8_t *buf, size_t buflen) override;
  void unpack(uint8_t *buf, size_t buflen) override;
  std::string str() const override { return header_str() + "-Queue-Get-Config-Request- "; }

  uint32_t get_port_no() const { return port_no; }
  void set_port_no(uint32_t v) { port_no = v; }

 private:
  uint32_t port_no;
};

class cofmsg_queue_get_config_reply : public cofmsg {
 public:
  // Type 21 in version 1, 23 later. The queues are taken over without being told the version, so
  // they should come already set to it.
  explicit cofmsg_queue_get_config_reply(uint8_t version = 0, uint32_t xid = 0, uint32_t port_no = 0,
                                         const cofpacket_queues &queues = cofpacket_queues())
      : cofmsg(version, type_for(version, 21, 23), xid), port_no(port_no), queues(queues) {}

  size_t length() const override;
  void pack(uint8_t *buf, size_t buflen) override;
  void unpack(uint8_t *buf, size_t buflen) override;
  std::string str() const override { return header_str() + "-Queue-Get-Config-Reply- "; }

  uint32_t get_port_no() const { return port_no; }
  void set_port_no(uint32_t v) { port_no = v; }
  cofpacket_queues &get_queues() { return queues; }
  const cofpacket_queues &get_queues() const { return queues; }
  void set_queues(const cofpacket_queues &q) { queues = q; }

 private:
  uint32_t port_no;
  cofpacket_queues queues;
};

}  // namespace openflow
}  // namespace velt
