// The next-hop state machine of the L3 mirror against the kernel in a
// namespace of the test's own, with the recording switch: each next hop of
// a programmed route holds one registration (waiting for its neighbour, or
// holding its egress object), neighbours that come, stay incomplete, go
// and come back move routes between the two, and nothing stays registered
// or referenced once the routes are gone, also when a port device takes
// its routes along without telling.
#include <algorithm>
#include <fstream>
#include <functional>

#include "netlink/nl_l3.h"
#include "routed_ports_fixture.h"

namespace quenta::test {
namespace {

// A resolved neighbour on each port.
const char *both_neighbours = R"(
  ip neigh add 10.0.1.2 lladdr 02:aa:00:00:00:02 dev swp1 nud permanent
  ip neigh add 10.0.2.2 lladdr 02:aa:00:00:00:03 dev swp2 nud permanent
)";

class l3_reachability : public routed_ports_fixture {
protected:
  // A management interface beside the switch ports.
  std::string more_commands() const override {
    return R"(
      ip link add mgmt0 type veth peer name peer0
      ip link set mgmt0 up
      ip link set peer0 up
      ip addr add 10.9.0.1/24 dev mgmt0
    )";
  }

  void SetUp() override {
    routed_ports_fixture::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    ASSERT_TRUE(mirror_equals_kernel(*peer, {"link", "addr", "route"}));
    drain();
    sw.clear();
  }

  struct held {
    size_t waiting, resolved, egress, ecmp;
    bool operator==(const held &o) const {
      return waiting == o.waiting && resolved == o.resolved &&
             egress == o.egress && ecmp == o.ecmp;
    }
  };
  friend std::ostream &operator<<(std::ostream &os, const held &h) {
    return os << "{waiting " << h.waiting << ", resolved " << h.resolved
              << ", egress objects " << h.egress << ", ecmp groups " << h.ecmp
              << "}";
  }

  // The registrations of the next hops and the objects the mirror holds.
  held holds() {
    drain();
    held h{};
    peer->run([&] {
      h = held{peer->l3().nh_reachable_registrations(),
               peer->l3().nh_unreachable_registrations(),
               l3_interface_mapping.size(), nl_l3::ecmp_mapping.size()};
    });
    return h;
  }

  // Runs the commands and waits until the switch got the call.
  ::testing::AssertionResult after(const std::string &commands,
                                   const std::string &call) {
    if (!run(commands))
      return ::testing::AssertionFailure() << "failed: " << commands;
    if (!sw.wait_for_call(call))
      return ::testing::AssertionFailure()
             << "no " << call << " in\n"
             << ::testing::PrintToString(sw.texts());
    return ::testing::AssertionSuccess();
  }

  // The id the switch handed out for the last call of op (its last
  // argument).
  std::string last_id(const std::string &op) {
    auto calls = sw.calls_of(op);
    if (calls.empty())
      return "?";
    const std::string &c = calls.back();
    return c.substr(c.rfind(',') + 1, c.size() - c.rfind(',') - 2);
  }

  bool wait_for_prefix(const std::string &prefix) {
    return sw.wait_for([&](const std::vector<recording_switch::call> &l) {
      return std::any_of(l.begin(), l.end(), [&](const auto &c) {
        return c.text().rfind(prefix, 0) == 0;
      });
    });
  }

  // The calls so far whose text begins so, in order.
  std::vector<std::string> calls_starting(const std::string &prefix) {
    std::vector<std::string> out;
    for (const auto &t : sw.texts())
      if (t.rfind(prefix, 0) == 0)
        out.push_back(t);
    return out;
  }

  size_t count_of(const std::string &op) {
    drain();
    return sw.calls_of(op).size();
  }
};

TEST_F(l3_reachability, a_next_hop_waits_resolves_goes_and_comes_back) {
  ASSERT_TRUE(after("ip route add 192.0.2.0/24 via 10.0.1.9",
                    "l3_unicast_route_add(192.0.2.0,255.255.255.0,0,0,0,0)"));
  EXPECT_EQ((held{1, 0, 0, 0}), holds());

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    sw.clear();
    ASSERT_TRUE(run(
        "ip neigh add 10.0.1.9 lladdr 02:aa:00:00:00:09 dev swp1 nud permanent"));
    ASSERT_TRUE(wait_for_prefix("l3_unicast_host_add(10.0.1.9,"));
    std::string id = last_id("l3_egress_create");
    EXPECT_TRUE(sw.wait_for_call("l3_unicast_host_add(10.0.1.9," + id +
                                 ",0,0,0)"));
    EXPECT_TRUE(sw.wait_for_call("l3_unicast_route_add(192.0.2.0,255.255.255.0," +
                                 id + ",0,1,0)"));
    EXPECT_EQ((held{0, 1, 1, 0}), holds());

    sw.clear();
    ASSERT_TRUE(after("ip neigh del 10.0.1.9 dev swp1",
                      "l3_egress_remove(" + id + ")"));
    // Away from the object before it goes.
    auto texts = sw.texts();
    auto moved = std::find(texts.begin(), texts.end(),
                           "l3_unicast_route_add(192.0.2.0,255.255.255.0,0,0,1,0)");
    auto gone = std::find(texts.begin(), texts.end(),
                          "l3_egress_remove(" + id + ")");
    EXPECT_LT(moved - texts.begin(), gone - texts.begin())
        << ::testing::PrintToString(texts);
    EXPECT_EQ((held{1, 0, 0, 0}), holds());
  }

  ASSERT_TRUE(after("ip route del 192.0.2.0/24",
                    "l3_unicast_route_remove(192.0.2.0,255.255.255.0,0)"));
  EXPECT_EQ((held{0, 0, 0, 0}), holds());
}

TEST_F(l3_reachability, ecmp_members_follow_their_neighbours) {
  ASSERT_TRUE(run(both_neighbours));
  ASSERT_TRUE(sw.wait_for_call("l3_unicast_host_add(10.0.2.2,2,0,0,0)"));
  ASSERT_TRUE(after(
      "ip route add 198.51.100.0/24 nexthop via 10.0.1.2 nexthop via 10.0.2.2",
      "l3_unicast_route_add(198.51.100.0,255.255.255.0,3,1,0,0)"));
  EXPECT_EQ((std::vector<std::string>{"l3_ecmp_add(3,{})",
                                      "l3_ecmp_update(3,{1,2})"}),
            calls_starting("l3_ecmp"));
  EXPECT_EQ((held{0, 2, 2, 1}), holds());

  sw.clear();
  ASSERT_TRUE(after("ip neigh del 10.0.1.2 dev swp1", "l3_egress_remove(1)"));
  EXPECT_EQ((std::vector<std::string>{
                "l3_unicast_host_remove(10.0.1.2,0)",
                "l3_ecmp_update(3,{2})",
                "l3_unicast_route_add(198.51.100.0,255.255.255.0,3,1,1,0)",
                "l3_egress_remove(1)"}),
            calls_starting("l3_"));
  EXPECT_EQ((held{1, 1, 1, 1}), holds());

  // Back with a new object (the recording switch hands out id 4).
  sw.clear();
  ASSERT_TRUE(after(
      "ip neigh add 10.0.1.2 lladdr 02:aa:00:00:00:02 dev swp1 nud permanent",
      "l3_ecmp_update(3,{2,4})"));
  EXPECT_TRUE(sw.wait_for_call(
      "l3_unicast_route_add(198.51.100.0,255.255.255.0,3,1,1,0)"));
  EXPECT_EQ((held{0, 2, 2, 1}), holds());

  // A second route over the same next hops shares the group; the group
  // goes with the last of them.
  ASSERT_TRUE(after(
      "ip route add 203.0.113.0/24 nexthop via 10.0.1.2 nexthop via 10.0.2.2",
      "l3_unicast_route_add(203.0.113.0,255.255.255.0,3,1,0,0)"));
  EXPECT_EQ((held{0, 4, 2, 1}), holds());
  ASSERT_TRUE(after("ip route del 198.51.100.0/24",
                    "l3_unicast_route_remove(198.51.100.0,255.255.255.0,0)"));
  EXPECT_EQ(0u, count_of("l3_ecmp_remove"));
  ASSERT_TRUE(after("ip route del 203.0.113.0/24", "l3_ecmp_remove(3)"));
  EXPECT_EQ((held{0, 0, 2, 0}), holds());
}

// A route over next hops that are not resolved yet gets its (empty) ECMP
// group and sends to the controller; a host entry says so without the ECMP
// flag (one naming no group would be refused), and is there to be pointed
// at the group when a next hop resolves.
TEST_F(l3_reachability, routes_over_unresolved_next_hops) {
  struct {
    const char *name, *route;
    std::function<std::string(const std::string &id, bool ecmp, bool update)>
        entry;
  } cases[] = {
      {"prefix", "198.51.100.0/24",
       [](const std::string &id, bool ecmp, bool update) {
         return "l3_unicast_route_add(198.51.100.0,255.255.255.0," + id + "," +
                (ecmp ? "1," : "0,") + (update ? "1" : "0") + ",0)";
       }},
      {"host", "198.51.100.7/32",
       [](const std::string &id, bool ecmp, bool update) {
         return "l3_unicast_host_add(198.51.100.7," + id + "," +
                (ecmp ? "1," : "0,") + (update ? "1" : "0") + ",0)";
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    sw.clear();
    ASSERT_TRUE(run(std::string("ip route add ") + c.route +
                    " nexthop via 10.0.1.6 nexthop via 10.0.2.6"));
    ASSERT_TRUE(wait_for_prefix("l3_ecmp_add("));
    std::string group = sw.calls_of("l3_ecmp_add").back();
    group = group.substr(12, group.find(',') - 12);
    EXPECT_EQ("l3_ecmp_add(" + group + ",{})", sw.calls_of("l3_ecmp_add").back());
    // The prefix names the group's flag with no group; the host does not.
    EXPECT_TRUE(sw.wait_for_call(
        c.entry("0", std::string(c.name) == "prefix", false)));
    EXPECT_EQ(0u, count_of("l3_ecmp_update"));
    EXPECT_EQ((held{2, 0, 0, 1}), holds());
    ASSERT_TRUE(run("ip neigh add 10.0.1.6 lladdr 02:aa:00:00:00:06 dev swp1 "
                    "nud permanent"));
    ASSERT_TRUE(wait_for_prefix("l3_egress_create("));
    std::string egress = last_id("l3_egress_create");
    EXPECT_TRUE(sw.wait_for_call("l3_ecmp_update(" + group + ",{" + egress + "})"));
    EXPECT_TRUE(sw.wait_for_call(c.entry(group, true, true)));
    EXPECT_EQ((held{1, 1, 1, 1}), holds());
    ASSERT_TRUE(run(std::string("ip route del ") + c.route +
                    "\nip neigh del 10.0.1.6 dev swp1"));
    ASSERT_TRUE(sw.wait_for_call("l3_ecmp_remove(" + group + ")"));
    EXPECT_EQ((held{0, 0, 0, 0}), holds());
  }
}

// Routes whose next hops leave through an interface the switch lacks are
// not the switch's: one that moves onto a switch port is added (there is
// nothing to modify), and one that goes removes nothing of a switch route
// of the same prefix.
TEST_F(l3_reachability, routes_off_the_switch_share_prefixes) {
  ASSERT_TRUE(run(R"(
    ip neigh add 10.0.1.2 lladdr 02:aa:00:00:00:02 dev swp1 nud permanent
    ip route add 192.0.2.0/24 via 10.9.0.2
  )"));
  ASSERT_TRUE(sw.wait_for_call("l3_unicast_host_add(10.0.1.2,1,0,0,0)"));
  EXPECT_EQ(0u, count_of("l3_unicast_route_add"));

  ASSERT_TRUE(after("ip route replace 192.0.2.0/24 via 10.0.1.2",
                    "l3_unicast_route_add(192.0.2.0,255.255.255.0,1,0,0,0)"));
  ASSERT_TRUE(run(R"(
    ip route add 192.0.2.0/24 via 10.9.0.2 metric 50
    ip route del 192.0.2.0/24 via 10.9.0.2 metric 50
  )"));
  EXPECT_EQ(0u, count_of("l3_unicast_route_remove"));
  // And back: the switch's entry goes.
  ASSERT_TRUE(after("ip route replace 192.0.2.0/24 via 10.9.0.2",
                    "l3_unicast_route_remove(192.0.2.0,255.255.255.0,0)"));
  EXPECT_EQ((held{0, 0, 1, 0}), holds());
}

TEST_F(l3_reachability, a_route_that_becomes_a_blackhole_leaves_the_switch) {
  ASSERT_TRUE(run(
      "ip neigh add 10.0.1.2 lladdr 02:aa:00:00:00:02 dev swp1 nud permanent"));
  ASSERT_TRUE(after("ip route add 192.0.2.0/24 via 10.0.1.2",
                    "l3_unicast_route_add(192.0.2.0,255.255.255.0,1,0,0,0)"));
  ASSERT_TRUE(after("ip route replace blackhole 192.0.2.0/24",
                    "l3_unicast_route_remove(192.0.2.0,255.255.255.0,0)"));
  EXPECT_EQ((held{0, 0, 1, 0}), holds());
  sw.clear();
  ASSERT_TRUE(after("ip route replace 192.0.2.0/24 via 10.0.1.2",
                    "l3_unicast_route_add(192.0.2.0,255.255.255.0,1,0,0,0)"));
  EXPECT_EQ((held{0, 1, 1, 0}), holds());
}

// A port device that goes takes its routes along without telling (the
// mirror finds out by reading the routes again): what the routes held on
// it goes with them.
TEST_F(l3_reachability, a_port_device_that_goes_takes_what_its_routes_held) {
  ASSERT_TRUE(run(both_neighbours));
  ASSERT_TRUE(run(R"(
    ip route add 203.0.113.0/25 via 10.0.2.2
    ip route add 203.0.113.128/25 via 10.0.2.9
    ip route add 198.51.100.0/24 nexthop via 10.0.1.2 nexthop via 10.0.2.2
    ip route add 192.0.2.0/24 via 10.0.1.2
  )"));
  ASSERT_TRUE(sw.wait_for_call(
      "l3_unicast_route_add(192.0.2.0,255.255.255.0,1,0,0,0)"));
  EXPECT_EQ((held{1, 4, 2, 1}), holds());

  ASSERT_TRUE(run("ip link del swp2"));
  ASSERT_TRUE(mirror_equals_kernel(*peer, {"link", "neigh", "route"}));
  EXPECT_EQ((held{0, 1, 1, 0}), holds());
}

// Changes that reach the mirror all at once, after the kernel has moved on:
// a neighbour judged unroutable (its prefix went already) is the gateway of
// routes that take its egress object, changes its MAC under them and goes
// with its port. Every object made is given back, none twice.
TEST_F(l3_reachability, a_burst_judged_by_a_later_kernel_leaves_nothing) {
  ASSERT_TRUE(run(both_neighbours));
  ASSERT_TRUE(sw.wait_for_call("l3_unicast_host_add(10.0.2.2,2,0,0,0)"));
  cnetlink_peer::hold_back hold(*peer);
  bool ran = run(R"(
    ip addr add 198.51.100.1/24 dev swp2
    ip neigh replace 198.51.100.2 lladdr 02:aa:00:00:04:02 dev swp2 nud permanent
    ip route add 10.20.0.0/16 nexthop via 10.0.1.2 nexthop via 198.51.100.2
    ip neigh replace 198.51.100.2 lladdr 02:aa:00:00:04:99 dev swp2 nud permanent
    ip route replace 10.20.0.0/16 via 198.51.100.2
    ip link set swp2 down
    ip link set swp2 up
    ip neigh flush nud permanent
    ip addr flush dev swp2
  )");
  hold.release();
  ASSERT_TRUE(ran);
  ASSERT_TRUE(mirror_equals_kernel(*peer, {"neigh", "route"}));
  EXPECT_EQ((held{0, 0, 0, 0}), holds());
  drain();
  std::vector<std::string> made, removed;
  for (const auto &c : sw.calls()) {
    if (c.op == "l3_egress_create")
      made.push_back(c.args.substr(c.args.rfind(',') + 1));
    if (c.op == "l3_egress_remove")
      removed.push_back(c.args);
  }
  std::sort(made.begin(), made.end());
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(made, removed);
}

// Routes in and out by the thousand, single and ECMP, replaced and moved
// between next hops, the replacements lost to an overrun and read again:
// once they are gone nothing stays registered or held.
TEST_F(l3_reachability, nothing_stays_held_after_routes_in_and_out) {
  ASSERT_TRUE(run(both_neighbours));
  const int routes = 2000;
  auto prefix = [](int i) {
    return "20." + std::to_string(i / 256) + "." + std::to_string(i % 256) +
           ".0/24";
  };
  auto batch = [&](const std::function<std::string(int)> &line) {
    std::string file = "/run/routes.batch", text;
    for (int i = 0; i < routes; ++i)
      text += line(i) + "\n";
    std::ofstream(file) << text;
    return run("ip -batch " + file);
  };
  ASSERT_TRUE(batch([&](int i) {
    return "route add " + prefix(i) +
           (i % 3 == 0   ? " nexthop via 10.0.1.2 nexthop via 10.0.2.2"
            : i % 3 == 1 ? " via 10.0.1.2"
                         : " via 10.0.2.9");
  }));
  ASSERT_TRUE(mirror_equals_kernel(*peer, {"route"}));
  // The replacements come while the netlink thread is held back: the
  // socket overruns and the mirror reads the routes again.
  cnetlink_peer::hold_back hold(*peer);
  bool replaced = batch([&](int i) {
    return "route replace " + prefix(i) +
           (i % 2 ? " via 10.0.2.2" : " nexthop via 10.0.1.2 nexthop via 10.0.2.9");
  });
  hold.release();
  ASSERT_TRUE(replaced);
  ASSERT_TRUE(mirror_equals_kernel(*peer, {"route"}, std::chrono::seconds(60)));
  held full = holds();
  EXPECT_EQ(static_cast<size_t>(routes / 2 + routes), full.waiting + full.resolved);
  ASSERT_TRUE(batch([&](int i) { return "route del " + prefix(i); }));
  ASSERT_TRUE(mirror_equals_kernel(*peer, {"route"}));
  EXPECT_EQ((held{0, 0, 2, 0}), holds());
}

} // namespace
} // namespace quenta::test
