// quenta::tap_manager: the port manager with tap devices. Every physical
// switch port gets a tap device of its name, whose frames the tap I/O thread
// reads and writes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "netlink/port_manager.h"

namespace quenta {

class ctapdev;
class tap_io;

class tap_manager final : public port_manager {
public:
  tap_manager();
  ~tap_manager() override;
  tap_manager(const tap_manager &) = delete;
  tap_manager &operator=(const tap_manager &) = delete;

  int create_portdev(uint32_t port_id, const std::string &port_name,
                     const velt::caddress_ll &hwaddr,
                     switch_callback &cb) override;
  int destroy_portdev(uint32_t port_id, const std::string &port_name) override;
  int enqueue(uint32_t port_id, packet *pkt) override;
  int change_port_status(const std::string name, bool status) override;
  int set_port_speed(const std::string name, uint32_t speed,
                     uint8_t duplex) override;
  int set_offloaded(rtnl_link *link, bool offloaded) override;
  bool portdev_removed(rtnl_link *link) override;
  bool portdev_ready(rtnl_link *link) override;
  int update_mtu(rtnl_link *link) override;
  void drop_switch_callback(switch_callback &cb) override;

  // The descriptor of the port's tap device, or -EINVAL.
  int get_fd(uint32_t port_id) const;
  int recreate_tapdev(int ifindex, const std::string &portname,
                      const velt::caddress_ll &hwaddr);

private:
  int recreate_tapdev_locked(int ifindex, const std::string &portname,
                             const velt::caddress_ll &hwaddr);
  void erase_ifindex_locked(uint32_t port_id, int ifindex);

  std::map<std::string, int> name_to_fd;
  std::map<uint32_t, ctapdev *> tap_devs;
  std::deque<uint32_t> pending_removals;
  // The switch callback of each port, so that a recreated device is
  // registered with the tap I/O thread like the first one.
  std::map<uint32_t, switch_callback *> callbacks;
  // Names whose destroyed device is still being closed, with the number of
  // closes pending: a new device of such a name waits for them.
  std::map<std::string, unsigned> closing;
  std::condition_variable closed;
  std::unique_ptr<tap_io> io;
};

} // namespace quenta
