// A port manager for the mirror's tests: the links it is told of are its
// port devices (any kind of link), it records every call, and it can be made
// to throw for one link name.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <netlink/route/link.h>

#include "netlink/packet.h"
#include "netlink/port_manager.h"

namespace quenta::test {

// Two locks split the state: the inherited mutex guards the port maps, log_mutex guards the calls,
// the packets and the throwing name. No method holds both at once, so there is no lock order to
// keep. A test registers its links with add_port; portdev_ready then ties a link's ifindex to the
// port id, and portdev_removed unties it.
class port_manager_double : public port_manager {
public:
  // The link of this name is the device of this port.
  void add_port(const std::string &name, uint32_t port_id,
                const velt::caddress_ll &hwaddr = velt::caddress_ll()) {
    std::lock_guard<std::mutex> lock(mutex);
    name_to_port_id[name] = port_id;
    port_id_to_hwaddr[port_id] = hwaddr;
  }
  // Holds one name at a time: a second call replaces the first.
  void throw_for(const std::string &name) {
    std::lock_guard<std::mutex> lock(log_mutex);
    throwing = name;
  }

  std::vector<std::string> log() const {
    std::lock_guard<std::mutex> lock(log_mutex);
    return calls;
  }
  std::vector<uint32_t> enqueued() const {
    std::lock_guard<std::mutex> lock(log_mutex);
    return packets;
  }
  // Counts packets since construction, not since the call, so packets that came earlier satisfy it
  // at once. False when fewer than n have come after 20 seconds.
  bool wait_for_packets(size_t n) {
    std::unique_lock<std::mutex> lock(log_mutex);
    return changed.wait_for(lock, std::chrono::seconds(20),
                            [&] { return packets.size() >= n; });
  }

  int create_portdev(uint32_t port_id, const std::string &name,
                     const velt::caddress_ll &, switch_callback &) override {
    note("create_portdev(" + std::to_string(port_id) + "," + name + ")");
    return 0;
  }
  int destroy_portdev(uint32_t port_id, const std::string &name) override {
    note("destroy_portdev(" + std::to_string(port_id) + "," + name + ")");
    return 0;
  }
  // Takes ownership of the packet and frees it at once; only the port id is kept, so tests can
  // check where packets went but not their content.
  int enqueue(uint32_t port_id, packet *pkt) override {
    packet_free(pkt);
    {
      std::lock_guard<std::mutex> lock(log_mutex);
      packets.push_back(port_id);
    }
    changed.notify_all();
    return 0;
  }
  int change_port_status(const std::string name, bool up) override {
    note("change_port_status(" + name + "," + std::to_string(up) + ")");
    return 0;
  }
  int set_port_speed(const std::string name, uint32_t speed,
                     uint8_t duplex) override {
    // to_string turns the uint8_t duplex into digits, where appending it directly would add a raw
    // character: speed 1000 and duplex 1 on port1 give "set_port_speed(port1,1000,1)".
    note("set_port_speed(" + name + "," + std::to_string(speed) + "," +
         std::to_string(duplex) + ")");
    return 0;
  }
  int set_offloaded(rtnl_link *link, bool offloaded) override {
    note(std::string("set_offloaded(") + rtnl_link_get_name(link) + "," +
         std::to_string(offloaded) + ")");
    return 0;
  }
  // Looks the link up by ifindex, not by name, and is true only for a link portdev_ready accepted
  // before. The name stays registered, so a link made again under that name can become ready with
  // the same port id.
  bool portdev_removed(rtnl_link *link) override {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = ifindex_to_port_id.find(rtnl_link_get_ifindex(link));
    if (it == ifindex_to_port_id.end())
      return false;
    port_id_to_ifindex.erase(it->second);
    ifindex_to_port_id.erase(it);
    return true;
  }
  // Throws for the chosen name before any map changes, so a failed call leaves no half-made port.
  // A link whose name was not added gives false.
  bool portdev_ready(rtnl_link *link) override {
    std::string name = rtnl_link_get_name(link);
    {
      std::lock_guard<std::mutex> lock(log_mutex);
      if (name == throwing)
        throw std::runtime_error("port manager fails for " + name);
    }
    std::lock_guard<std::mutex> lock(mutex);
    auto it = name_to_port_id.find(name);
    if (it == name_to_port_id.end())
      return false;
    // Both directions are set under one lock, and portdev_removed erases both, so the two maps
    // stay in step.
    ifindex_to_port_id[rtnl_link_get_ifindex(link)] = it->second;
    port_id_to_ifindex[it->second] = rtnl_link_get_ifindex(link);
    return true;
  }
  int update_mtu(rtnl_link *link) override {
    note(std::string("update_mtu(") + rtnl_link_get_name(link) + "," +
         std::to_string(rtnl_link_get_mtu(link)) + ")");
    return 0;
  }

private:
  void note(const std::string &call) {
    std::lock_guard<std::mutex> lock(log_mutex);
    calls.push_back(call);
  }

  // Mutable so that the const readers log() and enqueued() can lock it; they return copies, which
  // later calls do not change.
  mutable std::mutex log_mutex;
  std::condition_variable changed;
  std::vector<std::string> calls;
  std::vector<uint32_t> packets;
  std::string throwing;
};

} // namespace quenta::test
