// The bridge's forwarding and multicast databases in the switch. Entries the
// kernel learned are written back to it as externally learned and kept in
// the l2_cache: they age in the switch, whose idle reports delete them from
// the kernel. Multicast memberships become L2 multicast groups.
#include <linux/if_ether.h>
#include <linux/neighbour.h>
#include <sys/socket.h>

#include <cassert>
#include <cerrno>
#include <cstring>
#include <vector>

#include <glog/logging.h>
#include <netlink/addr.h>
#include <netlink/cache.h>
#include <netlink/msg.h>
#include <netlink/object.h>
#include <netlink/route/link.h>
#include <netlink/route/neighbour.h>

#include "netlink/cnetlink.h"
#include "netlink/libnl37.h"
#include "netlink/netlink-utils.h"
#include "netlink/nl_bridge.h"
#include "netlink/nl_output.h"
#include "of-dpa/switch_interface.h"

namespace quenta {

namespace {

// Pairs two views of the same entries: the switch holds what add_neigh_to_fdb() wrote, and the
// l2_cache records which of those were also sent back to the kernel. A learned entry goes to the
// switch first, then to the kernel, and is cached last. Removal, timeout and re-ageing start from
// that cache, which is searched by bridge, VLAN and MAC rather than by port. Multicast takes a
// separate path: mdb_to_set() reduces a kernel entry to (port, VLAN, MAC) memberships, and
// mdb_update() sends the switch the differences between old and new, unless another kernel entry
// maps to the same membership.
nl_object *obj(void *p) { return static_cast<nl_object *>(p); }

// Shared by l2_entry() and the filter in forget_l2_cache_entries(). The two have to agree, or the
// filter stops matching what was cached.
constexpr unsigned l2_cache_flags = NTF_MASTER | NTF_EXT_LEARNED;

// The Ethernet address of a neighbour, or false when it has none.
bool mac_of(rtnl_neigh *neigh, velt::caddress_ll *mac) {
  nl_addr *a = rtnl_neigh_get_lladdr(neigh);
  // Anything but a six-byte address is refused, and *mac stays untouched then, so callers must
  // check the result before using it.
  if (!a || nl_addr_get_len(a) != velt::caddress_ll::addr_len)
    return false;
  *mac = velt::caddress_ll(
      static_cast<const uint8_t *>(nl_addr_get_binary_addr(a)),
      nl_addr_get_len(a));
  return true;
}

// An entry as the l2_cache keeps it, without its port.
nl_ptr<rtnl_neigh> l2_entry(int master, uint16_t vid, nl_addr *mac) {
  nl_ptr<rtnl_neigh> entry(rtnl_neigh_alloc());
  if (!entry)
    throw std::bad_alloc();
  // For a bridge entry without NTF_SELF, libnl takes family, master, VLAN and MAC as the identity.
  // These must be set before the object serves as a search key; the port is not part of it.
  rtnl_neigh_set_family(entry.get(), AF_BRIDGE);
  rtnl_neigh_set_master(entry.get(), master);
  rtnl_neigh_set_vlan(entry.get(), vid);
  rtnl_neigh_set_lladdr(entry.get(), mac);
  rtnl_neigh_set_flags(entry.get(), l2_cache_flags);
  rtnl_neigh_set_state(entry.get(), NUD_REACHABLE);
  return entry;
}

} // namespace

// Builds a throwaway entry as the search key. As the key carries no port, a station is found
// whichever port it was learned on; callers that care compare the ifindex themselves. The
// reference returned has to be put by the caller.
rtnl_neigh *nl_bridge::l2_cache_lookup(int master, uint16_t vid,
                                       nl_addr *mac) {
  auto needle = l2_entry(master, vid, mac);
  return reinterpret_cast<rtnl_neigh *>(
      nl_cache_search(l2_cache, obj(needle.get())));
}

// --- ageing -------------------------------------------------------------------------

uint16_t nl_bridge::ageing_time_seconds(uint32_t centisecs) {
  // To the nearest second, within what the switch's 16-bit timeout holds.
  uint64_t rounded = uint64_t(centisecs) + 50;
  // Only for the log texts: one centisecond is 10 ms. The 64-bit arithmetic keeps values near the
  // top of uint32_t from wrapping, here and in the rounding above.
  uint64_t ms = uint64_t(centisecs) * 10;
  // 6553599 is the largest rounded value that still divides down to 65535, so the limit takes hold
  // from 6553550 centiseconds on.
  if (rounded > 6553599) {
    LOG(WARNING) << "set_ageing_time: ageing time " << ms
                 << "ms larger than maximum supported, limiting to 65535000 ms";
    return 65535;
  }
  // 1 to 49 centiseconds would round down to 0, so they become 1 second. An ageing time of exactly
  // 0 passes through and yields 0.
  if (centisecs != 0 && rounded <= 99) {
    LOG(WARNING) << "set_ageing_time: ageing time " << ms
                 << " ms less than minimum supported, raising to 1000 ms";
    return 1;
  }
  // Adding 50 before the division rounds to nearest: 30000 gives 30050 / 100 = 300 seconds, and
  // 149 gives 199 / 100 = 1, while 150 gives 2.
  return static_cast<uint16_t>(rounded / 100);
}

// Sets the timeout for entries to come, then rewrites each cached entry so that it takes the new
// one too. The order matters: entries rewritten before the timeout changed would keep the old
// value.
void nl_bridge::set_ageing_time(uint32_t ageing_time) {
  assert(sw && "sw");
  uint16_t seconds = ageing_time_seconds(ageing_time);
  VLOG(1) << __FUNCTION__ << ": updating ageing time to " << seconds;
  sw->l2_set_idle_timeout(seconds);

  // The entries in the switch keep the timeout they were written with.
  std::vector<nl_ptr<rtnl_neigh>> entries;
  for (nl_object *o = nl_cache_get_first(l2_cache); o;
       o = nl_cache_get_next(o)) {
    // The cache hands out borrowed pointers while it is walked. The extra reference keeps each
    // entry alive for the second loop, and nl_ptr gives it back.
    nl_object_get(o);
    entries.emplace_back(reinterpret_cast<rtnl_neigh *>(o));
  }
  for (const auto &entry : entries) {
    velt::caddress_ll mac;
    if (!mac_of(entry.get(), &mac))
      continue;
    VLOG(2) << __FUNCTION__ << ": updating l2 neigh " << obj(entry.get());
    // Written as not permanent and as an update of an existing entry. add_neigh_to_fdb() returns
    // before caching a permanent entry, so what it cached is meant to age.
    sw->l2_addr_add(nl->get_port_id(rtnl_neigh_get_ifindex(entry.get())),
                    static_cast<uint16_t>(rtnl_neigh_get_vlan(entry.get())),
                    mac, true, false, true);
  }
}

// --- forwarding entries -------------------------------------------------------------

void nl_bridge::add_neigh_to_fdb(rtnl_neigh *neigh, bool update) {
  assert(sw && "sw");
  assert(neigh && "neigh");
  int ifindex = rtnl_neigh_get_ifindex(neigh);
  uint32_t port_id = nl->get_port_id(nl->get_link(ifindex, AF_UNSPEC));
  // Port id 0 means the link is no switch port, so there is nothing to program.
  if (port_id == 0) {
    VLOG(1) << __FUNCTION__ << ": unknown port for neigh " << obj(neigh);
    return;
  }
  int vid = rtnl_neigh_get_vlan(neigh);
  // libnl reports a missing VLAN attribute as a negative number. This has to be ruled out before
  // the casts to uint16_t below.
  if (vid < 0) {
    VLOG(2) << __FUNCTION__ << ": vlan not set, skipping add neigh="
            << obj(neigh);
    return;
  }
  // An entry with a master is the master's entry, whether it came with
  // the flag that says so or not.
  if (rtnl_neigh_get_master(neigh) &&
      !(rtnl_neigh_get_flags(neigh) & NTF_MASTER))
    rtnl_neigh_set_flags(neigh, NTF_MASTER);
  velt::caddress_ll mac;
  if (!mac_of(neigh, &mac)) {
    LOG(ERROR) << __FUNCTION__ << ": no Ethernet address in " << obj(neigh);
    return;
  }

  nl_addr *lladdr = rtnl_neigh_get_lladdr(neigh);
  auto entry = l2_entry(rtnl_neigh_get_master(neigh),
                        static_cast<uint16_t>(vid), lladdr);
  // An entry already cached for the same port ends here, with neither a switch call nor another
  // message to the kernel. That also stops the kernel's echo of an entry written back below from
  // going round again.
  if (nl_object *cached = nl_cache_search(l2_cache, obj(entry.get()))) {
    bool same_port =
        rtnl_neigh_get_ifindex(reinterpret_cast<rtnl_neigh *>(cached)) ==
        ifindex;
    // A station that moved is written again for its new port.
    if (!same_port)
      nl_cache_remove(cached);
    // The search returned its own reference, so the object outlives its removal from the cache and
    // must be put on both paths.
    nl_object_put(cached);
    if (same_port)
      return;
  }
  // Set only after the search, since the port is payload and not key. The message to the kernel
  // and the later comparisons of ports depend on it.
  rtnl_neigh_set_ifindex(entry.get(), ifindex);
  // Static entries, in either of these two states, do not age in the switch. They are not written
  // back or cached either, so an idle report finds no record of them.
  bool permanent = rtnl_neigh_get_state(neigh) & (NUD_NOARP | NUD_PERMANENT);

  LOG(INFO) << __FUNCTION__ << ": add mac=" << mac << " to bridge "
            << rtnl_link_get_name(bridge) << " on port=" << port_id
            << " vlan=" << vid << ", permanent=" << permanent;
  LOG(INFO) << __FUNCTION__ << ": object: " << obj(neigh);
  sw->l2_addr_add(port_id, static_cast<uint16_t>(vid), mac, true, permanent,
                  update);
  if (permanent)
    return;

  nl_msg *msg = nullptr;
  // NLM_F_REPLACE lets the request overwrite the entry the kernel already has for this station.
  // The message carries the flags and state from l2_entry(), which mark it as externally learned.
  if (rtnl_neigh_build_add_request(entry.get(), NLM_F_REPLACE, &msg) < 0 ||
      !msg) {
    LOG(ERROR) << __FUNCTION__ << ": failed to build netlink message";
    return;
  }
  if (nl->send_nl_msg(msg) < 0) {
    LOG(ERROR) << __FUNCTION__ << ": failed to send netlink message";
    return;
  }
  // Reached only once the message was sent, so the cache lists no entry whose write-back failed.
  // The cache takes a reference of its own, and the local one ends with the scope.
  if (nl_cache_add(l2_cache, obj(entry.get())) < 0)
    LOG(ERROR) << __FUNCTION__ << ": failed to add entry to l2_cache "
               << obj(entry.get());
}

void nl_bridge::remove_neigh_from_fdb(rtnl_neigh *neigh) {
  assert(sw && "sw");
  int vid = rtnl_neigh_get_vlan(neigh);
  if (vid < 0) {
    VLOG(2) << __FUNCTION__ << ": vlan not set, skipping remove neigh="
            << obj(neigh);
    return;
  }
  velt::caddress_ll mac;
  if (!mac_of(neigh, &mac)) {
    LOG(ERROR) << __FUNCTION__ << ": no Ethernet address in " << obj(neigh);
    return;
  }
  nl_addr *lladdr = rtnl_neigh_get_lladdr(neigh);
  // The bridge's own address is left alone: its removal in the kernel causes no switch call.
  nl_addr *bridge_mac = rtnl_link_get_addr(bridge);
  if (bridge_mac && nl_addr_cmp(lladdr, bridge_mac) == 0)
    return;
  // An externally learned entry must still be cached to be removed from the switch. After
  // fdb_timeout() the record is already gone, so the kernel's own report of that deletion ends
  // here. Entries without the flag skip the check.
  if (rtnl_neigh_get_flags(neigh) & NTF_EXT_LEARNED) {
    rtnl_neigh *cached = l2_cache_lookup(rtnl_neigh_get_master(neigh),
                                         static_cast<uint16_t>(vid), lladdr);
    if (!cached) {
      VLOG(2) << __FUNCTION__ << ": neigh not found in cache" << obj(neigh);
      return;
    }
    // Removal drops the cache's reference, and the put below drops the one from the lookup.
    nl_cache_remove(obj(cached));
    nl_object_put(obj(cached));
  }
  uint32_t port_id = nl->get_port_id(
      nl->get_link(rtnl_neigh_get_ifindex(neigh), AF_UNSPEC));
  sw->l2_addr_remove(port_id, static_cast<uint16_t>(vid), mac);
}

// Handles an entry that went idle in the switch by asking the kernel to delete it. Returns 0 also
// when there is nothing to do, because the entry is not cached or belongs to another port; -ENOMEM
// or -EINVAL tell that the address or the message failed.
int nl_bridge::fdb_timeout(rtnl_link *br_link, uint16_t vid,
                           const velt::caddress_ll &mac) {
  // AF_LLC is the family libnl gives six-byte link-layer addresses. It compares families along
  // with the bytes, so another one here would miss every cached entry.
  nl_addr *a = nl_addr_build(AF_LLC, mac.somem(), mac.memlen());
  if (!a)
    return -ENOMEM;
  rtnl_neigh *cached = l2_cache_lookup(rtnl_link_get_master(br_link), vid, a);
  nl_addr_put(a);
  if (!cached)
    return 0;
  // Takes over the reference from the lookup, so that each return below releases it.
  nl_ptr<rtnl_neigh> entry(cached);
  // The station moved on: its entry on the other port stays.
  if (rtnl_neigh_get_ifindex(cached) != rtnl_link_get_ifindex(br_link))
    return 0;

  nl_msg *msg = nullptr;
  if (rtnl_neigh_build_delete_request(cached, NLM_F_REQUEST, &msg) < 0 ||
      !msg) {
    LOG(ERROR) << __FUNCTION__ << ": failed to build netlink message";
    return -EINVAL;
  }
  if (nl->send_nl_msg(msg) < 0) {
    LOG(ERROR) << __FUNCTION__ << ": failed to send netlink message";
    return -EINVAL;
  }
  // Only after the message was sent: on failure the record stays, and a later report for the
  // station can still find it.
  nl_cache_remove(obj(cached));
  return 0;
}

// The port leaves the VLAN: what it learned there is gone from the switch,
// and only the local record of it has to go.
void nl_bridge::forget_l2_cache_entries(int ifindex, int vid) {
  nl_ptr<rtnl_neigh> filter(rtnl_neigh_alloc());
  if (!filter)
    throw std::bad_alloc();
  rtnl_neigh_set_ifindex(filter.get(), ifindex);
  rtnl_neigh_set_master(filter.get(), rtnl_link_get_ifindex(bridge));
  rtnl_neigh_set_family(filter.get(), AF_BRIDGE);
  // An attribute left out of a libnl filter matches everything, so a negative vid selects the
  // port's entries in all VLANs.
  if (vid >= 0)
    rtnl_neigh_set_vlan(filter.get(), vid);
  rtnl_neigh_set_flags(filter.get(), l2_cache_flags);
  rtnl_neigh_set_state(filter.get(), NUD_REACHABLE);
  std::vector<nl_ptr<nl_object>> matches;
  nl_cache_foreach_filter(
      l2_cache, obj(filter.get()),
      [](nl_object *o, void *arg) {
        nl_object_get(o);
        static_cast<std::vector<nl_ptr<nl_object>> *>(arg)->emplace_back(o);
      },
      &matches);
  // Removal waits until the walk is over, so the cache does not change under the iteration. The
  // references collected keep the objects valid until then.
  for (const auto &entry : matches) {
    VLOG(3) << "l2_cache remove object " << entry.get();
    nl_cache_remove(entry.get());
  }
}

// The kernel keeps a port's static entries in a VLAN the port left, while
// the switch lost them with the VLAN. What the mirror does not take from a
// kernel event (the port's own address, locked entries) stays out here too.
void nl_bridge::restore_fdb_entries(rtnl_link *port_link, uint16_t vid) {
  std::deque<rtnl_neigh *> entries;
  // The null address asks for all stations of the port in this VLAN. The pointers are borrowed
  // from the neighbour cache and are not put here.
  get_fdb_entries_of_port(port_link, vid, nullptr, &entries);
  for (rtnl_neigh *entry : entries)
    if (nl->check_ll_neigh(entry))
      add_neigh_to_fdb(entry, false);
}

// Appends the kernel's entries for the port to *neighs. A vid of 0 or a null lladdr leaves that
// criterion out and widens the search. The pointers carry no reference: they hold only while the
// neighbour cache keeps the entries, and callers must not put them.
void nl_bridge::get_fdb_entries_of_port(rtnl_link *br_port, uint16_t vid,
                                        nl_addr *lladdr,
                                        std::deque<rtnl_neigh *> *neighs) {
  nl_ptr<rtnl_neigh> filter(rtnl_neigh_alloc());
  assert(filter && "out of memory");
  rtnl_neigh_set_ifindex(filter.get(), rtnl_link_get_ifindex(br_port));
  rtnl_neigh_set_master(filter.get(), rtnl_link_get_ifindex(bridge));
  rtnl_neigh_set_family(filter.get(), AF_BRIDGE);
  if (vid)
    rtnl_neigh_set_vlan(filter.get(), vid);
  if (lladdr)
    rtnl_neigh_set_lladdr(filter.get(), lladdr);
  VLOG(3) << __FUNCTION__ << ": searching for " << obj(filter.get());
  nl_cache_foreach_filter(
      nl->get_cache(NL_NEIGH_CACHE), obj(filter.get()),
      [](nl_object *o, void *arg) {
        VLOG(3) << "needs to be updated " << o;
        static_cast<std::deque<rtnl_neigh *> *>(arg)->push_back(
            reinterpret_cast<rtnl_neigh *>(o));
      },
      neighs);
}

// Tells whether the station is cached on any port of its bridge, as the lookup disregards the
// port. An entry without a VLAN is looked up as VLAN 0.
bool nl_bridge::is_mac_in_l2_cache(rtnl_neigh *neigh) {
  assert(neigh && "neigh");
  int vid = rtnl_neigh_get_vlan(neigh);
  rtnl_neigh *cached =
      l2_cache_lookup(rtnl_neigh_get_master(neigh),
                      static_cast<uint16_t>(vid < 0 ? 0 : vid),
                      rtnl_neigh_get_lladdr(neigh));
  if (!cached)
    return false;
  VLOG(2) << __FUNCTION__ << ": found existing l2_cache entry "
          << obj(cached);
  nl_object_put(obj(cached));
  return true;
}

// --- multicast groups ---------------------------------------------------------------

int nl_bridge::mdb_to_set(nl37::mdb_entry *mdb, std::set<mdb_member> *members) {
  assert(mdb && "mdb");
  assert(members && "members");
  int bridge_ifindex = bridge ? rtnl_link_get_ifindex(bridge) : 0;
  if (static_cast<int>(nl37::mdb_get_ifindex(mdb)) != bridge_ifindex) {
    LOG(ERROR) << __FUNCTION__ << ": bridge not set correctly";
    return -EINVAL;
  }
  int ifindex = nl37::mdb_entry_get_ifindex(mdb);
  // The bridge itself joined, not one of its ports, so no port has to be added to a group.
  if (ifindex == bridge_ifindex)
    return 0;
  uint32_t port_id = nl->get_port_id(ifindex);
  if (port_id == 0)
    return 0; // not a switch port: nothing to join in the switch
  uint16_t vid = static_cast<uint16_t>(nl37::mdb_entry_get_vid(mdb));
  nl_addr *group = nl37::mdb_entry_get_addr(mdb);
  unsigned char mac[6];
  switch (nl37::mdb_entry_get_proto(mdb)) {
  case ETH_P_IP: {
    if (!group || nl_addr_get_len(group) != 4) {
      LOG(ERROR) << __FUNCTION__ << ": could not parse addr " << group;
      return 0;
    }
    if (nl_addr_cmp_prefix(mc_ipv4_local, group) == 0)
      return 0;
    uint32_t addr;
    std::memcpy(&addr, nl_addr_get_binary_addr(group), sizeof(addr));
    multicast_ipv4_to_ll(ntohl(addr), mac);
    break;
  }
  case ETH_P_IPV6: {
    if (!group || nl_addr_get_len(group) != 16) {
      LOG(ERROR) << __FUNCTION__ << ": could not parse addr " << group;
      return 0;
    }
    // ff02::1 is matched as a whole, the other range by its first 15 bits, which cover ff00 and
    // ff01. So ff01::1 is skipped, but ff02::fb still becomes a group.
    if (nl_addr_cmp(mc_ipv6_all, group) == 0 ||
        nl_addr_cmp_prefix(mc_ipv6_local, group) == 0)
      return 0;
    in6_addr addr;
    std::memcpy(&addr, nl_addr_get_binary_addr(group), sizeof(addr));
    multicast_ipv6_to_ll(addr, mac);
    break;
  }
  default:
    // Layer-2 groups have no mapping to a switch group here.
    VLOG(2) << __FUNCTION__ << ": skipping group of protocol 0x" << std::hex
            << nl37::mdb_entry_get_proto(mdb);
    return 0;
  }
  members->emplace(port_id, vid, velt::caddress_ll(mac, sizeof(mac)));
  return 0;
}

// Whether another entry of the multicast database needs the membership:
// one kernel entry per group and source, and groups that share an Ethernet
// address, all map to one switch membership.
bool nl_bridge::mdb_still_wanted(const mdb_member &m,
                                 nl37::mdb_entry *except) {
  // Without a multicast cache no other entry can be found, so the caller goes ahead with its join
  // or leave.
  nl_cache *cache = nl->get_cache(NL_MDB_CACHE);
  if (!cache)
    return false;
  for (nl_object *o = nl_cache_get_first(cache); o; o = nl_cache_get_next(o)) {
    // The entry being handled may itself be in the cache, as the same object or as an equal one.
    // Counted as another user, it would suppress its own join or leave.
    if (except && (o == obj(except) || nl_object_identical(o, obj(except))))
      continue;
    std::set<mdb_member> other;
    auto *entry = reinterpret_cast<nl37::mdb_entry *>(o);
    // Checked before the conversion because mdb_to_set() logs an error for an entry of another
    // bridge.
    if (static_cast<int>(nl37::mdb_get_ifindex(entry)) !=
        rtnl_link_get_ifindex(bridge))
      continue;
    mdb_to_set(entry, &other);
    if (other.count(m))
      return true;
  }
  return false;
}

// A null old_mdb means a new entry, a null new_mdb a deleted one, and with both only the
// difference reaches the switch. An entry that mdb_to_set() skips or refuses leaves its set empty
// and so causes no call.
void nl_bridge::mdb_update(nl37::mdb_entry *old_mdb,
                           nl37::mdb_entry *new_mdb) {
  std::set<mdb_member> old_set, new_set;
  if (old_mdb)
    mdb_to_set(old_mdb, &old_set);
  if (new_mdb)
    mdb_to_set(new_mdb, &new_set);

  // The new set is checked first because mdb_still_wanted() passes over a cached entry equal to
  // old_mdb, which may be its replacement.
  for (const auto &m : old_set) {
    if (new_set.count(m) || mdb_still_wanted(m, old_mdb))
      continue;
    VLOG(2) << __FUNCTION__ << ": port " << std::get<0>(m) << ", vid "
            << std::get<1>(m) << " leaving " << std::get<2>(m);
    sw->l2_multicast_group_leave(std::get<0>(m), std::get<1>(m),
                                 std::get<2>(m), false);
  }
  // With two sources for one group on the same port and VLAN, the first entry joins and the second
  // finds it in the cache and does nothing. The leave above likewise waits for the last of them.
  for (const auto &m : new_set) {
    if (old_set.count(m) || mdb_still_wanted(m, new_mdb))
      continue;
    VLOG(2) << __FUNCTION__ << ": port " << std::get<0>(m) << ", vid "
            << std::get<1>(m) << " joining " << std::get<2>(m);
    sw->l2_multicast_group_join(std::get<0>(m), std::get<1>(m),
                                std::get<2>(m));
  }
}

} // namespace quenta
