// Small helpers of the mirror: the classification of Linux links, addresses
// as the switch wants them, and owning handles of libnl objects.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

extern "C" {
struct nl_addr;
struct nl_object;
struct rtnl_link;
void nl_object_put(struct nl_object *);
}

namespace quenta {

enum link_type {
  LT_UNSUPPORTED = 0,
  LT_BOND,
  LT_BOND_SLAVE,
  LT_BRIDGE,
  LT_BRIDGE_SLAVE,
  LT_TEAM,
  LT_TUN,
  LT_VLAN,
  LT_VRF,
  LT_VRF_SLAVE,
  LT_VXLAN,
  LT_MAX, // 11
};

// Names by link_type, the Linux link kinds among them.
extern const std::vector<std::string> lt2names;
// Kind name to link_type, filled on first use of get_link_type.
extern std::map<std::string, link_type> kind2lt;

// What a link is, from its kind, its master and its slave kind.
link_type get_link_type(rtnl_link *link);

// The 48-bit value of a 6-byte link-layer address, first byte most
// significant.
uint64_t nlall2uint64(const nl_addr *a);

// The Ethernet address of an IPv4 (host byte order) or IPv6 multicast group.
void multicast_ipv4_to_ll(uint32_t group, unsigned char out[6]);
void multicast_ipv6_to_ll(const in6_addr &group, unsigned char out[6]);

// Owns one libnl reference on the object.
struct nl_object_deleter {
  void operator()(void *obj) const {
    if (obj)
      nl_object_put(static_cast<nl_object *>(obj));
  }
};
template <typename T> using nl_ptr = std::unique_ptr<T, nl_object_deleter>;

} // namespace quenta
