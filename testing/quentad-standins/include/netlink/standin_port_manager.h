// Stand-in of the port managers until the kernel mirror is built: it keeps
// the name map of its base and moves no frames (a frame handed to it is
// dropped). Nothing here ships.
#pragma once

#include <string>

#include "netlink/port_manager.h"

namespace quenta {

class standin_port_manager : public port_manager {
public:
  int create_portdev(uint32_t port_id, const std::string &port_name, const velt::caddress_ll &hwaddr,
                     switch_callback &cb) override;
  int destroy_portdev(uint32_t port_id, const std::string &port_name) override;
  int enqueue(uint32_t port_id, packet *pkt) override;
  int change_port_status(const std::string name, bool status) override { return 0; }
  int set_port_speed(const std::string name, uint32_t speed, uint8_t duplex) override { return 0; }
  int set_offloaded(rtnl_link *link, bool offloaded) override { return 0; }
  bool portdev_removed(rtnl_link *link) override { return false; }
  bool portdev_ready(rtnl_link *link) override { return false; }
  int update_mtu(rtnl_link *link) override { return 0; }
};

} // namespace quenta
