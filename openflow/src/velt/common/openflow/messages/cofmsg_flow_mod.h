/*
 * Wraps a cofflowmod body behind the common 8-byte header as message type 14. Header and body each
 * have a version: both constructors start them equal, and unpack() passes the decoded version to
 * the body before reading it. Size, text and prerequisite checks are taken from the body.
 */
#pragma once
// FLOW_MOD: adds, changes or deletes flow entries.
#include <velt/common/openflow/cofflowmod.h>
#include <velt/common/openflow/messages/cofmsg.h>

namespace velt {
namespace openflow {

class cofmsg_flow_mod : public cofmsg {
 public:
  // An empty body of the version, built in place.
  explicit cofmsg_flow_mod(uint8_t version = 0, uint32_t xid = 0)
      : cofmsg(version, 14, xid), flowmod(version) {}
  cofmsg_flow_mod(uint8_t version, uint32_t xid, const cofflowmod &flowmod)
      : cofmsg(version, 14, xid), flowmod(flowmod) {
    // The body passed in may have been built for another version, so the copy is switched to the
    // message's.
    this->flowmod.set_version(version);
  }
  cofmsg_flow_mod(const cofmsg_flow_mod &other) = default;
  cofmsg_flow_mod &operator=(const cofmsg_flow_mod &other) = default;

  size_t length() const override { return 8 + flowmod.length(); }
  void pack(uint8_t *buf, size_t buflen) override;
  void unpack(uint8_t *buf, size_t buflen) override;
  std::string str() const override { return header_str() + "-Flow-Mod- flowmod: " + flowmod.str() + " "; }

  void check_prerequisites() const { flowmod.check_prerequisites(); }

  cofflowmod &get_flowmod() { return flowmod; }
  const cofflowmod &get_flowmod() const { return flowmod; }
  void set_flowmod(const cofflowmod &fm) { flowmod = fm; }

 private:
  cofflowmod flowmod;
};

}  // namespace openflow
}  // namespace velt
