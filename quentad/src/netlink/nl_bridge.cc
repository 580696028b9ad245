// The bridge mirror: binding to the one mirrored bridge, the events of its
// ports, the difference engine of their VLANs, the VLAN protocol, locked
// ports, the members of a bridged bond and the access ports of VLANs bound
// to VXLAN tunnels.
#include "netlink/nl_bridge.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/neighbour.h>

#include <cassert>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include <glog/logging.h>
#include <netlink/addr.h>
#include <netlink/cache.h>
#include <netlink/object.h>
#include <netlink/route/link.h>
#include <netlink/route/link/vlan.h>
#include <netlink/route/neighbour.h>

#include "netlink/cnetlink.h"
#include "netlink/libnl37.h"
#include "netlink/nl_fdb_flush.h"
#include "netlink/nl_output.h"
#include "netlink/nl_vlan.h"
#include "netlink/nl_vxlan.h"
#include "netlink/port_manager.h"
#include "of-dpa/switch_interface.h"

namespace quenta {

namespace {

nl_object *obj(void *p) { return static_cast<nl_object *>(p); }

constexpr int vlan_words = RTNL_LINK_BRIDGE_VLAN_BITMAP_LEN;

// VLAN 100 is bit 4 of word 3, as 3 * 32 + 4 = 100; update_vlans turns word and bit back into the
// id with the same sum.
bool bit(const uint32_t *bitmap, uint16_t vid) {
  return bitmap[vid / 32] & (1u << (vid % 32));
}

// Compared field by field, since the 16-bit pvid may be followed by padding that a memcmp over the
// whole struct would read.
bool same_vlans(const rtnl_link_bridge_vlan &a, const rtnl_link_bridge_vlan &b) {
  return a.pvid == b.pvid &&
         std::memcmp(a.vlan_bitmap, b.vlan_bitmap, sizeof(a.vlan_bitmap)) ==
             0 &&
         std::memcmp(a.untagged_bitmap, b.untagged_bitmap,
                     sizeof(a.untagged_bitmap)) == 0;
}

// A PVID of 0 stands for a port without one, so this test keeps it from being programmed.
bool valid_vid(int vid) { return vid >= 1 && vid <= 4095; }

bool is_locked(rtnl_link *br_port) {
  return nl37::link_bridge_get_flags(br_port) & nl37::bridge_port_locked;
}

// 3 is the kernel's BR_STATE_FORWARDING: a link that reports no state is taken to forward. The
// same value is used below where a port goes back to normal.
uint8_t stp_state_of(rtnl_link *br_port) {
  int state = rtnl_link_bridge_get_port_state(br_port);
  return state < 0 ? 3 : static_cast<uint8_t>(state);
}

// By kind: libnl 3.7's rtnl_link_is_bridge asks for the family AF_BRIDGE,
// which the mirror's bridge objects do not have.
bool is_bridge_device(rtnl_link *link) {
  const char *kind = rtnl_link_get_type(link);
  return kind && std::strcmp(kind, "bridge") == 0;
}

// False when either address is missing, so an entry without a link-layer address is not mistaken
// for the bridge's own.
bool is_bridge_mac(rtnl_neigh *entry, nl_addr *bridge_mac) {
  nl_addr *a = rtnl_neigh_get_lladdr(entry);
  return a && bridge_mac && nl_addr_cmp(a, bridge_mac) == 0;
}

// Never null, because the result is streamed and put into std::string, and both are undefined for
// a null pointer.
const char *name_of(rtnl_link *link) {
  const char *name = rtnl_link_get_name(link);
  return name ? name : "";
}

} // namespace

nl_bridge::nl_bridge(switch_interface *sw, std::shared_ptr<port_manager> pm,
                     cnetlink *nl, std::shared_ptr<nl_vlan> vlan,
                     std::shared_ptr<nl_vxlan> vxlan)
    : sw(sw), port_man(std::move(pm)), nl(nl), vlan(std::move(vlan)),
      vxlan(std::move(vxlan)) {
  // A constructor that throws gets no destructor call, so the failure path below has to release by
  // hand what was made so far. mc_ipv6_local is not among it, as its parse comes last.
  if (rtnl_neigh_alloc_cache_flags(nullptr, &l2_cache, 0) < 0 || !l2_cache)
    throw std::bad_alloc();
  if (nl_addr_parse("224.0.0.0/24", AF_INET, &mc_ipv4_local) < 0 ||
      nl_addr_parse("ff02::1/128", AF_INET6, &mc_ipv6_all) < 0 ||
      nl_addr_parse("ff00::/15", AF_INET6, &mc_ipv6_local) < 0) {
    nl_addr_put(mc_ipv4_local);
    nl_addr_put(mc_ipv6_all);
    nl_cache_free(l2_cache);
    throw std::bad_alloc();
  }
}

nl_bridge::~nl_bridge() {
  nl_addr_put(mc_ipv4_local);
  nl_addr_put(mc_ipv6_all);
  nl_addr_put(mc_ipv6_local);
  nl_cache_free(l2_cache);
  if (bridge)
    rtnl_link_put(bridge);
}

// --- binding --------------------------------------------------------------------

int nl_bridge::set_bridge_interface(rtnl_link *br) {
  // Accepts the bridge device itself or its own entry in the AF_BRIDGE view, which names itself as
  // master. A link that is neither is refused and leaves an earlier binding in place; a bridge
  // that fails the filtering check leaves none.
  if (!br || (!is_bridge_device(br) &&
              !(rtnl_link_get_family(br) == AF_BRIDGE &&
                rtnl_link_get_ifindex(br) == rtnl_link_get_master(br)))) {
    LOG(ERROR) << __FUNCTION__ << ": not a bridge " << obj(br);
    return -EINVAL;
  }
  // The new reference is taken before the old one is dropped, as both may be the same object with
  // that reference as its last.
  nl_object_get(obj(br));
  if (bridge)
    rtnl_link_put(bridge);
  bridge = br;

  // The kernel may have switched filtering off since the link was read;
  // the mirror must not program a bridge that does not filter VLANs.
  int filtering = get_vlan_filtering();
  // Anything but 1 is refused, including the -1 for a setting that could not be read.
  if (filtering != 1) {
    LOG(ERROR) << __FUNCTION__
               << " unsupported: bridge configured with vlan_filtering "
               << filtering;
    rtnl_link_put(bridge);
    bridge = nullptr;
    return -EINVAL;
  }
  uint32_t ageing_time = 0;
  if (nl37::link_bridge_get_ageing_time(bridge, &ageing_time) == 0)
    set_ageing_time(ageing_time);
  return 0;
}

bool nl_bridge::is_bridge_interface(int ifindex) {
  assert(bridge && "bridge");
  return rtnl_link_get_ifindex(bridge) == ifindex;
}

bool nl_bridge::is_bridge_interface(rtnl_link *link) {
  assert(link && "link");
  return is_bridge_interface(rtnl_link_get_ifindex(link));
}

// sysfs gives the setting of this moment, while the attribute in the link object is as old as the
// object.
int nl_bridge::get_vlan_filtering() {
  std::string path = std::string("/sys/class/net/") + name_of(bridge) +
                     "/bridge/vlan_filtering";
  try {
    return cnetlink::load_from_file(path, 10);
  } catch (const std::exception &e) {
    // Without the file (a kernel without VLAN filtering, or the bridge just
    // went) the link's own attribute is all there is.
    uint8_t filtering = 0;
    if (nl37::link_bridge_get_vlan_filtering(bridge, &filtering) == 0)
      return filtering;
    LOG(WARNING) << __FUNCTION__ << ": cannot read " << path << ": "
                 << e.what();
    return -1;
  }
}

int nl_bridge::get_vlan_proto() {
  std::string path = std::string("/sys/class/net/") + name_of(bridge) +
                     "/bridge/vlan_protocol";
  try {
    // The file holds hexadecimal text, hence base 16: 0x8100 for 802.1Q, 0x88a8 for 802.1ad.
    return cnetlink::load_from_file(path, 16);
  } catch (const std::exception &e) {
    // 802.1Q is what a bridge uses unless told otherwise.
    LOG(WARNING) << __FUNCTION__ << ": cannot read " << path << ": "
                 << e.what() << "; taking 0x8100";
    return ETH_P_8021Q;
  }
}

// --- bridge ports ---------------------------------------------------------------

std::set<uint32_t> nl_bridge::member_ports(uint32_t port_id) const {
  // Some settings are made on physical ports, so a LAG is replaced by its members: a LAG of ports
  // 3 and 4 gives {3, 4}, port 7 gives {7}. With no members the set is empty and the callers'
  // loops do nothing.
  if (port_kind(port_id) == PORT_KIND_LAG)
    return nl->get_bond_members_by_port_id(port_id);
  return {port_id};
}

// Whether an event of this bridge-port object is for the mirrored bridge.
bool nl_bridge::guard(const char *what, rtnl_link *br_port) {
  if (!bridge) {
    LOG(ERROR) << what << ": cannot be done without bridge";
    return false;
  }
  // Kind-less interfaces (no link kind) look like bridge ports in their
  // own object too; only the bridge's view of the port counts here.
  if (rtnl_link_get_family(br_port) != AF_BRIDGE) {
    VLOG(1) << what << ": not a bridge port object " << obj(br_port);
    return false;
  }
  if (rtnl_link_get_master(br_port) != rtnl_link_get_ifindex(bridge)) {
    LOG(INFO) << what << ": link " << name_of(br_port) << " is no slave of "
              << name_of(bridge);
    return false;
  }
  return true;
}

// Brings a joining port to the bridge's state. The null old link makes update_vlans treat the
// VLANs as new to the port, which also sets up their STP states. The AF_UNSPEC object is fetched
// because the bridge's view of the port lacks the link kind that set_vlan_proto tests.
void nl_bridge::add_interface(rtnl_link *link) {
  if (!guard(__FUNCTION__, link))
    return;
  rtnl_link *port_link = nl->get_link(rtnl_link_get_ifindex(link), AF_UNSPEC);
  uint32_t port_id = nl->get_port_id(port_link);
  if (port_id > 0)
    set_port_stp_state(port_id, stp_state_of(link));
  set_port_locked(link, is_locked(link));
  update_vlans(nullptr, link);
  if (port_link)
    set_vlan_proto(port_link, port_id);
}

void nl_bridge::update_interface(rtnl_link *old_link, rtnl_link *new_link) {
  if (!guard(__FUNCTION__, new_link) ||
      rtnl_link_get_family(old_link) != AF_BRIDGE)
    return;
  uint8_t old_state = stp_state_of(old_link);
  uint8_t new_state = stp_state_of(new_link);
  if (old_state != new_state) {
    LOG(INFO) << __FUNCTION__ << " STP state changed, old="
              << int(old_state) << " new=" << int(new_state);
    uint32_t port_id = nl->get_port_id(
        nl->get_link(rtnl_link_get_ifindex(new_link), AF_UNSPEC));
    if (port_id > 0)
      set_port_stp_state(port_id, new_state);
  }
  // One event may carry more than the state: VLANs and the lock too.
  update_vlans(old_link, new_link);
  bool locked = is_locked(new_link);
  if (locked != is_locked(old_link))
    set_port_locked(new_link, locked);
}

// Undoes add_interface from the port's last bridge view, which must still name the bridge as
// master or guard turns it away. The VLANs go first.
void nl_bridge::delete_interface(rtnl_link *link) {
  if (!guard(__FUNCTION__, link))
    return;
  update_vlans(link, nullptr);
  rtnl_link *port_link = nl->get_link(rtnl_link_get_ifindex(link), AF_UNSPEC);
  uint32_t port_id = nl->get_port_id(port_link);
  if (port_id > 0) {
    delete_vlan_proto(port_link, port_id);
    // Erased after delete_vlan_proto, which reads the recorded protocol.
    port_vlan_protos.erase(rtnl_link_get_ifindex(port_link));
    set_port_stp_state(port_id, 3);
  }
  set_port_locked(link, false);
}

// Programs the difference between two VLAN sets of a port; a null link stands for an empty set, so
// a null old link means joining and a null new one leaving. With old VLANs 10 and 20 and new ones
// 20 and 30, vlan_removed runs for 10 and vlan_added for 30, while 20 is touched only if its
// egress tagging changed. The old PVID goes before the VLANs and the new one comes after them, so
// that no PVID is left on a VLAN already removed.
void nl_bridge::update_vlans(rtnl_link *old_link, rtnl_link *new_link) {
  assert(sw && "sw");
  assert(bridge && "bridge");
  const rtnl_link_bridge_vlan *old_vlans = &empty_br_vlan;
  const rtnl_link_bridge_vlan *new_vlans = &empty_br_vlan;
  if (old_link && rtnl_link_bridge_get_port_vlan(old_link))
    old_vlans = rtnl_link_bridge_get_port_vlan(old_link);
  if (new_link && rtnl_link_bridge_get_port_vlan(new_link))
    new_vlans = rtnl_link_bridge_get_port_vlan(new_link);

  rtnl_link *br_port = new_link ? new_link : old_link;
  rtnl_link *port_link =
      nl->get_link(rtnl_link_get_ifindex(br_port), AF_UNSPEC);
  if (!port_link) {
    LOG(WARNING) << __FUNCTION__
                 << ": could not get parent link of bridge interface. This "
                    "case needs further checks if everything got already "
                    "deleted.";
    return;
  }

  // A bond member takes its VLANs from the bond's bridge port.
  if (get_link_type(port_link) == LT_BOND_SLAVE) {
    // The empty old set makes each VLAN of the bond count as added. If the bond has no bridge
    // port, both sets are empty and the update ends at the comparison below.
    old_vlans = &empty_br_vlan;
    rtnl_link *bond_port =
        nl->get_link(rtnl_link_get_master(port_link), AF_BRIDGE);
    const rtnl_link_bridge_vlan *bond_vlans =
        bond_port ? rtnl_link_bridge_get_port_vlan(bond_port) : nullptr;
    new_vlans = bond_vlans ? bond_vlans : &empty_br_vlan;
  }

  if (same_vlans(*old_vlans, *new_vlans)) {
    VLOG(2) << __FUNCTION__ << ": vlans did not change";
    return;
  }

  bool is_vxlan = get_link_type(port_link) == LT_VXLAN;
  uint32_t port_id = 0;
  uint32_t tunnel_id = 0;
  std::deque<rtnl_link *> bridge_ports;
  // A VXLAN port has no port id here. What it needs is the tunnel, and the other ports of the
  // bridge, whose VLANs change with it.
  if (is_vxlan) {
    nl->get_bridge_ports(rtnl_link_get_master(port_link), &bridge_ports);
    if (vxlan->get_tunnel_id(port_link, nullptr, &tunnel_id) < 0)
      LOG(ERROR) << __FUNCTION__ << ": failed to get vni of link "
                 << obj(port_link);
  } else {
    port_id = nl->get_port_id(port_link);
    if (port_id == 0) {
      LOG(ERROR) << __FUNCTION__ << ": invalid pport_no=0 of link: "
                 << obj(port_link);
      return;
    }
  }

  // A VXLAN port has no switch port of its own to carry a PVID.
  bool pvid_changed = old_vlans->pvid != new_vlans->pvid && !is_vxlan;
  if (pvid_changed && valid_vid(old_vlans->pvid)) {
    if (vlan->remove_ingress_pvid(port_link, old_vlans->pvid) < 0) {
      LOG(ERROR) << __FUNCTION__
                 << ": failed to remove ingress vlan=" << old_vlans->pvid
                 << " link=" << obj(port_link);
      return;
    }
  }

  bool untagged_access_port_went = false;
  for (int i = 0; i < vlan_words; ++i) {
    uint32_t changed = old_vlans->vlan_bitmap[i] ^ new_vlans->vlan_bitmap[i];
    // VLANs that stay on the port but change between tagged and untagged; added and removed ones
    // are masked out, as they are handled with their flag. Old VLANs 0x6 with untagged 0x2 and new
    // VLANs 0x6 with untagged 0x4 give 0x6: VLAN 1 turns tagged and VLAN 2 untagged.
    uint32_t untagged_only = (old_vlans->untagged_bitmap[i] ^
                              new_vlans->untagged_bitmap[i]) &
                             ~changed & new_vlans->vlan_bitmap[i];
    for (int b = 0; b < 32; ++b) {
      if (!(changed & (1u << b)))
        continue;
      uint16_t vid = static_cast<uint16_t>(i * 32 + b);
      if (bit(new_vlans->vlan_bitmap, vid)) {
        vlan_added(port_link, br_port, port_id, vid,
                   bit(new_vlans->untagged_bitmap, vid), old_link == nullptr,
                   tunnel_id, bridge_ports);
      } else {
        // Remembers that an untagged access port goes with this VLAN, because the port's PVID
        // entry may have to come back once the loop is done.
        untagged_access_port_went |= !is_vxlan &&
                                     vxlan_domain_bitmap.test(vid) &&
                                     bit(old_vlans->untagged_bitmap, vid);
        vlan_removed(port_link, br_port, port_id, vid, new_link != nullptr,
                     tunnel_id, bridge_ports);
      }
    }
    if (is_vxlan)
      continue;
    for (int b = 0; b < 32; ++b) {
      if (!(untagged_only & (1u << b)))
        continue;
      uint16_t vid = static_cast<uint16_t>(i * 32 + b);
      bool untagged = bit(new_vlans->untagged_bitmap, vid);
      VLOG(3) << __FUNCTION__ << ": change vid=" << vid
              << " on pport_no=" << port_id
              << " egress untagged=" << untagged << " link: " << obj(port_link);
      vlan->update_egress_bridge_vlan(port_link, vid, untagged);
    }
  }

  // The untagged frames of a port with an untagged access port go to the
  // access port, which took the port's entry for them away when it came
  // (create_access_port): so it is whichever came first. The VLAN mirror
  // keeps the PVID for when the access port goes, and then the entry comes
  // back.
  bool to_access_port = new_link && has_untagged_access_port(new_vlans);
  if (pvid_changed && valid_vid(new_vlans->pvid)) {
    if (vlan->add_ingress_pvid(port_link, new_vlans->pvid) < 0)
      LOG(ERROR) << __FUNCTION__
                 << ": failed to update pvid=" << new_vlans->pvid
                 << " link=" << obj(port_link);
    else if (to_access_port)
      sw->ingress_port_pvid_remove(port_id, new_vlans->pvid);
  } else if (untagged_access_port_went && new_link && !to_access_port &&
             valid_vid(new_vlans->pvid)) {
    // Reached with an unchanged PVID. Say the PVID is 1 and the port loses VLAN 10, its one
    // untagged VXLAN VLAN: the entry for 1 is put straight into the switch, since the VLAN mirror
    // still holds it.
    sw->ingress_port_pvid_add(port_id, new_vlans->pvid);
  }
}

// Looks for a VLAN that is on the port, untagged and in a VXLAN domain. Words without untagged
// VLANs skip the inner loop.
bool nl_bridge::has_untagged_access_port(
    const rtnl_link_bridge_vlan *vlans) const {
  for (int i = 0; i < vlan_words; ++i) {
    uint32_t untagged = vlans->vlan_bitmap[i] & vlans->untagged_bitmap[i];
    for (int b = 0; untagged && b < 32; ++b)
      if ((untagged & (1u << b)) && vxlan_domain_bitmap.test(i * 32 + b))
        return true;
  }
  return false;
}

// There are three cases. A VLAN on the VXLAN port opens a domain and turns that VLAN into access
// ports on the other bridge ports. A VLAN already in a domain gives this port an access port. Any
// other becomes a plain bridge VLAN. The first two lead to an access port whichever of the two
// ports gets the VLAN first.
void nl_bridge::vlan_added(rtnl_link *port_link, rtnl_link *br_port,
                           uint32_t port_id, uint16_t vid, bool untagged,
                           bool new_port, uint32_t tunnel_id,
                           const std::deque<rtnl_link *> &bridge_ports) {
  if (get_link_type(port_link) == LT_VXLAN) {
    if (!vxlan_domain_bitmap.test(vid)) {
      VLOG(1) << "update_vlans: new vxlan domain vid=" << vid
              << ", tunnel_id=" << tunnel_id;
      // Map and bitmap are filled together; the lookup below aborts the process if the bitmap has
      // a VLAN that the map lacks.
      vxlan_domain.emplace(vid, tunnel_id);
      vxlan_domain_bitmap.set(vid);
    }
    update_access_ports(port_link, br_port, vid, tunnel_id, bridge_ports,
                        true);
    return;
  }
  if (vxlan_domain_bitmap.test(vid)) {
    auto domain = vxlan_domain.find(vid);
    if (domain == vxlan_domain.end())
      LOG(FATAL) << "update_vlans: should not happen, something is broken";
    vxlan->create_access_port(br_port, domain->second, name_of(port_link),
                              port_id, vid, untagged, nullptr);
    return;
  }
  VLOG(3) << "update_vlans: add vid=" << vid << " on pport_no=" << port_id
          << " link: " << obj(port_link);
  vlan->add_bridge_vlan(port_link, vid, false, !untagged);
  sw->l2_multicast_group_rejoin_all_in_vlan(port_id, vid);
  // A port that joins brings its entries along (the link life cycle
  // replays them); one that stays gets back what outlasted the VLAN.
  if (!new_port)
    restore_fdb_entries(port_link, vid);
  // The kernel's per-VLAN state is fetched when none is recorded for the port yet; a VLAN missing
  // from the cache starts forwarding. The reference from the lookup is given back once the state
  // is read.
  if (new_port && !sstate.has_pvlan_state(static_cast<int>(port_id), vid)) {
    rtnl_bridge_vlan *entry = nl37::bridge_vlan_get(
        nl->get_cache(NL_BRIDGE_VLAN_CACHE), rtnl_link_get_ifindex(port_link),
        vid);
    uint8_t state = entry ? nl37::bridge_vlan_get_state(entry) : 3;
    if (entry)
      nl_object_put(obj(entry));
    VLOG(3) << "update_vlans: initialize vid=" << vid
            << " on pport_no=" << port_id << " to stp state=" << int(state)
            << " link: " << obj(port_link);
    add_port_vlan_stp_state(port_id, vid, state);
  }
}

// Mirrors vlan_added case by case; tunnel_id and bridge_ports matter for a VXLAN port, and
// port_stays for a plain bridge VLAN.
void nl_bridge::vlan_removed(rtnl_link *port_link, rtnl_link *br_port,
                             uint32_t port_id, uint16_t vid, bool port_stays,
                             uint32_t tunnel_id,
                             const std::deque<rtnl_link *> &bridge_ports) {
  if (get_link_type(port_link) == LT_VXLAN) {
    // The domain has to be gone before update_access_ports runs: there has_untagged_access_port
    // decides whether the PVID entry returns, and it must not count this VLAN.
    vxlan_domain_bitmap.reset(vid);
    vxlan_domain.erase(vid);
    update_access_ports(port_link, br_port, vid, tunnel_id, bridge_ports,
                        false);
    return;
  }
  if (vxlan_domain_bitmap.test(vid)) {
    // The port had an access port in the domain instead of a bridge VLAN.
    vxlan->delete_access_port(br_port, port_id, vid, true);
    return;
  }
  VLOG(3) << "update_vlans: remove vid=" << vid << " on pport_no=" << port_id
          << " link: " << obj(port_link);
  forget_l2_cache_entries(rtnl_link_get_ifindex(port_link), vid);
  sw->l2_addr_remove_all_in_vlan(port_id, vid);
  sw->l2_multicast_group_leave_all_in_vlan(port_id, vid);
  vlan->remove_bridge_vlan(port_link, vid, false, true);
  // port_stays is false for a port that leaves the bridge; the kernel drops that port's entries
  // itself.
  if (port_stays) {
    // The kernel keeps what it learned on the port in that VLAN.
    int rv = nl_fdb_flush().flush_fdb(rtnl_link_get_ifindex(port_link), vid,
                                      NTF_MASTER | NTF_EXT_LEARNED);
    if (rv < 0)
      LOG(ERROR) << "update_vlans: failed to flush the fdb of vid=" << vid
                 << " link: " << obj(port_link) << "; rv=" << rv;
  }
}

// --- VLAN protocol ----------------------------------------------------------------

int nl_bridge::set_vlan_proto(rtnl_link *link, uint32_t port_id) {
  // Sets up the stacking and the egress tag type that the bridge's protocol and the link call for.
  // A plain port on an 802.1Q bridge needs neither. A VLAN device, say with id 100, gets 100 as
  // stacked VLAN on each member port. The loop ends at the first failure, leaving earlier members
  // set.
  if (port_id == 0)
    return 0;
  int proto = get_vlan_proto();
  // Recorded for delete_vlan_proto, which may run when the bridge's sysfs files are gone.
  port_vlan_protos[rtnl_link_get_ifindex(link)] = proto;
  uint16_t vid = 0;
  int link_proto = 0;
  if (!rtnl_link_is_vlan(link)) {
    if (proto == ETH_P_8021Q)
      return 0;
  } else {
    vid = static_cast<uint16_t>(rtnl_link_vlan_get_id(link));
    link_proto = ntohs(rtnl_link_vlan_get_protocol(link));
    if (link_proto == 0)
      link_proto = ETH_P_8021Q;
    if (proto == ETH_P_8021AD) {
      LOG(ERROR) << __FUNCTION__
                 << ": inner 802.1ad tag is not supported with link "
                 << obj(link);
      return -EINVAL;
    }
  }
  int rv = 0;
  for (uint32_t port : member_ports(port_id)) {
    if (vid) {
      rv = sw->ingress_port_stacked_vlan_enable(port, vid);
      if (rv < 0)
        return rv;
    }
    // Either side may ask for it: an 802.1ad bridge, or an 802.1ad VLAN device in an 802.1Q
    // bridge.
    if (link_proto == ETH_P_8021AD || proto == ETH_P_8021AD) {
      rv = sw->set_egress_tpid(port);
      if (rv < 0)
        return rv;
    }
  }
  return rv;
}

int nl_bridge::delete_vlan_proto(rtnl_link *link, uint32_t port_id) {
  if (port_id == 0)
    return 0;
  // The kernel takes a deleted bridge's ports out before the bridge, whose
  // sysfs attributes are gone by the time the mirror hears of it.
  auto programmed = port_vlan_protos.find(rtnl_link_get_ifindex(link));
  int proto = programmed != port_vlan_protos.end() ? programmed->second
                                                   : get_vlan_proto();
  uint16_t vid = 0;
  int link_proto = 0;
  if (!rtnl_link_is_vlan(link)) {
    if (proto == ETH_P_8021Q)
      return 0;
  } else {
    // set_vlan_proto refused this combination, so there is nothing to undo.
    if (proto == ETH_P_8021AD)
      return 0;
    vid = static_cast<uint16_t>(rtnl_link_vlan_get_id(link));
    link_proto = ntohs(rtnl_link_vlan_get_protocol(link));
    if (link_proto == 0)
      link_proto = ETH_P_8021Q;
  }
  // Results are not looked at, so one port's failure does not keep the others from being cleared.
  for (uint32_t port : member_ports(port_id)) {
    if (vid)
      sw->ingress_port_stacked_vlan_disable(port, vid);
    if (link_proto == ETH_P_8021AD || proto == ETH_P_8021AD)
      sw->delete_egress_tpid(port);
  }
  return 0;
}

// Takes the protocol settings off the bridge's ports while the binding and the port_vlan_protos
// records stay. Without a bridge it does nothing. Each port is looked up again as AF_UNSPEC, since
// delete_vlan_proto needs the link kind.
void nl_bridge::clear_tpid_entries() {
  if (!bridge)
    return;
  std::deque<rtnl_link *> ports;
  nl->get_bridge_ports(rtnl_link_get_ifindex(bridge), &ports);
  for (rtnl_link *port : ports) {
    rtnl_link *port_link = nl->get_link(rtnl_link_get_ifindex(port), AF_UNSPEC);
    if (port_link)
      delete_vlan_proto(port_link, nl->get_port_id(port_link));
  }
}

// --- locked ports and bond members ------------------------------------------------

void nl_bridge::set_port_locked(rtnl_link *link, bool locked) {
  uint32_t port_id = nl->get_port_id(link);
  if (port_id == 0)
    return;
  LOG(INFO) << __FUNCTION__ << (locked ? ": locking port " : ": unlocking port ")
            << name_of(link);
  // A locked port learns nothing by itself: new stations go to the
  // controller, where the kernel decides.
  using mode = switch_interface::sai_bridge_port_fdb_learning_t;
  mode learn = locked ? switch_interface::SAI_BRIDGE_PORT_FDB_LEARNING_MODE_ARL_CPU_PENDING
                      : switch_interface::SAI_BRIDGE_PORT_FDB_LEARNING_MODE_ALL;
  mode move = locked ? switch_interface::SAI_BRIDGE_PORT_FDB_LEARNING_MODE_NONE
                     : switch_interface::SAI_BRIDGE_PORT_FDB_LEARNING_MODE_ALL;
  for (uint32_t port : member_ports(port_id)) {
    sw->port_set_learn(port, learn);
    sw->port_set_move_learn(port, move);
  }
}

// The bridge port of a bond in this bridge, and the ids of the bond and
// of its member: 1 when found, 0 for a bond outside the bridge, else a
// negative errno.
int nl_bridge::bridged_bond(const char *what, rtnl_link *bond,
                            rtnl_link *member, rtnl_link **bond_port,
                            uint32_t *lag_id, uint32_t *port_id) {
  // 0 is no error: the callers hand it on at once, as a bond outside the bridge has nothing for
  // its member to take over.
  if (!bridge || !bond ||
      rtnl_link_get_master(bond) != rtnl_link_get_ifindex(bridge))
    return 0;
  *bond_port = nl->get_link(rtnl_link_get_ifindex(bond), AF_BRIDGE);
  if (!*bond_port) {
    LOG(ERROR) << what << ": failed to find AF_BRIDGE link for " << obj(bond);
    return -EINVAL;
  }
  *lag_id = nl->get_port_id(bond);
  *port_id = nl->get_port_id(member);
  if (*lag_id == 0 || *port_id == 0) {
    VLOG(1) << what << ": unknown interface "
            << obj(*lag_id == 0 ? bond : member);
    return -EINVAL;
  }
  return 1;
}

int nl_bridge::bond_member_attached(rtnl_link *bond, rtnl_link *member) {
  rtnl_link *bond_port = nullptr;
  uint32_t lag_id = 0, port_id = 0;
  if (int rv = bridged_bond(__FUNCTION__, bond, member, &bond_port, &lag_id,
                            &port_id);
      rv <= 0)
    return rv;
  // The member takes over what the LAG already has, as it was not in the LAG when that was set:
  // each recorded VLAN state, then the state of the bond's bridge port under VLAN 0, the lock and
  // the VLAN protocol.
  for (const auto &vs : sstate.get_min_states(static_cast<int>(lag_id)))
    set_port_vlan_stp_state(port_id, vs.first, vs.second);
  set_port_vlan_stp_state(port_id, 0, stp_state_of(bond_port));
  set_port_locked(member, is_locked(bond_port));
  // The bond decides which protocol settings apply, but the member's id confines them to this one
  // port.
  set_vlan_proto(bond, port_id);
  return 0;
}

int nl_bridge::bond_member_detached(rtnl_link *bond, rtnl_link *member) {
  rtnl_link *bond_port = nullptr;
  uint32_t lag_id = 0, port_id = 0;
  if (int rv = bridged_bond(__FUNCTION__, bond, member, &bond_port, &lag_id,
                            &port_id);
      rv <= 0)
    return rv;
  // Puts the port back to forwarding, for itself, for each VLAN the LAG has a state for, and for
  // VLAN 0, so that no blocking inherited from the bond stays on it.
  set_port_stp_state(port_id, 3);
  for (const auto &vs : sstate.get_min_states(static_cast<int>(lag_id)))
    set_port_vlan_stp_state(port_id, vs.first, 3);
  set_port_vlan_stp_state(port_id, 0, 3);
  set_port_locked(member, false);
  // Again the bond as link and the member as port, which undoes the matching call in
  // bond_member_attached and leaves the other members alone.
  delete_vlan_proto(bond, port_id);
  return 0;
}

bool nl_bridge::is_port_flooding(rtnl_link *br_link) {
  assert(br_link && "br_link");
  return nl37::link_bridge_get_flags(br_link) & RTNL_BRIDGE_UNICAST_FLOOD;
}

// --- VXLAN access ports -------------------------------------------------------------

void nl_bridge::update_access_ports(rtnl_link *vxlan_link, rtnl_link *br_link,
                                    uint16_t vid, uint32_t tunnel_id,
                                    const std::deque<rtnl_link *> &bridge_ports,
                                    bool add) {
  nl_addr *bridge_mac = bridge ? rtnl_link_get_addr(bridge) : nullptr;
  // Walks the bridge's ports that carry the VLAN, leaving out the VXLAN port, and changes each
  // between bridge VLAN and access port. A port whose id is 0 is skipped with a warning.
  for (rtnl_link *q : bridge_ports) {
    rtnl_link_bridge_vlan *vlans = rtnl_link_bridge_get_port_vlan(q);
    if (rtnl_link_get_ifindex(q) == rtnl_link_get_ifindex(vxlan_link) ||
        !vlans || !bit(vlans->vlan_bitmap, vid))
      continue;
    bool untagged = bit(vlans->untagged_bitmap, vid);
    int ifindex = rtnl_link_get_ifindex(q);
    uint32_t port_id = nl->get_port_id(ifindex);
    if (port_id == 0) {
      LOG(WARNING) << __FUNCTION__ << ": ignoring unknown port " << obj(q);
      continue;
    }
    rtnl_link *port_link = nl->get_link(ifindex, AF_UNSPEC);
    VLOG(2) << __FUNCTION__ << ": vid=" << vid << ", untagged=" << untagged
            << ", tunnel_id=" << tunnel_id << ", add=" << add
            << ", ifindex=" << ifindex << ", pport_no=" << port_id
            << ", port: " << obj(q);

    std::deque<rtnl_neigh *> entries;
    if (add) {
      // The switch's ordinary entries go first; the kernel's entries are then added again below in
      // their access port form.
      sw->l2_addr_remove_all_in_vlan(port_id, vid);
      sw->l2_multicast_group_leave_all_in_vlan(port_id, vid);
      vxlan->create_access_port(q, tunnel_id, name_of(q), port_id, vid,
                                untagged, nullptr);
      get_fdb_entries_of_port(q, vid, nullptr, &entries);
      for (rtnl_neigh *entry : entries) {
        if (is_bridge_mac(entry, bridge_mac))
          continue;
        VLOG(3) << ": needs to be updated " << obj(entry);
        vxlan->add_l2_neigh(entry, port_link, q);
      }
    } else {
      // The way back: the access port goes before the bridge VLAN returns, and addresses and
      // groups follow once the VLAN is there.
      vxlan->delete_access_port(q, port_id, vid, true);
      // Here the PVID flag goes along, unlike in vlan_added, because no separate ingress PVID step
      // follows for this VLAN.
      vlan->add_bridge_vlan(q, vid, vlans->pvid == vid, !untagged);
      // The access port took the port's entry for untagged frames away, also
      // one into its PVID in another VLAN: they go there again, unless
      // another untagged access port of the port takes them.
      if (untagged && vlans->pvid != vid && valid_vid(vlans->pvid) &&
          !has_untagged_access_port(vlans))
        sw->ingress_port_pvid_add(port_id, vlans->pvid);
      get_fdb_entries_of_port(q, vid, nullptr, &entries);
      for (rtnl_neigh *entry : entries) {
        // Nor the port's own address, which its events do not bring either.
        if (is_bridge_mac(entry, bridge_mac) || !nl->check_ll_neigh(entry))
          continue;
        VLOG(3) << ": needs to be updated " << obj(entry);
        add_neigh_to_fdb(entry, false);
      }
      sw->l2_multicast_group_rejoin_all_in_vlan(port_id, vid);
    }
  }
}

void nl_bridge::forget_vxlan_domains() {
  // Map and bitmap go together so that they stay in step; the switch is not told, so access ports
  // made there are untouched.
  vxlan_domain_bitmap.reset();
  vxlan_domain.clear();
}

// For a VXLAN bridge port whose VLAN is its PVID. A VLAN that has a domain is left as it is with
// result 0, even when the tunnel id differs, which is only logged.
int nl_bridge::update_access_ports(rtnl_link *vxlan_link, rtnl_link *br_link,
                                   uint32_t tunnel_id, bool add) {
  if (!vxlan_link) {
    LOG(ERROR) << __FUNCTION__ << ": vxlan_link cannot be nullptr";
    return -EINVAL;
  }
  if (!br_link) {
    LOG(ERROR) << __FUNCTION__ << ": br_link cannot be nullptr";
    return -EINVAL;
  }
  rtnl_link_bridge_vlan *vlans = rtnl_link_bridge_get_port_vlan(br_link);
  uint16_t vid = vlans ? vlans->pvid : 0;
  auto domain = vxlan_domain.find(vid);
  if (domain != vxlan_domain.end()) {
    if (domain->second != tunnel_id)
      LOG(ERROR) << __FUNCTION__ << ": different tunnel_id ("
                 << domain->second
                 << ") in vxlan_domain expected id=" << tunnel_id;
    VLOG(2) << __FUNCTION__ << ": access ports already configured for vid="
            << vid << " and tunnel_id=" << tunnel_id;
    return 0;
  }
  std::deque<rtnl_link *> ports;
  nl->get_bridge_ports(rtnl_link_get_master(br_link), &ports);
  update_access_ports(vxlan_link, br_link, vid, tunnel_id, ports, add);
  vxlan_domain.emplace(vid, tunnel_id);
  return 0;
}

} // namespace quenta
