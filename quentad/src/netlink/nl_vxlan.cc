// The VXLAN mirror's tunnel tables, tenants, access ports, flooding and the
// overlay addresses behind tunnel ports.
#include "netlink/nl_vxlan.h"

#include <linux/neighbour.h>

#include <cassert>
#include <cerrno>
#include <ctime>
#include <unordered_map>

#include <glog/logging.h>
#include <netlink/addr.h>
#include <netlink/object.h>
#include <netlink/route/link.h>
#include <netlink/route/link/vxlan.h>
#include <netlink/route/neighbour.h>

#include <velt/common/caddress.h>

#include "netlink/nl_bridge.h"
#include "netlink/nl_l3.h"
#include "netlink/nl_output.h"
#include "netlink/nl_vxlan_tables.h"
#include "of-dpa/switch_interface.h"

namespace quenta {

// --- the tables ---------------------------------------------------------------------

namespace {

// Folds one value into the seed. The shifted copies of the old seed make the result depend on the
// order of the calls, so swapped fields hash differently in general. From seed 0 and value 1 the
// result is 0x9e3779ba, as both shifts give 0.
void combine(uint64_t &seed, uint64_t value) {
  seed ^= value + 0x9e3779b9 + (seed << 6) + (seed >> 2);
}

} // namespace

// The hash may use only fields that the key's operator== compares. A field hashed but not compared
// would put equal keys into different buckets, and look-ups would miss them. The same holds for
// the two hashes below.
size_t pport_vlan_hash::operator()(const pport_vlan &k) const {
  uint64_t seed = 0;
  combine(seed, k.pport);
  combine(seed, k.vid);
  return seed;
}

size_t endpoint_port_hash::operator()(const endpoint_port &k) const {
  uint64_t seed = 0;
  combine(seed, k.local);
  combine(seed, k.remote);
  combine(seed, k.port);
  return seed;
}

// Port and VLAN are first folded into one value of their own, which then joins the seed after the
// two MACs. The order has no meaning beyond being the same on each call.
size_t tunnel_nh_hash::operator()(const tunnel_nh &k) const {
  uint64_t port_vlan = 0;
  combine(port_vlan, k.port_id);
  combine(port_vlan, k.vlan);
  uint64_t seed = 0;
  combine(seed, k.src_mac);
  combine(seed, k.dst_mac);
  combine(seed, port_vlan);
  return seed;
}

// One set of tables for the whole process, built at the first call and shared with the endpoint
// code. It belongs to no nl_vxlan object and outlives each of them; forget_switch() empties it.
// There is no lock, so use stays on the netlink thread.
vxlan_tables_t &tables() {
  static vxlan_tables_t t;
  return t;
}

vxlan_table_sizes vxlan_tables() {
  return {tables().access_tunnel_ports.size(),
          tables().endpoint_tunnel_ports.size(),
          tables().tunnel_next_hops.size()};
}

// Both arguments must be non-zero. A miss is an ordinary answer, given as {0, 0}:
// create_access_port takes it as "free", and add_l2_neigh refuses such ids.
access_tunnel_port get_access_tunnel_port(uint32_t pport, uint16_t vlan) {
  assert(pport && vlan);
  VLOG(2) << __FUNCTION__ << ": trying to find access tunnel_port for pport="
          << pport << ", vlan=" << vlan;
  auto *found = find_in(tables().access_tunnel_ports, pport_vlan{pport, vlan});
  if (found) {
    VLOG(2) << __FUNCTION__ << ": found tunnel_port port_id=" << found->port_id
            << ", tunnel_id=" << found->tunnel_id;
    return *found;
  }
  VLOG(1) << __FUNCTION__ << ": no pport_vlan matched on pport=" << pport
          << ", vlan=" << vlan;
  return access_tunnel_port{0, 0};
}

// --- nl_vxlan -----------------------------------------------------------------------

nl_vxlan::nl_vxlan(std::shared_ptr<nl_l3> l3, cnetlink *nl)
    : l3(std::move(l3)), nl(nl) {}

nl_vxlan::~nl_vxlan() = default;

// The pointer is kept but not owned. It has to be set before the first VNI or port is created, as
// most methods use it without a check.
void nl_vxlan::register_switch_interface(switch_interface *s) { swi = s; }

// False as long as no bridge is registered or the link has no bridge side, so ports set up then
// join no flood group.
bool nl_vxlan::bridge_floods(rtnl_link *br_link) {
  return bridge && br_link && bridge->is_port_flooding(br_link);
}

// vni may be null. When given, it is written even if the VNI turns out to have no tenant, while
// tunnel_id is written only on success.
int nl_vxlan::get_tunnel_id(rtnl_link *vxlan_link, uint32_t *vni,
                            uint32_t *tunnel_id) {
  assert(vxlan_link && tunnel_id);
  uint32_t id = 0;
  if (rtnl_link_vxlan_get_id(vxlan_link, &id) != 0) {
    LOG(ERROR) << __FUNCTION__ << ": no valid vxlan interface "
               << OBJ_CAST(vxlan_link);
    return -EINVAL;
  }
  if (vni)
    *vni = id;
  return get_tunnel_id(id, tunnel_id);
}

int nl_vxlan::get_tunnel_id(uint32_t vni, uint32_t *tunnel_id) {
  auto it = vni2tunnel.find(vni);
  if (it == vni2tunnel.end()) {
    VLOG(1) << __FUNCTION__ << ": got no tunnel_id for vni=" << vni;
    return -EINVAL;
  }
  *tunnel_id = it->second;
  return 0;
}

// Safe to repeat for a link: a VNI that has a tenant already returns 0 without a switch call.
// Tunnel ids count up from 10, so the first VNI gets 10 and the second 11.
int nl_vxlan::create_vni(rtnl_link *link) {
  if (!link || !rtnl_link_is_vxlan(link))
    return -EINVAL;
  uint32_t vni = 0, tunnel_id = 0;
  if (rtnl_link_vxlan_get_id(link, &vni) != 0)
    return -EINVAL;
  if (get_tunnel_id(vni, &tunnel_id) == 0)
    return 0;

  int rv = swi->tunnel_tenant_create(next_tunnel_id, vni);
  if (rv < 0) {
    LOG(ERROR) << __FUNCTION__ << ": failed to create tunnel tenant tunnel_id="
               << next_tunnel_id << ", vni=" << vni << ", rv=" << rv;
    return -EINVAL;
  }
  rv = swi->overlay_tunnel_add(next_tunnel_id);
  if (rv < 0) {
    LOG(ERROR) << __FUNCTION__ << ": failed to add overlay tunnel tunnel_id="
               << next_tunnel_id << ", rv=" << rv;
    // The tenant made just above goes again. As next_tunnel_id has not moved, the next attempt
    // uses the same id.
    swi->tunnel_tenant_delete(next_tunnel_id);
    return -EINVAL;
  }
  vni2tunnel.emplace(vni, next_tunnel_id);
  ++next_tunnel_id;
  return rv;
}

// Users of the tenant go first, then the overlay tunnel, then the tenant itself.
int nl_vxlan::remove_vni(rtnl_link *link) {
  uint32_t vni = 0;
  if (!link || rtnl_link_vxlan_get_id(link, &vni) != 0) {
    LOG(ERROR) << __FUNCTION__ << ": no vni for vxlan interface set";
    return -EINVAL;
  }
  auto it = vni2tunnel.find(vni);
  if (it == vni2tunnel.end()) {
    LOG(ERROR) << __FUNCTION__ << ": could not delete vni " << OBJ_CAST(link);
    return -EINVAL;
  }
  uint32_t tunnel_id = it->second;
  // The switch deletes no tenant that still has endpoint members, and the
  // kernel reports the forwarding entries of a deleted device only after
  // the device itself, if at all: their users go with the tenant.
  release_tenant_users(link, tunnel_id);
  // A failure here is only logged, and the tenant is still deleted. The result returned is that of
  // the tenant's deletion.
  int rv = swi->overlay_tunnel_remove(tunnel_id);
  if (rv < 0)
    LOG(ERROR) << __FUNCTION__ << ": failed with rv=" << rv
               << " to remove overlay tunnel tunnel_id=" << tunnel_id;
  rv = swi->tunnel_tenant_delete(tunnel_id);
  if (rv < 0) {
    LOG(ERROR) << __FUNCTION__ << ": failed with rv=" << rv
               << " to delete vni " << vni << " used for tenant "
               << tunnel_id;
    return rv;
  }
  // Reached only once the switch has deleted the tenant. After a failure the mapping stays, so the
  // VNI still resolves and the removal can be called again.
  vni2tunnel.erase(it);
  return 0;
}

namespace {

// 10 ms, resumed when a signal cuts it short.
void pause_10ms() {
  // The same object is request and remainder: interrupted after 4 ms, it holds about 6 ms for the
  // next round.
  timespec left{0, 10 * 1000 * 1000};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

} // namespace

// Moves one VLAN of a switch port into a tenant: out of bridging, port created, tenant joined,
// flooding if the bridge floods, and last the table entry. lport may be null and is written only
// on success.
int nl_vxlan::create_access_port(rtnl_link *br_link, uint32_t tunnel_id,
                                 const std::string &access_port_name,
                                 uint32_t pport_no, uint16_t vid,
                                 bool untagged, uint32_t *lport) {
  CHECK(swi) << "swi";
  access_tunnel_port existing = get_access_tunnel_port(pport_no, vid);
  // A second call for the same port and VLAN is an error even with the same tenant;
  // delete_access_port has to come first.
  if (existing.port_id || existing.tunnel_id) {
    VLOG(1) << __FUNCTION__ << ": tunnel port already exists (lport_id="
            << existing.port_id << ", tunnel_id=" << existing.tunnel_id
            << "), tunnel_id=" << tunnel_id
            << ", access_port_name=" << access_port_name
            << ", pport_no=" << pport_no << ", vid=" << vid
            << ", untagged=" << untagged;
    return -EINVAL;
  }
  // Port "port1" with VLAN 100 gives the name "port1.100".
  std::string name = access_port_name + "." + std::to_string(vid);

  // The VLAN leaves the port's bridging; the tenant takes it.
  swi->egress_bridge_port_vlan_remove(pport_no, vid);
  swi->ingress_port_vlan_remove(pport_no, vid, untagged, 0);

  int rv = 0;
  // Up to 50 attempts with the same id, each followed by 10 ms, so a switch that keeps refusing
  // holds the netlink thread for at least half a second. The pause also follows the successful
  // attempt, before the port is used further.
  for (int cnt = 0; cnt < 50; ++cnt) {
    VLOG(3) << __FUNCTION__ << ": rv=" << rv << ", cnt=" << cnt
            << ", port_id=0x" << std::hex << next_lport << std::dec
            << ", port_name=" << name << ", pport_no=" << pport_no
            << ", vid=" << vid << ", untagged=" << untagged;
    rv = swi->tunnel_access_port_create(next_lport, name, pport_no, vid,
                                        untagged);
    pause_10ms();
    if (rv >= 0)
      break;
  }
  if (rv < 0) {
    LOG(ERROR) << __FUNCTION__
               << ": failed to create access port tunnel_id=" << tunnel_id
               << ", vid=" << vid << ", port:" << access_port_name;
    return rv;
  }

  // Endpoints draw their ids from the same counter, so no access port shares an id with an
  // endpoint. The first port of either kind gets 0x10001, the next 0x10002.
  uint32_t created = next_lport;
  // The port exists on the switch from here on: a failure below deletes it
  // again, and its id is not given out again.
  auto undo = [&] {
    swi->tunnel_port_delete(created);
    ++next_lport;
  };
  VLOG(3) << __FUNCTION__ << ": calling tunnel_port_tenant_add port_id="
          << created << ", tunnel_id=" << tunnel_id;
  rv = swi->tunnel_port_tenant_add(created, tunnel_id);
  if (rv < 0) {
    LOG(ERROR) << __FUNCTION__ << ": failed to add tunnel port " << created
               << " to tenant " << tunnel_id;
    undo();
    return rv;
  }
  if (bridge_floods(br_link)) {
    rv = enable_flooding(tunnel_id, created);
    if (rv < 0) {
      LOG(ERROR) << __FUNCTION__ << ": failed to add flooding for lport="
                 << created << " in tenant=" << tunnel_id;
      // Undone in reverse order: flooding, tenant membership, then the port.
      disable_flooding(tunnel_id, created);
      swi->tunnel_port_tenant_remove(created, tunnel_id);
      undo();
      return rv;
    }
  }
  // Entered only after the last switch call that can fail, so a look-up finds no half-made port.
  tables().access_tunnel_ports.emplace(pport_vlan{pport_no, vid},
                                       access_tunnel_port{created, tunnel_id});
  if (lport)
    *lport = created;
  ++next_lport;
  return 0;
}

// Returns 0 when there is no such port, so it can be repeated. What refers to the port goes before
// the port: addresses, flooding, tenant membership.
int nl_vxlan::delete_access_port(rtnl_link *br_link, uint32_t pport_no,
                                 uint16_t vid, bool wipe_l2_addr) {
  assert(br_link);
  auto &ports = tables().access_tunnel_ports;
  auto it = find_it(ports, pport_vlan{pport_no, vid});
  if (it == ports.end()) {
    VLOG(1) << __FUNCTION__ << ": no port found for pport_no=" << pport_no
            << ", vid=" << vid;
    return 0;
  }
  access_tunnel_port port = it->second;
  VLOG(2) << __FUNCTION__ << ": found tunnel_port lport_id=" << port.port_id
          << ", tunnel_id=" << port.tunnel_id;
  // The broadcast MAC stands for all overlay addresses of the port, as in make_anew.
  if (wipe_l2_addr)
    swi->l2_overlay_addr_remove(port.tunnel_id, port.port_id,
                                velt::caddress_ll("ff:ff:ff:ff:ff:ff"));
  if (bridge_floods(br_link))
    disable_flooding(port.tunnel_id, port.port_id);
  swi->tunnel_port_tenant_remove(port.port_id, port.tunnel_id);
  swi->tunnel_port_delete(port.port_id);
  ports.erase(it);
  return 0;
}

// Any failure of the switch becomes -EINVAL; its own code is not passed on.
int nl_vxlan::enable_flooding(uint32_t tunnel_id, uint32_t lport_id) {
  VLOG(1) << __FUNCTION__ << ": enable flooding on lport_id=" << lport_id
          << ", tunnel_id=" << tunnel_id;
  int rv = swi->add_l2_overlay_flood(tunnel_id, lport_id);
  if (rv < 0) {
    LOG(ERROR) << __FUNCTION__ << ": failed to add tunnel port " << lport_id
               << " to flooding for tenant " << tunnel_id;
    return -EINVAL;
  }
  return rv;
}

int nl_vxlan::disable_flooding(uint32_t tunnel_id, uint32_t lport_id) {
  VLOG(1) << __FUNCTION__ << ": disable flooding on lport_id=" << lport_id
          << ", tunnel_id=" << tunnel_id;
  int rv = swi->del_l2_overlay_flood(tunnel_id, lport_id);
  if (rv < 0) {
    LOG(ERROR) << __FUNCTION__ << ": failed to remove tunnel port "
               << lport_id << " from flooding group in tenant " << tunnel_id;
    return -EINVAL;
  }
  return rv;
}

// Zero ids are what get_access_tunnel_port gives for a port and VLAN outside any tenant. The
// negative result then tells the caller that the entry is the bridge mirror's.
int nl_vxlan::add_l2_neigh(rtnl_neigh *neigh, uint32_t lport,
                           uint32_t tunnel_id) {
  if (!neigh || lport == 0 || tunnel_id == 0) {
    LOG(ERROR) << __FUNCTION__
               << ": could not find vxlan port details to add neigh "
               << OBJ_CAST(neigh) << ", lport=" << lport
               << ", tunnel_id=" << tunnel_id;
    return -EINVAL;
  }
  nl_addr *lladdr = rtnl_neigh_get_lladdr(neigh);
  if (!lladdr || nl_addr_get_len(lladdr) < 6) {
    LOG(ERROR) << __FUNCTION__ << ": no mac in neigh " << OBJ_CAST(neigh);
    return -EINVAL;
  }
  // Either state bit makes the entry permanent; a neighbour that is merely NUD_REACHABLE has
  // neither and is added as not permanent.
  bool permanent = rtnl_neigh_get_state(neigh) & (NUD_NOARP | NUD_PERMANENT);
  velt::caddress_ll mac = libnl_lladdr_2_velt(lladdr);
  VLOG(2) << __FUNCTION__ << ": adding l2 overlay addr for lport=" << lport
          << ", tunnel_id=" << tunnel_id << ", mac=" << mac;
  swi->l2_overlay_addr_add(lport, tunnel_id, mac, permanent);
  return 0;
}

// Tunnel id 0 means the port and VLAN had no access port, so there is nothing to remove and
// -EINVAL results.
int nl_vxlan::delete_l2_neigh(uint32_t tunnel_id, nl_addr *mac) {
  if (tunnel_id == 0 || !mac || nl_addr_get_len(mac) < 6) {
    LOG(ERROR) << __FUNCTION__ << ": no tunnel for mac " << mac;
    return -EINVAL;
  }
  velt::caddress_ll ll = libnl_lladdr_2_velt(mac);
  VLOG(2) << __FUNCTION__ << ": removing l2 overlay addr from tunnel_id="
          << tunnel_id << ", mac=" << ll;
  // The entry is named by tenant and MAC; port 0 is passed because the callers give no port.
  swi->l2_overlay_addr_remove(tunnel_id, 0, ll);
  return 0;
}

} // namespace quenta
