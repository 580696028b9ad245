// The libnl compatibility unit against the kernel: after each step of a
// scenario the caches equal what iproute2 shows, and the changes reported
// are the ones that happened.
#include <poll.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <netlink/cache.h>
#include <netlink/route/link.h>
#include <netlink/route/neighbour.h>
#include <netlink/route/route.h>
#include <netlink/socket.h>

#include "mirror_state.h"
#include "netlink/libnl37.h"
#include "netns_test.h"

namespace quenta::test {
namespace {

// Drives a libnl cache manager on the test thread and checks its caches and the changes it reports
// against a real kernel in a network namespace. A test hands its caches to add(), alters the
// kernel with ip or bridge commands, and lets sync() feed the waiting notifications to the router,
// which calls on_change for what it finds. on_change stores the objects as text in the shared list
// of changes. Nothing reads netlink in the background, so a test has to sync before it looks at a
// cache, and has to clear the list right before the step whose reports it counts.
struct change {
  int action;
  std::string old_line;
  std::string new_line;
};

// A cache manager owned by the test thread, with the router of the mirror.
class libnl37_test : public netns_test {
protected:
  void SetUp() override {
    netns_test::SetUp();
    // A skip in the base SetUp returns only from that function, so it has to be asked for again
    // here.
    if (IsSkipped())
      return;
    ASSERT_EQ(0, nl37::install());
    sock = nl_socket_alloc();
    ASSERT_EQ(0, nl_cache_mngr_alloc(sock, NETLINK_ROUTE, NL_AUTO_PROVIDE,
                                     &mngr));
    // 4 << 20 is 4194304 bytes each way. Notifications pile up in the socket while a command runs,
    // since nobody reads until sync(), and a full receive buffer would lose them.
    ASSERT_EQ(0, nl_socket_set_buffer_size(sock, 4 << 20, 4 << 20));
  }
  void TearDown() override {
    // The manager closes the socket it was given but does not free it, so it goes first and the
    // socket after it. Both pointers may still be null after a skipped or failed SetUp.
    if (mngr)
      nl_cache_mngr_free(mngr);
    if (sock)
      nl_socket_free(sock);
  }

  nl_cache *add(const std::string &kind, nl_cache *cache,
                unsigned int flags = 0) {
    // Stored before the cache is added, because on_change looks the kind up by the cache pointer.
    // A cache that did not come through here would get an empty kind and compare as if it had no
    // lines.
    kinds[cache] = kind;
    EXPECT_EQ(0, router.add_cache(mngr, cache, flags)) << kind;
    return cache;
  }

  // Reads every pending notification.
  void sync() {
    pollfd p{nl_cache_mngr_get_fd(mngr), POLLIN, 0};
    // 100 ms without anything to read end the loop. A notification that comes later stays in the
    // socket for the next call.
    while (poll(&p, 1, 100) > 0) {
      int rc = router.data_ready(mngr);
      // A failed assertion leaves only this function; the calling test goes on.
      ASSERT_GE(rc, 0) << nl_geterror(rc);
    }
  }

  // Kernel changes that follow on their own (duplicate address detection
  // ends, routes of the new addresses appear) are waited for.
  ::testing::AssertionResult equals_kernel(nl_cache *cache) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      // Each round waits at least the 100 ms of silence in sync(), so the loop needs no sleep of
      // its own.
      sync();
      auto result = cache_equals_kernel(cache, kinds[cache]);
      // The deadline is looked at after a comparison, so there is at least one, and on timeout the
      // last difference is what the test prints.
      if (result || std::chrono::steady_clock::now() > deadline)
        return result;
    }
  }

  // Static because the router takes a plain function; the fixture comes back through arg. The
  // objects are turned into text at once, so none has to be kept after the call. A missing old or
  // new object becomes an empty string.
  static void on_change(nl_cache *cache, nl_object *old_obj,
                        nl_object *new_obj, uint64_t, int action, void *arg) {
    auto *self = static_cast<libnl37_test *>(arg);
    const std::string &kind = self->kinds[cache];
    auto line = [&](nl_object *o) {
      return o ? describe(o, kind) : std::string();
    };
    self->changes.push_back({action, line(old_obj), line(new_obj)});
  }

  // The text is libnl's one-line dump, not the canonical form of mirror_state.cc, so tests search
  // it for parts instead of comparing it whole. It is cut at the size of the buffer.
  static std::string describe(nl_object *o, const std::string &kind) {
    char buf[512];
    nl_dump_params p{};
    p.dp_type = NL_DUMP_LINE;
    p.dp_buf = buf;
    p.dp_buflen = sizeof(buf);
    buf[0] = '\0';
    nl_object_dump(o, &p);
    return kind + ": " + buf;
  }

  nl_sock *sock = nullptr;
  nl_cache_mngr *mngr = nullptr;
  nl37::change_router router{on_change, this};
  std::map<nl_cache *, std::string> kinds;
  std::vector<change> changes;
};

// The cache starts empty; it gets its contents only once it is passed to add(). On failure the
// result is null and the test is marked as failed.
nl_cache *route_cache() {
  nl_cache *c = nullptr;
  EXPECT_EQ(0, nl_cache_alloc_name("route/route", &c));
  return c;
}

nl_cache *nh_cache() {
  nl_cache *c = nullptr;
  EXPECT_EQ(0, nl37::nh_alloc_cache_flags(nullptr, &c, 0));
  return c;
}

// Three veth pairs with IPv4 and IPv6 prefixes: six interfaces up, six
// fe80::/64 kernel routes.
const char *three_links = R"(
sysctl -qw net.ipv6.conf.default.accept_dad=0
ip link add ve0 type veth peer name ve0p
ip link add ve1 type veth peer name ve1p
ip link add ve2 type veth peer name ve2p
ip addr add 10.0.0.1/24 dev ve0
ip addr add 10.0.1.1/24 dev ve1
ip addr add 10.0.2.1/24 dev ve2
ip -6 addr add 2001:db8:0::1/64 dev ve0 nodad
ip -6 addr add 2001:db8:1::1/64 dev ve1 nodad
ip -6 addr add 2001:db8:2::1/64 dev ve2 nodad
ip link set ve0 up
ip link set ve0p up
ip link set ve1 up
ip link set ve1p up
ip link set ve2 up
ip link set ve2p up
)";

// The six routes have the same prefix and differ in their interface. A cache that told routes
// apart by prefix alone would hold one instead of six, and taking down one link could remove the
// wrong one.
TEST_F(libnl37_test, kernel_prefix_routes_of_each_interface_are_kept_apart) {
  // IPv6 only: the kernel removes IPv4 routes of a link that goes down
  // without telling, which the mirror's core repairs, not the cache.
  ASSERT_TRUE(run(R"(
sysctl -qw net.ipv6.conf.default.accept_dad=0
ip link add ve0 type veth peer name ve0p
ip link add ve1 type veth peer name ve1p
ip link add ve2 type veth peer name ve2p
ip link set ve0 up
ip link set ve0p up
ip link set ve1 up
ip link set ve1p up
ip link set ve2 up
ip link set ve2p up
)"));
  nl_cache *routes = add("route", route_cache());
  sync();
  auto fe80 = [&] {
    int n = 0;
    // The blanks around the prefix make it match the whole destination field, so a host route such
    // as fe80::1/128 is not counted.
    for (const auto &l : cache_lines(routes, "route"))
      n += l.find(" fe80::/64 ") != std::string::npos;
    return n;
  };
  EXPECT_EQ(6, fe80());
  ASSERT_TRUE(run("ip link set ve1 down"));
  sync();
  EXPECT_EQ(5, fe80());
  EXPECT_TRUE(equals_kernel(routes));
}

TEST_F(libnl37_test, deleting_one_v6_next_hop_reports_the_route_left) {
  ASSERT_TRUE(run(three_links));
  nl_cache *routes = add("route", route_cache());
  // The first gateway is written 2001:db8:0::2 here but printed as 2001:db8::2, which is the form
  // searched for below.
  ASSERT_TRUE(run("ip -6 route add 2001:db8:10::/64 nexthop via 2001:db8:0::2 "
                  "nexthop via 2001:db8:1::2 nexthop via 2001:db8:2::2"));
  sync();
  // Adding the route was reported too; dropping that leaves only the reports of the deletion.
  changes.clear();
  ASSERT_TRUE(run("ip -6 route del 2001:db8:10::/64 via 2001:db8:1::2"));
  sync();
  // The kernel still has the route with two of its three next hops, so one change is expected and
  // no deletion. The assertion also guards the use of changes[0].
  ASSERT_EQ(1u, changes.size());
  EXPECT_EQ(NL_ACT_CHANGE, changes[0].action);
  // The new object is the cached route with the two next hops left.
  EXPECT_NE(std::string::npos, changes[0].new_line.find("2001:db8::2"));
  EXPECT_NE(std::string::npos, changes[0].new_line.find("2001:db8:2::2"));
  EXPECT_EQ(std::string::npos, changes[0].new_line.find("2001:db8:1::2"));
  EXPECT_TRUE(equals_kernel(routes));
}

TEST_F(libnl37_test, route_next_hop_id_is_read_from_the_message) {
  ASSERT_TRUE(run(three_links));
  // The next hop has to exist before a route can refer to its id.
  ASSERT_TRUE(run("ip nexthop add id 7 via 10.0.0.2 dev ve0\n"
                  "ip route add 10.30.0.0/24 nhid 7"));
  nl_cache *routes = add("route", route_cache());
  nl_cache *nhs = add("nexthop", nh_cache());
  EXPECT_TRUE(equals_kernel(routes));
  rtnl_nh *nh = nl37::nh_get(nhs, 7);
  ASSERT_NE(nullptr, nh);
  EXPECT_EQ(ifindex_of("ve0"), nl37::nh_get_oif(nh));
  nl37::nh_put(nh);
  // Id 8 is created only further down, so the lookup finds nothing yet.
  EXPECT_EQ(nullptr, nl37::nh_get(nhs, 8));

  // A change of only the next-hop id is a change.
  ASSERT_TRUE(run("ip nexthop add id 8 via 10.0.0.2 dev ve0"));
  // The new next hop is a change in the other cache, and both caches report into the same list, so
  // it is read and cleared before the route is touched.
  sync();
  changes.clear();
  // Ids 7 and 8 have the same gateway and device, so the route differs in nhid alone.
  ASSERT_TRUE(run("ip route replace 10.30.0.0/24 nhid 8"));
  sync();
  ASSERT_EQ(1u, changes.size());
  EXPECT_EQ(NL_ACT_CHANGE, changes[0].action);
  EXPECT_TRUE(equals_kernel(routes));
}

TEST_F(libnl37_test, bridge_attributes_3_7_does_not_parse_are_read_and_changed) {
  // The kernel tells changes of a bridge's options only while it is up.
  ASSERT_TRUE(run("ip link add br0 type bridge ageing_time 3000\n"
                  "ip link add ve3 type veth peer name ve3p\n"
                  "ip link set ve3 master br0\n"
                  "ip link set br0 up"));
  nl_cache *links = nullptr;
  // Without a socket the cache is created empty. The flag makes a refill ask for each address
  // family in turn, so one interface can be present as several objects.
  ASSERT_EQ(0, rtnl_link_alloc_cache_flags(nullptr, AF_UNSPEC, &links,
                                           NL_CACHE_AF_ITER));
  add("link", links, NL_CACHE_AF_ITER);
  int br = ifindex_of("br0");
  // Returns 0 when the link is not found and 0xffffffff when the attribute cannot be read. Neither
  // equals an expected time, so both fail the comparison of the caller.
  auto ageing = [&] {
    // The bridge's own link object keeps the family the kernel gave it.
    rtnl_link *filter = rtnl_link_alloc();
    rtnl_link_set_ifindex(filter, br);
    rtnl_link_set_family(filter, AF_UNSPEC);
    // The search compares the identifying attributes, here index and family, and returns the
    // object with a reference that is given back below.
    auto *l = reinterpret_cast<rtnl_link *>(
        nl_cache_search(links, reinterpret_cast<nl_object *>(filter)));
    rtnl_link_put(filter);
    EXPECT_NE(nullptr, l);
    if (!l)
      return 0u;
    EXPECT_STREQ("bridge", rtnl_link_get_type(l));
    uint32_t t = 0;
    int rc = nl37::link_bridge_get_ageing_time(l, &t);
    // Starts at a value other than the expected 0, so a getter that succeeds without writing is
    // noticed.
    uint8_t filtering = 0xff;
    EXPECT_EQ(0, nl37::link_bridge_get_vlan_filtering(l, &filtering));
    EXPECT_EQ(0, filtering);
    rtnl_link_put(l);
    return rc == 0 ? t : 0xffffffffu;
  };
  EXPECT_EQ(3000u, ageing());
  changes.clear();
  ASSERT_TRUE(run("ip link set br0 type bridge ageing_time 4500"));
  sync();
  EXPECT_EQ(4500u, ageing());
  bool changed = false;
  // Only the presence of a fitting report is checked, not how many there are.
  for (const auto &c : changes)
    changed |= c.action == NL_ACT_CHANGE &&
               c.new_line.find("br0") != std::string::npos;
  EXPECT_TRUE(changed) << "a change of only the ageing time is reported";

  EXPECT_TRUE(equals_kernel(links));
}

TEST_F(libnl37_test, mdb_memberships_are_added_and_deleted_one_by_one) {
  // No IPv6 on the links: their MLD reports would add memberships of their
  // own.
  ASSERT_TRUE(run(R"(
sysctl -qw net.ipv6.conf.all.disable_ipv6=1
sysctl -qw net.ipv6.conf.default.disable_ipv6=1
ip link add br0 type bridge
ip link add ve3 type veth peer name ve3p
ip link add ve4 type veth peer name ve4p
ip link set ve3 master br0
ip link set ve4 master br0
ip link set ve3 up
ip link set ve3p up
ip link set ve4 up
ip link set ve4p up
ip link set br0 up
bridge mdb add dev br0 port ve3 grp 239.1.1.1 permanent
)"));
  nl_cache *mdb = nullptr;
  ASSERT_EQ(0, nl37::mdb_alloc_cache_flags(nullptr, &mdb, NL_CACHE_AF_ITER));
  add("mdb", mdb, NL_CACHE_AF_ITER);
  EXPECT_TRUE(equals_kernel(mdb));
  const char *steps[] = {
      "bridge mdb add dev br0 port ve4 grp 239.1.1.1 permanent",
      "bridge mdb add dev br0 port ve3 grp ff0e::5 permanent",
      "bridge mdb del dev br0 port ve3 grp 239.1.1.1",
      "bridge mdb del dev br0 port ve3 grp ff0e::5",
      "bridge mdb del dev br0 port ve4 grp 239.1.1.1",
  };
  for (const char *step : steps) {
    SCOPED_TRACE(step);
    changes.clear();
    ASSERT_TRUE(run(step));
    // This comparison also reads the notifications, so it has to come before the changes are
    // counted.
    EXPECT_TRUE(equals_kernel(mdb));
    ASSERT_EQ(1u, changes.size());
    // The expected action follows from the command text: the two add steps give NL_ACT_NEW, the
    // three del steps NL_ACT_DEL.
    EXPECT_EQ(std::string(step).find(" del ") != std::string::npos
                  ? NL_ACT_DEL
                  : NL_ACT_NEW,
              changes[0].action);
  }
}

TEST_F(libnl37_test, resync_reports_what_changed_while_nobody_listened) {
  ASSERT_TRUE(run(three_links));
  nl_cache *routes = add("route", route_cache());
  sync();
  // Changes the cache manager never reads.
  nl_sock *quiet = nl_socket_alloc();
  ASSERT_EQ(0, nl_connect(quiet, NETLINK_ROUTE));
  ASSERT_TRUE(run("ip route add 10.40.0.0/24 via 10.0.0.2\n"
                  "ip route add 10.41.0.0/24 via 10.0.0.2\n"
                  "ip route del 10.0.0.0/24 dev ve0\n"
                  "ip route replace 10.41.0.0/24 via 10.0.1.2"));
  changes.clear();
  // No sync() comes before this, so the notifications still wait in the manager's socket and the
  // differences can only come from the resync.
  ASSERT_EQ(0, router.resync(quiet, routes));
  // Not equals_kernel(), which would read the waiting notifications first and hide a resync that
  // did nothing.
  EXPECT_TRUE(cache_equals_kernel(routes, "route"));
  int added = 0, deleted = 0;
  for (const auto &c : changes) {
    added += c.action == NL_ACT_NEW;
    deleted += c.action == NL_ACT_DEL;
  }
  EXPECT_EQ(2, added);
  EXPECT_EQ(1, deleted);
  nl_socket_free(quiet);
  sync(); // the notifications that come late change nothing
  EXPECT_TRUE(cache_equals_kernel(routes, "route"));
}

} // namespace
} // namespace quenta::test
