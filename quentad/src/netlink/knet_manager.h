// quenta::knet_manager: the port manager with the switch chip's KNET
// network interfaces. The switch creates and deletes the interface of each
// port on request and carries its frames itself; link state, speed and the
// offload mark are written as text records to the KNET control file.
#pragma once

#include <bitset>
#include <cstdint>
#include <deque>
#include <map>
#include <string>

#include "netlink/port_manager.h"

namespace quenta {

class knet_manager final : public port_manager {
public:
  // The KNET driver's control directory and the OF-DPA shell tool.
  static constexpr const char *default_control_dir = "/proc/bcm/knet/";
  static constexpr const char *default_drivshell = "/usr/sbin/client_drivshell";

  knet_manager();
  knet_manager(std::string control_dir, std::string drivshell);
  ~knet_manager() override;
  knet_manager(const knet_manager &) = delete;
  knet_manager &operator=(const knet_manager &) = delete;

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

  // Writes the link-state record without any look-up.
  int change_port_status_unlocked(const std::string &name, bool status);

private:
  // One record, one write: 0; 1 when the control file cannot be opened;
  // -errno when the write fails, which is logged.
  int write_record(const std::string &record);
  // The lowest free KNET netif id from 1, or -ENOSPC.
  int allocate_netif_id();
  int run_drivshell(const std::string &object, int id);

  std::string control_file;
  std::string drivshell;
  std::deque<uint32_t> pending_removals;
  std::map<uint32_t, int> port_to_netif;
  std::bitset<128> netif_ids;
};

} // namespace quenta
