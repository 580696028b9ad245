// The flow entries that bring control traffic of the Linux protocol software
// (link-local control frames, ARP, IPv4 and link-local IPv6 multicast, DHCP
// and DHCPv6) to the controller.
#include <cerrno>
#include <cstdint>

#include "of-dpa/controller.h"
#include "of-dpa/controller_ops.h"

namespace quenta {

namespace {

// Link-local control frames by destination address.
struct mac_range {
  const char *mac, *mask;
};
const mac_range control_macs[] = {
    {"01:80:c2:00:00:00", "ff:ff:ff:ff:ff:f0"}, // IEEE 802.1 reserved
    {"01:80:C2:00:00:14", "ff:ff:ff:ff:ff:fe"},
    {"09:00:2B:00:00:04", "ff:ff:ff:ff:ff:fe"},
};

// DHCP server and client traffic, and DHCPv6, in both directions.
struct udp_ports {
  uint16_t eth_type;
  int16_t src, dst;
};
const udp_ports dhcp_flows[] = {
    {0x0800, 67, 68},
    {0x0800, 68, 67},
    {0x86dd, 546, 547},
    {0x86dd, 547, 546},
};

} // namespace

int controller::subscribe_to(swi_flags flags) {
  // Recorded first: the next connect installs what this call could not.
  subscribed_flags.fetch_or(flags);
  return dpt_send([&](op_sender &send, uint8_t v) {
    if (flags & SWIF_ARP)
      send.flow(fm_driver.enable_policy_arp(v, false));
    for (const auto &r : control_macs)
      send.flow(fm_driver.enable_tmac_bpdu_multicast_mac(
          v, velt::caddress_ll(r.mac), velt::caddress_ll(r.mask)));
    send.flow(fm_driver.enable_policy_ipv6_multicast(
        v, velt::caddress_in6("ff02::"), velt::caddress_in6("ffff::")));
    send.flow(fm_driver.enable_policy_ipv4_multicast(
        v, velt::caddress_in4("224.0.0.0"), velt::caddress_in4("240.0.0.0")));
    for (const auto &r : dhcp_flows)
      send.flow(fm_driver.enable_policy_udp(v, r.eth_type, r.src, r.dst));
  });
}

} // namespace quenta
