#pragma once
// One switch port as OpenFlow describes it: the 48-byte port of 1.0, the
// 64-byte port of 1.2/1.3 and the 1.4 header with properties. Feature and
// speed words live in the ethernet property for every version.
#include <cstdint>
#include <ostream>
#include <string>

#include <velt/common/caddress.h>
#include <velt/common/exception.h>
#include <velt/common/openflow/cofportdescprops.h>
#include <velt/common/openflow/cofportstats.h>

namespace velt {
namespace openflow {

class cofport {
 public:
  explicit cofport(uint8_t ofp_version = 0);
  cofport(const cofport &other) = default;
  cofport &operator=(const cofport &other);

  size_t length() const;
  void pack(uint8_t *buf, size_t buflen);
  void unpack(uint8_t *buf, size_t buflen);

  uint8_t get_version() const { return ofp_version; }
  // Sets the version of the port, its property list, every property and the
  // statistics it carries.
  void set_version(uint8_t v);
  uint32_t get_port_no() const { return port_no; }
  void set_port_no(uint32_t v) { port_no = v; }
  const caddress_ll &get_hwaddr() const { return hwaddr; }
  void set_hwaddr(const caddress_ll &a) { hwaddr = a; }
  const std::string &get_name() const { return name; }
  void set_name(const std::string &n) { name = n; }
  uint32_t get_config() const { return config; }
  void set_config(uint32_t v) { config = v; }
  uint32_t get_state() const { return state; }
  void set_state(uint32_t v) { state = v; }
  const cofportdesc_props &get_properties() const { return properties; }
  cofportdesc_props &set_properties() { return properties; }
  cofportdesc_props &get_properties() { return properties; }
  // The last counters received for this port.
  const cofport_stats_reply &get_port_stats() const { return port_stats; }
  cofport_stats_reply &set_port_stats() { return port_stats; }

  void link_state_set_blocked();
  void link_state_clr_blocked();
  bool link_state_is_blocked() const;
  void link_state_set_live();
  void link_state_clr_live();
  bool link_state_is_live() const;
  void link_state_set_link_down();
  void link_state_clr_link_down();
  bool link_state_is_link_down() const;
  void link_state_phy_down();
  void link_state_phy_up();
  bool link_state_phy_is_up() const;
  bool config_is_port_down() const;

  void recv_port_mod(uint32_t config, uint32_t mask, uint32_t advertise);
  void recv_port_mod_of10(uint32_t config, uint32_t mask, uint32_t advertise);
  void recv_port_mod_of12(uint32_t config, uint32_t mask, uint32_t advertise);

 private:
  void pack_name(uint8_t *field) const;
  void unpack_name(const uint8_t *field);

  uint8_t ofp_version;
  uint32_t port_no = 0;
  caddress_ll hwaddr;
  std::string name;
  uint32_t config = 0;
  uint32_t state = 0;
  cofportdesc_props properties;
  cofport_stats_reply port_stats;
};

std::ostream &operator<<(std::ostream &os, const cofport &port);

}  // namespace openflow
}  // namespace velt
