// VLANs are not mirrored yet: every operation is accepted without a switch
// call, and no link has a VLAN or VRF.
#include "netlink/nl_vlan.h"

namespace quenta {

nl_vlan::nl_vlan(cnetlink *nl) : nl(nl) {}
nl_vlan::~nl_vlan() = default;

void nl_vlan::register_switch_interface(switch_interface *s) { swi = s; }

int nl_vlan::add_vlan(rtnl_link *, uint16_t, bool) { return 0; }
int nl_vlan::remove_vlan(rtnl_link *, uint16_t, bool) { return 0; }
int nl_vlan::add_ingress_vlan(uint32_t, uint16_t, bool, uint16_t) { return 0; }
int nl_vlan::remove_ingress_vlan(uint32_t, uint16_t, bool, uint16_t) {
  return 0;
}
int nl_vlan::add_ingress_vlan(rtnl_link *, uint16_t, bool) { return 0; }
int nl_vlan::remove_ingress_vlan(rtnl_link *, uint16_t, bool) { return 0; }
int nl_vlan::enable_vlan(uint32_t, uint16_t, bool, uint16_t) { return 0; }
int nl_vlan::disable_vlan(uint32_t, uint16_t, bool, uint16_t) { return 0; }
int nl_vlan::enable_vlans(rtnl_link *) { return 0; }
int nl_vlan::disable_vlans(rtnl_link *) { return 0; }
int nl_vlan::add_ingress_pvid(rtnl_link *, uint16_t) { return 0; }
int nl_vlan::remove_ingress_pvid(rtnl_link *, uint16_t) { return 0; }
int nl_vlan::add_bridge_vlan(rtnl_link *, uint16_t, bool, bool) { return 0; }
void nl_vlan::remove_bridge_vlan(rtnl_link *, uint16_t, bool, bool) {}
int nl_vlan::update_egress_bridge_vlan(rtnl_link *, uint16_t, bool) {
  return 0;
}
uint16_t nl_vlan::get_vid(rtnl_link *) { return 0; }
uint16_t nl_vlan::get_vrf_id(uint16_t, rtnl_link *) { return 0; }
void nl_vlan::vrf_attach(rtnl_link *, rtnl_link *) {}
void nl_vlan::vrf_detach(rtnl_link *, rtnl_link *) {}
int nl_vlan::bond_member_attached(rtnl_link *, rtnl_link *) { return 0; }
int nl_vlan::bond_member_detached(rtnl_link *, rtnl_link *) { return 0; }

} // namespace quenta
