// quenta::nl_vlan: the VLANs of switch ports in the switch: ports outside
// the bridge (reference-counted per port and VLAN), bridge ports (driven by
// the bridge mirror), PVIDs and the VLAN-to-VRF bindings. Netlink thread
// only.
//
// A VRF binding belongs to one VLAN of one interface: the VLAN of a
// sub-interface of a port (or bond), or a VLAN of the mirrored bridge, which
// its ports share. Two sub-interfaces of the same VLAN on different ports
// are bound, and leave their VRFs, each on its own.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <utility>

extern "C" {
struct rtnl_link;
}

namespace quenta {

class cnetlink;
class switch_interface;

class nl_vlan {
public:
  explicit nl_vlan(cnetlink *nl);
  ~nl_vlan();

  void register_switch_interface(switch_interface *swi);

  int add_vlan(rtnl_link *link, uint16_t vid, bool tagged);
  int remove_vlan(rtnl_link *link, uint16_t vid, bool tagged);
  int add_ingress_vlan(uint32_t port_id, uint16_t vid, bool tagged,
                       uint16_t vrf_id);
  int remove_ingress_vlan(uint32_t port_id, uint16_t vid, bool tagged,
                          uint16_t vrf_id);
  int add_ingress_vlan(rtnl_link *link, uint16_t vid, bool tagged);
  int remove_ingress_vlan(rtnl_link *link, uint16_t vid, bool tagged);
  int enable_vlan(uint32_t port_id, uint16_t vid, bool tagged,
                  uint16_t vrf_id);
  int disable_vlan(uint32_t port_id, uint16_t vid, bool tagged,
                   uint16_t vrf_id);
  int enable_vlans(rtnl_link *link);
  int disable_vlans(rtnl_link *link);
  int add_ingress_pvid(rtnl_link *link, uint16_t vid);
  int remove_ingress_pvid(rtnl_link *link, uint16_t vid);
  int add_bridge_vlan(rtnl_link *link, uint16_t vid, bool pvid, bool tagged);
  void remove_bridge_vlan(rtnl_link *link, uint16_t vid, bool pvid,
                          bool tagged);
  int update_egress_bridge_vlan(rtnl_link *link, uint16_t vid, bool untagged);
  // The link's VLAN, 0 when invalid.
  uint16_t get_vid(rtnl_link *link);
  // The VRF of the link's VLAN, 0 when none.
  uint16_t get_vrf_id(uint16_t vid, rtnl_link *link);
  void vrf_attach(rtnl_link *vrf_link, rtnl_link *link);
  void vrf_detach(rtnl_link *vrf_link, rtnl_link *link);
  int bond_member_attached(rtnl_link *bond, rtnl_link *member);
  int bond_member_detached(rtnl_link *bond, rtnl_link *member);
  // Forgets, without a switch call, what is recorded for the port: its
  // counted VLANs, bridge VLANs and PVID. For a LAG id the switch no longer
  // holds.
  void forget_port(uint32_t port_id);

private:
  // The interface whose VLAN the link's VRF binding is of: the mirrored
  // bridge for its ports and its own VLAN interfaces, the link below any
  // other VLAN sub-interface, else the link itself.
  int vrf_owner(rtnl_link *link) const;
  bool owned_by_bridge(int owner) const;
  uint16_t bound_vrf(int owner, uint16_t vid) const;
  // The members of a LAG id, none for any other port.
  std::set<uint32_t> members_of(uint32_t port_id) const;
  std::set<uint32_t> bridge_ports_of(uint32_t port_id) const;
  int for_each_counted_vlan(rtnl_link *link, const char *what,
                            int (nl_vlan::*op)(uint32_t, uint16_t, bool,
                                               uint16_t));
  std::set<uint32_t> fdb_ports(uint16_t vid) const;
  void add_routed_port(rtnl_link *link, uint16_t vid,
                       std::set<uint32_t> *ports) const;
  bool member_ids(const char *what, rtnl_link *bond, rtnl_link *member,
                  uint32_t *lag_id, uint32_t *port_id) const;
  bool is_bridged_bond(rtnl_link *bond) const;
  int bond_member_vlans(const char *what, rtnl_link *bond, rtnl_link *member,
                        bool attach);

  std::map<std::pair<uint32_t, uint16_t>, uint32_t> port_vlan;
  // (owner ifindex, VLAN id) to VRF id; absent means VRF 0.
  std::map<std::pair<int, uint16_t>, uint16_t> vlan_vrf;
  std::map<uint32_t, std::map<uint16_t, std::pair<uint16_t, bool>>>
      bridge_vlans;
  std::map<uint32_t, uint16_t> pvids;
  switch_interface *swi = nullptr;
  cnetlink *nl;
};

} // namespace quenta
