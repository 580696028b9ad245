/*
 * Pairs a one-byte reason with a port description under message type 12, whatever the version.
 */
#pragma once
// PORT_STATUS: a port was added, deleted or changed.
#include <velt/common/openflow/cofport.h>
#include <velt/common/openflow/messages/cofmsg.h>

namespace velt {
namespace openflow {

class cofmsg_port_status : public cofmsg {
 public:
  explicit cofmsg_port_status(uint8_t version = 0, uint32_t xid = 0, uint8_t reason = 0,
                              const cofport &port = cofport())
      : cofmsg(version, 12, xid), reason(reason), port(port) {
    // The copied port may carry another version than the message; this-> is needed because the
    // parameter hides the member. set_port() does no such alignment, so the port given there has
    // to match already.
    this->port.set_version(version);
  }

  size_t length() const override;
  void pack(uint8_t *buf, size_t buflen) override;
  void unpack(uint8_t *buf, size_t buflen) override;
  std::string str() const override {
    return header_str() + "-Port-Status-" + " reason: " + std::to_string(reason) + ", ";
  }

  uint8_t get_reason() const { return reason; }
  void set_reason(uint8_t v) { reason = v; }
  cofport &get_port() { return port; }
  const cofport &get_port() const { return port; }
  void set_port(const cofport &p) { port = p; }

 private:
  uint8_t reason;
  cofport port;
};

}  // namespace openflow
}  // namespace velt
