// VXLAN is not mirrored yet: no VNI has a tenant, so no VXLAN link is a
// switch interface and every forwarding entry stays with the bridge mirror.
#include "netlink/nl_vxlan.h"

#include <cerrno>

#include "netlink/nl_l3.h"

namespace quenta {

nl_vxlan::nl_vxlan(std::shared_ptr<nl_l3> l3, cnetlink *nl)
    : l3(std::move(l3)), nl(nl) {}
nl_vxlan::~nl_vxlan() = default;

void nl_vxlan::register_switch_interface(switch_interface *s) { swi = s; }
void nl_vxlan::register_bridge(nl_bridge *b) { bridge = b; }

int nl_vxlan::get_tunnel_id(rtnl_link *, uint32_t *, uint32_t *) {
  return -EINVAL;
}
int nl_vxlan::get_tunnel_id(uint32_t vni, uint32_t *tunnel_id) {
  auto it = vni2tunnel.find(vni);
  if (it == vni2tunnel.end())
    return -EINVAL;
  *tunnel_id = it->second;
  return 0;
}

int nl_vxlan::create_vni(rtnl_link *) { return 0; }
int nl_vxlan::remove_vni(rtnl_link *) { return 0; }
int nl_vxlan::create_access_port(rtnl_link *, uint32_t, const std::string &,
                                 uint32_t, uint16_t, bool, uint32_t *) {
  return 0;
}
int nl_vxlan::delete_access_port(rtnl_link *, uint32_t, uint16_t, bool) {
  return 0;
}
int nl_vxlan::enable_flooding(uint32_t, uint32_t) { return 0; }
int nl_vxlan::disable_flooding(uint32_t, uint32_t) { return 0; }
int nl_vxlan::create_endpoint(rtnl_link *, rtnl_link *) { return 0; }
int nl_vxlan::create_endpoint(rtnl_link *, rtnl_link *, nl_addr *) {
  return 0;
}
int nl_vxlan::delete_endpoint(rtnl_link *) { return 0; }

int nl_vxlan::add_l2_neigh(rtnl_neigh *, rtnl_link *, rtnl_link *) {
  return -EINVAL;
}
int nl_vxlan::add_l2_neigh(rtnl_neigh *, uint32_t, uint32_t) {
  return -EINVAL;
}
int nl_vxlan::delete_l2_neigh(rtnl_neigh *, rtnl_link *, rtnl_link *) {
  return 0;
}

void nl_vxlan::net_reachable_notification(net_params) {}
void nl_vxlan::nh_reachable_notification(rtnl_neigh *, nh_params) {}

} // namespace quenta
