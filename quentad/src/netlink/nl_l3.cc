// The L3 mirror's records, its process-wide tables of egress objects and
// ECMP groups, the reachability registrations and the kernel's own
// addresses as host entries.
#include "netlink/nl_l3.h"

#include <linux/if.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cassert>
#include <cerrno>
#include <cstring>
#include <functional>

#include <glog/logging.h>
#include <netlink/addr.h>
#include <netlink/cache.h>
#include <netlink/object.h>
#include <netlink/route/addr.h>
#include <netlink/route/link.h>
#include <netlink/route/link/bridge.h>
#include <netlink/route/link/vlan.h>
#include <netlink/route/neighbour.h>

#include "netlink/cnetlink.h"
#include "netlink/nl_output.h"
#include "netlink/nl_route_query.h"
#include "netlink/nl_vlan.h"
#include "of-dpa/switch_interface.h"

namespace quenta {

// --- nh_stub, net_params ------------------------------------------------------

nh_stub::nh_stub(nl_addr *nh, int ifindex, uint32_t nhid)
    : nh(nh ? nl_addr_get(nh) : nullptr), ifindex(ifindex), nhid(nhid) {
  VLOG(4) << "nh_stub: this=" << this;
}

// A copy shares the address and takes a reference of its own, which its destructor gives back; a
// null address is carried along as null.
nh_stub::nh_stub(const nh_stub &other)
    : nh(other.nh ? nl_addr_get(other.nh) : nullptr), ifindex(other.ifindex),
      nhid(other.nhid) {
  VLOG(4) << "nh_stub: this=" << this
          << ", refcnt=" << (nh ? nl_addr_shared(nh) : 0);
}

// Gains a reference on the new address and gives back the one on the replaced address, so that
// each stub owns exactly one for a non-null nh.
nh_stub &nh_stub::operator=(const nh_stub &other) {
  if (this != &other) {
    nl_addr *held = other.nh ? nl_addr_get(other.nh) : nullptr;
    if (nh)
      nl_addr_put(nh);
    nh = held;
    ifindex = other.ifindex;
    nhid = other.nhid;
  }
  return *this;
}

nh_stub::~nh_stub() {
  VLOG(4) << "~nh_stub: this=" << this
          << ", refcnt=" << (nh ? nl_addr_shared(nh) : 0);
  if (nh)
    nl_addr_put(nh);
}

namespace {

// The hash combination of the VXLAN tables, for every table here too.
void hash_combine(size_t &seed, size_t value) {
  seed ^= value + 0x9e3779b9 + (seed << 6) + (seed >> 2);
}

size_t addr_hash(nl_addr *a) {
  if (!a)
    return 0;
  size_t seed = 0;
  hash_combine(seed, static_cast<size_t>(nl_addr_get_family(a)));
  hash_combine(seed, nl_addr_get_prefixlen(a));
  auto *bytes = static_cast<const uint8_t *>(nl_addr_get_binary_addr(a));
  for (unsigned i = 0; i < nl_addr_get_len(a); ++i)
    hash_combine(seed, bytes[i]);
  return seed;
}

} // namespace

// Orders by address, then nhid, then ifindex. std::set keeps next hops in this order and treats
// two as duplicates when neither is less, so the fields must stay the same as in operator==.
bool nh_stub::operator<(const nh_stub &other) const {
  int c = addr_order(nh, other.nh);
  if (c != 0)
    return c < 0;
  if (nhid != other.nhid)
    return nhid < other.nhid;
  return ifindex < other.ifindex;
}

bool nh_stub::operator==(const nh_stub &other) const {
  return addr_order(nh, other.nh) == 0 && ifindex == other.ifindex &&
         nhid == other.nhid;
}

// Takes its own reference on addr, so the caller may drop its one afterwards; null is allowed.
net_params::net_params(nl_addr *addr, int ifindex)
    : addr(addr ? nl_addr_get(addr) : nullptr), ifindex(ifindex) {
  VLOG(4) << "net_params: this=" << this;
}

net_params::net_params(const net_params &other)
    : addr(other.addr ? nl_addr_get(other.addr) : nullptr),
      ifindex(other.ifindex) {
  VLOG(4) << "net_params: this=" << this
          << ", refcnt=" << (addr ? nl_addr_shared(addr) : 0);
}

net_params &net_params::operator=(const net_params &other) {
  if (this != &other) {
    nl_addr *held = other.addr ? nl_addr_get(other.addr) : nullptr;
    if (addr)
      nl_addr_put(addr);
    addr = held;
    ifindex = other.ifindex;
  }
  return *this;
}

net_params::~net_params() {
  VLOG(4) << "~net_params: this=" << this
          << ", refcnt=" << (addr ? nl_addr_shared(addr) : 0);
  if (addr)
    nl_addr_put(addr);
}

// --- the process-wide tables ----------------------------------------------------

size_t l3_egress_key_hash::operator()(const l3_egress_key &k) const {
  size_t seed = 0;
  hash_combine(seed, static_cast<size_t>(k.port_id));
  hash_combine(seed, k.vid);
  hash_combine(seed, k.src_mac.get_mac());
  hash_combine(seed, k.dst_mac.get_mac());
  return seed;
}

// hash_combine depends on the order of its inputs. That works here because a std::set is walked in
// sorted order, so equal sets give equal seeds whatever order their next hops were inserted in.
size_t nh_set_hash::operator()(const std::set<nh_stub> &nhs) const {
  size_t seed = 0;
  for (const nh_stub &nh : nhs) {
    hash_combine(seed, addr_hash(nh.nh));
    hash_combine(seed, static_cast<size_t>(nh.ifindex));
    hash_combine(seed, nh.nhid);
  }
  return seed;
}

l3_egress_objects l3_interface_mapping;
std::unordered_map<std::set<nh_stub>, l3_interface, nh_set_hash>
    nl_l3::ecmp_mapping;

// --- address conversions --------------------------------------------------------

velt::caddress_ll libnl_lladdr_2_velt(nl_addr *lladdr) {
  return velt::caddress_ll(
      static_cast<const uint8_t *>(nl_addr_get_binary_addr(lladdr)),
      nl_addr_get_len(lladdr));
}

// The outcome is in *rv: negative means the returned address is a default one and must not be
// used. salen limits the copy to a sockaddr_in, so an IPv6 address fails instead of overrunning
// it.
velt::caddress_in4 libnl_in4addr_2_velt(nl_addr *addr, int *rv) {
  CHECK(rv) << "rv";
  sockaddr_in sin{};
  socklen_t salen = sizeof(sin);
  *rv = nl_addr_fill_sockaddr(addr, reinterpret_cast<sockaddr *>(&sin),
                              &salen);
  if (*rv < 0)
    return velt::caddress_in4();
  return velt::caddress_in4(&sin, salen);
}

velt::caddress_in6 libnl_in6addr_2_velt(nl_addr *addr, int *rv) {
  CHECK(rv) << "rv";
  sockaddr_in6 sin6{};
  socklen_t salen = sizeof(sin6);
  *rv = nl_addr_fill_sockaddr(addr, reinterpret_cast<sockaddr *>(&sin6),
                              &salen);
  if (*rv < 0)
    return velt::caddress_in6();
  return velt::caddress_in6(&sin6, salen);
}

// --- nl_l3 --------------------------------------------------------------------

namespace {

// Used for the fixed prefixes of the constructor: text that doesn't parse ends the process through
// CHECK. The returned addr_ptr owns the new address.
addr_ptr parse(const char *text, int family) {
  nl_addr *a = nullptr;
  int rc = nl_addr_parse(text, family, &a);
  CHECK(rc == 0 && a) << "nl_l3: cannot parse " << text;
  return addr_ptr(a);
}

nl_object *obj(void *o) { return static_cast<nl_object *>(o); }

using visit_fn = std::function<void(nl_object *)>;

void visit(nl_object *o, void *arg) { (*static_cast<visit_fn *>(arg))(o); }

// The walk finishes before the call returns, so passing the address of the by-value fn is enough;
// visit turns it back into a visit_fn. A null cache means no visits.
void foreach_match(nl_cache *cache, nl_object *filter, visit_fn fn) {
  if (cache)
    nl_cache_foreach_filter(cache, filter, visit, &fn);
}

} // namespace

nl_l3::nl_l3(std::shared_ptr<nl_vlan> vlan, cnetlink *nl)
    : vlan(std::move(vlan)), nl(nl), ipv4_lo(parse("127.0.0.0/8", AF_INET)),
      ipv6_lo(parse("::1/128", AF_INET6)),
      ipv6_ll(parse("fe80::/10", AF_INET6)),
      ipv6_mc(parse("ff00::/8", AF_INET6)) {}

nl_l3::~nl_l3() = default;

void nl_l3::register_switch_interface(switch_interface *s) { sw = s; }

bool nl_l3::in_prefix(nl_addr *addr, nl_addr *prefix) const {
  return addr && nl_addr_get_family(addr) == nl_addr_get_family(prefix) &&
         nl_addr_cmp_prefix(addr, prefix) == 0;
}

bool nl_l3::is_link_local_or_multicast(nl_addr *addr) const {
  return in_prefix(addr, ipv6_ll.get()) || in_prefix(addr, ipv6_mc.get());
}

nl_route_query &nl_l3::route_query() {
  // One socket for the look-ups of the netlink thread, made when first
  // needed: a socket per look-up costs more than the look-up.
  if (!rq)
    rq = std::make_unique<nl_route_query>();
  return *rq;
}

// The main table is VRF 0 in the switch; another table's number is its VRF, so table 10 gives 10.
uint16_t nl_l3::vrf_of_table(uint32_t table) const {
  return table == main_routing_table ? 0 : static_cast<uint16_t>(table);
}

// --- registrations --------------------------------------------------------------

void nl_l3::notify_on_nh_reachable(nh_reachable *cb, nh_params params) {
  nh_reachable_callbacks.add(cb, params);
}

void nl_l3::notify_on_nh_unreachable(nh_unreachable *cb, nh_params params) {
  nh_unreachable_callbacks.add(cb, params);
}

void nl_l3::notify_on_net_reachable(net_reachable *cb, net_params params) {
  net_reachable_callbacks.add(cb, params);
}

void nl_l3::notify_on_net_rerouted(net_rerouted *cb, net_params params) {
  net_rerouted_callbacks.add(cb, params);
}

bool nl_l3::cancel_nh_unreachable(nh_unreachable *cb, const nh_params &p) {
  return nh_unreachable_callbacks.remove_first(cb, p.np.addr, p.nh);
}

bool nl_l3::cancel_net_rerouted(net_rerouted *cb, const net_params &p) {
  return net_rerouted_callbacks.remove_first(cb, p);
}

// A caller passes null for the callback kinds it does not use; those tables are left alone.
void nl_l3::cancel_registrations(net_reachable *net, nh_reachable *reachable,
                                 nh_unreachable *unreachable,
                                 net_rerouted *rerouted) {
  size_t n = 0;
  if (net)
    n += net_reachable_callbacks.remove_all(net);
  if (reachable)
    n += nh_reachable_callbacks.remove_all(reachable);
  if (unreachable)
    n += nh_unreachable_callbacks.remove_all(unreachable);
  if (rerouted)
    n += net_rerouted_callbacks.remove_all(rerouted);
  VLOG(1) << __FUNCTION__ << ": " << n << " registrations taken back";
}

void nl_l3::fire_nh_reachable(rtnl_neigh *n) {
  nh_reachable_callbacks.fire(
      rtnl_neigh_get_ifindex(n), rtnl_neigh_get_dst(n),
      [&](nh_reachable *cb, nh_params p, const egress_hold &) {
        cb->nh_reachable_notification(n, std::move(p));
      });
}

void nl_l3::fire_nh_unreachable(rtnl_neigh *n) {
  // The implicit conversion gives the address of the nh_unreachable base, the same kind of pointer
  // that cb is, so the comparison below finds this object's own registrations.
  nh_unreachable *self = this;
  nh_unreachable_callbacks.fire(
      rtnl_neigh_get_ifindex(n), rtnl_neigh_get_dst(n),
      [&](nh_unreachable *cb, nh_params p, const egress_hold &held) {
        // The mirror's own registrations carry the egress reference to give
        // back.
        if (cb == self)
          unreachable(n, std::move(p), held);
        else
          cb->nh_unreachable_notification(n, std::move(p));
      });
}

// --- replay ---------------------------------------------------------------------

void nl_l3::begin_replay() { ++replaying; }

// Replays nest: with replaying at 2 the first call only lowers it to 1, and the second does the
// pending removals. A call without an open replay does nothing.
void nl_l3::end_replay() {
  if (replaying == 0 || --replaying > 0)
    return;
  // The pending ids are swapped into locals, which leaves the member lists empty for the next
  // replay. With replaying back at 0, remove_egress and remove_ecmp reach the switch directly
  // again.
  std::vector<uint32_t> egress, ecmp;
  egress.swap(egress_removals);
  ecmp.swap(ecmp_removals);
  // The groups go back to the switch's free ids; the entries that pointed
  // at them were written anew meanwhile, or went with the clear.
  for (uint32_t id : ecmp)
    sw->l3_ecmp_remove(id);
  // Egress objects go after the ECMP groups, which point at them. A failed removal is logged and
  // the rest still go.
  for (uint32_t id : egress)
    if (int rv = sw->l3_egress_remove(id); rv < 0)
      LOG(ERROR) << "del_l3_egress: failed to remove l3 egress id=" << id
                 << "; rv=" << rv;
  if (!egress.empty() || !ecmp.empty())
    VLOG(1) << "end_replay: removed " << egress.size()
            << " egress objects and " << ecmp.size() << " ECMP groups";
}

// During a replay the id is queued and 0 returned, so the caller learns nothing of a later
// failure; end_replay logs it. The object thus outlives the rewriting of the entries that may
// still point at it.
int nl_l3::remove_egress(uint32_t id) {
  if (replaying) {
    egress_removals.push_back(id);
    return 0;
  }
  return sw->l3_egress_remove(id);
}

// Queued like the egress ids, in a list of its own because end_replay removes the groups first.
int nl_l3::remove_ecmp(uint32_t id) {
  if (replaying) {
    ecmp_removals.push_back(id);
    return 0;
  }
  return sw->l3_ecmp_remove(id);
}

// --- addresses ------------------------------------------------------------------

int nl_l3::get_l3_addrs(rtnl_link *link, std::deque<rtnl_addr *> *addrs,
                        int family) {
  // The pointers appended to addrs belong to the cache and carry no reference, so they are good
  // only while the cache keeps those objects. Family 0 sets no family in the filter and so matches
  // IPv4 and IPv6 alike.
  assert(link && addrs);
  nl_ptr<rtnl_addr> filter(rtnl_addr_alloc());
  assert(filter && "out of memory");
  rtnl_addr_set_ifindex(filter.get(), rtnl_link_get_ifindex(link));
  if (family)
    rtnl_addr_set_family(filter.get(), family);
  VLOG(1) << __FUNCTION__ << ": searching l3 addresses from interface="
          << obj(link);
  foreach_match(nl->get_cache(NL_ADDR_CACHE), obj(filter.get()),
                [&](nl_object *o) {
                  addrs->push_back(reinterpret_cast<rtnl_addr *>(o));
                });
  return 0;
}

// Appends borrowed cache pointers as get_l3_addrs does. The filter narrows by interface and
// family, and by destination when addr is given; with null every neighbour of that family on the
// interface matches.
int nl_l3::search_neigh_cache(int ifindex, nl_addr *addr, int family,
                              std::list<rtnl_neigh *> *neighs) {
  assert(neighs);
  nl_ptr<rtnl_neigh> filter(rtnl_neigh_alloc());
  assert(filter && "out of memory");
  rtnl_neigh_set_ifindex(filter.get(), ifindex);
  rtnl_neigh_set_family(filter.get(), family);
  if (addr)
    rtnl_neigh_set_dst(filter.get(), addr);
  foreach_match(nl->get_cache(NL_NEIGH_CACHE), obj(filter.get()),
                [&](nl_object *o) {
                  neighs->push_back(reinterpret_cast<rtnl_neigh *>(o));
                });
  return 0;
}

namespace {

// Whether an address of the link holds the link's VLAN on its switch port.
// A bridge port's address holds it too: the VLAN mirror counts it without
// programming it while the bridge owns the port's VLANs, so that the port
// has exactly the VLANs of its addresses again when it leaves the bridge.
bool address_holds_vlan(cnetlink *nl, rtnl_link *link) {
  return !nl->is_bridge_interface(link) || nl->get_port_id(link) != 0;
}

} // namespace

int nl_l3::add_l3_addr(rtnl_addr *a) {
  CHECK(sw) << "sw";
  assert(a && "a");
  auto link = nl->get_link_by_ifindex(rtnl_addr_get_ifindex(a));
  if (!link) {
    LOG(ERROR) << __FUNCTION__ << ": no link for addr a=" << obj(a);
    return -EINVAL;
  }
  bool loopback = rtnl_link_get_flags(link.get()) & IFF_LOOPBACK;
  bool is_bridge = rtnl_link_is_bridge(link.get());
  uint16_t vid = vlan->get_vid(link.get());
  uint16_t vrf = vlan->get_vrf_id(vid, link.get());

  // Loopback need not be a switch interface: its addresses can still become host entries, so it is
  // exempt from this check.
  if (!loopback && !nl->is_switch_interface(link.get())) {
    VLOG(1) << __FUNCTION__ << ": ignoring " << obj(link.get());
    return -EINVAL;
  }
  if (is_bridge && rtnl_link_get_master(link.get())) {
    rtnl_link *br = nl->get_link(rtnl_link_get_master(link.get()), AF_BRIDGE);
    if (br && rtnl_link_get_addr(br)) {
      VLOG(1) << __FUNCTION__ << ": ignoring address on " << obj(link.get());
      return -EINVAL;
    }
  }

  nl_addr *local = rtnl_addr_get_local(a);
  int prefixlen = rtnl_addr_get_prefixlen(a);
  int rv = 0;
  velt::caddress_in4 ipv4 = libnl_in4addr_2_velt(local, &rv);
  if (rv < 0) {
    LOG(ERROR) << __FUNCTION__ << ": could not parse addr " << local;
    return rv;
  }

  if (loopback) {
    if (in_prefix(local, ipv4_lo.get())) {
      VLOG(3) << __FUNCTION__ << ": skipping 127.0.0.0/8";
      return 0;
    }
    return prefixlen == 32 ? sw->l3_unicast_host_add(ipv4, 0, false, false, 0)
                           : 0;
  }

  // A neighbour already cached under this address on the same interface may have a host entry, so
  // the add is then made as an update.
  std::list<rtnl_neigh *> neighs;
  search_neigh_cache(rtnl_addr_get_ifindex(a), local, AF_INET, &neighs);
  bool update = !neighs.empty();
  VLOG(2) << __FUNCTION__ << ": list neigh size " << neighs.size();
  // Just a /32 is written as a host entry here; a shorter prefix goes on to the VLAN step with rv
  // still 0.
  if (prefixlen == 32) {
    rv = sw->l3_unicast_host_add(ipv4, 0, false, update, vrf);
    if (rv < 0)
      LOG(ERROR) << __FUNCTION__ << ": failed to setup l3 addr " << local;
  }
  // A bridge's own address takes no VLAN reference here, so the result of the host entry is the
  // answer.
  if (is_bridge || !address_holds_vlan(nl, link.get()))
    return rv;

  assert(rtnl_addr_get_ifindex(a) != 0);
  // An address on a VLAN device needs its VLAN tagged on the port, one on the port itself
  // untagged. del_l3_addr derives the value the same way, so that it gives back what was taken.
  bool tagged = rtnl_link_is_vlan(link.get());
  rv = vlan->add_vlan(link.get(), vid, tagged);
  if (rv < 0)
    LOG(ERROR) << __FUNCTION__ << ": failed to add vlan id " << vid
               << " (tagged=" << tagged << " to link " << obj(link.get());
  return rv;
}

int nl_l3::add_l3_addr_v6(rtnl_addr *a) {
  CHECK(sw) << "sw";
  assert(a && "a");
  auto link = nl->get_link_by_ifindex(rtnl_addr_get_ifindex(a));
  if (!link) {
    LOG(ERROR) << __FUNCTION__ << ": no link for addr a=" << obj(a);
    return -EINVAL;
  }
  // Loopback addresses skip the neighbour look-up and the VLAN step, and their host entries go to
  // VRF 0.
  if (rtnl_link_get_flags(link.get()) & IFF_LOOPBACK)
    return add_lo_addr_v6(a);
  if (!nl->is_switch_interface(link.get())) {
    VLOG(1) << __FUNCTION__ << ": ignoring " << obj(link.get());
    return -EINVAL;
  }

  uint16_t vid = vlan->get_vid(link.get());
  uint16_t vrf = vlan->get_vrf_id(vid, link.get());
  nl_addr *local = rtnl_addr_get_local(a);
  int rv = 0;
  velt::caddress_in6 ipv6 = libnl_in6addr_2_velt(local, &rv);
  if (rv < 0) {
    LOG(ERROR) << __FUNCTION__ << ": could not parse addr " << local;
    return rv;
  }
  std::list<rtnl_neigh *> neighs;
  search_neigh_cache(rtnl_addr_get_ifindex(a), local, AF_INET6, &neighs);
  bool update = !neighs.empty();
  VLOG(3) << __FUNCTION__ << ": list neigh size " << neighs.size();

  // Kept apart from the VLAN result so that a failed host entry still shows in the return value
  // after the VLAN was added.
  int host_rv = 0;
  if (rtnl_addr_get_prefixlen(a) == 128) {
    host_rv = sw->l3_unicast_host_add(ipv6, 0, false, update, vrf);
    if (host_rv < 0)
      LOG(ERROR) << __FUNCTION__ << ": failed to setup address " << obj(a);
  }
  // The VLAN reference is taken whatever became of the host entry, as for
  // IPv4: the deletion of the address gives it back in any case.
  rv = host_rv;
  if (address_holds_vlan(nl, link.get())) {
    bool tagged = rtnl_link_is_vlan(link.get());
    int vlan_rv = vlan->add_vlan(link.get(), vid, tagged);
    if (vlan_rv < 0)
      LOG(ERROR) << __FUNCTION__ << ": failed to add vlan id " << vid
                 << " (tagged=" << tagged << " to link " << obj(link.get());
    if (host_rv >= 0)
      rv = vlan_rv;
  }
  VLOG(1) << __FUNCTION__ << ": added addr " << obj(a);
  return rv;
}

int nl_l3::add_lo_addr_v6(rtnl_addr *a) {
  nl_addr *local = rtnl_addr_get_local(a);
  if (in_prefix(local, ipv6_lo.get())) {
    VLOG(1) << __FUNCTION__ << ": skipping loopback address";
    return -EINVAL;
  }
  int rv = 0;
  velt::caddress_in6 ipv6 = libnl_in6addr_2_velt(local, &rv);
  if (rv < 0) {
    LOG(ERROR) << __FUNCTION__ << ": could not parse addr " << local;
    return rv;
  }
  // A /128 such as 2001:db8::1/128 becomes a host entry in VRF 0; other lengths return 0 and write
  // nothing.
  return rtnl_addr_get_prefixlen(a) == 128
             ? sw->l3_unicast_host_add(ipv6, 0, false, false, 0)
             : 0;
}

// Undoes add_l3_addr and add_l3_addr_v6: the host entry first, then the VLAN reference. The link
// has to be still known, as the VLAN, the VRF and the port are found through it.
int nl_l3::del_l3_addr(rtnl_addr *a) {
  CHECK(sw) << "sw";
  assert(a && "a");
  int family = rtnl_addr_get_family(a);
  CHECK(family == AF_INET || family == AF_INET6) << "family == AF_INET6";
  int ifindex = rtnl_addr_get_ifindex(a);
  rtnl_link *link = nl->get_link(ifindex, AF_UNSPEC);
  if (!link) {
    LOG(ERROR) << __FUNCTION__ << ": unknown link ifindex=" << ifindex
               << " of addr=" << obj(a);
    return -EINVAL;
  }
  uint16_t vid = vlan->get_vid(link);
  uint16_t vrf = vlan->get_vrf_id(vid, link);
  bool loopback = rtnl_link_get_flags(link) & IFF_LOOPBACK;
  if (!loopback && !nl->is_switch_interface(link)) {
    VLOG(1) << __FUNCTION__ << ": ignoring " << obj(link);
    return -EINVAL;
  }

  nl_addr *local = rtnl_addr_get_local(a);
  int prefixlen = rtnl_addr_get_prefixlen(a);
  int rv = 0;
  if (family == AF_INET) {
    velt::caddress_in4 ipv4 = libnl_in4addr_2_velt(local, &rv);
    if (rv < 0) {
      LOG(ERROR) << __FUNCTION__ << ": could not parse addr " << local;
      return rv;
    }
    if (prefixlen == 32 && !(loopback && in_prefix(local, ipv4_lo.get())) &&
        !replaying)
      rv = sw->l3_unicast_host_remove(ipv4, vrf);
  } else {
    velt::caddress_in6 ipv6 = libnl_in6addr_2_velt(local, &rv);
    if (rv < 0) {
      LOG(ERROR) << __FUNCTION__ << ": could not parse addr " << local;
      return rv;
    }
    if (prefixlen == 128 && !(loopback && in_prefix(local, ipv6_lo.get())) &&
        !replaying)
      rv = sw->l3_unicast_host_remove(ipv6, vrf);
  }
  // Loopback addresses took no VLAN reference, so there is none to give back.
  if (loopback)
    return 0;

  if (rv < 0)
    LOG(ERROR) << __FUNCTION__
               << ": failed to remove l3 unicast host(local) rv=" << rv;
  // The address's VLAN reference goes with it, also when the switch kept
  // the host entry.
  if (address_holds_vlan(nl, link)) {
    bool tagged = rtnl_link_is_vlan(link);
    int vlan_rv = vlan->remove_vlan(link, vid, tagged);
    if (vlan_rv < 0)
      LOG(ERROR) << __FUNCTION__ << ": failed to remove vlan id " << vid
                 << " (tagged=" << tagged << " to link " << obj(link);
    // A host-removal error outranks the VLAN's, as in add_l3_addr_v6.
    if (rv >= 0)
      rv = vlan_rv;
  }
  return rv;
}

// Writes the IPv4 addresses already cached for loopback. register_switch_interface has to come
// first, since add_l3_addr aborts on a null sw.
int nl_l3::init() {
  nl_ptr<rtnl_addr> filter(rtnl_addr_alloc());
  assert(filter && "out of memory");
  // Linux gives the loopback device index 1 in each network namespace.
  rtnl_addr_set_ifindex(filter.get(), 1);
  rtnl_addr_set_family(filter.get(), AF_INET);
  std::deque<rtnl_addr *> lo_addrs;
  foreach_match(nl->get_cache(NL_ADDR_CACHE), obj(filter.get()),
                [&](nl_object *o) {
                  VLOG(3) << "operator() : found configured loopback " << o;
                  lo_addrs.push_back(reinterpret_cast<rtnl_addr *>(o));
                });
  // The first failure ends the loop with -EINVAL, whatever the actual error, and leaves the
  // remaining addresses unadded.
  for (rtnl_addr *a : lo_addrs)
    if (add_l3_addr(a) < 0)
      return -EINVAL;
  return 0;
}

} // namespace quenta
