// The link classification on real links and the address helpers.
#include <arpa/inet.h>

#include <gtest/gtest.h>
#include <netlink/addr.h>
#include <netlink/cache.h>
#include <netlink/route/link.h>
#include <netlink/socket.h>

#include "netlink/libnl37.h"
#include "netlink/netlink-utils.h"
#include "netns_test.h"

namespace quenta::test {
namespace {

// The first byte of the address becomes the most significant of the 48 bits. 80:00:00:00:00:01
// therefore gives 2^47 + 1, which sets both end bits and would show a value cut to 32 bits or
// bytes taken in reverse.
TEST(netlink_utils, ethernet_address_as_number) {
  struct {
    const char *mac;
    uint64_t value;
  } cases[] = {{"00:11:22:33:44:55", 0x001122334455ull},
               {"80:00:00:00:00:01", (1ull << 47) + 1},
               {"ff:ff:ff:ff:ff:ff", 0xffffffffffffull}};
  for (const auto &c : cases) {
    nl_addr *a = nullptr;
    ASSERT_EQ(0, nl_addr_parse(c.mac, AF_LLC, &a));
    EXPECT_EQ(c.value, nlall2uint64(a)) << c.mac;
    nl_addr_put(a);
  }
}

TEST(netlink_utils, multicast_groups_to_ethernet) {
  unsigned char mac[6];
  in_addr v4;
  inet_pton(AF_INET, "239.129.1.2", &v4);
  multicast_ipv4_to_ll(ntohl(v4.s_addr), mac);
  EXPECT_EQ((std::vector<unsigned char>{0x01, 0x00, 0x5e, 0x01, 0x01, 0x02}),
            std::vector<unsigned char>(mac, mac + 6));
  in6_addr v6;
  inet_pton(AF_INET6, "ff02::1:ff00:1", &v6);
  multicast_ipv6_to_ll(v6, mac);
  EXPECT_EQ((std::vector<unsigned char>{0x33, 0x33, 0xff, 0x00, 0x00, 0x01}),
            std::vector<unsigned char>(mac, mac + 6));
}

// The kinds the host kernel can make; bonds, teams, VLANs and VRFs are
// classified in the test VM.
class link_types : public netns_test {};

TEST_F(link_types, of_real_links) {
  ASSERT_TRUE(run(R"(
ip link add br0 type bridge
ip link add ve0 type veth peer name ve0p
ip link set ve0 master br0
ip tuntap add tap0 mode tap
ip link set tap0 master br0
ip tuntap add tap1 mode tap
ip link add vx0 type vxlan id 5 dstport 4789
ip link set vx0 master br0
)"));
  ASSERT_EQ(0, nl37::install());
  nl_sock *sk = nl_socket_alloc();
  ASSERT_EQ(0, nl_connect(sk, NETLINK_ROUTE));
  nl_cache *links = nullptr;
  // NL_CACHE_AF_ITER fills the cache family by family, so a link enslaved to br0 is in it twice,
  // as an AF_UNSPEC and as an AF_BRIDGE object.
  ASSERT_EQ(0, rtnl_link_alloc_cache_flags(sk, AF_UNSPEC, &links,
                                           NL_CACHE_AF_ITER));
  struct {
    const char *name;
    int family;
    link_type expected;
  } cases[] = {
      {"lo", AF_UNSPEC, LT_UNSUPPORTED},   {"br0", AF_UNSPEC, LT_BRIDGE},
      {"ve0", AF_UNSPEC, LT_UNSUPPORTED},  {"ve0", AF_BRIDGE, LT_BRIDGE_SLAVE},
      {"tap0", AF_UNSPEC, LT_TUN},         {"tap0", AF_BRIDGE, LT_BRIDGE_SLAVE},
      {"tap1", AF_UNSPEC, LT_TUN},         {"vx0", AF_UNSPEC, LT_VXLAN},
      {"vx0", AF_BRIDGE, LT_BRIDGE_SLAVE},
  };
  for (const auto &c : cases) {
    // The cache tells links apart by index and family together, so the filter needs both to pick
    // one of the two ve0 objects.
    rtnl_link *filter = rtnl_link_alloc();
    rtnl_link_set_ifindex(filter, ifindex_of(c.name));
    rtnl_link_set_family(filter, c.family);
    auto *link = reinterpret_cast<rtnl_link *>(
        nl_cache_search(links, reinterpret_cast<nl_object *>(filter)));
    // Released before the assertion, which would return from the test and leak it. The reference
    // the search gave on link is put separately below.
    rtnl_link_put(filter);
    ASSERT_NE(nullptr, link) << c.name << " family " << c.family;
    EXPECT_EQ(c.expected, get_link_type(link))
        << c.name << " family " << c.family;
    rtnl_link_put(link);
  }
  nl_cache_free(links);
  nl_socket_free(sk);
}

} // namespace
} // namespace quenta::test
