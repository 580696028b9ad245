// The mirror's core: run states, the netlink thread, event dispatch and the
// caches against the kernel, with a recording switch interface.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <netlink/addr.h>
#include <netlink/route/link.h>
#include <netlink/route/route.h>

#include "log_capture.h"
#include "mirror_fixture.h"
#include "netlink/nl_route_query.h"
#include "port_manager_double.h"

namespace quenta::test {
namespace {

using namespace std::chrono_literals;

// GoogleTest builds a fresh fixture for each test, so the port double starts with no ports and an
// empty log. The tests share a pattern: register a port by name, create the Linux interface of
// that name, then wait for the last switch call the change leads to before checking the rest.
class cnetlink_test : public mirror_fixture {
protected:
  std::shared_ptr<port_manager_double> ports =
      std::make_shared<port_manager_double>();

  // Counts exact matches of the whole text. The cast to int lets EXPECT_EQ compare the result with
  // a plain literal without a signed/unsigned mismatch.
  int count(const std::vector<std::string> &v, const std::string &s) {
    return static_cast<int>(std::count(v.begin(), v.end(), s));
  }

  // A running mirror with port 1 up, routed in 10.0.0.0/24.
  void start_with_routed_port() {
    start_mirror(ports);
    // The port is registered before its interface exists, so that the mirror already knows the
    // name p1 when the kernel announces the link. The hardware address is the one given to the
    // interface below.
    ports->add_port("p1", 1, velt::caddress_ll("02:00:00:00:00:01"));
    ASSERT_TRUE(run("ip link add p1 address 02:00:00:00:00:01 type veth peer "
                    "name p1x && ip addr add 10.0.0.1/24 dev p1 && "
                    "ip link set p1 up && ip link set p1x up"));
    // The last argument is the administrative state, so this call shows that the mirror has seen
    // the link come up. A failed ASSERT returns from this helper only, which is why callers wrap
    // it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(sw.wait_for_call("port_set_config(1,02:00:00:00:00:01,1)"));
  }
};

// Puts the mirror together by hand, as the states before the switch registers have to be observed
// one step at a time.
TEST_F(cnetlink_test, registration_subscribes_to_arp_and_connecting_runs) {
  pm = ports;
  nl = std::make_shared<cnetlink>();
  peer = std::make_unique<cnetlink_peer>(*nl);
  nbi = std::make_unique<nbi_impl>(nl, pm);
  // Wake-ups before the registration leave the state as it is.
  ASSERT_TRUE(run("ip link add ve0 type veth peer name ve0p"));
  // The link can only get into the cache if the netlink thread has worked, so a state that is
  // still start_requested afterwards was kept in spite of those wake-ups.
  ASSERT_TRUE(mirror_equals_kernel(*peer, {"link"}));
  EXPECT_EQ(cnetlink::start_requested, nl->get_state());
  nbi->register_switch(&sw);
  EXPECT_EQ(std::vector<std::string>{"subscribe_to(1)"}, sw.texts());
  nbi->switch_state_notification(nbi::SWITCH_STATE_UP);
  EXPECT_TRUE(wait_state(cnetlink::running));
}

TEST_F(cnetlink_test, stop_and_start_change_state_once) {
  start_mirror(ports);
  nl->start(); // running: nothing
  drain();
  EXPECT_EQ(cnetlink::running, nl->get_state());
  EXPECT_TRUE(notifications().empty());

  ports->add_port("p1", 1);
  ASSERT_TRUE(run("ip link add p1 type veth peer name p1x"));
  ASSERT_TRUE(sw.wait_for_call("port_set_move_learn(1,6)"));
  EXPECT_EQ(ifindex_of("p1"), ports->get_ifindex(1));

  nl->stop();
  ASSERT_TRUE(wait_state(cnetlink::stopped));
  nl->stop(); // stopped: nothing
  drain();
  // One entry for two calls of stop(): the second found the mirror stopped and reported nothing.
  // Comparing the whole list also rules out any other message.
  EXPECT_EQ(std::vector<std::string>{"STATUS=Connection broke"},
            notifications());
  // The port manager forgot the Linux side of its ports.
  EXPECT_EQ(0, ports->get_ifindex(1));
  // Only the interface index is reset to 0; the port's registration by name outlives the stop, so
  // a later start can match it with its interface again.
  EXPECT_EQ(1u, ports->get_registered_ports().count("p1"));

  // Changes while stopped reach the caches, not the modules.
  sw.clear();
  // p2 has to be a registered port here. For an unknown interface, an empty call list would not
  // show that the stopped mirror held its modules back.
  ports->add_port("p2", 2);
  ASSERT_TRUE(run("ip link add p2 type veth peer name p2x"));
  // This comparison has to come before the check for calls: once the cache holds p2, the netlink
  // thread has handled the change, and a call it caused would have been recorded.
  EXPECT_TRUE(mirror_equals_kernel(*peer, {"link"}));
  EXPECT_TRUE(sw.calls().empty());
}

TEST_F(cnetlink_test, resend_state_stops_before_it_starts_again) {
  start_mirror(ports);
  ports->add_port("p1", 1);
  ASSERT_TRUE(run("ip link add p1 type veth peer name p1x"));
  ASSERT_TRUE(sw.wait_for_call("port_set_move_learn(1,6)"));

  // From the netlink thread itself the loop serves the restart timer ahead
  // of the wake-up that carries out the stop.
  peer->run([&] { nl->resend_state(); });
  ASSERT_TRUE(wait_state(cnetlink::running));
  drain();
  EXPECT_EQ(std::vector<std::string>{"STATUS=Connection broke"},
            notifications());
  // The port device is still there, and still the switch port's.
  EXPECT_EQ(ifindex_of("p1"), ports->get_ifindex(1));

  // And from another thread.
  nl->resend_state();
  // resend_state() called from this thread may return while the state is still running from before
  // the stop, and wait_state would accept that at once. The pause lets the netlink thread begin
  // the restart first.
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(wait_state(cnetlink::running));
  drain();
  EXPECT_EQ(std::vector<std::string>{"STATUS=Connection broke"},
            notifications());
  // An index of 0 here would mean that the stop's clearing of the ports was not made good by the
  // restart.
  EXPECT_EQ(ifindex_of("p1"), ports->get_ifindex(1));
}

// Kernel changes made while a resend stops and restarts the mirror reach
// the switch: the resend neither forgets the port devices nor leaves a
// change in the caches only.
TEST_F(cnetlink_test, changes_during_a_resend_reach_the_switch) {
  ASSERT_NO_FATAL_FAILURE(start_with_routed_port());

  // Each case adds a different neighbour, so a call for the first host cannot satisfy the wait for
  // the second.
  const struct {
    const char *name;
    bool on_netlink_thread; // the change is queued before the stop is served
    const char *change;
    const char *host;
  } cases[] = {
      {"requested on the netlink thread", true,
       "ip neigh add 10.0.0.2 lladdr 02:00:00:00:00:02 dev p1 nud permanent",
       "10.0.0.2"},
      {"requested on another thread", false,
       "ip neigh add 10.0.0.3 lladdr 02:00:00:00:00:03 dev p1 nud permanent",
       "10.0.0.3"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    sw.clear();
    if (c.on_netlink_thread) {
      bool ok = false;
      // The command runs to its end inside the job, so the kernel's message is already waiting
      // when the loop gets to the stop. An ASSERT in the lambda would leave only the lambda, so
      // the result is carried out in ok and checked after run() returns.
      peer->run([&] {
        nl->resend_state();
        ok = run(c.change);
      });
      ASSERT_TRUE(ok);
    } else {
      // Here nothing orders the change against the restart: it may come before, during or after
      // the stop, and has to reach the switch in any of these cases.
      nl->resend_state();
      ASSERT_TRUE(run(c.change));
    }
    // Matches the operation and the host's address as a substring, so the check does not depend on
    // the call's other arguments.
    EXPECT_TRUE(sw.wait_for([&](const std::vector<recording_switch::call> &l) {
      for (const auto &call : l)
        if (call.op == "l3_unicast_host_add" &&
            call.text().find(c.host) != std::string::npos)
          return true;
      return false;
    })) << ::testing::PrintToString(sw.texts());
    // The host may be added before the restart is over. Waiting for running lets the index check,
    // and the next case, start from a settled mirror.
    ASSERT_TRUE(wait_state(cnetlink::running));
    EXPECT_EQ(ifindex_of("p1"), ports->get_ifindex(1));
  }
}

// The switch comes back while the mirror works through a read of kernel
// changes: the changes it reads after the news are the new switch's, made
// after the new connection was taken up, and none of them is work of the
// old one (which the controller refuses, and no replay makes again).
TEST_F(cnetlink_test, changes_read_after_the_news_of_a_new_connection_are_its_own) {
  ASSERT_NO_FATAL_FAILURE(start_with_routed_port());
  drain();
  sw.clear();
  // The news comes while the first change of the read is made.
  bool told = false;
  sw.on_call = [&](const recording_switch::call &c) {
    if (!told && c.op == "l3_unicast_host_add" &&
        c.args.find("10.0.0.2") != std::string::npos) {
      told = true;
      nbi->switch_state_notification(nbi::SWITCH_STATE_UP);
    }
  };
  {
    // Both changes wait in the socket for one read.
    cnetlink_peer::hold_back hold(*peer);
    // Leaving this block destroys hold and lets the thread go, with both neighbours already in the
    // kernel. That also happens when this ASSERT fails, so the thread is not left blocked.
    ASSERT_TRUE(run("ip neigh add 10.0.0.2 lladdr 02:00:00:00:00:02 dev p1 "
                    "nud permanent && ip neigh add 10.0.0.3 lladdr "
                    "02:00:00:00:00:03 dev p1 nud permanent"));
  }
  const auto host_3 = [](const recording_switch::call &c) {
    return c.op == "l3_unicast_host_add" &&
           c.args.find("10.0.0.3") != std::string::npos;
  };
  ASSERT_TRUE(sw.wait_for([&](const std::vector<recording_switch::call> &l) {
    return std::any_of(l.begin(), l.end(), host_3);
  })) << ::testing::PrintToString(sw.texts());
  drain();
  sw.on_call = nullptr;
  // Without this check the test could pass with no news given at all, as the loop below would then
  // have nothing to judge.
  ASSERT_TRUE(told);
  bool after_news = false;
  for (const auto &c : sw.calls()) {
    after_news = after_news || (c.op == "l3_unicast_host_add" &&
                                c.args.find("10.0.0.2") != std::string::npos);
    if (after_news && host_3(c))
      EXPECT_FALSE(c.superseded) << c.text() << " was made for the old switch";
  }
}

TEST_F(cnetlink_test, a_new_port_is_set_down_learning_and_terminated) {
  velt::caddress_ll mac("02:00:00:00:00:01");
  start_mirror(ports);
  ports->add_port("p1", 1, mac);
  sw.clear();
  ASSERT_TRUE(run("ip link add p1 address 02:00:00:00:00:01 type veth peer "
                  "name p1x"));
  // This is the last of the five calls expected below, so once it is there the list can be
  // compared whole, order included.
  ASSERT_TRUE(sw.wait_for_call("l3_termination_add_v6(1,0,02:00:00:00:00:01)"));
  // The final 0 of port_set_config is the state of a link just created, which is down; setting the
  // link up below turns it into 1.
  EXPECT_EQ((std::vector<std::string>{
                "port_set_config(1,02:00:00:00:00:01,0)",
                "port_set_learn(1,6)",
                "port_set_move_learn(1,6)",
                "l3_termination_add(1,0,02:00:00:00:00:01)",
                "l3_termination_add_v6(1,0,02:00:00:00:00:01)",
            }),
            sw.texts());
  EXPECT_EQ(1, count(ports->log(), "set_offloaded(p1,1)"));

  // The switch port follows the administrative state of its interface.
  sw.clear();
  ASSERT_TRUE(run("ip link set p1 up"));
  ASSERT_TRUE(sw.wait_for_call("port_set_config(1,02:00:00:00:00:01,1)"));
  // The MTU change needs no wait of its own. It is made before the link goes down, so when the
  // call for the down state appears, the MTU has been dealt with.
  ASSERT_TRUE(run("ip link set p1 mtu 9000"));
  ASSERT_TRUE(run("ip link set p1 down"));
  ASSERT_TRUE(sw.wait_for_call("port_set_config(1,02:00:00:00:00:01,0)"));
  EXPECT_EQ(1, count(ports->log(), "update_mtu(p1,9000)"));

  // Every call of the mirror is made on the netlink thread.
  for (const auto &c : sw.calls())
    EXPECT_EQ("netlink", c.thread) << c.text();
}

TEST_F(cnetlink_test, a_port_without_ethernet_address_is_skipped) {
  start_mirror(ports);
  ports->add_port("tun0", 7);
  sw.clear();
  // A layer-3 tun device has no link-layer address.
  ASSERT_TRUE(run("ip tuntap add tun0 mode tun"));
  ASSERT_TRUE(sw.wait_for_call("port_set_move_learn(7,6)"));
  // For a port with an address, the termination calls follow port_set_move_learn. The drain gives
  // them time to show up, so that the empty lists below mean they were not made.
  drain();
  EXPECT_TRUE(sw.calls_of("l3_termination_add").empty());
  EXPECT_TRUE(sw.calls_of("l3_termination_add_v6").empty());
}

TEST_F(cnetlink_test, a_handler_that_throws_loses_only_its_event) {
  start_mirror(ports);
  ports->add_port("boom", 3);
  ports->add_port("p1", 1);
  ports->throw_for("boom");
  // boom is created first, so its handler throws before p1 is handled. That p1 is still set up
  // shows the loop carried on.
  ASSERT_TRUE(run("ip link add boom type veth peer name boomx\n"
                  "ip link add p1 type veth peer name p1x"));
  ASSERT_TRUE(sw.wait_for_call("port_set_move_learn(1,6)"));
  // The single call is p1's; the exception cut boom's handling short before its own.
  EXPECT_TRUE(sw.calls_of("port_set_learn").size() == 1);
  EXPECT_EQ(cnetlink::running, nl->get_state());
  // The cache has to hold boom as well: the exception costs the modules the event, but not the
  // mirror its copy of the link.
  EXPECT_TRUE(mirror_equals_kernel(*peer, {"link"}));
}

TEST_F(cnetlink_test, link_queries_give_the_interface_object) {
  start_mirror(ports);
  ASSERT_TRUE(run("ip link add br0 type bridge\n"
                  "ip link add ve0 type veth peer name ve0p\n"
                  "ip link set ve0 master br0\n"
                  "ip link set br0 up"));
  ASSERT_TRUE(mirror_equals_kernel(*peer, {"link"}));
  int br = ifindex_of("br0"), port = ifindex_of("ve0");
  // The lookups touch the caches, so they run on the netlink thread. A failed ASSERT leaves the
  // lambda by a plain return, so run() is still signalled and does not wait for ever.
  peer->run([&] {
    // A bridge member is in the link cache twice under one index, as a plain link (AF_UNSPEC) and
    // as a bridge port (AF_BRIDGE). A query by index alone has to give the plain one, whose type
    // is veth.
    auto link = nl->get_link_by_ifindex(port);
    ASSERT_TRUE(link);
    EXPECT_EQ(AF_UNSPEC, rtnl_link_get_family(link.get()));
    EXPECT_STREQ("veth", rtnl_link_get_type(link.get()));
    EXPECT_NE(nullptr, nl->get_link(port, AF_BRIDGE));

    auto bridge = nl->get_link_by_ifindex(br);
    ASSERT_TRUE(bridge);
    EXPECT_EQ(AF_UNSPEC, rtnl_link_get_family(bridge.get()));
    EXPECT_EQ(LT_BRIDGE, get_link_type(bridge.get()));
    // The same index as above, but the AF_BRIDGE object: it is this one that identifies the
    // interface as a bridge member.
    EXPECT_EQ(LT_BRIDGE_SLAVE, get_link_type(nl->get_link(port, AF_BRIDGE)));
    // No interface has this index. An unknown index gives a null link, false and port 0 rather
    // than an error.
    EXPECT_FALSE(nl->get_link_by_ifindex(9999));
    EXPECT_FALSE(nl->is_switch_interface(9999));
    EXPECT_EQ(0u, nl->get_port_id(9999));
  });
}

TEST_F(cnetlink_test, frames_keep_their_order_and_wait_while_stopped) {
  start_mirror(ports);
  auto frame = [] {
    packet *p = packet_alloc(64);
    p->len = 64;
    return p;
  };
  // The port number serves as the frame's serial number, so the order of the frames can be read
  // from the list of ports they were sent to.
  for (uint32_t i = 1; i <= 25; ++i)
    EXPECT_EQ(0, nbi->enqueue(i, frame()));
  ASSERT_TRUE(ports->wait_for_packets(25));
  std::vector<uint32_t> expected;
  for (uint32_t i = 1; i <= 25; ++i)
    expected.push_back(i);
  EXPECT_EQ(expected, ports->enqueued());

  nl->stop();
  ASSERT_TRUE(wait_state(cnetlink::stopped));
  // More than the queue holds: the excess is dropped (and freed).
  size_t offered = cnetlink::max_queued_packets + 100;
  for (uint32_t i = 0; i < offered; ++i)
    nbi->enqueue(1000 + i, frame());
  drain();
  // The queue stops exactly at its limit, and the count of delivered frames stays at 25: a stopped
  // mirror keeps frames but passes none on.
  EXPECT_EQ(cnetlink::max_queued_packets, peer->queued_packets());
  EXPECT_EQ(25u, ports->enqueued().size());

  nl->start();
  ASSERT_TRUE(ports->wait_for_packets(25 + cnetlink::max_queued_packets));
  auto got = ports->enqueued();
  // Entries 0 to 24 are the first batch, so got[25] is the first frame queued while stopped.
  // Ending at 1000 + max_queued_packets - 1 shows that the oldest were kept and the last 100
  // offered were dropped.
  EXPECT_EQ(1000u, got[25]);
  EXPECT_EQ(1000u + cnetlink::max_queued_packets - 1, got.back());
  EXPECT_TRUE(std::is_sorted(got.begin() + 25, got.end()));
}

TEST_F(cnetlink_test, idle_reports_without_bridge_are_dropped) {
  start_mirror(ports);
  for (int i = 0; i < 100; ++i)
    nbi->fdb_timeout(1, 10, velt::caddress_ll("02:00:00:00:00:09"));
  drain();
  drain();
  // The reports are discarded, not kept for a bridge that may appear later; otherwise the queue
  // would grow for as long as there is none.
  EXPECT_EQ(0u, peer->queued_fdb_events());
}

// The sysctl comes first because new interfaces take over the default at their creation. Without
// duplicate address detection the IPv6 addresses are usable at once, and the caches are not
// compared while they are still tentative. Both ends of each pair are set up to give the links a
// carrier.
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


// The commands are a shell script, and the name labels a failure. The steps share one kernel state
// and build on each other: the group changes need next hops 1 and 2 from the step before, and ve2p
// goes down in one step to come up again in a later one.
struct scenario_step {
  const char *name;
  const char *commands;
};

// Kernel changes, among them the route changes that libnl 3.7.0 alone
// mirrors wrongly.
const scenario_step scenario_steps[] = {
    {"v4 ECMP add",
     "ip route add 10.10.0.0/24 nexthop via 10.0.0.2 nexthop via 10.0.1.2"},
    {"v4 ECMP replace by one next hop",
     "ip route replace 10.10.0.0/24 via 10.0.2.2"},
    {"v4 gateway change", "ip route replace 10.10.0.0/24 via 10.0.1.2"},
    {"v4 delete", "ip route del 10.10.0.0/24"},
    {"v6 ECMP add", "ip -6 route add 2001:db8:10::/64 nexthop via "
                    "2001:db8:0::2 nexthop via 2001:db8:1::2"},
    {"v6 append", "ip -6 route append 2001:db8:10::/64 via 2001:db8:2::2"},
    {"v6 delete one next hop",
     "ip -6 route del 2001:db8:10::/64 via 2001:db8:1::2"},
    {"v6 replace by one next hop",
     "ip -6 route replace 2001:db8:10::/64 via 2001:db8:0::2"},
    {"v6 gateway change",
     "ip -6 route replace 2001:db8:10::/64 via 2001:db8:1::2"},
    {"next-hop objects and groups", R"(
ip nexthop add id 1 via 10.0.0.2 dev ve0
ip nexthop add id 2 via 10.0.1.2 dev ve1
ip nexthop add id 10 group 1/2
ip route add 10.20.0.0/24 nhid 10
)"},
    {"route moves to another group", R"(
ip nexthop add id 11 group 1
ip route replace 10.20.0.0/24 nhid 11
ip nexthop replace id 10 group 2
)"},
    {"deletions", R"(
ip route del 10.20.0.0/24
ip nexthop del id 10
ip -6 route del 2001:db8:10::/64
)"},
    {"one of six fe80::/64 routes goes", "ip link set ve2p down"},
    {"neighbours", R"(
ip neigh add 10.0.0.9 lladdr 02:00:00:00:00:09 dev ve0 nud permanent
ip neigh add 2001:db8:1::9 lladdr 02:00:00:00:00:0a dev ve1 nud permanent
ip neigh replace 10.0.0.9 lladdr 02:00:00:00:00:0b dev ve0 nud permanent
ip neigh del 2001:db8:1::9 dev ve1
)"},
    {"addresses", R"(
ip addr add 10.0.3.1/24 dev ve2
ip -6 addr add 2001:db8:3::1/64 dev ve2 nodad
ip addr del 10.0.1.1/24 dev ve1
)"},
    {"link down with silent removals", R"(
ip link set ve2p up
ip route add 10.60.0.0/24 via 10.0.2.2
ip nexthop add id 20 via 10.0.2.2 dev ve2
ip route add 10.61.0.0/24 nhid 20
ip link set ve2 down
)"},
    {"multicast database", R"(
ip link add br0 type bridge
ip link set ve0p master br0
ip link set br0 up
bridge mdb add dev br0 port ve0p grp 239.1.1.1 permanent
bridge mdb add dev br0 port ve0p grp ff0e::7 permanent
bridge mdb del dev br0 port ve0p grp 239.1.1.1
)"},
    {"link deleted", "ip link del ve1"},
    // Its own groups go without a notification.
    {"bridge with groups of its own deleted", "ip link del br0"},
};

TEST_F(cnetlink_test, caches_equal_kernel_after_each_scenario) {
  start_mirror(ports);
  ASSERT_TRUE(run(three_links));
  // All kinds are compared after each step, including those its commands do not name, because one
  // change can have effects elsewhere: a link going down also takes routes and next hops with it.
  const std::vector<std::string> kinds = {"link",    "addr", "route", "neigh",
                                          "nexthop", "mdb",  "fdb"};
  ASSERT_TRUE(mirror_equals_kernel(*peer, kinds));
  for (const auto &step : scenario_steps) {
    SCOPED_TRACE(step.name);
    // A command that fails ends the test, since later steps rely on its result. A mismatch of the
    // caches is only recorded, so the remaining steps still run.
    ASSERT_TRUE(run(step.commands));
    EXPECT_TRUE(mirror_equals_kernel(*peer, kinds));
  }
}

// The kernel removes IPv4 routes and next-hop objects of a link that goes
// down without a notification.
TEST_F(cnetlink_test, link_down_purges_what_the_kernel_removed_silently) {
  start_mirror(ports);
  // The three routes cover a plain gateway, a next-hop object and a group. The group has one
  // member on each link, so taking ve1 down affects one member and deleting ve0 the other.
  ASSERT_TRUE(run(R"(
ip link add ve0 type veth peer name ve0p
ip link add ve1 type veth peer name ve1p
ip addr add 10.0.0.1/24 dev ve0
ip addr add 10.0.1.1/24 dev ve1
ip link set ve0 up
ip link set ve0p up
ip link set ve1 up
ip link set ve1p up
ip nexthop add id 1 via 10.0.1.2 dev ve1
ip nexthop add id 2 via 10.0.0.2 dev ve0
ip nexthop add id 3 group 1/2
ip route add 10.50.0.0/24 via 10.0.1.2
ip route add 10.51.0.0/24 nhid 1
ip route add 10.52.0.0/24 nhid 3
)"));
  // Makes sure the routes and next hops are in the caches first; a purge of entries that had never
  // arrived would prove nothing.
  ASSERT_TRUE(mirror_equals_kernel(*peer, {"route", "nexthop"}));
  ASSERT_TRUE(run("ip link set ve1 down"));
  EXPECT_TRUE(mirror_equals_kernel(*peer, {"link", "route", "nexthop"}));
  ASSERT_TRUE(run("ip link del ve0"));
  EXPECT_TRUE(mirror_equals_kernel(*peer, {"link", "route", "nexthop"}));
}

// A burst the reader cannot keep up with overruns the socket: the mirror
// notices and reads everything again.
TEST_F(cnetlink_test, an_overrun_is_resynced) {
  log_capture log;
  start_mirror(ports);
  ASSERT_TRUE(run("ip link add ve0 type veth peer name ve0p\n"
                  "ip addr add 10.0.0.1/24 dev ve0\n"
                  "ip link set ve0 up\n"
                  "ip link set ve0p up"));
  ASSERT_TRUE(mirror_equals_kernel(*peer, {"route"}));
  {
    // The inner block closes the stream, so the batch is fully written before ip reads it.
    std::ofstream batch("/run/routes.batch");
    for (int i = 0; i < 50000; ++i)
      batch << "route add 10." << 100 + i / 65536 << "." << (i / 256) % 256
            << "." << i % 256 << "/32 via 10.0.0.2\n";
  }
  // The netlink thread is held back while the kernel changes.
  cnetlink_peer::hold_back hold(*peer);
  command_result r = sh("ip -batch /run/routes.batch");
  // Released before the status is checked and the caches are compared, as the mirror can only
  // catch up once its thread runs again.
  hold.release();
  ASSERT_EQ(0, r.status) << r.out;
  EXPECT_TRUE(mirror_equals_kernel(*peer, {"route"}, 120s));
  // Equal caches alone could also come from a socket that coped with the burst; the log line shows
  // that a resync took place. More than one is accepted, as the socket may overrun again.
  EXPECT_LE(1, log.count("resync_caches: resynchronising with the kernel"));
}

// No mirror is started here: the query object is used on its own, against the kernel's routing
// table.
TEST_F(cnetlink_test, a_route_query_for_no_route_gives_none) {
  ASSERT_TRUE(run("ip link add ve0 type veth peer name ve0p\n"
                  "ip addr add 10.0.0.1/24 dev ve0\n"
                  "ip link set ve0 up\n"
                  "ip link set ve0p up"));
  struct query {
    const char *dst;
    bool found;
  } queries[] = {{"10.0.0.7", true}, {"192.0.2.1", false},
                 {"2001:db8::1", false}};
  for (const auto &q : queries) {
    nl_addr *dst = nullptr;
    ASSERT_EQ(0, nl_addr_parse(q.dst, AF_UNSPEC, &dst));
    nl_route_query query;
    rtnl_route *route = query.query_route(dst);
    EXPECT_EQ(q.found, route != nullptr) << q.dst;
    if (route)
      nl_object_put(OBJ_CAST(route));
    nl_addr_put(dst);
  }
}

} // namespace
} // namespace quenta::test
