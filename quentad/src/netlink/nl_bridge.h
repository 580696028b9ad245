// quenta::nl_bridge: the one mirrored Linux bridge: VLANs of its ports, VLAN
// protocol, locked ports, spanning-tree states, forwarding and multicast
// databases, and the access ports of VLANs bound to VXLAN tunnels. Netlink
// thread only.
#pragma once

#include <bitset>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <tuple>

#include <netlink/route/link/bridge.h>

#include <velt/common/caddress.h>

extern "C" {
struct nl_addr;
struct nl_cache;
struct rtnl_bridge_vlan;
struct rtnl_link;
struct rtnl_neigh;
}

namespace quenta {

class cnetlink;
class nl_vlan;
class nl_vxlan;
class port_manager;
class switch_interface;

namespace nl37 {
struct mdb_entry;
}

// Port-wide and per-VLAN spanning-tree states of the bridge ports, with the
// kernel's values (0 disabled, 1 listening, 2 learning, 3 forwarding, 4
// blocking).
class bridge_stp_states {
public:
  // 1 when the VLAN had no state before, else 0.
  int add_pvlan_state(int port_id, uint16_t vid, uint8_t state);
  // Forgets the port's state in the VLAN; true when the VLAN has no state
  // left (and is forgotten too).
  bool del_pvlan_state(int port_id, uint16_t vid);
  bool has_pvlan_state(int port_id, uint16_t vid) const;
  bool has_vlan(uint16_t vid) const { return pv_stp_states.count(vid) > 0; }
  void set_port_state(int port_id, uint8_t state);
  // VLAN to the state the switch gets for the port in that VLAN: the
  // per-VLAN state folded with the port-wide one.
  std::map<uint16_t, uint8_t> get_min_states(int port_id) const;
  // Blocking wins; otherwise the state that forwards less.
  static uint8_t fold(uint8_t pvlan_state, uint8_t port_state);
  // The port-wide state, or -1 when the port has none.
  int port_state(int port_id) const;
  // Forgets every state of the port; VLANs left without a state are
  // forgotten too.
  void forget_port(int port_id);

private:
  std::map<int, uint8_t> port_stp_states;
  std::map<uint16_t, std::map<uint32_t, uint8_t>> pv_stp_states;
};

class nl_bridge {
public:
  // A port's membership in a multicast group.
  using mdb_member = std::tuple<uint32_t, uint16_t, velt::caddress_ll>;

  nl_bridge(switch_interface *sw, std::shared_ptr<port_manager> pm,
            cnetlink *nl, std::shared_ptr<nl_vlan> vlan,
            std::shared_ptr<nl_vxlan> vxlan);
  virtual ~nl_bridge();
  nl_bridge(const nl_bridge &) = delete;
  nl_bridge &operator=(const nl_bridge &) = delete;

  // Binding. 0, or -EINVAL when the bridge is refused (no VLAN filtering):
  // it stays unbound then.
  int set_bridge_interface(rtnl_link *bridge);
  bool is_bridge_interface(int ifindex);
  bool is_bridge_interface(rtnl_link *link);
  int get_vlan_proto();
  // 1 when the bridge filters VLANs, 0 when not, -1 when unknown.
  int get_vlan_filtering();

  // Bridge ports (AF_BRIDGE link objects).
  void add_interface(rtnl_link *link);
  void update_interface(rtnl_link *old_link, rtnl_link *new_link);
  void delete_interface(rtnl_link *link);
  int set_vlan_proto(rtnl_link *link, uint32_t port_id);
  int delete_vlan_proto(rtnl_link *link, uint32_t port_id);
  void clear_tpid_entries();
  void set_port_locked(rtnl_link *link, bool locked);
  int bond_member_attached(rtnl_link *bond, rtnl_link *member);
  int bond_member_detached(rtnl_link *bond, rtnl_link *member);
  void update_access_ports(rtnl_link *vxlan_link, rtnl_link *br_link,
                           uint16_t vid, uint32_t tunnel_id,
                           const std::deque<rtnl_link *> &bridge_ports,
                           bool add);
  int update_access_ports(rtnl_link *vxlan_link, rtnl_link *br_link,
                          uint32_t tunnel_id, bool add);
  bool is_port_flooding(rtnl_link *br_link);
  // Forgets, without a switch call, which VLANs are VXLAN domains: for
  // tunnels the switch no longer holds. The VXLAN ports bring them again
  // when they are added anew.
  void forget_vxlan_domains();

  // Forwarding and multicast databases.
  void add_neigh_to_fdb(rtnl_neigh *neigh, bool update = false);
  void remove_neigh_from_fdb(rtnl_neigh *neigh);
  int fdb_timeout(rtnl_link *br_link, uint16_t vid,
                  const velt::caddress_ll &mac);
  // The ageing time in centiseconds, as the kernel reports it.
  void set_ageing_time(uint32_t ageing_time);
  // The switch's idle timeout in seconds for a kernel ageing time.
  static uint16_t ageing_time_seconds(uint32_t centisecs);
  void get_fdb_entries_of_port(rtnl_link *br_port, uint16_t vid,
                               nl_addr *lladdr,
                               std::deque<rtnl_neigh *> *neighs);
  bool is_mac_in_l2_cache(rtnl_neigh *neigh);
  void mdb_update(nl37::mdb_entry *old_mdb, nl37::mdb_entry *new_mdb);
  int mdb_to_set(nl37::mdb_entry *mdb, std::set<mdb_member> *members);

  // Spanning tree.
  void set_port_stp_state(uint32_t port_id, uint8_t state);
  int set_port_vlan_stp_state(uint32_t port_id, uint16_t vid, uint8_t state);
  int add_port_vlan_stp_state(uint32_t port_id, uint16_t vid, uint8_t state);
  int del_port_vlan_stp_state(uint32_t port_id, uint16_t vid);
  int set_pvlan_stp(rtnl_bridge_vlan *bvlan);
  int drop_pvlan_stp(rtnl_bridge_vlan *bvlan);

  // Forgets, without a switch call, what the mirror holds of a bridge port
  // (its spanning-tree states and the entries it wrote back to the kernel
  // for it): for a LAG id the switch no longer holds.
  void forget_port(int ifindex, uint32_t port_id);

private:
  void update_vlans(rtnl_link *old_link, rtnl_link *new_link);
  void vlan_added(rtnl_link *port_link, rtnl_link *br_port, uint32_t port_id,
                  uint16_t vid, bool untagged, bool new_port,
                  uint32_t tunnel_id,
                  const std::deque<rtnl_link *> &bridge_ports);
  void vlan_removed(rtnl_link *port_link, rtnl_link *br_port,
                    uint32_t port_id, uint16_t vid, bool port_stays,
                    uint32_t tunnel_id,
                    const std::deque<rtnl_link *> &bridge_ports);
  // Whether one of the port's untagged VLANs is a VXLAN domain: the port
  // has an untagged access port then.
  bool has_untagged_access_port(const rtnl_link_bridge_vlan *vlans) const;
  // The l2_cache entries of the port in the VLAN, or in every VLAN for -1.
  void forget_l2_cache_entries(int ifindex, int vid);
  // The kernel's entries of a port that stays in the bridge, in a VLAN it
  // has again, as their own events would have brought them.
  void restore_fdb_entries(rtnl_link *port_link, uint16_t vid);
  bool guard(const char *what, rtnl_link *br_port);
  int bridged_bond(const char *what, rtnl_link *bond, rtnl_link *member,
                   rtnl_link **bond_port, uint32_t *lag_id, uint32_t *port_id);
  // The port itself, or a LAG's members.
  std::set<uint32_t> member_ports(uint32_t port_id) const;
  bool mdb_still_wanted(const mdb_member &m, nl37::mdb_entry *except);
  // The l2_cache entry of (master, VLAN, MAC), with a reference, or null.
  rtnl_neigh *l2_cache_lookup(int master, uint16_t vid, nl_addr *mac);

  bridge_stp_states sstate;
  rtnl_link *bridge = nullptr;
  switch_interface *sw;
  std::shared_ptr<port_manager> port_man;
  cnetlink *nl;
  std::shared_ptr<nl_vlan> vlan;
  std::shared_ptr<nl_vxlan> vxlan;
  nl_cache *l2_cache = nullptr;
  rtnl_link_bridge_vlan empty_br_vlan{};
  // The bridge's VLAN protocol each port link (by ifindex) was given its
  // stacked and TPID entries with: what takes them away again, also once
  // the bridge's sysfs attributes are gone or tell another protocol.
  std::map<int, int> port_vlan_protos;
  std::bitset<4096> vxlan_domain_bitmap;
  std::map<uint16_t, uint32_t> vxlan_domain;
  nl_addr *mc_ipv4_local = nullptr; // 224.0.0.0/24
  nl_addr *mc_ipv6_all = nullptr;   // ff02::1
  nl_addr *mc_ipv6_local = nullptr; // ff00::/15
};

} // namespace quenta
