/*
 * Writes the objects of netlink caches as lines of text and compares them with the lines
 * kernel_lines() gives for the same kinds. line_of() formats one object or returns an empty string
 * to leave it out, cache_lines() gathers and sorts the lines of one cache, and mirror_lines() does
 * so for several caches of a running mirror. The comparisons are of whole strings in sorted lists,
 * so both sides must agree on every field and blank: a change to a format here needs the same
 * change on the kernel side.
 */
#include "mirror_state.h"

#include <arpa/inet.h>
#include <linux/if.h>
#include <linux/if_bridge.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <thread>

#include <netlink/addr.h>
#include <netlink/cache.h>
#include <netlink/route/addr.h>
#include <netlink/route/link.h>
#include <netlink/route/neighbour.h>
#include <netlink/route/nexthop.h>
#include <netlink/route/route.h>

#include "cnetlink_peer.h"
#include "netlink/cnetlink.h"
#include "netlink/libnl37.h"
#include "netns.h"

namespace quenta::test {

namespace {

std::string ip_text(nl_addr *a, int family) {
  char buf[INET6_ADDRSTRLEN] = "";
  unsigned char zero[16] = {};
  const void *bytes = a && nl_addr_get_len(a) ? nl_addr_get_binary_addr(a)
                                              : zero;
  int fam = a && nl_addr_get_len(a) ? nl_addr_get_family(a) : family;
  if (fam != AF_INET && fam != AF_INET6)
    return "-";
  inet_ntop(fam, bytes, buf, sizeof(buf));
  return buf;
}

std::string mac_text(nl_addr *a) {
  if (!a || nl_addr_get_len(a) == 0)
    return "-";
  auto *b = static_cast<unsigned char *>(nl_addr_get_binary_addr(a));
  std::string out;
  // Room for a colon, two digits and the terminating zero.
  char part[4];
  for (unsigned i = 0; i < nl_addr_get_len(a); ++i) {
    // The colon goes before each byte but the first: 02 00 0a becomes 02:00:0a.
    std::snprintf(part, sizeof(part), i ? ":%02x" : "%02x", b[i]);
    out += part;
  }
  return out;
}

// Whatever is not AF_INET counts as 6, so a caller that can meet other families, as with
// neighbours, has to filter them first.
int fam_number(int family) { return family == AF_INET ? 4 : 6; }

const char *route_type(int type) {
  static const std::map<int, const char *> names = {
      {RTN_UNICAST, "unicast"},     {RTN_LOCAL, "local"},
      {RTN_BROADCAST, "broadcast"}, {RTN_ANYCAST, "anycast"},
      {RTN_MULTICAST, "multicast"}, {RTN_BLACKHOLE, "blackhole"},
      {RTN_UNREACHABLE, "unreachable"}, {RTN_PROHIBIT, "prohibit"},
      {RTN_THROW, "throw"},         {RTN_NAT, "nat"}};
  auto it = names.find(type);
  return it == names.end() ? "?" : it->second;
}

// The kind decides how the object is cast, with no check of its real type, so it has to fit the
// cache the object comes from. An unknown kind gives an empty string, as does an object that is to
// be left out.
std::string line_of(nl_object *o, const std::string &kind) {
  std::ostringstream os;
  if (kind == "link") {
    auto *l = reinterpret_cast<rtnl_link *>(o);
    // The same interface can be in the cache again under another family, such as AF_BRIDGE for a
    // bridge port. Taking one family avoids a second line for it.
    if (rtnl_link_get_family(l) != AF_UNSPEC)
      return "";
    os << "link " << rtnl_link_get_ifindex(l) << " " << rtnl_link_get_name(l)
       << " mtu=" << rtnl_link_get_mtu(l)
       << " up=" << ((rtnl_link_get_flags(l) & IFF_UP) ? 1 : 0)
       << " master=" << rtnl_link_get_master(l);
  } else if (kind == "addr") {
    auto *a = reinterpret_cast<rtnl_addr *>(o);
    int fam = rtnl_addr_get_family(a);
    os << "addr " << fam_number(fam) << " " << rtnl_addr_get_ifindex(a) << " "
       << ip_text(rtnl_addr_get_local(a), fam) << "/"
       << rtnl_addr_get_prefixlen(a);
  } else if (kind == "route") {
    auto *r = reinterpret_cast<rtnl_route *>(o);
    int fam = rtnl_route_get_family(r);
    std::vector<std::string> hops;
    for (int i = 0; i < rtnl_route_get_nnexthops(r); ++i) {
      rtnl_nexthop *nh = rtnl_route_nexthop_n(r, i);
      nl_addr *gw = rtnl_route_nh_get_gateway(nh);
      // A next hop without a gateway is written as "-" and its interface, such as -@3. ip_text()
      // would turn the null into a zero address, hence the test before the call.
      hops.push_back((gw ? ip_text(gw, fam) : "-") + "@" +
                     std::to_string(rtnl_route_nh_get_ifindex(nh)));
    }
    std::sort(hops.begin(), hops.end());
    std::string nh;
    for (const auto &h : hops)
      nh += (nh.empty() ? "" : ";") + h;
    // Null for a default route, which is then written with prefix length 0.
    nl_addr *dst = rtnl_route_get_dst(r);
    os << "route " << fam_number(fam) << " table=" << rtnl_route_get_table(r)
       << " " << ip_text(dst, fam) << "/"
       << (dst ? nl_addr_get_prefixlen(dst) : 0)
       << " type=" << route_type(rtnl_route_get_type(r))
       << " metric=" << rtnl_route_get_priority(r) << " nh=" << nh
       << " nhid=" << nl37::route_get_nhid(r);
  } else if (kind == "neigh" || kind == "fdb") {
    // Both kinds are read from the same neighbour cache; each branch picks its own entries and
    // drops those of the other.
    auto *n = reinterpret_cast<rtnl_neigh *>(o);
    int fam = rtnl_neigh_get_family(n);
    if (kind == "fdb") {
      // Not a device's own address entries (NTF_SELF): libnl gives them the
      // master of their device, the kernel does not, and a dump has them
      // while no notification ever tells of them.
      if (fam != AF_BRIDGE || rtnl_neigh_get_master(n) == 0 ||
          (rtnl_neigh_get_flags(n) & NTF_SELF))
        return "";
      // libnl returns a negative number when the entry has no VLAN, which is written as 0.
      int vid = rtnl_neigh_get_vlan(n);
      os << "fdb " << rtnl_neigh_get_ifindex(n)
         << " master=" << rtnl_neigh_get_master(n)
         << " vid=" << (vid < 0 ? 0 : vid) << " "
         << mac_text(rtnl_neigh_get_lladdr(n));
    } else {
      nl_addr *dst = rtnl_neigh_get_dst(n);
      // Checked before the address bytes are read below, and before fam_number(), which would call
      // any other family 6.
      if ((fam != AF_INET && fam != AF_INET6) || !dst ||
          nl_addr_iszero(dst))
        return "";
      auto *b = static_cast<unsigned char *>(nl_addr_get_binary_addr(dst));
      if (fam == AF_INET6 ? b[0] == 0xff : (b[0] & 0xf0) == 0xe0)
        return ""; // never announced by the kernel, see kernel_state.cc
      os << "neigh " << fam_number(fam) << " " << rtnl_neigh_get_ifindex(n)
         << " " << ip_text(rtnl_neigh_get_dst(n), fam) << " "
         << mac_text(rtnl_neigh_get_lladdr(n));
    }
  } else if (kind == "nexthop") {
    auto *nh = reinterpret_cast<rtnl_nh *>(o);
    std::vector<uint32_t> ids;
    for (int i = 0; i < nl37::nh_get_group_size(nh); ++i)
      ids.push_back(nl37::nh_get_group_entry_id(nh, i));
    // Sorted as numbers before they become text, so 9 comes before 10, unlike the next hops of a
    // route.
    std::sort(ids.begin(), ids.end());
    std::string group;
    for (uint32_t id : ids)
      group += (group.empty() ? "" : ",") + std::to_string(id);
    nl_addr *gw = nl37::nh_get_gateway(nh);
    os << "nh " << nl37::nh_get_id(nh) << " oif=" << nl37::nh_get_oif(nh)
       << " gw=" << (gw ? ip_text(gw, nl37::nh_get_family(nh)) : "-")
       << " group=" << (group.empty() ? "-" : group)
       << (nl37::nh_get_blackhole(nh) ? " blackhole" : "");
  } else if (kind == "vlan") {
    auto *bv = reinterpret_cast<rtnl_bridge_vlan *>(o);
    uint16_t flags = nl37::bridge_vlan_get_flags(bv);
    os << "vlan " << nl37::bridge_vlan_get_ifindex(bv) << " "
       << nl37::bridge_vlan_get_vlan_id(bv)
       << " pvid=" << ((flags & BRIDGE_VLAN_INFO_PVID) ? 1 : 0)
       << " untagged=" << ((flags & BRIDGE_VLAN_INFO_UNTAGGED) ? 1 : 0);
  } else if (kind == "mdb") {
    auto *m = reinterpret_cast<nl37::mdb_entry *>(o);
    // AF_INET matters only for an address without bytes; a group such as ff0e::5 is written by its
    // own family.
    os << "mdb " << nl37::mdb_get_ifindex(m) << " "
       << nl37::mdb_entry_get_ifindex(m) << " " << nl37::mdb_entry_get_vid(m)
       << " " << ip_text(nl37::mdb_entry_get_addr(m), AF_INET);
  }
  return os.str();
}

// Carries two values through the single pointer of the libnl callback. Both point to variables of
// cache_lines() and are valid only while it walks the cache.
struct collect_arg {
  const std::string *kind;
  std::vector<std::string> *lines;
};

void collect(nl_object *o, void *arg) {
  auto *c = static_cast<collect_arg *>(arg);
  std::string line = line_of(o, *c->kind);
  if (!line.empty())
    c->lines->push_back(line);
}

// "neigh" and "fdb" share a slot, as line_of() separates them. An unknown kind throws
// std::out_of_range here, whereas cache_lines() would just return no lines for it.
nl_cache_t slot_of(const std::string &kind) {
  static const std::map<std::string, nl_cache_t> slots = {
      {"link", NL_LINK_CACHE},       {"addr", NL_ADDR_CACHE},
      {"route", NL_ROUTE_CACHE},     {"neigh", NL_NEIGH_CACHE},
      {"fdb", NL_NEIGH_CACHE},       {"nexthop", NL_NEXTHOP_CACHE},
      {"mdb", NL_MDB_CACHE},         {"vlan", NL_BRIDGE_VLAN_CACHE}};
  return slots.at(kind);
}

} // namespace

std::vector<std::string> cache_lines(nl_cache *cache, const std::string &kind) {
  std::vector<std::string> lines;
  collect_arg arg{&kind, &lines};
  // A cache that does not exist counts as an empty one.
  if (cache)
    nl_cache_foreach(cache, collect, &arg);
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::vector<std::string> mirror_lines(cnetlink_peer &peer,
                                      const std::vector<std::string> &kinds) {
  std::vector<std::string> lines;
  // One call covers all kinds, so the netlink thread does not work on the caches between two of
  // them. The lambda writes to a local variable, so run() must not return before it is done.
  peer.run([&] {
    for (const auto &kind : kinds) {
      auto part = cache_lines(peer.cache(slot_of(kind)), kind);
      lines.insert(lines.end(), part.begin(), part.end());
    }
  });
  // The parts are sorted, but their concatenation is not when the kinds are given in another
  // order, such as route before addr.
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::string line_diff(const std::vector<std::string> &mirror,
                      const std::vector<std::string> &kernel) {
  std::vector<std::string> only_mirror, only_kernel;
  // Needs both lists sorted. Duplicates count: a line that is twice in the mirror and once in the
  // kernel is shown once as only in the mirror.
  std::set_difference(mirror.begin(), mirror.end(), kernel.begin(),
                      kernel.end(), std::back_inserter(only_mirror));
  std::set_difference(kernel.begin(), kernel.end(), mirror.begin(),
                      mirror.end(), std::back_inserter(only_kernel));
  std::ostringstream os;
  os << only_mirror.size() << " only in the mirror, " << only_kernel.size()
     << " only in the kernel (of " << mirror.size() << " / " << kernel.size()
     << ")\n";
  // At most 20 lines of each side are printed; the counts above give the full extent.
  size_t shown = 0;
  for (const auto &l : only_mirror)
    if (shown++ < 20)
      os << "  mirror: " << l << "\n";
  shown = 0;
  for (const auto &l : only_kernel)
    if (shown++ < 20)
      os << "  kernel: " << l << "\n";
  return os.str();
}

::testing::AssertionResult
mirror_equals_kernel(cnetlink_peer &peer, const std::vector<std::string> &kinds,
                     std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The two sides are read one after the other while the kernel may still be changing, so a
    // single mismatch proves nothing and both are read afresh in each round.
    auto kernel = kernel_lines(kinds);
    auto mirror = mirror_lines(peer, kinds);
    if (mirror == kernel)
      return ::testing::AssertionSuccess();
    // Checked only after a comparison, so even a timeout of zero compares once. Slow reads can
    // make the call last longer than the timeout.
    if (std::chrono::steady_clock::now() > deadline)
      return ::testing::AssertionFailure() << line_diff(mirror, kernel);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

::testing::AssertionResult cache_equals_kernel(nl_cache *cache,
                                               const std::string &kind) {
  // Compares once, without waiting and without reading notifications, so the caller has to bring
  // the cache up to date first.
  auto kernel = kernel_lines({kind});
  auto mirror = cache_lines(cache, kind);
  if (mirror == kernel)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << line_diff(mirror, kernel);
}

} // namespace quenta::test
