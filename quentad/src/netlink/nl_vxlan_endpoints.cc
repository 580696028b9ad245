// VXLAN endpoints towards remote tunnel endpoints, their underlay next hops
// (found with a route look-up on a thread of its own), the bridge's
// forwarding entries on VXLAN and access ports, and the binding to the
// bridge mirror.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <cassert>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include <glog/logging.h>
#include <netlink/addr.h>
#include <netlink/cache.h>
#include <netlink/object.h>
#include <netlink/route/link.h>
#include <netlink/route/link/vxlan.h>
#include <netlink/route/neighbour.h>
#include <netlink/route/nexthop.h>
#include <netlink/route/route.h>

#include "netlink/cnetlink.h"
#include "netlink/netlink-utils.h"
#include "netlink/nl_bridge.h"
#include "netlink/nl_l3.h"
#include "netlink/nl_output.h"
#include "netlink/nl_route_query.h"
#include "netlink/nl_vxlan.h"
#include "netlink/nl_vxlan_tables.h"
#include "of-dpa/switch_interface.h"
#include "quentad_flags.h"

namespace quenta {

namespace {

constexpr uint32_t default_port = 4789; // also the switch's terminating port
constexpr uint32_t default_ttl = 45;

nl_object *obj(void *o) { return static_cast<nl_object *>(o); }

bool is_ipv4(nl_addr *a) {
  return a && nl_addr_get_family(a) == AF_INET && nl_addr_get_len(a) == 4;
}

uint32_t ipv4_hbo(nl_addr *a) {
  uint32_t n = 0;
  std::memcpy(&n, nl_addr_get_binary_addr(a), sizeof(n));
  return ntohl(n);
}

// The link's UDP destination port, 4789 when it reports none.
uint32_t udp_port(rtnl_link *link) {
  uint32_t port = 0;
  if (rtnl_link_vxlan_get_port(link, &port) != 0 || port == 0) {
    LOG(WARNING) << "vxlan dstport not specified. Falling back to "
                 << default_port;
    return default_port;
  }
  return port;
}

// The link's local address and configured remote (group), owned.
addr_ptr vxlan_local(rtnl_link *link) {
  nl_addr *a = nullptr;
  return addr_ptr(rtnl_link_vxlan_get_local(link, &a) == 0 ? a : nullptr);
}

addr_ptr vxlan_group(rtnl_link *link) {
  nl_addr *a = nullptr;
  return addr_ptr(rtnl_link_vxlan_get_group(link, &a) == 0 ? a : nullptr);
}

// The user counts once: false when the endpoint has it already.
bool take_user(endpoint_tunnel_port &ep, const endpoint_user &user,
               uint32_t vni) {
  if (!ep.users.emplace(user, vni).second)
    return false;
  ++ep.refcnt;
  ++ep.refcnt_vni[vni];
  return true;
}

bool has_endpoint_towards(uint32_t remote) {
  for (const auto &ep : tables().endpoint_tunnel_ports)
    if (ep.first.remote == remote)
      return true;
  return false;
}

// The kernel's route to dst, asked on a thread of its own with a socket of
// its own. A kernel that does not answer within the limit leaves the
// thread to finish alone; it then frees what it found itself.
struct route_lookup {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  bool abandoned = false;
  rtnl_route *route = nullptr;
};

rtnl_route *route_to(nl_addr *dst, std::chrono::seconds limit,
                     bool *timed_out) {
  auto state = std::make_shared<route_lookup>();
  addr_ptr own(nl_addr_clone(dst));
  if (!own)
    return nullptr;
  try {
    std::thread([state, a = own.release()] {
      addr_ptr dst_copy(a);
      rtnl_route *r = nl_route_query().query_route(dst_copy.get(), 0);
      std::lock_guard<std::mutex> lock(state->m);
      if (state->abandoned) {
        if (r)
          nl_object_put(OBJ_CAST(r));
        return;
      }
      state->route = r;
      state->done = true;
      state->cv.notify_one();
    }).detach();
  } catch (const std::system_error &e) {
    LOG(ERROR) << "create_next_hop: no thread for the route look-up: "
               << e.what();
    return nullptr;
  }
  VLOG(4) << "create_next_hop: wait for task to finish";
  std::unique_lock<std::mutex> lock(state->m);
  if (!state->cv.wait_for(lock, limit, [&] { return state->done; })) {
    state->abandoned = true;
    *timed_out = true;
    return nullptr;
  }
  VLOG(4) << "create_next_hop: task finished";
  return state->route;
}

} // namespace


endpoint_tunnel_port *lookup_endpoint(rtnl_link *vxlan_link, nl_addr *local,
                                      nl_addr *remote) {
  assert(vxlan_link && local && remote);
  uint32_t vni = 0;
  CHECK(rtnl_link_vxlan_get_id(vxlan_link, &vni) == 0)
      << "not a vxlan link " << obj(vxlan_link);
  if (!is_ipv4(local) || !is_ipv4(remote))
    return nullptr;
  endpoint_port key{ipv4_hbo(local), ipv4_hbo(remote), udp_port(vxlan_link)};
  endpoint_tunnel_port *ep = find_in(tables().endpoint_tunnel_ports, key);
  if (ep) {
    VLOG(1) << __FUNCTION__ << ": found an endpoint_port lport_id="
            << ep->lport_id;
    return ep;
  }
  VLOG(1) << __FUNCTION__
          << ": endpoint not found having the following parameter local addr "
          << local << ", remote addr " << remote << ", on link "
          << obj(vxlan_link);
  return nullptr;
}

// --- endpoints ------------------------------------------------------------------------

// One user of the endpoint goes: its tenant membership with the VNI's last
// user, the port and its next hop with the last user of all. A user the
// endpoint does not have holds nothing to give back. A membership the
// switch would not remove does not keep a port without users alive.
int nl_vxlan::release_endpoint(endpoint_iterator it, const endpoint_user &user,
                               uint32_t tunnel_id, int log_level) {
  endpoint_tunnel_port &ep = it->second;
  auto held = ep.users.find(user);
  if (held == ep.users.end()) {
    VLOG(1) << "release_endpoint: ifindex=" << user.ifindex
            << " holds nothing of lport_id=" << ep.lport_id;
    return 0;
  }
  uint32_t vni = held->second;
  ep.users.erase(held);
  uint32_t &users_of_vni = ep.refcnt_vni[vni];
  if (users_of_vni > 0)
    --users_of_vni;
  if (ep.refcnt > 0)
    --ep.refcnt;
  VLOG(log_level) << "release_endpoint: refcnt=" << ep.refcnt
                  << ", refcnt_vni[" << vni << "]=" << users_of_vni;
  int rv = 0;
  if (users_of_vni == 0) {
    rv = swi->tunnel_port_tenant_remove(ep.lport_id, tunnel_id);
    if (rv < 0)
      LOG(ERROR) << "release_endpoint: failed to remove port=" << ep.lport_id
                 << " from tenant=" << tunnel_id << ", rv=" << rv;
  }
  if (ep.refcnt > 0)
    return rv;
  int del = swi->tunnel_port_delete(ep.lport_id);
  if (del < 0)
    LOG(ERROR) << "release_endpoint: failed to remove endpoint lport_id="
               << ep.lport_id << " tenant_id=" << tunnel_id << ", rv=" << del;
  int released = erase_endpoint(it);
  return rv < 0 ? rv : released;
}

// The endpoint leaves the tables, its next hop reference goes back, and
// with the last endpoint towards its remote the remote's underlay is no
// longer followed.
int nl_vxlan::erase_endpoint(endpoint_iterator it) {
  uint32_t remote = it->first.remote;
  uint32_t next_hop_id = it->second.next_hop_id;
  tables().endpoint_tunnel_ports.erase(it);
  if (!has_endpoint_towards(remote))
    unwatch_underlay(remote);
  return delete_next_hop(next_hop_id);
}

int nl_vxlan::create_endpoint(rtnl_link *vxlan_link, nl_addr *local,
                              nl_addr *remote, uint32_t next_hop_id,
                              uint32_t *lport_id) {
  assert(vxlan_link && local && remote && lport_id);
  if (!is_ipv4(local) || !is_ipv4(remote))
    return -EINVAL;
  int ttl = rtnl_link_vxlan_get_ttl(vxlan_link);
  uint32_t tunnel_ttl = ttl > 0 ? static_cast<uint32_t>(ttl) : default_ttl;
  uint32_t vni = 0;
  CHECK(rtnl_link_vxlan_get_id(vxlan_link, &vni) == 0)
      << "something went south";
  uint32_t port = udp_port(vxlan_link);
  endpoint_port key{ipv4_hbo(local), ipv4_hbo(remote), port};

  endpoint_user user{rtnl_link_get_ifindex(vxlan_link), 0};
  if (endpoint_tunnel_port *ep = find_in(tables().endpoint_tunnel_ports, key)) {
    VLOG(1) << __FUNCTION__ << ": found an endpoint_port lport_id="
            << ep->lport_id;
    *lport_id = ep->lport_id;
    if (!take_user(*ep, user, vni))
      VLOG(1) << __FUNCTION__ << ": link ifindex=" << user.ifindex
              << " holds lport_id=" << ep->lport_id << " already";
    VLOG(1) << __FUNCTION__ << ": refcnt=" << ep->refcnt << ", refcnt_vni["
            << vni << "]=" << ep->refcnt_vni[vni];
    return 0;
  }

  std::string name = rtnl_link_get_name(vxlan_link)
                         ? rtnl_link_get_name(vxlan_link)
                         : std::string();
  auto describe = [&](std::ostream &os) -> std::ostream & {
    return os << "lport_id=0x" << std::hex << next_lport << ", name=" << name
              << ", remote=0x" << key.remote << ", local=0x" << key.local
              << ", ttl=0x" << tunnel_ttl << ", next_hop_id=0x" << next_hop_id
              << ", terminator_udp_dst_port=0x" << default_port
              << ", initiator_udp_dst_port=0x" << port
              << ", use_entropy=0x1" << std::dec;
  };
  if (VLOG_IS_ON(3))
    describe(LOG(INFO) << __FUNCTION__ << ": calling tunnel_enpoint_create ");
  int rv = swi->tunnel_enpoint_create(next_lport, name, key.remote, key.local,
                                      tunnel_ttl, next_hop_id, default_port,
                                      port, 0, true);
  if (rv != 0) {
    describe(LOG(ERROR) << __FUNCTION__
                        << ": failed to create tunnel enpoint ")
        << ", rv=" << rv;
    return -EINVAL;
  }
  tables().endpoint_tunnel_ports.emplace(
      key, endpoint_tunnel_port{
               1, next_lport, next_hop_id, {{vni, 1}}, {{user, vni}}});
  *lport_id = next_lport;
  ++next_lport;
  return 0;
}

int nl_vxlan::create_endpoint(rtnl_link *vxlan_link, rtnl_link *br_link,
                              nl_addr *remote) {
  assert(vxlan_link && remote);
  if (!is_ipv4(remote)) {
    LOG(ERROR) << __FUNCTION__ << ": currently only AF_INET is supported";
    return -EINVAL;
  }
  addr_ptr local = vxlan_local(vxlan_link);
  if (!local) {
    LOG(ERROR) << __FUNCTION__ << ": no local address for vxlan interface set";
    return -EINVAL;
  }
  if (!is_ipv4(local.get())) {
    LOG(ERROR) << __FUNCTION__ << ": currently only AF_INET is supported";
    return -EINVAL;
  }
  // The link set up again (its bridge bound anew, its device taken up once
  // more) is the one user it was: the switch has its tenant membership and
  // flooding already.
  int ifindex = rtnl_link_get_ifindex(vxlan_link);
  endpoint_port key{ipv4_hbo(local.get()), ipv4_hbo(remote),
                    udp_port(vxlan_link)};
  if (endpoint_tunnel_port *ep = find_in(tables().endpoint_tunnel_ports, key);
      ep && ep->users.count(endpoint_user{ifindex, 0})) {
    VLOG(1) << __FUNCTION__ << ": link ifindex=" << ifindex
            << " holds lport_id=" << ep->lport_id << " already";
    return 0;
  }

  uint32_t next_hop_id = 0;
  addr_ptr gateway;
  int gateway_ifindex = 0;
  int rv = next_hop_towards(vxlan_link, remote, &next_hop_id, &gateway,
                            &gateway_ifindex);
  if (rv == -ENETUNREACH) {
    l3->notify_on_net_reachable(this, net_params(remote, ifindex));
    return rv;
  }
  if (rv < 0) {
    LOG(ERROR) << __FUNCTION__ << ": failed to create next hop rv=" << rv;
    return rv;
  }

  uint32_t vni = 0, tunnel_id = 0;
  if (get_tunnel_id(vxlan_link, &vni, &tunnel_id) < 0) {
    delete_next_hop(next_hop_id);
    return -EINVAL;
  }
  uint32_t lport = 0;
  if (create_endpoint(vxlan_link, local.get(), remote, next_hop_id, &lport) <
      0) {
    delete_next_hop(next_hop_id);
    LOG(ERROR) << __FUNCTION__ << ": failed to create endpoint";
    return -EINVAL;
  }
  // A shared endpoint keeps the next hop it was made with: the reference
  // taken for this call goes back at once.
  endpoint_tunnel_port *ep = find_in(tables().endpoint_tunnel_ports, key);
  if (ep && ep->refcnt > 1)
    delete_next_hop(next_hop_id);
  watch_underlay(remote, gateway.get(), gateway_ifindex);

  rv = swi->tunnel_port_tenant_add(lport, tunnel_id);
  if (rv < 0) {
    // delete_endpoint gives the endpoint's next hop back with its last user.
    delete_endpoint(vxlan_link, local.get(), remote);
    LOG(ERROR) << __FUNCTION__ << ": tunnel_port_tenant_add returned rv="
               << rv << " for lport_id=" << lport
               << " tunnel_id=" << tunnel_id;
    return -EINVAL;
  }

  if (br_link && bridge_floods(br_link)) {
    rv = enable_flooding(tunnel_id, lport);
    if (rv < 0) {
      LOG(ERROR) << __FUNCTION__ << ": failed to add flooding for lport="
                 << lport << " in tenant=" << tunnel_id;
      // The endpoint may be gone now: nothing to replay behind it.
      delete_endpoint(vxlan_link, local.get(), remote);
      return rv;
    }
  }
  return replay_entries_behind(vxlan_link, remote, key, tunnel_id, vni, rv);
}

// The kernel's forwarding entries of the link behind the remote, each a user
// of the endpoint as when it comes after the endpoint: its removal gives a
// reference back. The result is that of the last entry, or rv without one.
int nl_vxlan::replay_entries_behind(rtnl_link *vxlan_link, nl_addr *remote,
                                    endpoint_port key, uint32_t tunnel_id,
                                    uint32_t vni, int rv) {
  nl_ptr<rtnl_neigh> filter(rtnl_neigh_alloc());
  if (!filter)
    return -ENOMEM;
  int ifindex = rtnl_link_get_ifindex(vxlan_link);
  rtnl_neigh_set_family(filter.get(), AF_BRIDGE);
  rtnl_neigh_set_ifindex(filter.get(), ifindex);
  struct scan {
    nl_addr *remote;
    std::vector<rtnl_neigh *> entries;
  } found{remote, {}};
  nl_cache_foreach_filter(
      nl->get_cache(NL_NEIGH_CACHE), obj(filter.get()),
      [](nl_object *o, void *arg) {
        auto *s = static_cast<scan *>(arg);
        auto *n = reinterpret_cast<rtnl_neigh *>(o);
        nl_addr *mac = rtnl_neigh_get_lladdr(n);
        nl_addr *dst = rtnl_neigh_get_dst(n);
        if (mac && !nl_addr_iszero(mac) && dst &&
            nl_addr_cmp(dst, s->remote) == 0) {
          VLOG(3) << "found neigh for endpoint " << o;
          s->entries.push_back(n);
        }
      },
      &found);
  for (rtnl_neigh *n : found.entries) {
    endpoint_tunnel_port *ep = find_in(tables().endpoint_tunnel_ports, key);
    if (!ep)
      break;
    rv = add_l2_neigh(n, ep->lport_id, tunnel_id);
    if (rv < 0) {
      LOG(ERROR) << "create_endpoint: failed (rv=" << rv << ") to add l2 neigh "
                 << obj(n);
      continue;
    }
    take_user(*ep,
              endpoint_user{ifindex, nlall2uint64(rtnl_neigh_get_lladdr(n))},
              vni);
  }
  return rv;
}

int nl_vxlan::create_endpoint(rtnl_link *vxlan_link, rtnl_link *br_link) {
  if (!vxlan_link || !rtnl_link_is_vxlan(vxlan_link))
    return -EINVAL;
  addr_ptr group = vxlan_group(vxlan_link);
  if (!group) {
    VLOG(1) << __FUNCTION__ << ": no peer configured";
    return 0;
  }
  if (!is_ipv4(group.get())) {
    LOG(ERROR) << __FUNCTION__ << ": detected unsupported remote address family "
               << obj(vxlan_link);
    return -EOPNOTSUPP;
  }
  create_endpoint(vxlan_link, br_link, group.get());
  return 0;
}

int nl_vxlan::delete_endpoint(rtnl_link *vxlan_link, nl_addr *local,
                              nl_addr *remote) {
  assert(vxlan_link && local && remote);
  uint32_t vni = 0, tunnel_id = 0;
  if (get_tunnel_id(vxlan_link, &vni, &tunnel_id) < 0) {
    LOG(ERROR) << __FUNCTION__ << ": cannot retrieve tunnel ids of "
               << obj(vxlan_link);
    return -EINVAL;
  }
  if (!is_ipv4(local) || !is_ipv4(remote))
    return -EINVAL;
  endpoint_port key{ipv4_hbo(local), ipv4_hbo(remote), udp_port(vxlan_link)};
  auto &eps = tables().endpoint_tunnel_ports;
  auto it = find_it(eps, key);
  if (it == eps.end()) {
    LOG(WARNING) << __FUNCTION__ << ": endpoint already deleted for "
                 << obj(vxlan_link);
    return 0;
  }
  // A link that is no user of the endpoint put it into no flood group.
  endpoint_user user{rtnl_link_get_ifindex(vxlan_link), 0};
  if (!it->second.users.count(user)) {
    VLOG(1) << __FUNCTION__ << ": link " << obj(vxlan_link)
            << " holds nothing of lport_id=" << it->second.lport_id;
    return 0;
  }
  disable_flooding(tunnel_id, it->second.lport_id);
  return release_endpoint(it, user, tunnel_id, 1);
}

int nl_vxlan::delete_endpoint(rtnl_link *vxlan_link) {
  assert(vxlan_link);
  addr_ptr local = vxlan_local(vxlan_link);
  if (!local) {
    LOG(ERROR) << __FUNCTION__ << ": no local address for vxlan interface set";
    return -EINVAL;
  }
  addr_ptr group = vxlan_group(vxlan_link);
  if (!group) {
    VLOG(1) << __FUNCTION__ << ": no peer configured";
    return 0;
  }
  delete_endpoint(vxlan_link, local.get(), group.get());
  return 0;
}

// --- tunnel next hops ---------------------------------------------------------------

int nl_vxlan::create_next_hop(rtnl_link *vxlan_link, nl_addr *remote,
                              uint32_t *next_hop_id) {
  addr_ptr gateway;
  int ifindex = 0;
  return next_hop_towards(vxlan_link, remote, next_hop_id, &gateway, &ifindex);
}

// The tunnel next hop of the kernel's way to the remote, and the gateway
// (address and interface) it leads to. A gateway without a resolved
// neighbour is waited for; -ENETUNREACH without a way through the switch.
int nl_vxlan::next_hop_towards(rtnl_link *vxlan_link, nl_addr *remote,
                               uint32_t *next_hop_id, addr_ptr *gateway,
                               int *ifindex) {
  assert(vxlan_link && remote && next_hop_id);
  nl_ptr<rtnl_neigh> neigh;
  int rv = underlay_of(remote, &neigh, gateway, ifindex, "create_next_hop");
  if (rv == -EDESTADDRREQ) {
    l3->notify_on_nh_reachable(
        this, nh_params{net_params(remote, rtnl_link_get_ifindex(vxlan_link)),
                        nh_stub(gateway->get(), *ifindex, 0)});
    return rv;
  }
  if (rv < 0)
    return rv;
  rv = create_next_hop(neigh.get(), next_hop_id);
  if (rv < 0) {
    LOG(ERROR) << "create_next_hop: failed to create next hop "
               << obj(neigh.get());
    return -EINVAL;
  }
  return rv;
}

// The kernel's way to the remote now (ip route get): the neighbour of its
// next hop through a switch interface, with the gateway address and
// interface. -ENETUNREACH when the kernel has no way there through the
// switch, -EDESTADDRREQ when the gateway's neighbour is not resolved (the
// gateway is given all the same), -ETIMEDOUT when the kernel does not say.
int nl_vxlan::underlay_of(nl_addr *remote, nl_ptr<rtnl_neigh> *neigh,
                          addr_ptr *gateway, int *ifindex, const char *caller) {
  bool timed_out = false;
  nl_ptr<rtnl_route> route(route_to(remote, route_query_timeout, &timed_out));
  if (timed_out) {
    LOG(ERROR) << caller << ": no answer on the route to " << remote
               << " within " << route_query_timeout.count() << "s";
    return -ETIMEDOUT;
  }
  if (!route) {
    // Often only for a while: a VXLAN device is set up before the routing
    // daemon has learnt its underlay.
    LOG(INFO) << caller << ": could not retrieve route to " << remote;
    return -ENETUNREACH;
  }
  int n = rtnl_route_get_nnexthops(route.get());
  VLOG(2) << caller << ": route " << obj(route.get()) << " with " << n
          << " next hop(s)";
  if (n > 1)
    LOG(WARNING) << caller
                 << ": ecmp not supported, only first next hop will be used.";

  std::deque<rtnl_nexthop *> nhs;
  l3->get_nexthops_of_route(route.get(), &nhs);
  if (nhs.empty())
    return -ENETUNREACH;
  nl_addr *addr = nullptr;
  int out = 0;
  for (rtnl_nexthop *nh : nhs) {
    out = rtnl_route_nh_get_ifindex(nh);
    addr = rtnl_route_nh_get_gateway(nh);
    if (!addr)
      addr = rtnl_route_nh_get_via(nh);
    if (addr)
      break;
  }
  if (!addr) // the remote is on a connected network
    addr = remote;
  if (out == 0)
    return -ENETUNREACH;
  gateway->reset(nl_addr_get(addr));
  *ifindex = out;

  neigh->reset(nl->get_neighbour(out, addr));
  if (*neigh && rtnl_neigh_get_lladdr(neigh->get()))
    return 0;
  VLOG(3) << caller << ": got unresolved nh ifindex=" << out << ", nh=" << addr;
  return -EDESTADDRREQ;
}

int nl_vxlan::tunnel_nh_of(rtnl_neigh *neigh, tunnel_nh *key) {
  int ifindex = rtnl_neigh_get_ifindex(neigh);
  auto link = nl->get_link_by_ifindex(ifindex);
  if (!link) {
    LOG(ERROR) << __FUNCTION__ << ": invalid link ifindex=" << ifindex;
    return -EINVAL;
  }
  uint32_t port_id = nl->get_port_id(ifindex);
  if (port_id == 0) {
    LOG(ERROR) << __FUNCTION__ << ": no port_id for ifindex=" << ifindex;
    return -EINVAL;
  }
  nl_addr *src = rtnl_link_get_addr(link.get());
  if (!src || nl_addr_get_len(src) < 6) {
    LOG(ERROR) << __FUNCTION__ << ": invalid link (no ll addr) "
               << obj(link.get());
    return -EINVAL;
  }
  nl_addr *dst = rtnl_neigh_get_lladdr(neigh);
  if (!dst || nl_addr_get_len(dst) < 6) {
    LOG(ERROR) << __FUNCTION__ << ": invalid neigh (no ll addr) "
               << obj(neigh);
    return -EINVAL;
  }
  *key = tunnel_nh{nlall2uint64(src), nlall2uint64(dst), port_id,
                   static_cast<uint16_t>(FLAGS_port_untagged_vid)};
  return 0;
}

int nl_vxlan::create_next_hop(rtnl_neigh *neigh, uint32_t *next_hop_id) {
  assert(neigh && next_hop_id);
  CHECK(next_hop_id_cnt) << "next_hop_id_cnt";
  tunnel_nh key{};
  if (int rv = tunnel_nh_of(neigh, &key); rv < 0)
    return rv;
  if (tunnel_nh_port *found = find_in(tables().tunnel_next_hops, key)) {
    VLOG(1) << __FUNCTION__
            << ": found a tunnel next hop match using next_hop_id="
            << found->next_hop_id;
    *next_hop_id = found->next_hop_id;
    ++found->refcnt;
    return 0;
  }
  VLOG(3) << __FUNCTION__ << ": calling tunnel_next_hop_create next_hop_id=0x"
          << std::hex << next_hop_id_cnt << ", src_mac=0x" << key.src_mac
          << ", dst_mac=0x" << key.dst_mac << ", physical_port=0x"
          << key.port_id << ", vlan_id=0x" << key.vlan << std::dec;
  int rv = swi->tunnel_next_hop_create(next_hop_id_cnt, key.src_mac,
                                       key.dst_mac, key.port_id, key.vlan);
  if (rv < 0) {
    LOG(ERROR) << __FUNCTION__ << ": tunnel_next_hop_create returned rv="
               << rv << " for the following parameter: next_hop_id="
               << next_hop_id_cnt << ", src_mac=" << key.src_mac
               << ", dst_mac=" << key.dst_mac
               << ", physical_port=" << key.port_id
               << ", vlan_id=" << key.vlan;
    return rv;
  }
  tables().tunnel_next_hops.emplace(key, tunnel_nh_port{1, next_hop_id_cnt});
  tables().tunnel_next_hop_ids.emplace(next_hop_id_cnt, key);
  *next_hop_id = next_hop_id_cnt;
  ++next_hop_id_cnt;
  return rv;
}

int nl_vxlan::delete_next_hop(const tunnel_nh &nh) {
  auto &hops = tables().tunnel_next_hops;
  auto it = find_it(hops, nh);
  if (it == hops.end()) {
    LOG(WARNING) << __FUNCTION__ << ": tried to delete invalid next hop";
    return -EINVAL;
  }
  uint32_t id = it->second.next_hop_id;
  int left = --it->second.refcnt;
  VLOG(1) << __FUNCTION__
          << ": found a tunnel next hop match using next_hop_id=" << id
          << ", refcnt=" << left;
  if (left > 0)
    return 0;
  int rv = swi->tunnel_next_hop_delete(id);
  if (rv < 0)
    LOG(ERROR) << __FUNCTION__ << ": failed to delete next hop next_hop_id="
               << id << ", rv=" << rv;
  tables().tunnel_next_hop_ids.erase(id);
  hops.erase(it);
  return 0;
}

int nl_vxlan::delete_next_hop(uint32_t next_hop_id) {
  auto &ids = tables().tunnel_next_hop_ids;
  auto it = ids.find(next_hop_id);
  if (it == ids.end()) {
    LOG(WARNING) << __FUNCTION__ << ": not found nh_id=" << next_hop_id;
    return -ENODATA;
  }
  tunnel_nh key = it->second;
  return delete_next_hop(key);
}

int nl_vxlan::delete_next_hop(rtnl_neigh *neigh) {
  assert(neigh);
  CHECK(next_hop_id_cnt) << "next_hop_id_cnt";
  tunnel_nh key{};
  if (int rv = tunnel_nh_of(neigh, &key); rv < 0)
    return rv;
  return delete_next_hop(key);
}

// --- reachability -----------------------------------------------------------------

void nl_vxlan::net_reachable_notification(net_params np) {
  rtnl_link *link = nl->get_link(np.ifindex, AF_UNSPEC);
  if (!link) {
    VLOG(1) << __FUNCTION__ << ": interface not found ifindex=" << np.ifindex;
    return;
  }
  if (get_link_type(link) != LT_VXLAN) {
    VLOG(1) << __FUNCTION__ << ": not a vxlan interface " << obj(link);
    return;
  }
  if (!np.addr)
    return;
  create_endpoint(link, nl->get_link(np.ifindex, AF_BRIDGE), np.addr);
}

void nl_vxlan::nh_reachable_notification(rtnl_neigh *, nh_params p) {
  net_reachable_notification(net_params(p.np));
}

// --- the underlay of endpoints on the switch ------------------------------------

// Once per remote: the next route event for a prefix that holds it, and
// the going of the neighbour its next hop leads to.
void nl_vxlan::watch_underlay(nl_addr *remote, nl_addr *gateway, int ifindex) {
  uint32_t key = ipv4_hbo(remote);
  if (watches.count(key))
    return;
  // A host address, whatever prefix length the address came with: it is
  // held by the routes of every prefix that holds the remote, and by no
  // other.
  addr_ptr host(nl_addr_clone(remote));
  if (!host)
    return;
  nl_addr_set_prefixlen(host.get(),
                        8 * static_cast<int>(nl_addr_get_len(host.get())));
  l3->notify_on_net_rerouted(this, net_params(host.get(), 0));
  if (gateway)
    l3->notify_on_nh_unreachable(this, nh_params{net_params(host.get(), 0),
                                                 nh_stub(gateway, ifindex, 0)});
  watches.emplace(key, watch{std::move(host),
                             addr_ptr(gateway ? nl_addr_get(gateway) : nullptr),
                             ifindex});
}

void nl_vxlan::unwatch_underlay(uint32_t remote) {
  auto it = watches.find(remote);
  if (it == watches.end())
    return;
  const watch &w = it->second;
  // The registration that fired is gone already; the other one goes here.
  l3->cancel_net_rerouted(this, net_params(w.remote.get(), 0));
  if (w.gateway)
    l3->cancel_nh_unreachable(
        this, nh_params{net_params(w.remote.get(), 0),
                        nh_stub(w.gateway.get(), w.ifindex, 0)});
  watches.erase(it);
}

void nl_vxlan::net_rerouted_notification(net_params p) {
  if (p.addr)
    follow_underlay(p.addr);
}

void nl_vxlan::nh_unreachable_notification(rtnl_neigh *, nh_params p) {
  if (p.np.addr)
    follow_underlay(p.np.addr);
}

// The endpoints towards the remote keep their next hop while it is the
// kernel's way there; the others are made anew as the kernel has it now,
// or wait for a route or a neighbour as a new one would, so that the switch
// sends nothing towards a stale next hop.
void nl_vxlan::follow_underlay(nl_addr *remote) {
  if (!is_ipv4(remote))
    return;
  uint32_t key = ipv4_hbo(remote);
  addr_ptr was_gateway;
  int was_ifindex = 0;
  if (auto w = watches.find(key); w != watches.end() && w->second.gateway) {
    was_gateway.reset(nl_addr_get(w->second.gateway.get()));
    was_ifindex = w->second.ifindex;
  }
  unwatch_underlay(key);
  if (!has_endpoint_towards(key))
    return;

  nl_ptr<rtnl_neigh> neigh;
  addr_ptr gateway;
  int ifindex = 0;
  int rv = underlay_of(remote, &neigh, &gateway, &ifindex, __FUNCTION__);
  tunnel_nh now{};
  if (rv == 0)
    rv = tunnel_nh_of(neigh.get(), &now);
  if (rv < 0 && rv != -ENETUNREACH && rv != -EDESTADDRREQ) {
    // The kernel did not say: the endpoints stay, and look again with the
    // next change.
    watch_underlay(remote, was_gateway.get(), was_ifindex);
    return;
  }
  std::vector<endpoint_port> moved;
  for (const auto &ep : tables().endpoint_tunnel_ports) {
    if (ep.first.remote != key)
      continue;
    auto nh = tables().tunnel_next_hop_ids.find(ep.second.next_hop_id);
    if (rv < 0 || nh == tables().tunnel_next_hop_ids.end() ||
        !(nh->second == now))
      moved.push_back(ep.first);
  }
  for (const endpoint_port &ep : moved)
    make_anew(ep, remote);
  if (rv == 0 && has_endpoint_towards(key))
    watch_underlay(remote, gateway.get(), ifindex);
}

// Takes the endpoint off the switch and sets it up again for the links
// that held it: each link with the remote as its own (configured, or its
// flooding entry's destination) sets it up as when it came; a link with
// forwarding entries behind the remote alone gets them back once the
// endpoint is there again.
void nl_vxlan::make_anew(const endpoint_port &key, nl_addr *remote) {
  auto &eps = tables().endpoint_tunnel_ports;
  auto it = find_it(eps, key);
  if (it == eps.end())
    return;
  endpoint_tunnel_port &ep = it->second;
  LOG(INFO) << __FUNCTION__ << ": endpoint lport_id=" << ep.lport_id
            << " towards " << remote << " follows its underlay";
  std::set<int> own, others;
  std::set<uint32_t> tenants_of_own;
  bool entries = false;
  for (const auto &user : ep.users) {
    if (user.first.mac == 0) {
      own.insert(user.first.ifindex);
      tenants_of_own.insert(user.second);
    } else {
      others.insert(user.first.ifindex);
      entries = true;
    }
  }
  uint32_t lport = ep.lport_id;
  std::map<uint32_t, uint32_t> tunnels; // of the VNIs with users
  for (const auto &count : ep.refcnt_vni) {
    uint32_t tunnel_id = 0;
    if (count.second > 0 && get_tunnel_id(count.first, &tunnel_id) == 0)
      tunnels.emplace(count.first, tunnel_id);
  }
  // What points at the port goes before the port: its overlay entries (all
  // of them by the port), its flood memberships, its tenants.
  if (entries && !tunnels.empty())
    swi->l2_overlay_addr_remove(tunnels.begin()->second, lport,
                                velt::caddress_ll("ff:ff:ff:ff:ff:ff"));
  for (const auto &tunnel : tunnels) {
    disable_flooding(tunnel.second, lport);
    if (tenants_of_own.count(tunnel.first))
      swi->tunnel_port_tenant_remove(lport, tunnel.second);
  }
  swi->tunnel_port_delete(lport);
  erase_endpoint(it);

  for (int ifindex : own) {
    rtnl_link *link = nl->get_link(ifindex, AF_UNSPEC);
    if (link && get_link_type(link) == LT_VXLAN)
      create_endpoint(link, nl->get_link(ifindex, AF_BRIDGE), remote);
  }
  for (int ifindex : others) {
    rtnl_link *link = nl->get_link(ifindex, AF_UNSPEC);
    uint32_t vni = 0, tunnel_id = 0;
    if (own.count(ifindex) || !link || get_link_type(link) != LT_VXLAN ||
        get_tunnel_id(link, &vni, &tunnel_id) < 0)
      continue;
    replay_entries_behind(link, remote, key, tunnel_id, vni, 0);
  }
}

// --- forwarding entries -----------------------------------------------------------

void nl_vxlan::update_access_ports(rtnl_link *vxlan_link, rtnl_link *br_link,
                                   uint32_t tunnel_id) {
  if (bridge)
    bridge->update_access_ports(vxlan_link, br_link, tunnel_id, true);
}

int nl_vxlan::add_l2_neigh(rtnl_neigh *neigh, rtnl_link *link,
                           rtnl_link *br_link) {
  CHECK(neigh && link) << "neigh, link";
  CHECK(rtnl_link_get_family(link) == AF_UNSPEC) << "AF_UNSPEC";
  nl_addr *mac = rtnl_neigh_get_lladdr(neigh);
  nl_addr *own = rtnl_link_get_addr(link);
  if (mac && own && nl_addr_cmp(mac, own) == 0) {
    VLOG(2) << __FUNCTION__ << ": (silently) ignoring interface address of link "
            << obj(link);
    return 0;
  }

  if (get_link_type(link) != LT_VXLAN) {
    uint32_t pport = nl->get_port_id(rtnl_link_get_ifindex(link));
    if (pport == 0) {
      LOG(WARNING) << __FUNCTION__ << ": ignoring unknown link " << obj(link);
      return -EINVAL;
    }
    int vlan = rtnl_neigh_get_vlan(neigh);
    if (vlan <= 0)
      return -EINVAL;
    access_tunnel_port port =
        get_access_tunnel_port(pport, static_cast<uint16_t>(vlan));
    return add_l2_neigh(neigh, port.port_id, port.tunnel_id);
  }

  LOG(INFO) << __FUNCTION__ << ": add neigh " << obj(neigh)
            << " on vxlan interface " << obj(link);
  bool flooding = !mac || nl_addr_iszero(mac);
  addr_ptr local = vxlan_local(link);
  if (!local) {
    LOG(ERROR) << __FUNCTION__ << ": local addr not set";
    return -EINVAL;
  }
  nl_addr *dst = rtnl_neigh_get_dst(neigh);
  if (!dst) {
    LOG(ERROR) << __FUNCTION__ << ": dst not set";
    return -EINVAL;
  }
  if (flooding) {
    addr_ptr group = vxlan_group(link);
    if (group && nl_addr_cmp(group.get(), dst) == 0) {
      VLOG(2) << __FUNCTION__ << ": ignoring redundant endpoint address "
              << dst;
      return 0;
    }
  }
  uint32_t vni = 0, tunnel_id = 0;
  if (get_tunnel_id(link, &vni, &tunnel_id) < 0) {
    LOG(ERROR) << __FUNCTION__ << ": could not look up vni/tunnel id of "
               << obj(link);
    return -EINVAL;
  }
  endpoint_tunnel_port *ep = lookup_endpoint(link, local.get(), dst);
  // An entry met again (a replay of the link's entries) is the user it
  // was: the switch has what it holds already.
  endpoint_user user{rtnl_link_get_ifindex(link),
                     flooding ? 0 : nlall2uint64(mac)};

  if (!flooding) {
    if (!ep) {
      LOG(ERROR) << __FUNCTION__ << ": found no endpoint for neighbour "
                 << obj(neigh);
      return -EINVAL;
    }
    int rv = add_l2_neigh(neigh, ep->lport_id, tunnel_id);
    if (rv < 0) {
      LOG(ERROR) << __FUNCTION__ << ": failed to add neigh on lport="
                 << ep->lport_id << " in tenant=" << tunnel_id;
      return rv;
    }
    if (take_user(*ep, user, vni))
      VLOG(1) << __FUNCTION__ << ": refcnt=" << ep->refcnt << ", refcnt_vni["
              << vni << "]=" << ep->refcnt_vni[vni];
    return rv;
  }

  if (ep && ep->lport_id) {
    if (!take_user(*ep, user, vni)) {
      VLOG(1) << __FUNCTION__ << ": link " << obj(link)
              << " holds lport=" << ep->lport_id << " already";
      return 0;
    }
    VLOG(1) << __FUNCTION__ << ": refcnt=" << ep->refcnt << ", refcnt_vni["
            << vni << "]=" << ep->refcnt_vni[vni];
    int rv = swi->tunnel_port_tenant_add(ep->lport_id, tunnel_id);
    if (rv < 0) {
      LOG(ERROR) << __FUNCTION__ << ": failed to add lport=" << ep->lport_id
                 << " to tenant=" << tunnel_id;
      return rv;
    }
    if (bridge_floods(br_link)) {
      rv = enable_flooding(tunnel_id, ep->lport_id);
      if (rv < 0) {
        LOG(ERROR) << __FUNCTION__ << ": failed to add flooding for lport="
                   << ep->lport_id << " in tenant=" << tunnel_id;
        return rv;
      }
    }
    update_access_ports(link, br_link, tunnel_id);
    return 0;
  }

  LOG(INFO) << __FUNCTION__ << ": create new enpoint with remote_ipv4="
            << dst;
  int rv = create_endpoint(link, br_link, dst);
  update_access_ports(link, br_link, tunnel_id);
  return rv;
}

int nl_vxlan::delete_l2_neigh(rtnl_neigh *neigh, rtnl_link *link,
                              rtnl_link *br_link) {
  (void)br_link;
  CHECK(neigh && link) << "neigh, link";
  CHECK(rtnl_link_get_family(link) == AF_UNSPEC) << "AF_UNSPEC";
  nl_addr *mac = rtnl_neigh_get_lladdr(neigh);
  if (get_link_type(link) != LT_VXLAN) {
    int vlan = rtnl_neigh_get_vlan(neigh);
    if (vlan > 0 && mac)
      delete_l2_neigh_access(link, static_cast<uint16_t>(vlan), mac);
    return 0;
  }
  LOG(INFO) << __FUNCTION__ << ": neigh " << obj(neigh)
            << " on vxlan interface " << obj(link);
  uint32_t port = 0;
  CHECK(rtnl_link_vxlan_get_port(link, &port) == 0) << "something went south";
  addr_ptr local = vxlan_local(link);
  if (!local) {
    LOG(ERROR) << __FUNCTION__ << ": local addr not set";
    return -EINVAL;
  }
  if (!is_ipv4(local.get())) {
    LOG(ERROR) << __FUNCTION__ << ": currently only AF_INET is supported";
    return -EINVAL;
  }
  nl_addr *dst = rtnl_neigh_get_dst(neigh);
  if (!dst) {
    LOG(ERROR) << __FUNCTION__ << ": destination is not set for neigh "
               << obj(neigh);
    return -EINVAL;
  }
  if (mac && !nl_addr_iszero(mac)) {
    delete_l2_neigh_endpoint(link, local.get(), dst, mac);
    return 0;
  }
  addr_ptr group = vxlan_group(link);
  if (group && nl_addr_cmp(group.get(), dst) == 0) {
    VLOG(2) << __FUNCTION__ << ": ignoring redundant endpoint address "
            << dst;
    return 0;
  }
  delete_endpoint(link, local.get(), dst);
  return 0;
}

int nl_vxlan::delete_l2_neigh_access(rtnl_link *link, uint16_t vlan,
                                     nl_addr *mac) {
  uint32_t pport = nl->get_port_id(rtnl_link_get_ifindex(link));
  if (pport == 0) {
    LOG(WARNING) << __FUNCTION__ << ": ignoring unknown link " << obj(link);
    return -EINVAL;
  }
  if (vlan == 0)
    return -EINVAL;
  return delete_l2_neigh(get_access_tunnel_port(pport, vlan).tunnel_id, mac);
}

int nl_vxlan::delete_l2_neigh_endpoint(rtnl_link *vxlan_link, nl_addr *local,
                                       nl_addr *remote, nl_addr *mac) {
  uint32_t vni = 0, tunnel_id = 0;
  if (get_tunnel_id(vxlan_link, &vni, &tunnel_id) < 0) {
    LOG(ERROR) << __FUNCTION__ << ": could not retrieve tunnel_id";
    return -EINVAL;
  }
  if (delete_l2_neigh(tunnel_id, mac) < 0) {
    LOG(ERROR) << __FUNCTION__ << ": could not delete link local neighbour "
               << mac << " in tunnel_id=" << tunnel_id;
    return -EINVAL;
  }
  if (!is_ipv4(local) || !is_ipv4(remote))
    return -EINVAL;
  endpoint_port key{ipv4_hbo(local), ipv4_hbo(remote), udp_port(vxlan_link)};
  auto &eps = tables().endpoint_tunnel_ports;
  auto it = find_it(eps, key);
  if (it == eps.end()) {
    LOG(ERROR) << __FUNCTION__
               << ": endpoint not found having the following parameter local "
                  "addr "
               << local << ", remote addr " << remote << ", on link "
               << obj(vxlan_link);
    return -EINVAL;
  }
  release_endpoint(
      it, endpoint_user{rtnl_link_get_ifindex(vxlan_link), nlall2uint64(mac)},
      tunnel_id, 2);
  return 0;
}

// --- the bridge -----------------------------------------------------------------------

namespace {

// The cache's objects that match the filter, each logged with the text.
template <typename T>
std::vector<T *> collect(nl_cache *cache, void *filter, const char *text) {
  struct scan {
    const char *text;
    std::vector<T *> found;
  } s{text, {}};
  nl_cache_foreach_filter(
      cache, obj(filter),
      [](nl_object *o, void *arg) {
        auto *s = static_cast<scan *>(arg);
        LOG(INFO) << s->text << o;
        s->found.push_back(reinterpret_cast<T *>(o));
      },
      &s);
  return s.found;
}

} // namespace

void nl_vxlan::register_bridge(nl_bridge *br) {
  bridge = br;
  nl_ptr<rtnl_link> filter(rtnl_link_alloc());
  if (!filter || rtnl_link_set_type(filter.get(), "vxlan") < 0) {
    LOG(ERROR) << __FUNCTION__ << ": failed to set link type";
    return;
  }
  for (rtnl_link *link : collect<rtnl_link>(nl->get_cache(NL_LINK_CACHE),
                                            filter.get(), "found link ")) {
    int rv = create_vni(link);
    if (rv < 0) {
      LOG(ERROR) << __FUNCTION__ << ": failed (rv=" << rv
                 << ") to create vni for link " << obj(link);
      continue;
    }
    if (!rtnl_link_get_master(link))
      continue;
    int ifindex = rtnl_link_get_ifindex(link);
    rtnl_link *br_port = nl->get_link(ifindex, AF_BRIDGE);
    rv = create_endpoint(link, br_port);
    if (rv < 0)
      LOG(ERROR) << __FUNCTION__ << ": failed (rv=" << rv
                 << ") to create create endpoint " << obj(link);
    nl_ptr<rtnl_neigh> nf(rtnl_neigh_alloc());
    if (!nf)
      continue;
    rtnl_neigh_set_family(nf.get(), AF_BRIDGE);
    rtnl_neigh_set_ifindex(nf.get(), ifindex);
    for (rtnl_neigh *n : collect<rtnl_neigh>(nl->get_cache(NL_NEIGH_CACHE),
                                             nf.get(), "found neigh ")) {
      rv = add_l2_neigh(n, link, br_port);
      if (rv < 0)
        LOG(ERROR) << __FUNCTION__ << ": failed (rv=" << rv
                   << ") to add l2 neigh " << obj(link);
    }
  }
}

// Everything that the tenant's link and forwarding entries hold: the
// overlay entries of their MACs, and every use of an endpoint port by the
// link (its configured remote, flooding entries and entries behind a
// remote), as their removal would release them. Entries reported later
// find no user left and change nothing.
void nl_vxlan::release_tenant_users(rtnl_link *vxlan_link, uint32_t tunnel_id) {
  nl_ptr<rtnl_neigh> nf(rtnl_neigh_alloc());
  if (nf) {
    rtnl_neigh_set_family(nf.get(), AF_BRIDGE);
    rtnl_neigh_set_ifindex(nf.get(), rtnl_link_get_ifindex(vxlan_link));
    for (rtnl_neigh *n : collect<rtnl_neigh>(nl->get_cache(NL_NEIGH_CACHE),
                                             nf.get(), "tenant entry ")) {
      nl_addr *mac = rtnl_neigh_get_lladdr(n);
      if (mac && !nl_addr_iszero(mac) && rtnl_neigh_get_dst(n))
        delete_l2_neigh(tunnel_id, mac);
    }
  }
  int ifindex = rtnl_link_get_ifindex(vxlan_link);
  auto &eps = tables().endpoint_tunnel_ports;
  std::vector<std::pair<endpoint_port, std::vector<endpoint_user>>> held;
  for (auto &ep : eps) {
    std::vector<endpoint_user> of_link;
    for (const auto &user : ep.second.users)
      if (user.first.ifindex == ifindex)
        of_link.push_back(user.first);
    if (!of_link.empty())
      held.emplace_back(ep.first, std::move(of_link));
  }
  for (const auto &users : held) {
    auto it = find_it(eps, users.first);
    disable_flooding(tunnel_id, it->second.lport_id);
    // Each release gives back one use; the last one erases the endpoint.
    for (const endpoint_user &user : users.second) {
      it = find_it(eps, users.first);
      if (it == eps.end())
        break;
      release_endpoint(it, user, tunnel_id, 1);
    }
  }
}

void nl_vxlan::forget_switch() {
  LOG(INFO) << __FUNCTION__ << ": forgetting " << vni2tunnel.size()
            << " tenants, " << tables().access_tunnel_ports.size()
            << " access ports, " << tables().endpoint_tunnel_ports.size()
            << " endpoints and " << tables().tunnel_next_hops.size()
            << " next hops of the old switch";
  l3->cancel_registrations(this, this, this, this);
  watches.clear();
  vni2tunnel.clear();
  vxlan_tables_t &t = tables();
  t.access_tunnel_ports.clear();
  t.endpoint_tunnel_ports.clear();
  t.tunnel_next_hops.clear();
  t.tunnel_next_hop_ids.clear();
  next_hop_id_cnt = 1;
  next_lport = 0x10001;
  next_tunnel_id = 10;
}

} // namespace quenta
