// quenta::nl_bridge: the one mirrored Linux bridge: VLANs of its ports, VLAN
// protocol, locked ports, spanning-tree states, forwarding and multicast
// databases, and the access ports of VLANs bound to VXLAN tunnels. Netlink
// thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>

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

// Port-wide and per-VLAN spanning-tree states of the bridge ports.
class bridge_stp_states {
public:
  // 1 when the VLAN had no state before, else 0.
  int add_pvlan_state(int port_id, uint16_t vid, uint8_t state);
  // VLAN to the state the switch gets for the port in that VLAN.
  std::map<uint16_t, uint8_t> get_min_states(int port_id);

private:
  std::map<int, uint8_t> port_stp_states;
  std::map<uint16_t, std::map<uint32_t, uint8_t>> pv_stp_states;
};

class nl_bridge {
public:
  nl_bridge(switch_interface *sw, std::shared_ptr<port_manager> pm,
            cnetlink *nl, std::shared_ptr<nl_vlan> vlan,
            std::shared_ptr<nl_vxlan> vxlan);
  virtual ~nl_bridge();

  // Binding.
  void set_bridge_interface(rtnl_link *bridge);
  bool is_bridge_interface(int ifindex);
  bool is_bridge_interface(rtnl_link *link);
  int get_vlan_proto();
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
  int update_access_ports(rtnl_link *vxlan_link, rtnl_link *br_link,
                          uint32_t tunnel_id, bool add);
  bool is_port_flooding(rtnl_link *br_link);

  // Forwarding and multicast databases.
  void add_neigh_to_fdb(rtnl_neigh *neigh, bool update = false);
  void remove_neigh_from_fdb(rtnl_neigh *neigh);
  int fdb_timeout(rtnl_link *br_link, uint16_t vid,
                  const velt::caddress_ll &mac);
  void set_ageing_time(uint32_t ageing_time);
  void get_fdb_entries_of_port(rtnl_link *br_port, uint16_t vid,
                               nl_addr *lladdr,
                               std::deque<rtnl_neigh *> *neighs);
  void mdb_update(nl37::mdb_entry *old_mdb, nl37::mdb_entry *new_mdb);

  // Spanning tree.
  void set_port_stp_state(uint32_t port_id, uint8_t state);
  int set_port_vlan_stp_state(uint32_t port_id, uint16_t vid, uint8_t state);
  int add_port_vlan_stp_state(uint32_t port_id, uint16_t vid, uint8_t state);
  int del_port_vlan_stp_state(uint32_t port_id, uint16_t vid);
  int set_pvlan_stp(rtnl_bridge_vlan *bvlan);
  int drop_pvlan_stp(rtnl_bridge_vlan *bvlan);

private:
  bridge_stp_states sstate;
  rtnl_link *bridge = nullptr;
  [[maybe_unused]] switch_interface *sw;
  std::shared_ptr<port_manager> port_man;
  [[maybe_unused]] cnetlink *nl;
  std::shared_ptr<nl_vlan> vlan;
  std::shared_ptr<nl_vxlan> vxlan;
};

} // namespace quenta
