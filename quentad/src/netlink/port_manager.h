// The abstract manager of the port devices (tap or KNET interfaces): one
// Linux network interface per physical switch port, named after the port,
// with the maps between switch port id, Linux ifindex, name and address.
//
// The mutex guards every map here and in the implementations. Port
// operations arrive on the OpenFlow threads (through the northbound
// interface) and on the netlink thread; the statistics server copies the
// name map. Nothing the manager calls takes the mutex again.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include <velt/common/caddress.h>

extern "C" {
struct rtnl_link;
}

namespace quenta {

struct packet;
class switch_callback;
class switch_interface;

// A port name as log lines show it: bytes outside printable ASCII as
// "\xNN", so that a name from the switch cannot break a line.
inline std::string printable_name(const std::string &name) {
  std::string out;
  for (unsigned char c : name) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
      continue;
    }
    char escaped[5];
    std::snprintf(escaped, sizeof(escaped), "\\x%02x", c);
    out += escaped;
  }
  return out;
}

class port_manager {
public:
  virtual ~port_manager() = default;

  virtual int create_portdev(uint32_t port_id, const std::string &port_name,
                             const velt::caddress_ll &hwaddr,
                             switch_callback &cb) = 0;
  virtual int destroy_portdev(uint32_t port_id,
                              const std::string &port_name) = 0;
  // Takes ownership of the packet, also when it fails.
  virtual int enqueue(uint32_t port_id, packet *pkt) = 0;
  virtual int change_port_status(const std::string name, bool status) = 0;
  virtual int set_port_speed(const std::string name, uint32_t speed,
                             uint8_t duplex) = 0;
  virtual int set_offloaded(rtnl_link *link, bool offloaded) = 0;
  // True when the link was one of the manager's port devices.
  virtual bool portdev_removed(rtnl_link *link) = 0;
  // True when the link is one of the manager's port devices and now mapped.
  virtual bool portdev_ready(rtnl_link *link) = 0;
  virtual int update_mtu(rtnl_link *link) = 0;
  // The callback is going away: frames read from now on are dropped, and on
  // return no call of it is under way. Managers that never call it need not
  // do anything.
  virtual void drop_switch_callback(switch_callback &cb) {}

  // The port id of a Linux interface, or 0 when it is not a port device.
  uint32_t get_port_id(int ifindex) const {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = ifindex_to_port_id.find(ifindex);
    return it == ifindex_to_port_id.end() ? 0 : it->second;
  }

  // The ifindex of a port, or 0 when it has no Linux interface yet.
  int get_ifindex(uint32_t port_id) const {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = port_id_to_ifindex.find(port_id);
    return it == port_id_to_ifindex.end() ? 0 : it->second;
  }

  // The port's address, or six zero bytes.
  velt::caddress_ll get_hwaddr(uint32_t port_id) const {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = port_id_to_hwaddr.find(port_id);
    return it == port_id_to_hwaddr.end() ? no_hwaddr : it->second;
  }

  // A copy of the name map, taken under the mutex.
  std::map<std::string, uint32_t> get_registered_ports() const {
    std::lock_guard<std::mutex> lock(mutex);
    return name_to_port_id;
  }

  // Forgets the Linux side of every port (ifindex and address) but keeps the
  // names of the port devices.
  void clear_port_maps() {
    std::lock_guard<std::mutex> lock(mutex);
    ifindex_to_port_id.clear();
    port_id_to_ifindex.clear();
    port_id_to_hwaddr.clear();
  }

  // Stored by the northbound interface's register_switch; not owned.
  void set_switch_interface(switch_interface *s) {
    std::lock_guard<std::mutex> lock(mutex);
    swi = s;
  }

protected:
  mutable std::mutex mutex;
  std::map<std::string, uint32_t> name_to_port_id;
  std::map<int, uint32_t> ifindex_to_port_id;
  std::map<uint32_t, int> port_id_to_ifindex;
  std::map<uint32_t, velt::caddress_ll> port_id_to_hwaddr;
  const velt::caddress_ll no_hwaddr;
  switch_interface *swi = nullptr;
};

} // namespace quenta
