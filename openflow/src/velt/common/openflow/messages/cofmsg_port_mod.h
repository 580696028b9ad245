/*
 * Carries a port number, a hardware address and three 32-bit words to be packed for the switch. A
 * default-built message has version 0, for which length() throws eBadVersion, so a supported
 * version has to be in place before packing into a buffer.
 */
#pragma once
// PORT_MOD: changes the configuration bits of one port.
#include <velt/common/caddress.h>
#include <velt/common/openflow/messages/cofmsg.h>

namespace velt {
namespace openflow {

class cofmsg_port_mod : public cofmsg {
 public:
  // The type depends on the version: 15 for version 1 and 16 for later ones.
  explicit cofmsg_port_mod(uint8_t version = 0, uint32_t xid = 0, uint32_t port_no = 0,
                           const caddress_ll &hwaddr = caddress_ll(), uint32_t config = 0, uint32_t mask = 0,
                           uint32_t advertise = 0)
      : cofmsg(version, type_for(version, 15, 16), xid), port_no(port_no), hwaddr(hwaddr), config(config),
        mask(mask), advertise(advertise) {}

  size_t length() const override;
  void pack(uint8_t *buf, size_t buflen) override;
  void unpack(uint8_t *buf, size_t buflen) override;
  std::string str() const override { return header_str() + "-Port-Mod-"; }

  uint32_t get_port_no() const { return port_no; }
  void set_port_no(uint32_t v) { port_no = v; }
  const caddress_ll &get_hwaddr() const { return hwaddr; }
  void set_hwaddr(const caddress_ll &v) { hwaddr = v; }
  uint32_t get_config() const { return config; }
  void set_config(uint32_t v) { config = v; }
  uint32_t get_mask() const { return mask; }
  void set_mask(uint32_t v) { mask = v; }
  uint32_t get_advertise() const { return advertise; }
  void set_advertise(uint32_t v) { advertise = v; }

 private:
  // Kept in 32 bits for all versions; pack() writes just the low 16 in version 1, so 0x10002 would
  // go out as 2.
  uint32_t port_no;
  caddress_ll hwaddr;
  uint32_t config;
  uint32_t mask;
  uint32_t advertise;
};

}  // namespace openflow
}  // namespace velt
