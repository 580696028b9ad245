/*
 * Keeps the names and hardware addresses of ports in two maps, changed together under one mutex,
 * and creates no device.
 */
#include "netlink/standin_port_manager.h"

#include <glog/logging.h>

#include "netlink/packet.h"

namespace quenta {

int standin_port_manager::create_portdev(uint32_t port_id, const std::string &port_name,
                                         const velt::caddress_ll &hwaddr, switch_callback &) {
  std::lock_guard<std::mutex> lock(mutex);
  // Assignment overwrites, so announcing a port again updates its entry.
  name_to_port_id[port_name] = port_id;
  port_id_to_hwaddr[port_id] = hwaddr;
  return 0;
}

int standin_port_manager::destroy_portdev(uint32_t port_id, const std::string &port_name) {
  std::lock_guard<std::mutex> lock(mutex);
  name_to_port_id.erase(port_name);
  port_id_to_hwaddr.erase(port_id);
  return 0;
}

int standin_port_manager::enqueue(uint32_t port_id, packet *pkt) {
  VLOG(2) << __func__ << ": dropping frame for port_id=" << port_id;
  // The frame is freed here, so the caller must not use pkt afterwards.
  packet_free(pkt);
  return 0;
}

} // namespace quenta
