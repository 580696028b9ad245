/*
 * Models both halves of the features exchange: a request that is nothing but a header, and a reply
 * that keeps the switch's values as plain members. The reply's version decides its wire size,
 * since has_ports() tells length() whether the port list counts. The reply's constructor hands the
 * version on to that list, so message and list agree from the start.
 */
#pragma once
// FEATURES_REQUEST: asks a switch for its identity and capacities.
#include <velt/common/openflow/messages/cofmsg.h>

namespace velt {
namespace openflow {

// Header only: the base length, pack and unpack serve unchanged.
class cofmsg_features_request : public cofmsg {
 public:
  explicit cofmsg_features_request(uint8_t version = 0, uint32_t xid = 0) : cofmsg(version, 5, xid) {}
  std::string str() const override { return header_str() + "-Features-Request- "; }
};

}  // namespace openflow
}  // namespace velt

#include <velt/common/openflow/cofports.h>

namespace velt {
namespace openflow {

// FEATURES_REPLY: the switch's identity and capacities; the port list is on
// the wire in 1.0 and 1.2 only.
class cofmsg_features_reply : public cofmsg {
 public:
  // capabilities comes before auxid in the parameters, though the members stand the other way
  // round. Both are integers that convert silently, so check the order of positional arguments.
  explicit cofmsg_features_reply(uint8_t version = 0, uint32_t xid = 0, uint64_t dpid = 0, uint32_t n_buffers = 0,
                                 uint8_t n_tables = 0, uint32_t capabilities = 0, uint8_t auxid = 0,
                                 uint32_t actions = 0, const cofports &ports = cofports())
      : cofmsg(version, 6, xid), dpid(dpid), n_buffers(n_buffers), n_tables(n_tables), auxid(auxid),
        capabilities(capabilities), actions(actions), ports(ports) {
    // The parameter hides the member, so this-> is needed to reach the stored copy.
    this->ports.set_version(version);
  }

  // 32 is the 8-byte header, dpid (8), n_buffers (4), n_tables and auxid with padding (4),
  // capabilities (4) and actions (4).
  size_t length() const override { return has_ports() ? 32 + ports.length() : 32; }
  void pack(uint8_t *buf, size_t buflen) override;
  void unpack(uint8_t *buf, size_t buflen) override;
  std::string str() const override;

  uint64_t get_dpid() const { return dpid; }
  void set_dpid(uint64_t v) { dpid = v; }
  uint32_t get_n_buffers() const { return n_buffers; }
  void set_n_buffers(uint32_t v) { n_buffers = v; }
  uint8_t get_n_tables() const { return n_tables; }
  void set_n_tables(uint8_t v) { n_tables = v; }
  uint8_t get_auxid() const { return auxid; }
  void set_auxid(uint8_t v) { auxid = v; }
  uint32_t get_capabilities() const { return capabilities; }
  void set_capabilities(uint32_t v) { capabilities = v; }
  uint32_t get_actions() const { return actions; }
  void set_actions(uint32_t v) { actions = v; }
  cofports &get_ports() { return ports; }
  const cofports &get_ports() const { return ports; }
  void set_ports(const cofports &p) { ports = p; }

 private:
  // The value tested is the version byte on the wire: 1 is OpenFlow 1.0 and 3 is 1.2.
  bool has_ports() const { return get_version() == 1 || get_version() == 3; }

  uint64_t dpid;
  uint32_t n_buffers;
  uint8_t n_tables;
  uint8_t auxid;
  uint32_t capabilities;
  uint32_t actions;
  cofports ports;
};

}  // namespace openflow
}  // namespace velt
