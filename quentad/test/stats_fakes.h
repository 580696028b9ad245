// Test doubles of the statistics server's two neighbours: a switch that
// answers get_statistics from a table, as the controller answers from its
// last poll, and a port manager that only keeps the name map.
#pragma once

#include <cerrno>
#include <cstdint>
#include <array>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "netlink/packet.h"
#include "netlink/port_manager.h"
#include "netlink/switch_callback.h"
#include "of-dpa/switch_interface.h"

namespace stats_test {

using quenta::packet;

// The twelve counters of one port, by switch counter id.
using port_counters = std::array<uint64_t, 12>;

// A query takes two steps: it copies the hook under the lock and runs it unlocked, then locks
// again to look the port up. What the hook changes therefore shows in the answer of the same
// query: a hook that calls forget(1) makes a query for port 1 fail.
class stats_switch final : public quenta::switch_interface {
public:
  // Replaces the whole row of a port, adding it if absent. Values are indexed by counter id, so
  // the third one answers id 2. A row for port 0 can be stored but is never answered, because
  // get_statistics refuses that port.
  void set_counters(uint32_t port_id, const port_counters &values) {
    std::lock_guard<std::mutex> lock(mutex);
    cache[port_id] = values;
  }
  void forget(uint32_t port_id) {
    // Later queries for the port fail with -1, as for one never set; forgetting an unknown port
    // changes nothing.
    std::lock_guard<std::mutex> lock(mutex);
    cache.erase(port_id);
  }
  // Runs inside every get_statistics call, before the answer.
  void on_query(std::function<void(uint64_t)> f) {
    // There is one hook: a new one replaces the last, and an empty function turns it off. A query
    // that has already copied the old hook still runs the old one.
    std::lock_guard<std::mutex> lock(mutex);
    hook = std::move(f);
  }

  // Fills counters[i] with the value of the id in counter_ids[i], so the output follows the order
  // of the request. With the row {1, 2, ..., 12}, the ids {11, 0} give {12, 1}. Port 0, a null
  // array or a port without a row gives -1 and leaves counters unwritten.
  int get_statistics(uint64_t port_no, uint32_t number_of_counters,
                     const sai_port_stat_t *counter_ids, uint64_t *counters) override {
    std::function<void(uint64_t)> f;
    {
      // Copying under the lock lets on_query replace the hook meanwhile, and the inner block
      // releases the lock before the call. std::mutex is not recursive, so a hook that calls
      // set_counters or forget would otherwise lock a mutex its own thread holds.
      std::lock_guard<std::mutex> lock(mutex);
      f = hook;
    }
    // Calling an empty std::function would throw. The hook runs ahead of the argument checks, so
    // it also sees port 0 and queries that end in -1.
    if (f)
      f(port_no);
    std::lock_guard<std::mutex> lock(mutex);
    if (port_no == 0 || !counter_ids || !counters)
      return -1;
    auto it = cache.find(port_no);
    if (it == cache.end())
      return -1;
    // An id of 12 or more is skipped, which keeps the read inside the array: its slot keeps what
    // the caller had in it, and the call still returns 0. A count of 0 succeeds with nothing
    // written.
    for (uint32_t i = 0; i < number_of_counters; ++i)
      if (counter_ids[i] < it->second.size())
        counters[i] = it->second[counter_ids[i]];
    return 0;
  }

  // Nothing else is expected of the switch here.
  int enqueue(uint32_t port_id, packet *pkt) override {
    // The packet is released although the call fails, so the caller gives it up for good and must
    // not free it again on -EINVAL.
    quenta::packet_free(pkt);
    return -EINVAL;
  }
  // From here down to the private part the operations ignore their arguments and change nothing,
  // so they cannot disturb the counter table or the hook. A caller that checks the result sees an
  // error instead of a false success.
  int port_set_learn(uint32_t port_id, sai_bridge_port_fdb_learning_t mode) override { return -EINVAL; }
  int port_set_move_learn(uint32_t port_id, sai_bridge_port_fdb_learning_t mode) override { return -EINVAL; }
  // lag_id is left unwritten, as are the other id outputs below, so a caller cannot rely on one
  // after the failure.
  int lag_create(uint32_t *lag_id, std::string name, uint8_t mode) override { return -EINVAL; }
  int lag_remove(uint32_t lag_id) override { return -EINVAL; }
  int lag_add_member(uint32_t lag_id, uint32_t port_id) override { return -EINVAL; }
  int lag_remove_member(uint32_t lag_id, uint32_t port_id) override { return -EINVAL; }
  int lag_set_member_active(uint32_t lag_id, uint32_t port_id, uint8_t active) override { return -EINVAL; }
  int lag_set_mode(uint32_t lag_id, uint8_t mode) override { return -EINVAL; }
  int overlay_tunnel_add(uint32_t tunnel_id) override { return -EINVAL; }
  int overlay_tunnel_remove(uint32_t tunnel_id) override { return -EINVAL; }
  int l2_set_idle_timeout(uint16_t duration) override { return -EINVAL; }
  int l2_addr_remove_all_in_vlan(uint32_t port, uint16_t vid) override { return -EINVAL; }
  int l2_addr_add(uint32_t port, uint16_t vid, const velt::caddress_ll &mac, bool filtered, bool permanent, bool update) override { return -EINVAL; }
  int l2_addr_remove(uint32_t port, uint16_t vid, const velt::caddress_ll &mac) override { return -EINVAL; }
  int l2_overlay_addr_add(uint32_t lport, uint32_t tunnel_id, const velt::caddress_ll &mac, bool permanent) override { return -EINVAL; }
  int l2_overlay_addr_remove(uint32_t tunnel_id, uint32_t lport, const velt::caddress_ll &mac) override { return -EINVAL; }
  int l2_multicast_group_join(uint32_t port, uint16_t vid, const velt::caddress_ll &mac) override { return -EINVAL; }
  int l2_multicast_group_leave(uint32_t port, uint16_t vid, const velt::caddress_ll &mac, bool keep_disabled) override { return -EINVAL; }
  int l2_multicast_group_rejoin_all_in_vlan(uint32_t port, uint16_t vid) override { return -EINVAL; }
  int l2_multicast_group_leave_all_in_vlan(uint32_t port, uint16_t vid) override { return -EINVAL; }
  int l3_termination_add(uint32_t sport, uint16_t vid, const velt::caddress_ll &dmac) override { return -EINVAL; }
  int l3_termination_add_v6(uint32_t sport, uint16_t vid, const velt::caddress_ll &dmac) override { return -EINVAL; }
  int l3_termination_remove(uint32_t sport, uint16_t vid, const velt::caddress_ll &dmac) override { return -EINVAL; }
  int l3_termination_remove_v6(uint32_t sport, uint16_t vid, const velt::caddress_ll &dmac) override { return -EINVAL; }
  int l3_egress_create(uint32_t port, uint16_t vid, const velt::caddress_ll &src_mac, const velt::caddress_ll &dst_mac, uint32_t *l3_interface_id) override { return -EINVAL; }
  int l3_egress_update(uint32_t port, uint16_t vid, const velt::caddress_ll &src_mac, const velt::caddress_ll &dst_mac, uint32_t *l3_interface_id) override { return -EINVAL; }
  int l3_egress_remove(uint32_t l3_interface_id) override { return -EINVAL; }
  int l3_unicast_host_add(const velt::caddress_in4 &ipv4_dst, uint32_t l3_interface_id, bool is_ecmp, bool update_route, uint16_t vrf_id) override { return -EINVAL; }
  int l3_unicast_host_remove(const velt::caddress_in4 &ipv4_dst, uint16_t vrf_id) override { return -EINVAL; }
  int l3_unicast_host_add(const velt::caddress_in6 &ipv6_dst, uint32_t l3_interface_id, bool is_ecmp, bool update_route, uint16_t vrf_id) override { return -EINVAL; }
  int l3_unicast_host_remove(const velt::caddress_in6 &ipv6_dst, uint16_t vrf_id) override { return -EINVAL; }
  int l3_unicast_route_add(const velt::caddress_in4 &ipv4_dst, const velt::caddress_in4 &mask, uint32_t l3_interface_id, bool is_ecmp, bool update_route, uint16_t vrf_id) override { return -EINVAL; }
  int l3_unicast_route_remove(const velt::caddress_in4 &ipv4_dst, const velt::caddress_in4 &mask, uint16_t vrf_id) override { return -EINVAL; }
  int l3_unicast_route_add(const velt::caddress_in6 &ipv6_dst, const velt::caddress_in6 &mask, uint32_t l3_interface_id, bool is_ecmp, bool update_route, uint16_t vrf_id) override { return -EINVAL; }
  int l3_unicast_route_remove(const velt::caddress_in6 &ipv6_dst, const velt::caddress_in6 &mask, uint16_t vrf_id) override { return -EINVAL; }
  int l3_ecmp_add(uint32_t *l3_ecmp_id, const std::set<uint32_t> &l3_interface_ids) override { return -EINVAL; }
  int l3_ecmp_update(uint32_t l3_ecmp_id, const std::set<uint32_t> &l3_interface_ids) override { return -EINVAL; }
  int l3_ecmp_remove(uint32_t l3_ecmp_id) override { return -EINVAL; }
  int ingress_port_vlan_accept_all(uint32_t port) override { return -EINVAL; }
  int ingress_port_vlan_drop_accept_all(uint32_t port) override { return -EINVAL; }
  int ingress_port_vlan_add(uint32_t port, uint16_t vid, bool pvid, uint16_t vrf_id) override { return -EINVAL; }
  int ingress_port_vlan_remove(uint32_t port, uint16_t vid, bool pvid, uint16_t vrf_id) override { return -EINVAL; }
  int ingress_port_pvid_add(uint32_t port, uint16_t vid) override { return -EINVAL; }
  int ingress_port_pvid_remove(uint32_t port, uint16_t vid) override { return -EINVAL; }
  int egress_port_vlan_accept_all(uint32_t port) override { return -EINVAL; }
  int egress_port_vlan_drop_accept_all(uint32_t port) override { return -EINVAL; }
  int egress_port_vlan_add(uint32_t port, uint16_t vid, bool untagged, bool update) override { return -EINVAL; }
  int egress_port_vlan_remove(uint32_t port, uint16_t vid) override { return -EINVAL; }
  int egress_bridge_port_vlan_add(uint32_t port, uint16_t vid, bool untagged) override { return -EINVAL; }
  int egress_bridge_port_vlan_remove(uint32_t port, uint16_t vid) override { return -EINVAL; }
  int add_l2_overlay_flood(uint32_t tunnel_id, uint32_t lport_id) override { return -EINVAL; }
  int del_l2_overlay_flood(uint32_t tunnel_id, uint32_t lport_id) override { return -EINVAL; }
  int ingress_port_stacked_vlan_enable(uint32_t port, uint16_t vid) override { return -EINVAL; }
  int ingress_port_stacked_vlan_disable(uint32_t port, uint16_t vid) override { return -EINVAL; }
  int ingress_port_pop_vlan_add(uint32_t port, uint16_t ovid, uint16_t vid, uint16_t vrf_id) override { return -EINVAL; }
  int ingress_port_pop_vlan_remove(uint32_t port, uint16_t ovid, uint16_t vid, uint16_t vrf_id) override { return -EINVAL; }
  int egress_port_push_vlan_add(uint32_t port, uint16_t vid, uint16_t ovid) override { return -EINVAL; }
  int egress_port_push_vlan_remove(uint32_t port, uint16_t vid, uint16_t ovid) override { return -EINVAL; }
  int set_egress_tpid(uint32_t port) override { return -EINVAL; }
  int delete_egress_tpid(uint32_t port) override { return -EINVAL; }
  int port_set_config(uint32_t port_id, const velt::caddress_ll &mac, bool up) override { return -EINVAL; }
  int port_knet_create(uint32_t port_id) override { return -EINVAL; }
  int port_knet_delete(uint32_t port_id) override { return -EINVAL; }
  int subscribe_to(swi_flags flags) override { return -EINVAL; }
  // The one answer in this group that is not an error code: code that asks first is told there is
  // no connection, although get_statistics answers all the same.
  bool is_connected() override { return false; }
  int tunnel_tenant_create(uint32_t tunnel_id, uint32_t vni) override { return -EINVAL; }
  int tunnel_tenant_delete(uint32_t tunnel_id) override { return -EINVAL; }
  int tunnel_next_hop_create(uint32_t next_hop_id, uint64_t src_mac, uint64_t dst_mac, uint32_t physical_port, uint16_t vlan_id) override { return -EINVAL; }
  int tunnel_next_hop_modify(uint32_t next_hop_id, uint64_t src_mac, uint64_t dst_mac, uint32_t physical_port, uint16_t vlan_id) override { return -EINVAL; }
  int tunnel_next_hop_delete(uint32_t next_hop_id) override { return -EINVAL; }
  int tunnel_access_port_create(uint32_t port_id, const std::string &port_name, uint32_t physical_port, uint16_t vlan_id, bool untagged) override { return -EINVAL; }
  int tunnel_enpoint_create(uint32_t port_id, const std::string &port_name, uint32_t remote_ipv4, uint32_t local_ipv4, uint32_t ttl, uint32_t next_hop_id, uint32_t terminator_udp_dst_port, uint32_t initiator_udp_dst_port, uint32_t udp_src_port_if_no_entropy, bool use_entropy) override { return -EINVAL; }
  int tunnel_port_delete(uint32_t port_id) override { return -EINVAL; }
  int tunnel_port_tenant_add(uint32_t port_id, uint32_t tunnel_id) override { return -EINVAL; }
  int tunnel_port_tenant_remove(uint32_t port_id, uint32_t tunnel_id) override { return -EINVAL; }
  int ofdpa_stg_create(uint16_t vlan_id) override { return -EINVAL; }
  int ofdpa_stg_destroy(uint16_t vlan_id) override { return -EINVAL; }
  int ofdpa_stg_state_port_set(uint32_t port_id, uint16_t vlan_id, uint8_t state) override { return -EINVAL; }

private:
  std::mutex mutex;
  // A missing port differs from a row of zeros: the first makes get_statistics fail, the second
  // gives 0 and zero counters.
  std::map<uint64_t, port_counters> cache;
  std::function<void(uint64_t)> hook;
};

class stats_port_manager final : public quenta::port_manager {
public:
  // No device is made. hwaddr and cb are ignored, so the callback may go out of scope as soon as
  // the call returns.
  int create_portdev(uint32_t port_id, const std::string &port_name,
                     const velt::caddress_ll &hwaddr, quenta::switch_callback &cb) override {
    std::lock_guard<std::mutex> lock(mutex);
    // Assignment, not insertion: creating "port1" again with id 2 replaces id 1, and the map keeps
    // one entry for the name. Two names may carry the same id.
    name_to_port_id[port_name] = port_id;
    return 0;
  }
  int destroy_portdev(uint32_t port_id, const std::string &port_name) override {
    std::lock_guard<std::mutex> lock(mutex);
    // The name alone decides: destroying id 7 with "port1" removes port1 whatever its id is. An
    // unknown name removes nothing and still gives 0.
    name_to_port_id.erase(port_name);
    return 0;
  }
  // Whether another thread could take the manager's mutex right now.
  bool mutex_free() {
    // Call this from a thread that does not hold the mutex, since try_lock by the owner of a
    // std::mutex is undefined. The answer holds for that moment alone, and try_lock may also fail
    // now and then on a free mutex.
    if (!mutex.try_lock())
      return false;
    mutex.unlock();
    return true;
  }

  int enqueue(uint32_t port_id, packet *pkt) override {
    quenta::packet_free(pkt);
    return -EINVAL;
  }
  // Status, speed, offloading and MTU changes report success but record nothing, so a test cannot
  // read them back from here.
  int change_port_status(const std::string name, bool status) override { return 0; }
  int set_port_speed(const std::string name, uint32_t speed, uint8_t duplex) override { return 0; }
  int set_offloaded(rtnl_link *link, bool offloaded) override { return 0; }
  bool portdev_removed(rtnl_link *link) override { return false; }
  bool portdev_ready(rtnl_link *link) override { return false; }
  int update_mtu(rtnl_link *link) override { return 0; }
};

// The switch callback the port devices are created with; never called here.
class no_callback final : public quenta::switch_callback {
public:
  // Follows the ownership rule of the two enqueue methods above: the packet is freed here even
  // though the call fails.
  int enqueue_to_switch(uint32_t port_id, packet *pkt) override {
    quenta::packet_free(pkt);
    return -EINVAL;
  }
};

} // namespace stats_test
