// Kernel L3 state configured with iproute2 on quentad's port devices, and
// after each step the simulated switch's forwarding entries, L3 egress
// groups and ECMP groups as that state asks for: addresses, neighbours,
// connected, host and prefix routes, ECMP, next-hop objects, link down and
// the orders in which a next hop and its neighbour may appear.
#include <algorithm>
#include <functional>

#include "l3_sim_fixture.h"
#include "prog_harness.h"
#include "sim_client.h"

namespace l3_test {
namespace {

// The egress of a neighbour as the view shows it.
const char *n1 = "p1/v1/02:aa:00:00:00:02"; // 10.0.1.2, 2001:db8:1::2
const char *n2 = "p2/v1/02:aa:00:00:00:03"; // 10.0.2.2, 2001:db8:2::2
const char *n3 = "p3/v1/02:aa:00:00:00:04"; // 10.0.3.2, 2001:db8:3::2

std::string to(const std::string &entry, const std::string &target) {
  return entry + " -> " + target;
}

// The members are sorted as text, so the order in which a test names them does not matter:
// ecmp({n2, n1}) and ecmp({n1, n2}) give the same string. The vector is taken by value because of
// that sort. An empty list gives "ecmp[]".
std::string ecmp(std::vector<std::string> members) {
  std::sort(members.begin(), members.end());
  std::string out = "ecmp[";
  for (size_t i = 0; i < members.size(); ++i)
    out += (i ? "," : "") + members[i];
  return out + "]";
}

// Three routed ports with an address each (IPv4 and IPv6).
const char *three_ports = R"(
  ip addr add 10.0.1.1/24 dev port1
  ip addr add 10.0.2.1/24 dev port2
  ip addr add 10.0.3.1/24 dev port3
  ip -6 addr add 2001:db8:1::1/64 dev port1 nodad
  ip -6 addr add 2001:db8:2::1/64 dev port2 nodad
  ip -6 addr add 2001:db8:3::1/64 dev port3 nodad
)";

std::vector<std::string> connected() {
  return {to("10.0.1.0/24", "controller"), to("10.0.2.0/24", "controller"),
          to("10.0.3.0/24", "controller"), to("2001:db8:1::/64", "controller"),
          to("2001:db8:2::/64", "controller"),
          to("2001:db8:3::/64", "controller")};
}

// Works on a copy of the first list, so a base list kept in a test can be extended again for each
// later step. Nothing is sorted and duplicates stay.
std::vector<std::string> plus(std::vector<std::string> a,
                              const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Permanent entries do not age and are not probed, so they stay resolved for as long as the test
// needs them although nobody answers on the ports. The IPv4 and the IPv6 neighbour of a port have
// the same MAC, which is why both lead to the same egress. The tests apply this after three_ports.
const char *resolve_all = R"(
  ip neigh add 10.0.1.2 lladdr 02:aa:00:00:00:02 dev port1 nud permanent
  ip neigh add 10.0.2.2 lladdr 02:aa:00:00:00:03 dev port2 nud permanent
  ip neigh add 10.0.3.2 lladdr 02:aa:00:00:00:04 dev port3 nud permanent
  ip -6 neigh add 2001:db8:1::2 lladdr 02:aa:00:00:00:02 dev port1 nud permanent
  ip -6 neigh add 2001:db8:2::2 lladdr 02:aa:00:00:00:03 dev port2 nud permanent
  ip -6 neigh add 2001:db8:3::2 lladdr 02:aa:00:00:00:04 dev port3 nud permanent
)";

// One host entry for each neighbour of resolve_all, /32 or /128, and the six entries share three
// egresses. Keep it in step with that script.
std::vector<std::string> resolved_hosts() {
  return {to("10.0.1.2/32", n1),      to("10.0.2.2/32", n2),
          to("10.0.3.2/32", n3),      to("2001:db8:1::2/128", n1),
          to("2001:db8:2::2/128", n2), to("2001:db8:3::2/128", n3)};
}

// Covers addresses whose prefix is a single host, on the loopback and on a port, next to addresses
// that bring a subnet. The nodad option skips duplicate address detection, so the IPv6 addresses
// on the ports are usable at once.
TEST_F(l3_sim, addresses_on_ports_and_loopback) {
  ip(R"(
    ip addr add 10.255.0.1/32 dev lo
    ip addr add 127.0.0.2/8 dev lo
    ip -6 addr add 2001:db8:ff::1/128 dev lo
    ip addr add 10.0.1.1/24 dev port1
    ip addr add 10.0.9.9/32 dev port3
    ip -6 addr add 2001:db8:1::1/64 dev port1 nodad
    ip -6 addr add 2001:db8:9::9/128 dev port3 nodad
  )");
  EXPECT_TRUE(switch_shows({to("10.255.0.1/32", "controller"),
                            to("2001:db8:ff::1/128", "controller"),
                            to("10.0.1.0/24", "controller"),
                            to("10.0.9.9/32", "controller"),
                            to("2001:db8:1::/64", "controller"),
                            to("2001:db8:9::9/128", "controller")}));
  // Takes the single-host addresses first and leaves port1 alone, so the next check shows that
  // removing them does not disturb the subnets.
  ip(R"(
    ip addr del 10.255.0.1/32 dev lo
    ip -6 addr del 2001:db8:ff::1/128 dev lo
    ip addr del 10.0.9.9/32 dev port3
    ip -6 addr del 2001:db8:9::9/128 dev port3
  )");
  EXPECT_TRUE(switch_shows({to("10.0.1.0/24", "controller"),
                            to("2001:db8:1::/64", "controller")}));
  ip(R"(
    ip addr del 10.0.1.1/24 dev port1
    ip -6 addr del 2001:db8:1::1/64 dev port1
  )");
  EXPECT_TRUE(switch_shows({}));
}

TEST_F(l3_sim, neighbours_appear_change_mac_and_go) {
  ip(three_ports);
  // Multicast groups are no hosts: neither host entries nor egress objects.
  ip(R"(
    ip neigh add 10.0.1.2 lladdr 02:aa:00:00:00:02 dev port1 nud reachable
    ip neigh add 10.0.1.3 lladdr 02:aa:00:00:00:03 dev port1 nud reachable
    ip -6 neigh add 2001:db8:1::2 lladdr 02:aa:00:00:00:02 dev port1 nud reachable
    ip neigh add 224.0.0.5 lladdr 01:00:5e:00:00:05 dev port1 nud permanent
    ip -6 neigh add ff02::5 lladdr 33:33:00:00:00:05 dev port1 nud permanent
    ip -6 neigh replace ff02::5 lladdr 33:33:00:00:00:06 dev port1 nud permanent
  )");
  EXPECT_TRUE(switch_shows(plus(connected(),
                                {to("10.0.1.2/32", n1),
                                 to("10.0.1.3/32", "p1/v1/02:aa:00:00:00:03"),
                                 to("2001:db8:1::2/128", n1)})));

  // A new MAC of its own, then the MAC of another neighbour (whose egress
  // object exists), then a MAC of its own again.
  ip("ip neigh replace 10.0.1.2 lladdr 02:aa:00:00:00:99 dev port1 nud reachable");
  // Only the IPv4 neighbour moved. The IPv6 one still has the old MAC, so n1 has to outlive the
  // change.
  EXPECT_TRUE(switch_shows(plus(connected(),
                                {to("10.0.1.2/32", "p1/v1/02:aa:00:00:00:99"),
                                 to("10.0.1.3/32", "p1/v1/02:aa:00:00:00:03"),
                                 to("2001:db8:1::2/128", n1)})));
  ip("ip neigh replace 10.0.1.2 lladdr 02:aa:00:00:00:03 dev port1 nud reachable");
  // Two hosts now share the egress ending in :03, and the one ending in :99 has no user any more.
  EXPECT_TRUE(switch_shows(plus(connected(),
                                {to("10.0.1.2/32", "p1/v1/02:aa:00:00:00:03"),
                                 to("10.0.1.3/32", "p1/v1/02:aa:00:00:00:03"),
                                 to("2001:db8:1::2/128", n1)})));
  ip("ip -6 neigh replace 2001:db8:1::2 lladdr 02:aa:00:00:00:77 dev port1 nud reachable");
  ip("ip neigh replace 10.0.1.2 lladdr 02:aa:00:00:00:77 dev port1 nud reachable");
  EXPECT_TRUE(switch_shows(plus(connected(),
                                {to("10.0.1.2/32", "p1/v1/02:aa:00:00:00:77"),
                                 to("10.0.1.3/32", "p1/v1/02:aa:00:00:00:03"),
                                 to("2001:db8:1::2/128", "p1/v1/02:aa:00:00:00:77")})));

  ip(R"(
    ip neigh del 10.0.1.2 dev port1
    ip neigh del 10.0.1.3 dev port1
    ip -6 neigh del 2001:db8:1::2 dev port1
    ip neigh del 224.0.0.5 dev port1
    ip -6 neigh del ff02::5 dev port1
  )");
  EXPECT_TRUE(switch_shows(connected()));
}

// Runs routes through the main table and a second one, with gateways that have a neighbour entry
// and gateways that have none. The neighbours stay untouched throughout, so the connected and host
// entries are the same in each check and only the route entries vary.
TEST_F(l3_sim, connected_host_and_prefix_routes) {
  ip(three_ports);
  ip(resolve_all);
  ip(R"(
    ip route add 192.0.2.0/24 via 10.0.1.2
    ip route add 198.51.100.7/32 via 10.0.2.2
    ip route add 203.0.113.0/24 via 10.0.1.9
    ip route add default via 10.0.3.2
    ip -6 route add 2001:db8:90::/48 via 2001:db8:1::2
    ip -6 route add 2001:db8:91::7/128 via 2001:db8:2::2
    ip -6 route add 2001:db8:92::/64 via 2001:db8:1::9
  )");
  EXPECT_TRUE(switch_shows(plus(plus(connected(), resolved_hosts()),
                                {to("192.0.2.0/24", n1),
                                 to("198.51.100.7/32", n2),
                                 to("203.0.113.0/24", "controller"),
                                 to("0.0.0.0/0", n3),
                                 to("2001:db8:90::/48", n1),
                                 to("2001:db8:91::7/128", n2),
                                 to("2001:db8:92::/64", "controller")})));
  // A gateway change moves the entry.
  ip("ip route replace 192.0.2.0/24 via 10.0.3.2");
  ip("ip -6 route replace 2001:db8:90::/48 via 2001:db8:3::2");
  EXPECT_TRUE(switch_shows(plus(plus(connected(), resolved_hosts()),
                                {to("192.0.2.0/24", n3),
                                 to("198.51.100.7/32", n2),
                                 to("203.0.113.0/24", "controller"),
                                 to("0.0.0.0/0", n3),
                                 to("2001:db8:90::/48", n3),
                                 to("2001:db8:91::7/128", n2),
                                 to("2001:db8:92::/64", "controller")})));
  // Another table is another VRF; the same prefix in both is two entries.
  ip(R"(
    ip route add 192.0.2.0/24 via 10.0.2.2 table 10
    ip -6 route add 2001:db8:90::/48 via 2001:db8:1::2 table 10
  )");
  EXPECT_TRUE(switch_shows(plus(plus(connected(), resolved_hosts()),
                                {to("192.0.2.0/24", n3),
                                 to("192.0.2.0/24 vrf 10", n2),
                                 to("198.51.100.7/32", n2),
                                 to("203.0.113.0/24", "controller"),
                                 to("0.0.0.0/0", n3),
                                 to("2001:db8:90::/48", n3),
                                 to("2001:db8:90::/48 vrf 10", n1),
                                 to("2001:db8:91::7/128", n2),
                                 to("2001:db8:92::/64", "controller")})));
  // Without a table, ip route del works on the main table, so a prefix that is in both needs two
  // deletions.
  ip(R"(
    ip route del 192.0.2.0/24 table 10
    ip -6 route del 2001:db8:90::/48 table 10
    ip route del 192.0.2.0/24
    ip route del 198.51.100.7/32
    ip route del 203.0.113.0/24
    ip route del default
    ip -6 route del 2001:db8:90::/48
    ip -6 route del 2001:db8:91::7/128
    ip -6 route del 2001:db8:92::/64
  )");
  // The host entries come from the neighbours and not from the routes, so they stay when the last
  // route through them goes.
  EXPECT_TRUE(switch_shows(plus(connected(), resolved_hosts())));
}

// Takes routes from two next hops to three and back down to one, and watches the number of groups
// as well as the entries. The neighbours are resolved from the start, so changes in a group come
// from the routes alone.
TEST_F(l3_sim, ecmp_add_append_replace_and_delete_one_next_hop) {
  ip(three_ports);
  ip(resolve_all);
  const auto base = plus(connected(), resolved_hosts());

  // The IPv4 routes name both next hops in one command. The IPv6 route becomes multipath when the
  // append adds a second next hop to the same prefix, so it first exists with a single one.
  ip(R"(
    ip route add 192.0.2.0/24 nexthop via 10.0.1.2 nexthop via 10.0.2.2
    ip route add 198.51.100.0/24 nexthop via 10.0.1.2 nexthop via 10.0.2.2
    ip -6 route add 2001:db8:90::/48 via 2001:db8:1::2
    ip -6 route append 2001:db8:90::/48 via 2001:db8:2::2
  )");
  EXPECT_TRUE(switch_shows(plus(base, {to("192.0.2.0/24", ecmp({n1, n2})),
                                       to("198.51.100.0/24", ecmp({n1, n2})),
                                       to("2001:db8:90::/48", ecmp({n1, n2}))})));
  // Routes with the same next hops share one group.
  EXPECT_EQ(2u, groups_of("l3_ecmp"));

  ip(R"(
    ip route replace 192.0.2.0/24 nexthop via 10.0.1.2 nexthop via 10.0.2.2 nexthop via 10.0.3.2
    ip -6 route append 2001:db8:90::/48 via 2001:db8:3::2
  )");
  EXPECT_TRUE(switch_shows(plus(base, {to("192.0.2.0/24", ecmp({n1, n2, n3})),
                                       to("198.51.100.0/24", ecmp({n1, n2})),
                                       to("2001:db8:90::/48", ecmp({n1, n2, n3}))})));

  // Deleting with a gateway removes just that next hop, which leaves n1 and n3 on the IPv6 route.
  // The replace turns a multipath route into one with a single gateway.
  ip(R"(
    ip -6 route del 2001:db8:90::/48 via 2001:db8:2::2
    ip route replace 198.51.100.0/24 via 10.0.3.2
  )");
  EXPECT_TRUE(switch_shows(plus(base, {to("192.0.2.0/24", ecmp({n1, n2, n3})),
                                       to("198.51.100.0/24", n3),
                                       to("2001:db8:90::/48", ecmp({n1, n3}))})));

  ip(R"(
    ip -6 route del 2001:db8:90::/48 via 2001:db8:3::2
    ip route replace 192.0.2.0/24 via 10.0.2.2
  )");
  // A route left with one next hop points at the egress itself and not at a group of one, whether
  // it got there by replace or by deleting next hops.
  EXPECT_TRUE(switch_shows(plus(base, {to("192.0.2.0/24", n2),
                                       to("198.51.100.0/24", n3),
                                       to("2001:db8:90::/48", n1)})));
  // The entries would look right even if an old group had been left behind, so the count is
  // checked too.
  EXPECT_EQ(0u, groups_of("l3_ecmp"));

  ip(R"(
    ip route del 192.0.2.0/24
    ip route del 198.51.100.0/24
    ip -6 route del 2001:db8:90::/48
  )");
  EXPECT_TRUE(switch_shows(base));
}

// The order that matters most: the route comes first, the neighbour is
// incomplete while ARP runs, then it resolves.
TEST_F(l3_sim, route_then_incomplete_then_reachable_neighbour) {
  ip(three_ports);
  ip(R"(
    ip route add 192.0.2.0/24 via 10.0.1.2
    ip route add 198.51.100.0/24 nexthop via 10.0.1.2 nexthop via 10.0.2.2
    ip -6 route add 2001:db8:90::/48 via 2001:db8:1::2
  )");
  // The ECMP route's group exists, empty, while the route points at the
  // controller.
  EXPECT_TRUE(switch_shows(plus(connected(),
                                {to("192.0.2.0/24", "controller"),
                                 to("198.51.100.0/24", "controller"),
                                 to("2001:db8:90::/48", "controller"),
                                 "unused ecmp[]"})));
  // ARP and neighbour discovery run unanswered: the kernel tells of the
  // neighbour only when it failed (an incomplete entry raises no event).
  ip(R"(
    sysctl -qw net.ipv4.neigh.port1.mcast_solicit=1 net.ipv4.neigh.port1.retrans_time_ms=100
    sysctl -qw net.ipv6.neigh.port1.mcast_solicit=1 net.ipv6.neigh.port1.retrans_time_ms=100
  )");
  // The pings are there to make the kernel look for the two neighbours; nobody answers, so their
  // result is ignored. One solicitation and a retransmit time of 100 ms, set above, make the
  // search fail quickly.
  sh("ping -c1 -W1 -I port1 10.0.1.2; ping -6 -c1 -W1 -I port1 2001:db8:1::2");
  // The view expected next is the same as before the pings, so it could match before the kernel
  // has given up. Waiting for both entries to be failed makes sure that the check comes after the
  // failure. The neighbour tables are printed only when the wait runs out.
  ASSERT_TRUE(prog_test::wait_for([] {
    return sh("ip neigh show dev port1 nud failed").out.find("10.0.1.2") !=
               std::string::npos &&
           sh("ip -6 neigh show dev port1 nud failed").out.find("2001:db8:1::2") !=
               std::string::npos;
  })) << sh("ip neigh show; ip -6 neigh show").out;
  EXPECT_TRUE(switch_shows(plus(connected(),
                                {to("192.0.2.0/24", "controller"),
                                 to("198.51.100.0/24", "controller"),
                                 to("2001:db8:90::/48", "controller"),
                                 "unused ecmp[]"})));
  ip(R"(
    ip neigh replace 10.0.1.2 lladdr 02:aa:00:00:00:02 dev port1 nud reachable
    ip -6 neigh replace 2001:db8:1::2 lladdr 02:aa:00:00:00:02 dev port1 nud reachable
  )");
  EXPECT_TRUE(switch_shows(plus(connected(),
                                {to("10.0.1.2/32", n1),
                                 to("2001:db8:1::2/128", n1),
                                 to("192.0.2.0/24", n1),
                                 to("198.51.100.0/24", ecmp({n1})),
                                 to("2001:db8:90::/48", n1)})));
  // Enters the incomplete state by hand this time, without a MAC, and leaves it with the replace
  // that follows.
  ip("ip neigh add 10.0.2.2 dev port2 nud incomplete");
  ip("ip neigh replace 10.0.2.2 lladdr 02:aa:00:00:00:03 dev port2 nud reachable");
  // The ECMP route gains n2 beside n1; the routes that depend on port1 alone must not move.
  EXPECT_TRUE(switch_shows(plus(connected(),
                                {to("10.0.1.2/32", n1), to("10.0.2.2/32", n2),
                                 to("2001:db8:1::2/128", n1),
                                 to("192.0.2.0/24", n1),
                                 to("198.51.100.0/24", ecmp({n1, n2})),
                                 to("2001:db8:90::/48", n1)})));
  // Everything goes, and with it every group.
  ip(R"(
    ip route del 192.0.2.0/24
    ip route del 198.51.100.0/24
    ip -6 route del 2001:db8:90::/48
    ip neigh del 10.0.1.2 dev port1
    ip neigh del 10.0.2.2 dev port2
    ip -6 neigh del 2001:db8:1::2 dev port1
  )");
  EXPECT_TRUE(switch_shows(connected()));
}

// The opposite order to the test before: the next hops are resolved when the routes arrive, so the
// first check already expects them at their egress.
TEST_F(l3_sim, neighbour_then_route) {
  ip(three_ports);
  ip(resolve_all);
  ip(R"(
    ip route add 192.0.2.0/24 via 10.0.1.2
    ip -6 route add 2001:db8:90::/48 via 2001:db8:2::2
  )");
  EXPECT_TRUE(switch_shows(plus(plus(connected(), resolved_hosts()),
                                {to("192.0.2.0/24", n1),
                                 to("2001:db8:90::/48", n2)})));
  // The route goes first, then its neighbour: both egress objects go.
  ip(R"(
    ip route del 192.0.2.0/24
    ip -6 route del 2001:db8:90::/48
    ip neigh del 10.0.1.2 dev port1
    ip -6 neigh del 2001:db8:2::2 dev port2
  )");
  EXPECT_TRUE(switch_shows(plus(connected(),
                                {to("10.0.2.2/32", n2), to("10.0.3.2/32", n3),
                                 to("2001:db8:1::2/128", n1),
                                 to("2001:db8:3::2/128", n3)})));
}

// One neighbour comes and goes under routes that stay in place, so the routes have to follow it
// without any route event for them.
TEST_F(l3_sim, neighbour_flapping_under_routes) {
  ip(three_ports);
  ip(R"(
    ip neigh add 10.0.2.2 lladdr 02:aa:00:00:00:03 dev port2 nud permanent
    ip route add 192.0.2.0/24 via 10.0.1.2
    ip route add 198.51.100.0/24 nexthop via 10.0.1.2 nexthop via 10.0.2.2
  )");
  const auto up = plus(connected(), {to("10.0.1.2/32", n1), to("10.0.2.2/32", n2),
                                     to("192.0.2.0/24", n1),
                                     to("198.51.100.0/24", ecmp({n1, n2}))});
  // The plain route has no other next hop and falls back to the controller, while the ECMP route
  // goes on with n2 alone.
  const auto down = plus(connected(), {to("10.0.2.2/32", n2),
                                       to("192.0.2.0/24", "controller"),
                                       to("198.51.100.0/24", ecmp({n2}))});
  // Each round brings the neighbour up and down twice by different paths, so three rounds give six
  // of each. The two expected views are fixed, which means that anything left over from an earlier
  // pass makes a later one fail.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ip(R"(
      ip neigh add 10.0.1.2 dev port1 nud incomplete
      ip neigh replace 10.0.1.2 lladdr 02:aa:00:00:00:02 dev port1 nud reachable
    )");
    EXPECT_TRUE(switch_shows(up));
    ip("ip neigh del 10.0.1.2 dev port1");
    EXPECT_TRUE(switch_shows(down));
    // Straight to reachable, and away through failed.
    ip("ip neigh add 10.0.1.2 lladdr 02:aa:00:00:00:02 dev port1 nud reachable");
    EXPECT_TRUE(switch_shows(up));
    // Only the result of both commands is checked, not the view between them.
    ip("ip neigh change 10.0.1.2 dev port1 nud failed");
    ip("ip neigh del 10.0.1.2 dev port1");
    EXPECT_TRUE(switch_shows(down));
  }
  ip(R"(
    ip route del 192.0.2.0/24
    ip route del 198.51.100.0/24
    ip neigh del 10.0.2.2 dev port2
  )");
  EXPECT_TRUE(switch_shows(connected()));
}

TEST_F(l3_sim, routes_over_nexthop_objects_and_groups) {
  ip(three_ports);
  ip(resolve_all);
  // The order counts: a group can only name next hops that exist, and a route only an id that
  // exists. "group 1/2" means the members with ids 1 and 2.
  ip(R"(
    ip nexthop add id 1 via 10.0.1.2 dev port1
    ip nexthop add id 2 via 10.0.2.2 dev port2
    ip nexthop add id 10 group 1/2
    ip nexthop add id 11 via 2001:db8:3::2 dev port3
    ip route add 192.0.2.0/24 nhid 1
    ip route add 198.51.100.0/24 nhid 10
    ip -6 route add 2001:db8:90::/48 nhid 11
  )");
  const auto base = plus(connected(), resolved_hosts());
  // The view does not show ids. Routes over next-hop objects are expected to look just like routes
  // that name their gateways, and the route over group 10 like any ECMP route.
  EXPECT_TRUE(switch_shows(plus(base, {to("192.0.2.0/24", n1),
                                       to("198.51.100.0/24", ecmp({n1, n2})),
                                       to("2001:db8:90::/48", n3)})));
  // The routes go before the flush, because the kernel removes routes together with a next-hop
  // object they use. The flush is needed since the objects outlive their routes.
  ip(R"(
    ip route del 192.0.2.0/24
    ip route del 198.51.100.0/24
    ip -6 route del 2001:db8:90::/48
    ip nexthop flush
  )");
  EXPECT_TRUE(switch_shows(base));
}

// A link going down takes its prefix routes, its neighbours, the routes
// through them and the routes over its next-hop objects with it, the last
// without telling anyone.
TEST_F(l3_sim, link_down_removes_what_the_kernel_removed) {
  ip(three_ports);
  ip(resolve_all);
  ip(R"(
    ip nexthop add id 2 via 10.0.2.2 dev port2
    ip route add 192.0.2.0/24 via 10.0.2.2
    ip route add 203.0.113.0/24 nhid 2
    ip route add 198.51.100.0/24 via 10.0.1.2
    ip -6 route add 2001:db8:90::/48 via 2001:db8:2::2
  )");
  // The true at the end goes with the fe80::/64 line: the link-local prefix is listed where it is
  // passed and left out where it is not.
  EXPECT_TRUE(switch_shows(plus(plus(connected(), resolved_hosts()),
                                {to("192.0.2.0/24", n2), to("203.0.113.0/24", n2),
                                 to("198.51.100.0/24", n1),
                                 to("2001:db8:90::/48", n2),
                                 to("fe80::/64", "controller")}),
                           true));
  ip("ip link set port2 down");
  // Written out in full because connected() and resolved_hosts() include port2. Both port2
  // subnets, both of its hosts and the three routes through it are gone, although no command
  // deleted them.
  EXPECT_TRUE(switch_shows({to("10.0.1.0/24", "controller"),
                            to("10.0.3.0/24", "controller"),
                            to("2001:db8:1::/64", "controller"),
                            to("2001:db8:3::/64", "controller"),
                            to("10.0.1.2/32", n1), to("10.0.3.2/32", n3),
                            to("2001:db8:1::2/128", n1),
                            to("2001:db8:3::2/128", n3),
                            to("198.51.100.0/24", n1)}));
  // The link-local prefix stays while any port has it.
  EXPECT_TRUE(switch_shows({to("10.0.1.0/24", "controller"),
                            to("10.0.3.0/24", "controller"),
                            to("2001:db8:1::/64", "controller"),
                            to("2001:db8:3::/64", "controller"),
                            to("10.0.1.2/32", n1), to("10.0.3.2/32", n3),
                            to("2001:db8:1::2/128", n1),
                            to("2001:db8:3::2/128", n3),
                            to("198.51.100.0/24", n1),
                            to("fe80::/64", "controller")},
                           true));
  // The kernel does not keep IPv6 addresses of a link that went down.
  ip("ip link set port2 up");
  EXPECT_TRUE(switch_shows(plus({to("10.0.1.0/24", "controller"),
                                 to("10.0.2.0/24", "controller"),
                                 to("10.0.3.0/24", "controller"),
                                 to("2001:db8:1::/64", "controller"),
                                 to("2001:db8:3::/64", "controller")},
                                {to("10.0.1.2/32", n1), to("10.0.3.2/32", n3),
                                 to("2001:db8:1::2/128", n1),
                                 to("2001:db8:3::2/128", n3),
                                 to("198.51.100.0/24", n1)})));
}

// The loopback outlasts the switch's connection with its addresses: a
// switch that comes back, restarted or asking for the state, holds them
// again, and nothing of them stays when they go. (A bridge, which outlasts
// it too, needs a kernel with VLAN-filtering bridges: the test VM's system
// scenario.)
TEST_F(l3_sim, loopback_outlasts_the_switch) {
  const std::vector<std::string> outlasting = {
      to("10.255.0.1/32", "controller"), to("10.255.0.2/32", "controller"),
      to("2001:db8:ff::1/128", "controller")};
  // Each case is a way for the switch to need the whole state again: one loses the connection and
  // the port devices, the other is a request sent over the switch's client. The same checks run
  // around both.
  struct {
    const char *name;
    std::function<bool(std::string *)> come_back;
  } cases[] = {
      {"switch restart",
       [](std::string *why) { return rig().restart_switch(why); }},
      {"state-resend request",
       [](std::string *why) {
         *why = "the switch did not send the request";
         // The call returns no reason of its own, so the text is set beforehand; it is printed
         // only when the call returns false.
         return rig().request_state_resend();
       }},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Added anew in each case, since the case before ends by deleting them.
    ip(R"(
      ip addr add 10.255.0.1/32 dev lo
      ip addr add 10.255.0.2/32 dev lo
      ip -6 addr add 2001:db8:ff::1/128 dev lo
    )");
    ASSERT_TRUE(switch_shows(outlasting));
    std::string why;
    ASSERT_TRUE(c.come_back(&why)) << why;
    // After a restart the port devices are new ones and do not inherit the link state of the old.
    // For the resend request this changes nothing on ports that are already up.
    for (const char *p : l3_rig::ports)
      ip(std::string("ip link set ") + p + " up");
    // The addresses were not touched since the first check, so the kernel has no new event for
    // them; the switch must have them from the state that quentad holds.
    EXPECT_TRUE(switch_shows(outlasting));
    ip(R"(
      ip addr del 10.255.0.1/32 dev lo
      ip addr del 10.255.0.2/32 dev lo
      ip -6 addr del 2001:db8:ff::1/128 dev lo
    )");
    // An entry that was sent again but lost track of would still show here after its address is
    // gone.
    EXPECT_TRUE(switch_shows({}));
  }
}

} // namespace
} // namespace l3_test
