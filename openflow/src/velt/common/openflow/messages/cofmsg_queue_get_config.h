#pragma once
// QUEUE_GET_CONFIG_REQUEST: asks for the queues of a port. The reply, which
// carries the packet queue list, joins this unit once that list exists.
#include <velt/common/openflow/messages/cofmsg.h>

namespace velt {
namespace openflow {

class cofmsg_queue_get_config_request : public cofmsg {
 public:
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

}  // namespace openflow
}  // namespace velt
