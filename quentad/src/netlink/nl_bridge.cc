// The bridge is bound but not mirrored yet: port, forwarding, multicast and
// spanning-tree events are accepted without a switch call.
#include "netlink/nl_bridge.h"

#include <cassert>

#include <netlink/object.h>
#include <netlink/route/link.h>

#include "netlink/nl_vlan.h"
#include "netlink/nl_vxlan.h"
#include "netlink/port_manager.h"

namespace quenta {

int bridge_stp_states::add_pvlan_state(int port_id, uint16_t vid,
                                       uint8_t state) {
  bool created = pv_stp_states.find(vid) == pv_stp_states.end();
  pv_stp_states[vid][static_cast<uint32_t>(port_id)] = state;
  return created ? 1 : 0;
}

std::map<uint16_t, uint8_t> bridge_stp_states::get_min_states(int) {
  return {};
}

nl_bridge::nl_bridge(switch_interface *sw, std::shared_ptr<port_manager> pm,
                     cnetlink *nl, std::shared_ptr<nl_vlan> vlan,
                     std::shared_ptr<nl_vxlan> vxlan)
    : sw(sw), port_man(std::move(pm)), nl(nl), vlan(std::move(vlan)),
      vxlan(std::move(vxlan)) {}

nl_bridge::~nl_bridge() {
  if (bridge)
    rtnl_link_put(bridge);
}

void nl_bridge::set_bridge_interface(rtnl_link *br) {
  assert(br && "br");
  nl_object_get(OBJ_CAST(br));
  if (bridge)
    rtnl_link_put(bridge);
  bridge = br;
}

bool nl_bridge::is_bridge_interface(int ifindex) {
  assert(bridge && "bridge");
  return rtnl_link_get_ifindex(bridge) == ifindex;
}

bool nl_bridge::is_bridge_interface(rtnl_link *link) {
  assert(link && "link");
  return is_bridge_interface(rtnl_link_get_ifindex(link));
}

int nl_bridge::get_vlan_proto() { return 0x8100; }
int nl_bridge::get_vlan_filtering() { return 1; }

void nl_bridge::add_interface(rtnl_link *) {}
void nl_bridge::update_interface(rtnl_link *, rtnl_link *) {}
void nl_bridge::delete_interface(rtnl_link *) {}
int nl_bridge::set_vlan_proto(rtnl_link *, uint32_t) { return 0; }
int nl_bridge::delete_vlan_proto(rtnl_link *, uint32_t) { return 0; }
void nl_bridge::clear_tpid_entries() {}
void nl_bridge::set_port_locked(rtnl_link *, bool) {}
int nl_bridge::bond_member_attached(rtnl_link *, rtnl_link *) { return 0; }
int nl_bridge::bond_member_detached(rtnl_link *, rtnl_link *) { return 0; }
int nl_bridge::update_access_ports(rtnl_link *, rtnl_link *, uint32_t, bool) {
  return 0;
}
bool nl_bridge::is_port_flooding(rtnl_link *) { return false; }

void nl_bridge::add_neigh_to_fdb(rtnl_neigh *, bool) {}
void nl_bridge::remove_neigh_from_fdb(rtnl_neigh *) {}
int nl_bridge::fdb_timeout(rtnl_link *, uint16_t, const velt::caddress_ll &) {
  return 0;
}
void nl_bridge::set_ageing_time(uint32_t) {}
void nl_bridge::get_fdb_entries_of_port(rtnl_link *, uint16_t, nl_addr *,
                                        std::deque<rtnl_neigh *> *) {}
void nl_bridge::mdb_update(nl37::mdb_entry *, nl37::mdb_entry *) {}

void nl_bridge::set_port_stp_state(uint32_t, uint8_t) {}
int nl_bridge::set_port_vlan_stp_state(uint32_t, uint16_t, uint8_t) {
  return 0;
}
int nl_bridge::add_port_vlan_stp_state(uint32_t, uint16_t, uint8_t) {
  return 0;
}
int nl_bridge::del_port_vlan_stp_state(uint32_t, uint16_t) { return 0; }
int nl_bridge::set_pvlan_stp(rtnl_bridge_vlan *) { return 0; }
int nl_bridge::drop_pvlan_stp(rtnl_bridge_vlan *) { return 0; }

} // namespace quenta
