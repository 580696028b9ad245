// The switch-programming operations against Open vSwitch as an independent
// OpenFlow 1.3 switch. It knows none of the OF-DPA fields, so only the
// entries made of standard fields are compared, as ovs-ofctl lists them.
#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "prog_ovs_fixture.h"

namespace {

using prog_test::prog_ovs;
using quenta::switch_interface;

// One operation of a sequence and the result it must give.
struct step {
  // Printed when the result differs, so that a failure names its step.
  const char *what;
  // The lambdas in these tests capture locals of the test body by reference; this holds because
  // run_steps calls them before it returns.
  std::function<int(switch_interface &)> call;
  int expect;
};

// Runs the steps, waits until the switch has handled them and compares the
// entries of the tables with the expected lines (ovs-ofctl's text, sorted).
void run_steps(prog_ovs &t, const std::vector<step> &steps) {
  // A wrong result does not stop the sequence: later steps still run, and each mismatch is
  // reported under its own name.
  for (const auto &s : steps)
    EXPECT_EQ(s.call(*t.ctl), s.expect) << s.what;
  // A failed assertion here leaves run_steps, not the calling test, which goes on to its
  // comparisons with the failure recorded.
  ASSERT_TRUE(t.ctl->sync());
}

// A unicast address: the lowest bit of the first byte (0x02) is clear, so it gives a per-port
// termination entry, unlike the multicast address used further down.
const velt::caddress_ll router_mac("02:00:00:00:00:01");

// The entries that bring control traffic to the controller, installed on
// every connect because the Linux side subscribed to ARP.
const std::vector<std::string> subscription_flows = {
    "cookie=0x300000000000000, table=60, priority=2,arp actions=CONTROLLER:128",
    "cookie=0x300000000000000, table=60, priority=2,ip,nw_dst=224.0.0.0/4 actions=CONTROLLER:128",
    "cookie=0x300000000000000, table=60, priority=2,udp,tp_src=67,tp_dst=68 actions=CONTROLLER:65535",
    "cookie=0x300000000000000, table=60, priority=2,udp,tp_src=68,tp_dst=67 actions=CONTROLLER:65535",
    "cookie=0x500000000000000, table=20, priority=2,dl_dst=01:80:c2:00:00:00/ff:ff:ff:ff:ff:f0,dl_type=0x0003 actions=CONTROLLER:65535",
    "cookie=0x500000000000000, table=20, priority=2,dl_dst=01:80:c2:00:00:14/ff:ff:ff:ff:ff:fe,dl_type=0x0003 actions=CONTROLLER:65535",
    "cookie=0x500000000000000, table=20, priority=2,dl_dst=09:00:2b:00:00:04/ff:ff:ff:ff:ff:fe,dl_type=0x0003 actions=CONTROLLER:65535",
    "table=60, priority=2,ipv6,ipv6_dst=ff02::/16 actions=CONTROLLER:128",
    "table=60, priority=2,udp6,tp_src=546,tp_dst=547 actions=CONTROLLER:65535",
    "table=60, priority=2,udp6,tp_src=547,tp_dst=546 actions=CONTROLLER:65535",
};

// Takes a copy, so sorting leaves subscription_flows in its written order, on which the uses by
// index rely.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The lines of one table (its "table=N," text) from a dump.
std::vector<std::string> of_table(const std::vector<std::string> &lines, int table) {
  // The comma ends the number: without it, table 2 would also match "table=20". Actions such as
  // "goto_table:20" do not match either, as they have a colon in place of the equals sign.
  const std::string key = "table=" + std::to_string(table) + ",";
  std::vector<std::string> out;
  for (const auto &l : lines)
    if (l.find(key) != std::string::npos)
      out.push_back(l);
  return out;
}

// Compares the whole dump and not one table, so it also shows that connecting installs nothing
// besides the ten subscription entries.
TEST_F(prog_ovs, SubscriptionsOnConnectAndAgain) {
  EXPECT_EQ(flows(), sorted(subscription_flows));
  // A later subscription sends the entries again; the switch keeps one of
  // each.
  EXPECT_EQ(ctl->subscribe_to(switch_interface::SWIF_ARP), 0);
  // An empty set of flags is accepted too and leaves the tables as they were.
  EXPECT_EQ(ctl->subscribe_to(static_cast<switch_interface::swi_flags>(0)), 0);
  ASSERT_TRUE(ctl->sync());
  EXPECT_EQ(flows(), sorted(subscription_flows));
  EXPECT_TRUE(ctl->take_errors().empty());
}

// Two kinds of entry share table 10: one per port and VLAN at priority 3, and one per port for any
// tagged frame at priority 7. The test adds both kinds and then checks that removing one leaves
// the others alone.
TEST_F(prog_ovs, VlanAdmission) {
  const uint32_t p1 = port_no("p1"), p2 = port_no("p2");
  const std::string in1 = "in_port=" + std::to_string(p1), in2 = "in_port=" + std::to_string(p2);
  run_steps(*this, {
      {"vlan 10 on p1", [&](switch_interface &s) { return s.ingress_port_vlan_add(p1, 10, false, 0); }, 0},
      {"vlan 10 on p2", [&](switch_interface &s) { return s.ingress_port_vlan_add(p2, 10, false, 0); }, 0},
      {"vlan 20 on p2", [&](switch_interface &s) { return s.ingress_port_vlan_add(p2, 20, false, 0); }, 0},
      {"every tagged frame on p1", [&](switch_interface &s) { return s.ingress_port_vlan_accept_all(p1); }, 0},
  });
  // The mask 0x1000 looks only at the tag-present bit, so a frame with any VLAN id on p1 matches,
  // while a dl_vlan entry matches a single id.
  EXPECT_EQ(of_table(flows(), 10), sorted({
      "cookie=0x300000000000000, table=10, priority=7," + in1 + ",vlan_tci=0x1000/0x1000 actions=goto_table:20",
      "table=10, priority=3," + in1 + ",dl_vlan=10 actions=goto_table:20",
      "table=10, priority=3," + in2 + ",dl_vlan=10 actions=goto_table:20",
      "table=10, priority=3," + in2 + ",dl_vlan=20 actions=goto_table:20",
  }));
  // The last step repeats a removal and still expects 0: in OpenFlow, a delete that matches no
  // entry is not an error.
  run_steps(*this, {
      {"vlan 10 off p1", [&](switch_interface &s) { return s.ingress_port_vlan_remove(p1, 10, false, 0); }, 0},
      {"vlan 20 off p2", [&](switch_interface &s) { return s.ingress_port_vlan_remove(p2, 20, false, 0); }, 0},
      {"tagged frames off p1", [&](switch_interface &s) { return s.ingress_port_vlan_drop_accept_all(p1); }, 0},
      {"again: nothing left to remove", [&](switch_interface &s) { return s.ingress_port_vlan_drop_accept_all(p1); }, 0},
  });
  // VLAN 10 on p2 survives the removal of VLAN 10 on p1, so a removal goes by port and VLAN
  // together.
  EXPECT_EQ(of_table(flows(), 10),
            std::vector<std::string>{"table=10, priority=3," + in2 + ",dl_vlan=10 actions=goto_table:20"});
  // OpenFlow reports a rejected message with a separate error message, so results of 0 do not yet
  // prove that the switch took the entries.
  EXPECT_TRUE(ctl->take_errors().empty());
}

// Fills the termination table 20, the routing table 30 and the group table, then takes everything
// back. The three termination adds must answer 1, the other adds 0.
TEST_F(prog_ovs, L3TerminationRoutesAndEcmp) {
  const uint32_t p1 = port_no("p1");
  const std::string in1 = "in_port=" + std::to_string(p1);
  const velt::caddress_in4 host4("10.0.0.1"), net4("10.1.0.0"), mask4("255.255.0.0");
  const velt::caddress_in6 host6("2001:db8::1"), net6("2001:db8:1::"), mask6("ffff:ffff:ffff::");
  // Written by the last step through the captured reference, and used again when the group is
  // removed.
  uint32_t ecmp = 0;
  // Routes with the egress id 0 send their packets to the controller: the
  // only ones Open vSwitch takes, as it has no OF-DPA groups.
  run_steps(*this, {
      {"router mac v4", [&](switch_interface &s) { return s.l3_termination_add(p1, 10, router_mac); }, 1},
      {"router mac v6", [&](switch_interface &s) { return s.l3_termination_add_v6(p1, 10, router_mac); }, 1},
      {"multicast router mac", [&](switch_interface &s) { return s.l3_termination_add(p1, 10, velt::caddress_ll("01:00:5E:00:00:05")); }, 1},
      {"host v4", [&](switch_interface &s) { return s.l3_unicast_host_add(host4, 0, false, false, 0); }, 0},
      {"host v6", [&](switch_interface &s) { return s.l3_unicast_host_add(host6, 0, false, false, 0); }, 0},
      {"prefix v4", [&](switch_interface &s) { return s.l3_unicast_route_add(net4, mask4, 0, false, false, 0); }, 0},
      {"prefix v6, ECMP id 0", [&](switch_interface &s) { return s.l3_unicast_route_add(net6, mask6, 0, true, false, 0); }, 0},
      {"empty ECMP group", [&](switch_interface &s) { return s.l3_ecmp_add(&ecmp, {}); }, 0},
  });
  // The first ECMP id of a new controller is 1.
  EXPECT_EQ(ecmp, 1u);
  // One dump serves both table comparisons, so they see the same state.
  const auto all = flows();
  // The multicast address was given with p1 and VLAN 10, yet its entry names neither and masks the
  // address to ff:ff:ff:80:00:00, which covers all IPv4 multicast MACs. Elements 4 to 6 are the
  // subscription entries that live in table 20.
  EXPECT_EQ(of_table(all, 20), sorted({
      "cookie=0x200000000000000, table=20, priority=2,ip,dl_dst=01:00:5e:00:00:00/ff:ff:ff:80:00:00 actions=goto_table:40",
      "table=20, priority=2,ip," + in1 + ",dl_vlan=10,dl_dst=02:00:00:00:00:01 actions=goto_table:30",
      "cookie=0x100000000000000, table=20, priority=2,ipv6," + in1 + ",dl_vlan=10,dl_dst=02:00:00:00:00:01 actions=goto_table:30",
      subscription_flows[4], subscription_flows[5], subscription_flows[6],
  }));
  EXPECT_EQ(of_table(all, 30), sorted({
      "table=30, priority=3,ip,nw_dst=10.0.0.1 actions=write_actions(CONTROLLER:65535),goto_table:60",
      "cookie=0x200000000000000, table=30, priority=3,ipv6,ipv6_dst=2001:db8::1 actions=write_actions(CONTROLLER:65535),goto_table:60",
      "cookie=0x100000000000000, table=30, priority=2,ip,nw_dst=10.1.0.0/16 actions=write_actions(CONTROLLER:65535),goto_table:60",
      "cookie=0x300000000000000, table=30, priority=2,ipv6,ipv6_dst=2001:db8:1::/48 actions=write_actions(CONTROLLER:65535),goto_table:60",
  }));
  // 1879048193 is 0x70000001: type 7 in the top four bits and the ECMP id 1 in the low 28. With no
  // members the group has no buckets to list.
  EXPECT_EQ(groups(), std::vector<std::string>{"group_id=1879048193,type=select"});

  // Removal of the unicast router MACs leaves the shared multicast one.
  run_steps(*this, {
      {"router mac v4 off", [&](switch_interface &s) { return s.l3_termination_remove(p1, 10, router_mac); }, 0},
      {"router mac v6 off", [&](switch_interface &s) { return s.l3_termination_remove_v6(p1, 10, router_mac); }, 0},
      {"multicast mac off: per-port removal only", [&](switch_interface &s) { return s.l3_termination_remove(p1, 10, velt::caddress_ll("01:00:5e:00:00:05")); }, 0},
      {"host v4 off", [&](switch_interface &s) { return s.l3_unicast_host_remove(host4, 0); }, 0},
      {"host v6 off", [&](switch_interface &s) { return s.l3_unicast_host_remove(host6, 0); }, 0},
      {"prefix v4 off", [&](switch_interface &s) { return s.l3_unicast_route_remove(net4, mask4, 0); }, 0},
      {"prefix v6 off", [&](switch_interface &s) { return s.l3_unicast_route_remove(net6, mask6, 0); }, 0},
      {"ECMP group off", [&](switch_interface &s) { return s.l3_ecmp_remove(ecmp); }, 0},
  });
  // The multicast entry is still there although its removal answered 0, beside the subscription
  // entries, which no step touched.
  EXPECT_EQ(of_table(flows(), 20), sorted({
      "cookie=0x200000000000000, table=20, priority=2,ip,dl_dst=01:00:5e:00:00:00/ff:ff:ff:80:00:00 actions=goto_table:40",
      subscription_flows[4], subscription_flows[5], subscription_flows[6],
  }));
  EXPECT_TRUE(of_table(flows(), 30).empty());
  EXPECT_TRUE(groups().empty());
  EXPECT_TRUE(ctl->take_errors().empty());
}

} // namespace
