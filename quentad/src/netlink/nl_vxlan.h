// quenta::nl_vxlan: the kernel's VXLAN links, their bridge VLANs and
// forwarding entries as tunnel tenants, tunnel ports, tunnel next hops and
// overlay entries of the switch. Netlink thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "netlink/netlink-utils.h"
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

// Key of an access port: a switch port and VLAN mapped into a tenant.
struct pport_vlan {
  uint32_t pport;
  uint16_t vid;
  bool operator==(const pport_vlan &o) const {
    return pport == o.pport && vid == o.vid;
  }
};

// An access port; both 0 means none.
struct access_tunnel_port {
  uint32_t port_id;
  uint32_t tunnel_id;
};

// Key of an endpoint: local and remote IPv4 address (host byte order) and
// the UDP destination port.
struct endpoint_port {
  uint32_t local;
  uint32_t remote;
  uint32_t port;
  bool operator==(const endpoint_port &o) const {
    return local == o.local && remote == o.remote && port == o.port;
  }
};

// Who holds an endpoint: a VXLAN link with the endpoint's remote as its
// configured one or as the destination of its flooding entry (mac 0), or a
// forwarding entry of the link's with a MAC behind the remote.
struct endpoint_user {
  int ifindex;
  uint64_t mac;
  bool operator<(const endpoint_user &o) const {
    return ifindex != o.ifindex ? ifindex < o.ifindex : mac < o.mac;
  }
};

// An endpoint port, its users (in all and per VNI) and its next hop. The
// users themselves, each with its VNI, make a user that is met again (a
// replay of entries the mirror has) count once.
struct endpoint_tunnel_port {
  int refcnt;
  uint32_t lport_id;
  uint32_t next_hop_id;
  std::map<uint32_t, uint32_t> refcnt_vni;
  std::map<endpoint_user, uint32_t> users;
};

// Key of a tunnel next hop: MACs as 48-bit integers, egress port, VLAN.
struct tunnel_nh {
  uint64_t src_mac;
  uint64_t dst_mac;
  uint32_t port_id;
  uint16_t vlan;
  bool operator==(const tunnel_nh &o) const {
    return src_mac == o.src_mac && dst_mac == o.dst_mac &&
           port_id == o.port_id && vlan == o.vlan;
  }
};

struct endpoint_port_hash {
  size_t operator()(const endpoint_port &k) const;
};

struct tunnel_nh_port {
  int refcnt;
  uint32_t next_hop_id;
};

// The access port of (pport, vlan), zeros when there is none.
access_tunnel_port get_access_tunnel_port(uint32_t pport, uint16_t vlan);

// The endpoint of (local, remote) at the link's UDP port, or null.
endpoint_tunnel_port *lookup_endpoint(rtnl_link *vxlan_link, nl_addr *local,
                                      nl_addr *remote);

// How many entries the tunnel tables hold (access ports, endpoints, tunnel
// next hops), for logs and tests.
struct vxlan_table_sizes {
  size_t access_ports, endpoints, next_hops;
};
vxlan_table_sizes vxlan_tables();

// An endpoint follows the kernel's way to its remote: while it is on the
// switch, the next route event whose prefix holds the remote and the going
// of the neighbour its next hop leads to make the mirror look again, and an
// endpoint whose next hop is no longer the kernel's is made anew as the
// kernel has it then (or waits for a route or a neighbour as a new one
// would).
class nl_vxlan : public net_reachable,
                 public nh_reachable,
                 public nh_unreachable,
                 public net_rerouted {
public:
  nl_vxlan(std::shared_ptr<nl_l3> l3, cnetlink *nl);
  ~nl_vxlan() override;

  void register_switch_interface(switch_interface *swi);
  void register_bridge(nl_bridge *bridge);
  // A new switch, cleared on connect, holds none of the tunnel objects:
  // tenants, tunnel ports, next hops, their ids and users, and what waited
  // for or followed the underlay are forgotten, without a switch call.
  void forget_switch();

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

  // Endpoints and their next hops.
  int create_endpoint(rtnl_link *vxlan_link, nl_addr *local, nl_addr *remote,
                      uint32_t next_hop_id, uint32_t *lport_id);
  int create_endpoint(rtnl_link *vxlan_link, rtnl_link *br_link,
                      nl_addr *remote);
  int create_endpoint(rtnl_link *vxlan_link, rtnl_link *br_link);
  int delete_endpoint(rtnl_link *vxlan_link, nl_addr *local, nl_addr *remote);
  int delete_endpoint(rtnl_link *vxlan_link);
  int create_next_hop(rtnl_link *vxlan_link, nl_addr *remote,
                      uint32_t *next_hop_id);
  int create_next_hop(rtnl_neigh *neigh, uint32_t *next_hop_id);
  int delete_next_hop(const tunnel_nh &nh);
  int delete_next_hop(uint32_t next_hop_id);
  int delete_next_hop(rtnl_neigh *neigh);

  // A bridge forwarding entry: 0 when this mirror handled it, negative when
  // it is the bridge mirror's.
  int add_l2_neigh(rtnl_neigh *neigh, rtnl_link *link, rtnl_link *br_link);
  int add_l2_neigh(rtnl_neigh *neigh, uint32_t lport, uint32_t tunnel_id);
  int delete_l2_neigh(rtnl_neigh *neigh, rtnl_link *link, rtnl_link *br_link);
  int delete_l2_neigh(uint32_t tunnel_id, nl_addr *mac);
  int delete_l2_neigh_access(rtnl_link *link, uint16_t vlan, nl_addr *mac);
  int delete_l2_neigh_endpoint(rtnl_link *vxlan_link, nl_addr *local,
                               nl_addr *remote, nl_addr *mac);

  void net_reachable_notification(net_params p) override;
  void nh_reachable_notification(rtnl_neigh *n, nh_params p) override;
  void nh_unreachable_notification(rtnl_neigh *n, nh_params p) override;
  void net_rerouted_notification(net_params p) override;

  // How long the netlink thread waits for the kernel's answer to a route
  // look-up of an endpoint's next hop.
  static constexpr std::chrono::seconds route_query_timeout{5};

private:
  uint32_t next_hop_id_cnt = 1;
  uint32_t next_lport = 0x10001;
  uint32_t next_tunnel_id = 10;
  std::map<uint32_t, uint32_t> vni2tunnel;
  switch_interface *swi = nullptr;
  nl_bridge *bridge = nullptr;
  std::shared_ptr<nl_l3> l3;
  cnetlink *nl;

  // The remotes whose endpoints follow the underlay, each with the
  // gateway (address and interface) the kernel's way led to then.
  struct watch {
    addr_ptr remote;
    addr_ptr gateway;
    int ifindex;
  };
  std::map<uint32_t, watch> watches;

  using endpoint_iterator =
      std::unordered_multimap<endpoint_port, endpoint_tunnel_port,
                              endpoint_port_hash>::iterator;
  int release_endpoint(endpoint_iterator it, const endpoint_user &user,
                       uint32_t tunnel_id, int log_level);
  int erase_endpoint(endpoint_iterator it);
  void release_tenant_users(rtnl_link *vxlan_link, uint32_t tunnel_id);
  bool bridge_floods(rtnl_link *br_link);
  void update_access_ports(rtnl_link *vxlan_link, rtnl_link *br_link,
                           uint32_t tunnel_id);
  int tunnel_nh_of(rtnl_neigh *neigh, tunnel_nh *key);
  int underlay_of(nl_addr *remote, nl_ptr<rtnl_neigh> *neigh, addr_ptr *gateway,
                  int *ifindex, const char *caller);
  int next_hop_towards(rtnl_link *vxlan_link, nl_addr *remote,
                       uint32_t *next_hop_id, addr_ptr *gateway, int *ifindex);
  int replay_entries_behind(rtnl_link *vxlan_link, nl_addr *remote,
                            endpoint_port key, uint32_t tunnel_id, uint32_t vni,
                            int rv);
  void watch_underlay(nl_addr *remote, nl_addr *gateway, int ifindex);
  void unwatch_underlay(uint32_t remote);
  void follow_underlay(nl_addr *remote);
  void make_anew(const endpoint_port &key, nl_addr *remote);
};

} // namespace quenta
