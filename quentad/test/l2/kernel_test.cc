// The layer-2 modules against a kernel with VLAN-filtering bridges, bonds
// and VLAN devices (the test VM's Linux 6.12; skipped where the kernel lacks
// them), and the L3 state on the bridge that outlasts a switch connection:
// iproute2 changes the kernel, the mirror sees its events, and the
// recording switch shows what the switch was told. Veth pairs swpN/swpNp are
// the switch ports: swpN is port N, swpNp its far end, where frames come in.
#include <gtest/gtest.h>

#include <linux/if_link.h>
#include <linux/rtnetlink.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include <netlink/attr.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>
#include <netlink/socket.h>

#include "frame_socket.h"
#include "l2_fixture.h"
#include "netlink/nl_l3.h"

#ifndef IFLA_BRPORT_MAB
#define IFLA_BRPORT_MAB (IFLA_BRPORT_LOCKED + 1) // uapi 6.2
#endif

namespace quenta::test {
namespace {

using namespace std::chrono_literals;
using strings = std::vector<std::string>;

// A frame from a station: broadcast, untagged, of the test's ethertype.
std::vector<uint8_t> frame_from(const velt::caddress_ll &src) {
  std::vector<uint8_t> f = test_frame(64);
  std::fill(f.begin(), f.begin() + 6, 0xff);
  std::copy(src.somem(), src.somem() + 6, f.begin() + 6);
  return f;
}

// Sets options of a bridge port that this iproute2 may not know.
bool set_brport_flag(const std::string &port, int attr, uint8_t value) {
  nl_sock *sk = nl_socket_alloc();
  if (!sk || nl_connect(sk, NETLINK_ROUTE) < 0) {
    nl_socket_free(sk);
    return false;
  }
  nl_msg *msg = nlmsg_alloc_simple(RTM_SETLINK, NLM_F_REQUEST);
  ifinfomsg ifi{};
  ifi.ifi_family = AF_BRIDGE;
  ifi.ifi_index = ifindex_of(port);
  bool ok = msg && nlmsg_append(msg, &ifi, sizeof(ifi), NLMSG_ALIGNTO) == 0;
  nlattr *protinfo = ok ? nla_nest_start(msg, NLA_F_NESTED | IFLA_PROTINFO)
                        : nullptr;
  ok = protinfo && nla_put_u8(msg, attr, value) == 0;
  if (ok) {
    nla_nest_end(msg, protinfo);
    ok = nl_send_sync(sk, msg) == 0; // frees msg
  } else if (msg) {
    nlmsg_free(msg);
  }
  nl_socket_free(sk);
  return ok;
}

class kernel_test : public mirror_fixture {
protected:
  std::shared_ptr<port_manager_double> ports =
      std::make_shared<port_manager_double>();

  void SetUp() override {
    mirror_fixture::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    if (sh("ip link add l2probe type bridge vlan_filtering 1").status != 0 ||
        sh("ip link add l2probe0 type bond").status != 0)
      GTEST_SKIP() << "this kernel lacks VLAN-filtering bridges or bonds";
    ASSERT_TRUE(run("ip link del l2probe\nip link del l2probe0"));
    for (int n = 1; n <= 3; ++n)
      ports->add_port("swp" + std::to_string(n), static_cast<uint32_t>(n));
    start_mirror(ports);
    for (int n = 1; n <= 3; ++n) {
      std::string p = "swp" + std::to_string(n);
      // No IPv6 on the far ends: their own group reports stay out.
      ASSERT_TRUE(run("ip link add " + p + " type veth peer name " + p + "p\n"
                      "ip link set " + p + "p addrgenmode none\n"
                      "ip link set " + p + "p up"));
      ASSERT_TRUE(sw.wait_for_call("port_set_move_learn(" +
                                   std::to_string(n) + ",6)"));
    }
    sw.clear();
  }

  // A VLAN-filtering bridge br0, up, with swp1 and swp2 up in it.
  void make_bridge() {
    ASSERT_TRUE(run("ip link add br0 type bridge vlan_filtering 1\n"
                    "ip link set br0 addrgenmode none\n"
                    "ip link set br0 up\n"
                    "ip link set swp1 master br0\n"
                    "ip link set swp2 master br0\n"
                    "ip link set swp1 up\n"
                    "ip link set swp2 up"));
    // Both ports are in the default VLAN 1.
    ASSERT_TRUE(sw.wait_for_call("ingress_port_pvid_add(1,1)"));
    ASSERT_TRUE(sw.wait_for_call("ingress_port_pvid_add(2,1)"));
    ASSERT_TRUE(peer->has_bridge());
  }

  int count(const std::string &call) {
    drain();
    strings t = sw.texts();
    return static_cast<int>(std::count(t.begin(), t.end(), call));
  }

  // Waits until the output of the command contains (or, with want false,
  // no longer contains) the text.
  ::testing::AssertionResult shows(const std::string &command,
                                   const std::string &text, bool want = true) {
    std::string out;
    for (auto deadline = std::chrono::steady_clock::now() + 20s;
         std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(50ms)) {
      out = sh(command).out;
      if ((out.find(text) != std::string::npos) == want)
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "'" << command << "' " << (want ? "never showed" : "still shows")
           << " '" << text << "':\n" << out;
  }
};

TEST_F(kernel_test, bridge_vlans_pvid_flush_and_spanning_tree) {
  make_bridge();
  EXPECT_EQ(1, count("l2_set_idle_timeout(300)"));

  sw.clear();
  ASSERT_TRUE(run("bridge vlan add vid 10 dev swp1 pvid untagged"));
  ASSERT_TRUE(sw.wait_for_call("ingress_port_pvid_add(1,10)"));
  EXPECT_EQ(1, count("ingress_port_pvid_remove(1,1)"));
  EXPECT_EQ(1, count("egress_bridge_port_vlan_add(1,10,1)"));
  EXPECT_EQ(1, count("ingress_port_vlan_add(1,10,0,0)"));
  ASSERT_TRUE(sw.wait_for_call("ofdpa_stg_state_port_set(1,10,3)"));

  // A VLAN leaves a port that stays: what the switch learned there goes
  // from the kernel too.
  ASSERT_TRUE(run("bridge vlan add vid 20 dev swp1\n"
                  "bridge fdb add 02:00:00:00:20:01 dev swp1 master vlan 20 "
                  "extern_learn"));
  ASSERT_TRUE(shows("bridge fdb show dev swp1", "02:00:00:00:20:01"));
  sw.clear();
  ASSERT_TRUE(run("bridge vlan del vid 20 dev swp1"));
  ASSERT_TRUE(sw.wait_for_call("ingress_port_vlan_remove(1,20,0,0)"));
  EXPECT_EQ(1, count("l2_addr_remove_all_in_vlan(1,20)"));
  EXPECT_TRUE(shows("bridge fdb show dev swp1", "02:00:00:00:20:01", false));

  // Port-wide and per-VLAN spanning-tree states. Without a spanning-tree
  // daemon the kernel takes a blocking port back to forwarding at once;
  // learning stays, and the event carries nothing but the state.
  sw.clear();
  ASSERT_TRUE(run("bridge link set dev swp1 state 2"));
  ASSERT_TRUE(sw.wait_for_call("ofdpa_stg_state_port_set(1,0,2)"));
  EXPECT_EQ(1, count("ofdpa_stg_state_port_set(1,10,2)"));
  ASSERT_TRUE(run("bridge link set dev swp1 state 3\n"
                  "bridge vlan set vid 10 dev swp1 state 4"));
  ASSERT_TRUE(sw.wait_for_call("ofdpa_stg_state_port_set(1,0,3)"));
  ASSERT_TRUE(sw.wait_for_call("ofdpa_stg_state_port_set(1,10,4)"));

  // A change of only the ageing time.
  sw.clear();
  ASSERT_TRUE(run("ip link set br0 type bridge ageing_time 1000"));
  EXPECT_TRUE(sw.wait_for_call("l2_set_idle_timeout(10)"));

  // The port leaves: it forwards again and is unlocked, its VLANs go.
  sw.clear();
  ASSERT_TRUE(run("ip link set swp1 nomaster"));
  ASSERT_TRUE(sw.wait_for_call("port_set_move_learn(1,6)"));
  EXPECT_EQ(1, count("egress_bridge_port_vlan_remove(1,10)"));
  EXPECT_GE(count("ofdpa_stg_state_port_set(1,0,3)"), 1);

  // The bridge goes, and with it the termination of its address.
  std::string mac = sh("cat /sys/class/net/br0/address").out;
  mac.erase(mac.find_last_not_of("\n") + 1);
  sw.clear();
  ASSERT_TRUE(run("ip link del br0"));
  EXPECT_TRUE(sw.wait_for_call("l3_termination_remove(0,0," + mac + ")"));
  EXPECT_EQ(1, count("l3_termination_remove_v6(0,0," + mac + ")"));
  drain();
  EXPECT_FALSE(peer->has_bridge());
}

TEST_F(kernel_test, learned_entries_are_written_back_and_age_in_the_switch) {
  make_bridge();
  velt::caddress_ll station("02:00:00:00:aa:01");
  frame_socket far1("swp1p"), far2("swp2p");
  ASSERT_TRUE(far1.ok() && far2.ok());
  ASSERT_TRUE(wait_transmitting("swp1p") && wait_transmitting("swp2p"));
  ASSERT_TRUE(far1.send(frame_from(station)));
  ASSERT_TRUE(sw.wait_for_call("l2_addr_add(1,1,02:00:00:00:aa:01,1,0,0)"));
  ASSERT_TRUE(shows("bridge fdb show dev swp1",
                    "02:00:00:00:aa:01 vlan 1 extern_learn"));

  // The station moves.
  ASSERT_TRUE(far2.send(frame_from(station)));
  ASSERT_TRUE(sw.wait_for_call("l2_addr_add(2,1,02:00:00:00:aa:01,1,0,1)"));
  ASSERT_TRUE(shows("bridge fdb show dev swp2",
                    "02:00:00:00:aa:01 vlan 1 extern_learn"));

  // The switch reports it idle on the old port: nothing happens; on the
  // new one the kernel's entry goes, without a switch call.
  nbi->fdb_timeout(1, 1, station);
  drain();
  ASSERT_TRUE(shows("bridge fdb show dev swp2", "02:00:00:00:aa:01"));
  sw.clear();
  nbi->fdb_timeout(2, 1, station);
  EXPECT_TRUE(shows("bridge fdb show br br0", "02:00:00:00:aa:01", false));
  EXPECT_TRUE(sw.calls_of("l2_addr_remove").empty());

  // A static entry stays in the kernel as it is and never ages.
  ASSERT_TRUE(run("bridge fdb add 02:00:00:00:bb:01 dev swp1 master static "
                  "vlan 1"));
  ASSERT_TRUE(sw.wait_for_call("l2_addr_add(1,1,02:00:00:00:bb:01,1,1,0)"));
  EXPECT_EQ(std::string::npos,
            sh("bridge fdb show dev swp1").out.find(
                "02:00:00:00:bb:01 vlan 1 extern_learn"));
  ASSERT_TRUE(run("bridge fdb del 02:00:00:00:bb:01 dev swp1 master vlan 1"));
  EXPECT_TRUE(sw.wait_for_call("l2_addr_remove(1,1,02:00:00:00:bb:01)"));
}

TEST_F(kernel_test, an_idle_trunk_entry_goes_from_the_bond_in_the_kernel) {
  make_bridge();
  ASSERT_TRUE(run("ip link add bond0 type bond mode active-backup miimon 50\n"
                  "ip link set swp3 master bond0\n"
                  "ip link set bond0 master br0\n"
                  "bridge vlan add vid 30 dev bond0\n"
                  "ip link set swp3 up\n"
                  "ip link set bond0 up"));
  uint32_t lag = 0;
  ASSERT_TRUE(sw.wait_for([&](const std::vector<recording_switch::call> &l) {
    return std::any_of(l.begin(), l.end(), [](const auto &c) {
      return c.text().rfind("egress_bridge_port_vlan_add(3,30,", 0) == 0;
    });
  }));
  peer->run([&] { lag = peer->bond().get_lag_id(ifindex_of("bond0")); });
  ASSERT_EQ(2u, port_kind(lag));
  std::string l = std::to_string(lag);
  ASSERT_TRUE(run("bridge fdb add 02:00:00:00:aa:30 dev bond0 master vlan 30 "
                  "extern_learn"));
  ASSERT_TRUE(sw.wait_for_call("l2_addr_add(" + l +
                               ",30,02:00:00:00:aa:30,1,0,0)"));
  // The switch reports the trunk's entry idle: the kernel forgets it on
  // the bond.
  nbi->fdb_timeout(lag, 30, velt::caddress_ll("02:00:00:00:aa:30"));
  EXPECT_TRUE(shows("bridge fdb show dev bond0", "02:00:00:00:aa:30", false));
}

// The kernel keeps a static entry while its port is out of its VLAN; the
// switch has it again when the VLAN comes back, once, and nothing of a VLAN
// still missing.
TEST_F(kernel_test, static_entries_come_back_with_their_vlan) {
  make_bridge();
  ASSERT_TRUE(run("bridge vlan add vid 10-11 dev swp2\n"
                  "bridge fdb add 02:00:00:00:44:05 dev swp2 master static "
                  "vlan 10\n"
                  "bridge fdb add 02:00:00:00:44:06 dev swp2 master static "
                  "vlan 11"));
  ASSERT_TRUE(sw.wait_for_call("l2_addr_add(2,11,02:00:00:00:44:06,1,1,0)"));
  ASSERT_TRUE(run("bridge vlan del vid 10-11 dev swp2"));
  ASSERT_TRUE(sw.wait_for_call("l2_addr_remove_all_in_vlan(2,11)"));
  ASSERT_TRUE(shows("bridge fdb show dev swp2",
                    "02:00:00:00:44:05 vlan 10 master br0 static"));
  sw.clear();
  ASSERT_TRUE(run("bridge vlan add vid 10 dev swp2"));
  ASSERT_TRUE(sw.wait_for_call("l2_addr_add(2,10,02:00:00:00:44:05,1,1,0)"));
  drain();
  EXPECT_EQ((strings{"l2_addr_add(2,10,02:00:00:00:44:05,1,1,0)"}),
            sw.calls_of("l2_addr_add"));
}

TEST_F(kernel_test, a_locked_port_mirrors_only_what_was_let_in) {
  make_bridge();
  sw.clear();
  ASSERT_TRUE(run("bridge link set dev swp1 locked on"));
  ASSERT_TRUE(sw.wait_for_call("port_set_move_learn(1,0)"));
  EXPECT_EQ(1, count("port_set_learn(1,5)"));
  // With MAC authentication the kernel keeps unknown stations as locked
  // entries: not for the switch.
  ASSERT_TRUE(set_brport_flag("swp1", IFLA_BRPORT_MAB, 1));
  velt::caddress_ll station("02:00:00:00:cc:01");
  frame_socket far1("swp1p");
  ASSERT_TRUE(wait_transmitting("swp1p"));
  ASSERT_TRUE(far1.ok() && far1.send(frame_from(station)));
  ASSERT_TRUE(shows("bridge fdb show dev swp1", "02:00:00:00:cc:01"));
  EXPECT_TRUE(sw.calls_of("l2_addr_add").empty());
  // Let in: the entry is the switch's too.
  ASSERT_TRUE(run("bridge fdb replace 02:00:00:00:cc:01 dev swp1 master "
                  "static vlan 1"));
  EXPECT_TRUE(sw.wait_for_call("l2_addr_add(1,1,02:00:00:00:cc:01,1,1,0)"));
  sw.clear();
  // The kernel unlocks only a port without MAC authentication.
  ASSERT_TRUE(set_brport_flag("swp1", IFLA_BRPORT_MAB, 0));
  ASSERT_TRUE(run("bridge link set dev swp1 locked off"));
  EXPECT_TRUE(sw.wait_for_call("port_set_move_learn(1,6)"));
}

TEST_F(kernel_test, multicast_groups_join_and_leave_once) {
  make_bridge();
  sw.clear();
  ASSERT_TRUE(run("bridge mdb add dev br0 port swp1 grp 239.1.1.1 permanent "
                  "vid 1"));
  ASSERT_TRUE(sw.wait_for_call("l2_multicast_group_join(1,1,01:00:5e:01:01:01)"));
  ASSERT_TRUE(run("bridge mdb del dev br0 port swp1 grp 239.1.1.1 vid 1"));
  ASSERT_TRUE(sw.wait_for_call(
      "l2_multicast_group_leave(1,1,01:00:5e:01:01:01,0)"));

  // A host in another namespace joins a group through swp2.
  ASSERT_TRUE(run("ip netns add l2host\n"
                  "ip link set swp2p netns l2host\n"
                  "ip -n l2host link set swp2p addrgenmode none\n"
                  "ip -n l2host link set swp2p up\n"
                  "bridge link set dev swp2 fastleave on\n"
                  "ip -n l2host addr add 239.2.2.2/32 dev swp2p autojoin"));
  std::string join = "l2_multicast_group_join(2,1,01:00:5e:02:02:02)";
  std::string leave = "l2_multicast_group_leave(2,1,01:00:5e:02:02:02,0)";
  ASSERT_TRUE(sw.wait_for_call(join));
  ASSERT_TRUE(run("ip -n l2host addr del 239.2.2.2/32 dev swp2p"));
  ASSERT_TRUE(sw.wait_for_call(leave));
  std::this_thread::sleep_for(1s); // reports the host repeats
  EXPECT_EQ(1, count(join));
  EXPECT_EQ(1, count(leave));
  sh("ip netns del l2host");
}

TEST_F(kernel_test, vlan_devices_of_ports_outside_the_bridge) {
  ASSERT_TRUE(run("ip link add link swp1 name swp1.20 type vlan id 20"));
  ASSERT_TRUE(sw.wait_for_call("egress_port_vlan_add(1,20,0,0)"));
  EXPECT_EQ(1, count("ingress_port_vlan_add(1,20,0,0)"));
  EXPECT_EQ(1u, sw.calls_of("l3_termination_add").size());
  sw.clear();
  ASSERT_TRUE(run("ip link del swp1.20"));
  ASSERT_TRUE(sw.wait_for_call("egress_port_vlan_remove(1,20)"));
  EXPECT_EQ(1, count("ingress_port_vlan_remove(1,20,0,0)"));
  EXPECT_EQ(1u, sw.calls_of("l3_termination_remove").size());
}

TEST_F(kernel_test, bonds_become_lags_whose_members_follow_the_kernel) {
  ASSERT_TRUE(run("ip link add bond0 type bond mode balance-rr miimon 50"));
  ASSERT_TRUE(sw.wait_for(
      [](const std::vector<recording_switch::call> &calls) {
        return std::any_of(calls.begin(), calls.end(), [](const auto &c) {
          return c.op == "lag_create";
        });
      }));
  drain();
  uint32_t lag = 0;
  peer->run([&] { lag = peer->bond().get_lag_id(ifindex_of("bond0")); });
  ASSERT_EQ(2u, port_kind(lag));
  std::string l = std::to_string(lag);
  EXPECT_EQ(1, count("lag_create(" + l + ",bond0,0)"));

  // The mode changes while the bond has no members.
  ASSERT_TRUE(run("ip link set bond0 type bond mode active-backup"));
  ASSERT_TRUE(sw.wait_for_call("lag_set_mode(" + l + ",1)"));

  ASSERT_TRUE(run("ip link set swp1 master bond0\n"
                  "ip link set swp2 master bond0\n"
                  "ip link set bond0 up"));
  ASSERT_TRUE(sw.wait_for_call("lag_add_member(" + l + ",1)"));
  ASSERT_TRUE(sw.wait_for_call("lag_add_member(" + l + ",2)"));
  // swp1 came first and is active, swp2 its backup.
  ASSERT_TRUE(shows("cat /sys/class/net/bond0/bonding/active_slave", "swp1"));

  // A failover: the active member's far end goes down.
  sw.clear();
  ASSERT_TRUE(run("ip link set swp1p down"));
  ASSERT_TRUE(shows("cat /sys/class/net/bond0/bonding/active_slave", "swp2"));
  EXPECT_TRUE(sw.wait_for_call("lag_set_member_active(" + l + ",2,1)"));
  EXPECT_TRUE(sw.wait_for_call("lag_set_member_active(" + l + ",1,0)"));

  sw.clear();
  ASSERT_TRUE(run("ip link set swp2 nomaster"));
  ASSERT_TRUE(sw.wait_for_call("lag_remove_member(" + l + ",2)"));
  ASSERT_TRUE(run("ip link del bond0"));
  ASSERT_TRUE(sw.wait_for_call("lag_remove(" + l + ")"));
  EXPECT_EQ(1, count("lag_remove_member(" + l + ",1)"));
  peer->run([&] {
    EXPECT_TRUE(peer->bond().get_members_by_port_id(lag).empty());
  });
}

TEST_F(kernel_test, a_bridge_without_vlan_filtering_is_not_mirrored) {
  ASSERT_TRUE(run("ip link add br1 type bridge\n"
                  "ip link set swp3 master br1\n"
                  "ip link set br1 up"));
  drain();
  ASSERT_TRUE(mirror_equals_kernel(*peer, {"link"}));
  EXPECT_FALSE(peer->has_bridge());
  // And a filtering bridge made after it is.
  make_bridge();
}

// The routes of the bridge's VLAN interface outlast a switch connection.
// On a new connection (whose clear removed them) and on the switch's
// request for the state, each is written again once; none is removed one
// by one, and the egress objects and ECMP groups made again are given back
// after the entries that used them were written anew.
TEST_F(kernel_test, a_replay_writes_the_bridge_routes_again_and_removes_none) {
  make_bridge();
  const int routes = 300;
  std::string setup = R"(
    bridge vlan add dev br0 vid 10 self
    bridge vlan add dev swp1 vid 10
    bridge vlan add dev swp2 vid 10
    ip link add link br0 name br0.10 type vlan id 10
    ip link set br0.10 addrgenmode none
    ip link set br0.10 up
    ip addr add 10.10.0.1/24 dev br0.10
    bridge fdb add 02:00:00:00:10:02 dev swp1 master static vlan 10
    bridge fdb add 02:00:00:00:10:03 dev swp2 master static vlan 10
    ip neigh add 10.10.0.2 lladdr 02:00:00:00:10:02 dev br0.10 nud permanent
    ip neigh add 10.10.0.3 lladdr 02:00:00:00:10:03 dev br0.10 nud permanent
    ip route add 192.0.2.0/24 nexthop via 10.10.0.2 nexthop via 10.10.0.3
  )";
  ASSERT_TRUE(run(setup));
  {
    // One program for all of them: each costs the guest a process.
    std::ofstream batch("/run/routes.batch");
    for (int i = 0; i < routes; ++i)
      batch << "route add 198." << 18 + i / 256 << "." << i % 256
            << ".0/24 via 10.10.0." << 2 + i % 2 << "\n";
  }
  ASSERT_TRUE(run("ip -batch /run/routes.batch"));
  auto route_adds = [&] { return sw.calls_of("l3_unicast_route_add").size(); };
  // The routes, the VLAN interface's prefix and the ECMP route.
  const size_t entries = routes + 2;
  ASSERT_TRUE(sw.wait_for([&](const std::vector<recording_switch::call> &l) {
    return std::count_if(l.begin(), l.end(), [](const auto &c) {
             return c.op == "l3_unicast_route_add";
           }) >= static_cast<long>(entries);
  })) << route_adds();
  drain();
  size_t waiting = 0, resolved = 0;
  peer->run([&] {
    waiting = peer->l3().nh_reachable_registrations();
    resolved = peer->l3().nh_unreachable_registrations();
  });
  EXPECT_EQ(static_cast<size_t>(routes + 2), resolved);

  struct {
    const char *name;
    std::function<void()> ask;
  } replays[] = {
      {"a new switch connection",
       [&] { nbi->switch_state_notification(nbi::SWITCH_STATE_UP); }},
      {"the switch's request for the state", [&] { nbi->resend_state(); }},
  };
  for (auto &r : replays) {
    SCOPED_TRACE(r.name);
    sw.clear();
    r.ask();
    ASSERT_TRUE(sw.wait_for([&](const std::vector<recording_switch::call> &l) {
      return std::count_if(l.begin(), l.end(), [](const auto &c) {
               return c.op == "l3_unicast_route_add";
             }) >= static_cast<long>(entries);
    })) << route_adds();
    // The removals of the replaced objects come last.
    ASSERT_TRUE(sw.wait_for([&](const std::vector<recording_switch::call> &l) {
      return std::count_if(l.begin(), l.end(), [](const auto &c) {
               return c.op == "l3_ecmp_remove";
             }) == 1;
    }));
    drain();
    EXPECT_EQ(entries, route_adds());
    EXPECT_EQ(0u, sw.calls_of("l3_unicast_route_remove").size());
    EXPECT_EQ(0u, sw.calls_of("l3_unicast_host_remove").size());
    // Both neighbours' objects, made again and the old ones given back.
    EXPECT_EQ(2u, sw.calls_of("l3_egress_create").size());
    EXPECT_EQ(2u, sw.calls_of("l3_egress_remove").size());
    EXPECT_EQ(1u, sw.calls_of("l3_ecmp_add").size());
    strings t = sw.texts();
    auto last_entry = std::find_if(t.rbegin(), t.rend(), [](const std::string &c) {
      return c.rfind("l3_unicast_route_add", 0) == 0;
    });
    auto first_removal = std::find_if(t.begin(), t.end(), [](const std::string &c) {
      return c.rfind("l3_egress_remove", 0) == 0 ||
             c.rfind("l3_ecmp_remove", 0) == 0;
    });
    EXPECT_LT(t.rend() - last_entry - 1, first_removal - t.begin());
    peer->run([&] {
      EXPECT_EQ(waiting, peer->l3().nh_reachable_registrations());
      EXPECT_EQ(resolved, peer->l3().nh_unreachable_registrations());
    });
  }
}

} // namespace
} // namespace quenta::test
