/*
 * Classifies Linux links for the mirror and converts addresses into the forms the switch uses.
 * get_link_type turns the kind strings that libnl reports into a link_type through a map built
 * from lt2names on its first call; the address helpers keep no state. The map is filled without a
 * lock.
 */
#include "netlink/netlink-utils.h"

#include <cassert>
#include <cstring>

#include <glog/logging.h>
#include <netlink/addr.h>
#include <netlink/object.h>
#include <netlink/route/link.h>

#include "netlink/nl_output.h"

namespace quenta {

// The index is the link_type value, so order and length must match the enum.
const std::vector<std::string> lt2names = {
    "unsupported", "bond", "bond_slave", "bridge", "bridge_slave", "team",
    "tun",         "vlan", "vrf",        "vrf_slave", "vxlan"};

std::map<std::string, link_type> kind2lt;

namespace {

void init_kind2lt_map() {
  for (size_t lt = 0; lt < lt2names.size(); ++lt) {
    assert(lt != LT_MAX && "lt != LT_MAX");
    kind2lt.emplace(lt2names[lt], static_cast<link_type>(lt));
  }
}

} // namespace

link_type get_link_type(rtnl_link *link) {
  assert(link && "link");
  assert(lt2names.size() == LT_MAX && "lt2names.size() == LT_MAX");
  if (kind2lt.empty())
    init_kind2lt_map();

  const char *kind = rtnl_link_get_type(link);
  const char *slave_kind = rtnl_link_get_slave_type(link);
  int family = rtnl_link_get_family(link);
  bool slave = false;
  if (rtnl_link_get_master(link)) {
    // A bridge port with a kind of its own keeps it: a VXLAN device in a bridge stays LT_VXLAN.
    if (slave_kind && std::strcmp(slave_kind, "bridge") == 0) {
      if (!kind) {
        kind = "bridge";
        slave = true;
      }
    } else if (slave_kind) {
      kind = slave_kind;
      slave = true;
    } else if (family == AF_BRIDGE) {
      // The bridge-port view carries no link kinds.
      VLOG(4) << __FUNCTION__ << ": type=(null), slave=1, af=" << family
              << " of link " << OBJ_CAST(link);
      return LT_BRIDGE_SLAVE;
    } else {
      kind = nullptr;
    }
  }
  VLOG(4) << __FUNCTION__ << ": type=" << (kind ? kind : "(null)")
          << ", slave=" << slave << ", af=" << family << " of link "
          << OBJ_CAST(link);

  if (!kind)
    return LT_UNSUPPORTED;
  auto it = kind2lt.find(kind);
  if (it == kind2lt.end()) {
    VLOG(1) << __FUNCTION__ << ": type=" << kind << " not supported";
    return LT_UNSUPPORTED;
  }
  link_type lt = it->second == LT_TEAM ? LT_BOND : it->second;
  // Relies on each slave type following its master type in the enum: LT_BOND (1) becomes
  // LT_BOND_SLAVE (2).
  if (slave && (lt == LT_BOND || lt == LT_BRIDGE || lt == LT_VRF))
    lt = static_cast<link_type>(lt + 1);
  return lt;
}

uint64_t nlall2uint64(const nl_addr *a) {
  assert(nl_addr_get_len(a) == 6 && "nl_addr_get_len(a) == 6");
  auto *b = static_cast<const unsigned char *>(nl_addr_get_binary_addr(a));
  uint64_t v = 0;
  // 00:00:00:00:01:02 becomes 0x0102, or 258.
  for (int i = 0; i < 6; ++i)
    v = (v << 8) | b[i];
  return v;
}

void multicast_ipv4_to_ll(uint32_t group, unsigned char out[6]) {
  out[0] = 0x01;
  out[1] = 0x00;
  out[2] = 0x5e;
  out[3] = (group >> 16) & 0x7f;
  out[4] = (group >> 8) & 0xff;
  out[5] = group & 0xff;
}

void multicast_ipv6_to_ll(const in6_addr &group, unsigned char out[6]) {
  out[0] = 0x33;
  out[1] = 0x33;
  // The last four bytes of the group: ff02::1:ff00:1 gives 33:33:ff:00:00:01.
  std::memcpy(out + 2, &group.s6_addr[12], 4);
}

} // namespace quenta
