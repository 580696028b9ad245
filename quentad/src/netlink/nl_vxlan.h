// quenta::nl_vxlan: the kernel's VXLAN links, their bridge VLANs and
// forwarding entries as tunnel tenants, tunnel ports, tunnel next hops and
// overlay entries of the switch. Netlink thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "netlink/nl_l3_interfaces.h"

extern "C" {
struct nl_addr;
struct rtnl_link;
struct rtnl_neigh;
}

namespace quenta {

class cnetlink;
class nl_bridge;
class nl_l3;
class switch_interface;

class nl_vxlan : public net_reachable, public nh_reachable {
public:
  nl_vxlan(std::shared_ptr<nl_l3> l3, cnetlink *nl);
  ~nl_vxlan() override;

  void register_switch_interface(switch_interface *swi);
  void register_bridge(nl_bridge *bridge);

  // 0 and the link's tunnel id (and VNI when vni is given), or -EINVAL when
  // the VNI has no tenant.
  int get_tunnel_id(rtnl_link *vxlan_link, uint32_t *vni,
                    uint32_t *tunnel_id);
  int get_tunnel_id(uint32_t vni, uint32_t *tunnel_id);

  int create_vni(rtnl_link *link);
  int remove_vni(rtnl_link *link);

  int create_access_port(rtnl_link *br_link, uint32_t tunnel_id,
                         const std::string &access_port_name,
                         uint32_t pport_no, uint16_t vid, bool untagged,
                         uint32_t *lport);
  int delete_access_port(rtnl_link *br_link, uint32_t pport_no, uint16_t vid,
                         bool wipe_l2_addr);
  int enable_flooding(uint32_t tunnel_id, uint32_t lport_id);
  int disable_flooding(uint32_t tunnel_id, uint32_t lport_id);

  int create_endpoint(rtnl_link *vxlan_link, rtnl_link *br_link);
  int create_endpoint(rtnl_link *vxlan_link, rtnl_link *br_link,
                      nl_addr *remote);
  int delete_endpoint(rtnl_link *vxlan_link);

  // A bridge forwarding entry: 0 when this mirror handled it, negative when
  // it is the bridge mirror's.
  int add_l2_neigh(rtnl_neigh *neigh, rtnl_link *link, rtnl_link *br_link);
  int add_l2_neigh(rtnl_neigh *neigh, uint32_t lport, uint32_t tunnel_id);
  int delete_l2_neigh(rtnl_neigh *neigh, rtnl_link *link, rtnl_link *br_link);

  void net_reachable_notification(net_params p) override;
  void nh_reachable_notification(rtnl_neigh *n, nh_params p) override;

private:
  [[maybe_unused]] uint32_t next_hop_id_cnt = 1;
  [[maybe_unused]] uint32_t next_lport = 0x10001;
  [[maybe_unused]] uint32_t next_tunnel_id = 10;
  std::map<uint32_t, uint32_t> vni2tunnel;
  switch_interface *swi = nullptr;
  nl_bridge *bridge = nullptr;
  std::shared_ptr<nl_l3> l3;
  [[maybe_unused]] cnetlink *nl;
};

} // namespace quenta
