// The switch-programming operations against the simulated OF-DPA switch:
// each family runs a sequence of operations and compares the switch's
// dumped state with the entries OF-DPA must hold. The switch refuses what
// breaks OF-DPA's rules (a group naming a missing group, a flow naming a
// missing group, a group added twice, ...), so every test also checks that
// the controller never sent anything the switch refused.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "prog_sim_fixture.h"

namespace {

using prog_test::prog_sim;
using quenta::switch_interface;
using swi = quenta::switch_interface;
using lines = std::vector<std::string>;

// One operation and the result it must give.
struct step {
  // Printed only when the result differs. The steps carry no other label, so this text is what
  // tells which operation of a long sequence failed.
  const char *what;
  std::function<int(switch_interface &)> call;
  // The exact return value, not just its sign. Most operations give 0, but l3_termination_add
  // gives 1 and a second ofdpa_stg_create for a VLAN gives 2.
  int expect;
};

// Adds to the fixture the two halves of a check: run() drives the controller through a list of
// steps, and state() reads back what the switch holds. Tests alternate the two, so each expected
// list describes the sum of all steps since the start of the test, not just those of the last
// run().
class prog_sim_test : public prog_sim {
public:
  // Steps run strictly in order on the test's thread. A wrong result is recorded with EXPECT, so
  // the remaining steps still run, and one failure near the top can lead to further mismatches
  // below it. Values that a step writes through a captured reference can be used by the steps
  // after it.
  void run(const std::vector<step> &steps) {
    for (const auto &s : steps)
      EXPECT_EQ(s.call(*ctl), s.expect) << s.what;
  }

  // The dump lines that begin with one of the prefixes, sorted.
  lines state(const lines &prefixes) {
    // dump() syncs with the switch first, so OpenFlow messages that the steps have queued are
    // handled before the lines are read. Without that, a comparison could see a state halfway
    // through the steps.
    lines out;
    for (const auto &l : dump())
      for (const auto &p : prefixes)
        if (l.rfind(p, 0) == 0) {
          out.push_back(l);
          // A line is taken once even if two prefixes fit it. Without the break it would be listed
          // twice and never match the expected list.
          break;
        }
    // Both sides of expect_state are sorted, so neither the switch's listing order nor the order
    // in which a test writes its lines matters.
    std::sort(out.begin(), out.end());
    return out;
  }

  // The expected lines come by value because they are sorted in place; a caller can pass the same
  // constant list twice. The comparison is exact both ways: a missing entry fails, and so does an
  // extra one under these prefixes. An empty list therefore means that none is left.
  void expect_state(const lines &prefixes, lines expected) {
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(state(prefixes), expected);
  }

  // Comparing with an empty list, rather than checking a count, makes a failure print what the
  // switch refused.
  void expect_no_refusals() { EXPECT_EQ(client().refusals(), lines{}); }
};

// The unicast addresses begin with 02, the locally administered range, and mc_1 and mc_2 with
// 01:00:5e, the IPv4 multicast range. The difference matters to l3_termination_add, which makes a
// shared entry for a multicast address instead of one per port and VLAN.
const velt::caddress_ll mac_a("02:00:00:00:00:0a");
const velt::caddress_ll mac_b("02:00:00:00:00:0b");
const velt::caddress_ll mac_c("02:00:00:00:00:0c");
const velt::caddress_ll mac_d("02:00:00:00:00:0d");
const velt::caddress_ll router("02:00:00:00:01:00");
const velt::caddress_ll mc_1("01:00:5e:00:00:01");
const velt::caddress_ll mc_2("01:00:5e:00:00:02");

// The entries of a bridged VLAN, as the switch lists them.
std::string l2_interface(uint32_t port, uint16_t vid, bool untagged) {
  // The id is the VLAN in the upper four hex digits and the port in the lower four: port 1 in VLAN
  // 10 gives 0x000a0001. This holds for ports up to 0xffff. A LAG number such as 0x20001 would
  // spill into a ninth digit, so trunk groups are written out by hand in the tests.
  char id[16];
  snprintf(id, sizeof id, "0x%04x%04x", vid, port);
  // The comparison is textual, so the order of the actions counts: pop_vlan comes first and only
  // for an untagged member.
  return std::string("group ") + id + " l2_interface type=indirect buckets=[" + (untagged ? "pop_vlan," : "") +
         "set_field(allow_vlan_translation=0),output(" + std::to_string(port) + ")]";
}

// --- L2 bridging and flooding ----------------------------------------------------

TEST_F(prog_sim_test, BridgePortsAndUnicastEntries) {
  // The prefix "group" takes in groups of every type, so a leftover interface, flood or unfiltered
  // group shows up as well as the bridging flows.
  const lines table50_groups = {"flow table=50", "group"};
  run({
      {"first bridge port", [](switch_interface &s) { return s.egress_bridge_port_vlan_add(1, 10, false); }, 0},
  });
  // One bridge port brings three things: its interface group, the VLAN's flood group with that
  // group as its bucket, and the table 50 entry that sends unknown destinations there. In the
  // match, 0x100a is VLAN 10 with OpenFlow's tag-present bit 0x1000. The flood entry has priority
  // 2 and the address entries below have 3, so a known address is not flooded.
  expect_state(table50_groups, {
      "flow table=50 priority=2 cookie=0x0200000000000000 idle=0 hard=0 flags=none match=vlan_vid=0x100a instructions=write_actions(group(0x400a000a)),goto_table(60)",
      l2_interface(1, 10, false),
      "group 0x400a000a l2_flood type=all buckets=[group(0x000a0001)]",
  });
  // The order around l2_set_idle_timeout is the point here. mac_c is learned while the timeout is
  // 0 and must keep idle=0 after ageing is set to 300 again, since the setting reaches only
  // entries added later. mac_a is added last, as a move, and so gets 300. The interface group of a
  // port must exist before an address entry can name it, hence the bridge ports and accept_all
  // come before their addresses.
  run({
      {"second bridge port, untagged", [](switch_interface &s) { return s.egress_bridge_port_vlan_add(2, 10, true); }, 0},
      {"learned on port 1", [](switch_interface &s) { return s.l2_addr_add(1, 10, mac_a, true, false, false); }, 0},
      {"permanent on port 2", [](switch_interface &s) { return s.l2_addr_add(2, 10, mac_b, true, true, false); }, 0},
      {"no ageing", [](switch_interface &s) { return s.l2_set_idle_timeout(0); }, 0},
      {"learned on port 2 without ageing", [](switch_interface &s) { return s.l2_addr_add(2, 10, mac_c, true, false, false); }, 0},
      {"ageing again", [](switch_interface &s) { return s.l2_set_idle_timeout(300); }, 0},
      {"moved to port 2", [](switch_interface &s) { return s.l2_addr_add(2, 10, mac_a, true, false, true); }, 0},
      {"port 3 takes every VLAN", [](switch_interface &s) { return s.egress_port_vlan_accept_all(3); }, 0},
      {"unfiltered on port 3", [](switch_interface &s) { return s.l2_addr_add(3, 10, mac_d, false, true, false); }, 0},
  });
  // mac_a appears once, with port 2's group: the move replaced the entry of port 1. The low digits
  // of each cookie are the port number, 2 or 3 here. Only the ageing entry asks for a flow-removed
  // message; permanent entries and those without ageing have flags=none. mac_d was added
  // unfiltered and so names port 3's group 0xb0000003, which carries no VLAN.
  expect_state(table50_groups, {
      "flow table=50 priority=3 cookie=0x0000000000000002 idle=300 hard=0 flags=send_flow_rem match=eth_dst=02:00:00:00:00:0a,vlan_vid=0x100a instructions=write_actions(group(0x000a0002)),goto_table(60)",
      "flow table=50 priority=3 cookie=0x0000000000000002 idle=0 hard=0 flags=none match=eth_dst=02:00:00:00:00:0b,vlan_vid=0x100a instructions=write_actions(group(0x000a0002)),goto_table(60)",
      "flow table=50 priority=3 cookie=0x0000000000000002 idle=0 hard=0 flags=none match=eth_dst=02:00:00:00:00:0c,vlan_vid=0x100a instructions=write_actions(group(0x000a0002)),goto_table(60)",
      "flow table=50 priority=3 cookie=0x0000000000000003 idle=0 hard=0 flags=none match=eth_dst=02:00:00:00:00:0d,vlan_vid=0x100a instructions=write_actions(group(0xb0000003)),goto_table(60)",
      "flow table=50 priority=2 cookie=0x0200000000000000 idle=0 hard=0 flags=none match=vlan_vid=0x100a instructions=write_actions(group(0x400a000a)),goto_table(60)",
      l2_interface(1, 10, false),
      l2_interface(2, 10, true),
      "group 0x400a000a l2_flood type=all buckets=[group(0x000a0001)][group(0x000a0002)]",
      "group 0xb0000003 l2_unfiltered_interface type=indirect buckets=[set_field(allow_vlan_translation=1),output(3)]",
  });

  // mac_c is removed singly, so the call for the whole port and VLAN has mac_a and mac_b left to
  // find, the learned and the permanent entry alike. mac_d goes before accept_all is dropped,
  // because its entry names the group that this drop deletes.
  run({
      {"one entry off", [](switch_interface &s) { return s.l2_addr_remove(2, 10, mac_c); }, 0},
      {"all of port 2 in VLAN 10 off", [](switch_interface &s) { return s.l2_addr_remove_all_in_vlan(2, 10); }, 0},
      {"unfiltered entry off", [](switch_interface &s) { return s.l2_addr_remove(3, 10, mac_d); }, 0},
      {"every VLAN off port 3", [](switch_interface &s) { return s.egress_port_vlan_drop_accept_all(3); }, 0},
      {"first port leaves", [](switch_interface &s) { return s.egress_bridge_port_vlan_remove(1, 10); }, 0},
  });
  // Port 1 has lost both its bucket in the flood group and its interface group. The flood entry
  // stays as long as the VLAN has a member.
  expect_state(table50_groups, {
      "flow table=50 priority=2 cookie=0x0200000000000000 idle=0 hard=0 flags=none match=vlan_vid=0x100a instructions=write_actions(group(0x400a000a)),goto_table(60)",
      l2_interface(2, 10, true),
      "group 0x400a000a l2_flood type=all buckets=[group(0x000a0002)]",
  });
  // When port 2 goes, the flood group has no bucket left and must go too. The controller has to
  // forget the group at that point: adding port 4 must create it anew rather than change one that
  // the switch no longer has, which would show up as a refusal.
  run({
      {"last port leaves", [](switch_interface &s) { return s.egress_bridge_port_vlan_remove(2, 10); }, 0},
      {"the VLAN floods anew", [](switch_interface &s) { return s.egress_bridge_port_vlan_add(4, 10, false); }, 0},
  });
  // A single bucket for port 4 shows that no member of the earlier flood group was carried over
  // into the new one.
  expect_state(table50_groups, {
      "flow table=50 priority=2 cookie=0x0200000000000000 idle=0 hard=0 flags=none match=vlan_vid=0x100a instructions=write_actions(group(0x400a000a)),goto_table(60)",
      l2_interface(4, 10, false),
      "group 0x400a000a l2_flood type=all buckets=[group(0x000a0004)]",
  });
  // A port's interface group goes with it also when the VLAN floods
  // nothing the controller knows of.
  run({
      {"interface group alone", [](switch_interface &s) { return s.egress_port_vlan_add(1, 30, false, false); }, 0},
      {"its bridge port leaves", [](switch_interface &s) { return s.egress_bridge_port_vlan_remove(1, 30); }, 0},
      {"last port of VLAN 10 leaves", [](switch_interface &s) { return s.egress_bridge_port_vlan_remove(4, 10); }, 0},
  });
  // Every flow of table 50 and every group is gone, including the interface group of port 1 in
  // VLAN 30, which never belonged to a flood group.
  expect_state(table50_groups, {});
  expect_no_refusals();
}

// --- L2 multicast ------------------------------------------------------------------

TEST_F(prog_sim_test, MulticastJoinLeaveRejoin) {
  // The prefix "group 0x30" picks the multicast groups alone. The interface groups made by
  // egress_port_vlan_add stay in the switch through the whole test and are left out of the
  // comparison.
  const lines mc = {"flow table=50", "group 0x30"};
  // The group id is built from type 3, the VLAN in three hex digits and an index: 0x300a0001 is
  // VLAN 10 with index 1, 0x30140001 is VLAN 20 with index 1. The same index in two VLANs does not
  // clash, as the VLAN is part of the id. The cookie ends in the same index.
  const std::string entry_m1_10 = "flow table=50 priority=3 cookie=0x0100000000000001 idle=0 hard=0 flags=none match=eth_dst=01:00:5e:00:00:01,vlan_vid=0x100a instructions=write_actions(group(0x300a0001)),goto_table(60)";
  const std::string entry_m2_10 = "flow table=50 priority=3 cookie=0x0100000000000002 idle=0 hard=0 flags=none match=eth_dst=01:00:5e:00:00:02,vlan_vid=0x100a instructions=write_actions(group(0x300a0002)),goto_table(60)";
  const std::string entry_m1_20 = "flow table=50 priority=3 cookie=0x0100000000000001 idle=0 hard=0 flags=none match=eth_dst=01:00:5e:00:00:01,vlan_vid=0x1014 instructions=write_actions(group(0x30140001)),goto_table(60)";
  // Only receives the number. The steps write 0x20001 directly, the first LAG number that a new
  // controller hands out, so the LAG must remain the first one created in this test.
  uint32_t lag = 0;
  // Each port or LAG gets its interface group in the VLAN before it joins, because the buckets of
  // a multicast group name those groups and the switch refuses a missing one. The repeated join of
  // port 2 must succeed without adding a second bucket.
  run({
      {"port 1 in VLAN 10", [](switch_interface &s) { return s.egress_port_vlan_add(1, 10, false, false); }, 0},
      {"port 2 in VLAN 10", [](switch_interface &s) { return s.egress_port_vlan_add(2, 10, false, false); }, 0},
      {"port 1 in VLAN 20", [](switch_interface &s) { return s.egress_port_vlan_add(1, 20, false, false); }, 0},
      {"a LAG", [&](switch_interface &s) { return s.lag_create(&lag, "bond0", 4); }, 0},
      {"the LAG in VLAN 10", [](switch_interface &s) { return s.egress_port_vlan_add(0x20001, 10, false, false); }, 0},
      {"first member", [](switch_interface &s) { return s.l2_multicast_group_join(1, 10, mc_1); }, 0},
      {"second member", [](switch_interface &s) { return s.l2_multicast_group_join(2, 10, mc_1); }, 0},
      {"the LAG joins", [](switch_interface &s) { return s.l2_multicast_group_join(0x20001, 10, mc_1); }, 0},
      {"repeated join", [](switch_interface &s) { return s.l2_multicast_group_join(2, 10, mc_1); }, 0},
      {"second group of the VLAN", [](switch_interface &s) { return s.l2_multicast_group_join(1, 10, mc_2); }, 0},
      {"first group of VLAN 20", [](switch_interface &s) { return s.l2_multicast_group_join(1, 20, mc_1); }, 0},
  });
  // The third bucket of the first group, 0xc00a0001, is the trunk interface group of LAG 0x20001
  // in VLAN 10: type c, VLAN 0x00a, then the low 16 bits of the LAG number.
  expect_state(mc, {
      entry_m1_10, entry_m2_10, entry_m1_20,
      "group 0x300a0001 l2_multicast type=all buckets=[group(0x000a0001)][group(0x000a0002)][group(0xc00a0001)]",
      "group 0x300a0002 l2_multicast type=all buckets=[group(0x000a0001)]",
      "group 0x30140001 l2_multicast type=all buckets=[group(0x00140001)]",
  });

  // Two ways of leaving are mixed on purpose. Port 1 and the LAG leave mc_1 for good, with false
  // as the last argument, while port 2 leaves through the call for the whole VLAN, which keeps its
  // membership for a later rejoin. Port 1 stays in mc_2, and VLAN 20 is not touched.
  run({
      {"port 1 leaves", [](switch_interface &s) { return s.l2_multicast_group_leave(1, 10, mc_1, false); }, 0},
      {"the LAG leaves", [](switch_interface &s) { return s.l2_multicast_group_leave(0x20001, 10, mc_1, false); }, 0},
      {"port 2 leaves VLAN 10", [](switch_interface &s) { return s.l2_multicast_group_leave_all_in_vlan(2, 10); }, 0},
  });
  // The group went with its last member; its membership is remembered.
  expect_state(mc, {
      entry_m2_10, entry_m1_20,
      "group 0x300a0002 l2_multicast type=all buckets=[group(0x000a0001)]",
      "group 0x30140001 l2_multicast type=all buckets=[group(0x00140001)]",
  });
  // Only port 2 comes back to mc_1, as its membership alone was kept. The group has to be created
  // again under its old id, since it was deleted with its last member.
  run({
      {"port 2 back in VLAN 10", [](switch_interface &s) { return s.l2_multicast_group_rejoin_all_in_vlan(2, 10); }, 0},
  });
  expect_state(mc, {
      entry_m1_10, entry_m2_10, entry_m1_20,
      "group 0x300a0001 l2_multicast type=all buckets=[group(0x000a0002)]",
      "group 0x300a0002 l2_multicast type=all buckets=[group(0x000a0001)]",
      "group 0x30140001 l2_multicast type=all buckets=[group(0x00140001)]",
  });

  // A leave by a port that is not a member gives -EINVAL, whether the membership is to be kept or
  // not. After the kept leave, port 1 is still remembered for mc_2, so the second leave with false
  // succeeds and wipes that memory. The rejoin then returns 0 and brings nothing back, which the
  // empty state below confirms.
  run({
      {"last member leaves", [](switch_interface &s) { return s.l2_multicast_group_leave(2, 10, mc_1, false); }, 0},
      {"the group is gone", [](switch_interface &s) { return s.l2_multicast_group_leave(2, 10, mc_1, false); }, -EINVAL},
      {"not a member", [](switch_interface &s) { return s.l2_multicast_group_leave(2, 10, mc_2, false); }, -EINVAL},
      {"not a member, kept", [](switch_interface &s) { return s.l2_multicast_group_leave(2, 10, mc_2, true); }, -EINVAL},
      {"kept member", [](switch_interface &s) { return s.l2_multicast_group_leave(1, 10, mc_2, true); }, 0},
      {"the kept member leaves for good", [](switch_interface &s) { return s.l2_multicast_group_leave(1, 10, mc_2, false); }, 0},
      {"nothing to rejoin", [](switch_interface &s) { return s.l2_multicast_group_rejoin_all_in_vlan(1, 10); }, 0},
      {"VLAN 20", [](switch_interface &s) { return s.l2_multicast_group_leave(1, 20, mc_1, false); }, 0},
  });
  expect_state(mc, {});
  expect_no_refusals();
}

// --- VLANs, stacked VLANs and TPID ---------------------------------------------------

TEST_F(prog_sim_test, VlansOnPortsAndLags) {
  // The space after each table number keeps the prefix exact: without it, "flow table=10" would
  // also take in a table whose number merely begins with 10.
  const lines vlan_state = {"flow table=10 ", "flow table=11 ", "flow table=210 ", "flow table=235 ", "group"};
  uint32_t lag = 0;
  // The second egress call for port 1 passes true as its last argument, so the existing group is
  // changed from tagged to untagged; adding the same group twice would be refused. The LAG comes
  // before the steps that name 0x20001, and the egress TPID comes last, on the port that already
  // pushes an outer tag.
  run({
      {"VLAN 10 on port 1, untagged VLAN, VRF 5", [](switch_interface &s) { return s.ingress_port_vlan_add(1, 10, true, 5); }, 0},
      {"VLAN 10 on port 2", [](switch_interface &s) { return s.ingress_port_vlan_add(2, 10, false, 0); }, 0},
      {"untagged VLAN 20 on port 3", [](switch_interface &s) { return s.ingress_port_pvid_add(3, 20); }, 0},
      {"every tagged frame on port 4", [](switch_interface &s) { return s.ingress_port_vlan_accept_all(4); }, 0},
      {"egress port 1 tagged", [](switch_interface &s) { return s.egress_port_vlan_add(1, 10, false, false); }, 0},
      {"egress port 1 untagged now", [](switch_interface &s) { return s.egress_port_vlan_add(1, 10, true, true); }, 0},
      {"a LAG", [&](switch_interface &s) { return s.lag_create(&lag, "bond0", 4); }, 0},
      {"LAG member", [](switch_interface &s) { return s.lag_add_member(0x20001, 4); }, 0},
      {"LAG egress untagged", [](switch_interface &s) { return s.egress_port_vlan_add(0x20001, 10, true, false); }, 0},
      {"LAG as bridge port: no flooding", [](switch_interface &s) { return s.egress_bridge_port_vlan_add(0x20001, 20, false); }, 0},
      {"outer tag 100 off port 3", [](switch_interface &s) { return s.ingress_port_stacked_vlan_enable(3, 100); }, 0},
      {"VLAN 10 inside it, VRF 7", [](switch_interface &s) { return s.ingress_port_pop_vlan_add(3, 100, 10, 7); }, 0},
      {"outer tag 100 back on", [](switch_interface &s) { return s.egress_port_push_vlan_add(3, 10, 100); }, 0},
      {"outer TPID 0x88a8", [](switch_interface &s) { return s.set_egress_tpid(3); }, 0},
  });
  // VRF 0 leaves no trace, so port 2 has no set_field(vrf), while VRFs 5 and 7 do. The untagged
  // VLAN is an entry of its own that matches vlan_vid=0x0000 and sets the VLAN, as for 20, which
  // is 0x1014. Outer tag 100 (0x1064) is popped and carried in ovid to table 11. In table 235 the
  // VLAN is first saved in pkt_reg1, because pop_vlan discards it, then written into the new
  // 0x88a8 tag. VLAN 20 has only a trunk group and no flood group.
  expect_state(vlan_state, {
      "flow table=10 priority=7 cookie=0x0300000000000000 idle=0 hard=0 flags=none match=in_port=4,vlan_vid=0x1000/0x1000 instructions=goto_table(20)",
      "flow table=10 priority=3 cookie=0x0000000000000000 idle=0 hard=0 flags=none match=in_port=1,vlan_vid=0x100a instructions=apply_actions(set_field(vrf=5)),goto_table(20)",
      "flow table=10 priority=3 cookie=0x0100000000000000 idle=0 hard=0 flags=none match=in_port=1,vlan_vid=0x0000 instructions=apply_actions(set_field(vlan_vid=0x100a)),goto_table(20)",
      "flow table=10 priority=3 cookie=0x0000000000000000 idle=0 hard=0 flags=none match=in_port=2,vlan_vid=0x100a instructions=goto_table(20)",
      "flow table=10 priority=3 cookie=0x0100000000000000 idle=0 hard=0 flags=none match=in_port=3,vlan_vid=0x0000 instructions=apply_actions(set_field(vlan_vid=0x1014)),goto_table(20)",
      "flow table=10 priority=3 cookie=0x0500000000000000 idle=0 hard=0 flags=none match=in_port=3,vlan_vid=0x1064 instructions=apply_actions(pop_vlan,set_field(ovid=0x1064)),goto_table(11)",
      "flow table=11 priority=3 cookie=0x0300000000000000 idle=0 hard=0 flags=none match=in_port=3,vlan_vid=0x100a,ovid=0x1064 instructions=apply_actions(set_field(vrf=7)),goto_table(20)",
      "flow table=210 priority=2 cookie=0x0400000000000000 idle=0 hard=0 flags=none match=vlan_vid=0x100a,allow_vlan_translation=1,actset_output=3 instructions=apply_actions(push_vlan(0x8100),set_field(vlan_vid=0x1064)),goto_table(230)",
      "flow table=235 priority=2 cookie=0x0000000000000000 idle=0 hard=0 flags=none match=vlan_vid=0x1000/0x1000,actset_output=3 instructions=apply_actions(copy_field(bits=16,src=vlan_vid+0,dst=pkt_reg1+0),pop_vlan,push_vlan(0x88a8),copy_field(bits=16,src=pkt_reg1+0,dst=vlan_vid+0))",
      l2_interface(1, 10, true),
      "group 0xc00a0001 l2_trunk_interface type=indirect buckets=[pop_vlan,set_field(allow_vlan_translation=0),output(0x20001)]",
      "group 0xc0140001 l2_trunk_interface type=indirect buckets=[set_field(allow_vlan_translation=0),output(0x20001)]",
  });

  // Each removal repeats the arguments of its add. For port 1 that one call must take away two
  // entries, the tagged one and the untagged one. The LAG itself is left in place; its trunk line
  // does not begin with one of the prefixes compared here.
  run({
      {"VLAN 10 off port 1", [](switch_interface &s) { return s.ingress_port_vlan_remove(1, 10, true, 5); }, 0},
      {"VLAN 10 off port 2", [](switch_interface &s) { return s.ingress_port_vlan_remove(2, 10, false, 0); }, 0},
      {"untagged VLAN off port 3", [](switch_interface &s) { return s.ingress_port_pvid_remove(3, 20); }, 0},
      {"tagged frames off port 4", [](switch_interface &s) { return s.ingress_port_vlan_drop_accept_all(4); }, 0},
      {"egress port 1", [](switch_interface &s) { return s.egress_port_vlan_remove(1, 10); }, 0},
      {"LAG egress", [](switch_interface &s) { return s.egress_port_vlan_remove(0x20001, 10); }, 0},
      {"LAG bridge port", [](switch_interface &s) { return s.egress_bridge_port_vlan_remove(0x20001, 20); }, 0},
      {"outer tag", [](switch_interface &s) { return s.ingress_port_stacked_vlan_disable(3, 100); }, 0},
      {"inner VLAN", [](switch_interface &s) { return s.ingress_port_pop_vlan_remove(3, 100, 10, 7); }, 0},
      {"push", [](switch_interface &s) { return s.egress_port_push_vlan_remove(3, 10, 100); }, 0},
      {"TPID", [](switch_interface &s) { return s.delete_egress_tpid(3); }, 0},
  });
  expect_state(vlan_state, {});
  expect_no_refusals();
}

// --- subscriptions -------------------------------------------------------------------

TEST_F(prog_sim_test, SubscriptionsAfterConnectAndAgain) {
  // The masks widen a line to several addresses: 01:80:c2:00:00:00 with a last byte of f0 covers
  // 00 to 0f, and fe covers a pair such as 14 and 15. The max_len decides how much of a packet
  // reaches the controller: DHCP and the table 20 protocols are sent whole with 65535, while ARP
  // and IP multicast are cut to 128 bytes.
  const lines expected = {
      "flow table=20 priority=2 cookie=0x0500000000000000 idle=0 hard=0 flags=none match=eth_dst=01:80:c2:00:00:00/ff:ff:ff:ff:ff:f0,eth_type=0x0003 instructions=apply_actions(output(controller,max_len=65535))",
      "flow table=20 priority=2 cookie=0x0500000000000000 idle=0 hard=0 flags=none match=eth_dst=01:80:c2:00:00:14/ff:ff:ff:ff:ff:fe,eth_type=0x0003 instructions=apply_actions(output(controller,max_len=65535))",
      "flow table=20 priority=2 cookie=0x0500000000000000 idle=0 hard=0 flags=none match=eth_dst=09:00:2b:00:00:04/ff:ff:ff:ff:ff:fe,eth_type=0x0003 instructions=apply_actions(output(controller,max_len=65535))",
      "flow table=60 priority=2 cookie=0x0300000000000000 idle=0 hard=0 flags=none match=eth_type=0x0800,ip_proto=17,udp_src=67,udp_dst=68 instructions=apply_actions(output(controller,max_len=65535))",
      "flow table=60 priority=2 cookie=0x0300000000000000 idle=0 hard=0 flags=none match=eth_type=0x0800,ip_proto=17,udp_src=68,udp_dst=67 instructions=apply_actions(output(controller,max_len=65535))",
      "flow table=60 priority=2 cookie=0x0300000000000000 idle=0 hard=0 flags=none match=eth_type=0x0800,ipv4_dst=224.0.0.0/240.0.0.0 instructions=apply_actions(output(controller,max_len=128))",
      "flow table=60 priority=2 cookie=0x0300000000000000 idle=0 hard=0 flags=none match=eth_type=0x0806 instructions=apply_actions(output(controller,max_len=128))",
      "flow table=60 priority=2 cookie=0x0000000000000000 idle=0 hard=0 flags=none match=eth_type=0x86dd,ip_proto=17,udp_src=546,udp_dst=547 instructions=apply_actions(output(controller,max_len=65535))",
      "flow table=60 priority=2 cookie=0x0000000000000000 idle=0 hard=0 flags=none match=eth_type=0x86dd,ip_proto=17,udp_src=547,udp_dst=546 instructions=apply_actions(output(controller,max_len=65535))",
      "flow table=60 priority=2 cookie=0x0000000000000000 idle=0 hard=0 flags=none match=eth_type=0x86dd,ipv6_dst=ff02::/ffff:: instructions=apply_actions(output(controller,max_len=128))",
  };
  // The Linux side subscribed to ARP when the controller registered, before
  // any switch: the connect installed all ten entries.
  expect_state({"flow"}, expected);
  // ARP is subscribed a second time and then an empty set of flags is given. Both must succeed,
  // and the comparison after them with the same list shows that a repeated subscription neither
  // doubles nor drops an entry.
  run({
      {"again", [](switch_interface &s) { return s.subscribe_to(swi::SWIF_ARP); }, 0},
      {"nothing more", [](switch_interface &s) { return s.subscribe_to(swi::swi_flags(0)); }, 0},
  });
  expect_state({"flow"}, expected);
  expect_no_refusals();
}

// --- L3 unicast --------------------------------------------------------------------------

TEST_F(prog_sim_test, RoutesEcmpAndIdReuse) {
  // The three cookie prefixes of table 20 leave out the subscription entries of the same table,
  // whose cookies begin with 0x05. Of the groups only types 2 (l3_unicast) and 7 (l3_ecmp) are
  // compared, not the interface groups beneath them.
  const lines l3 = {"flow table=20 priority=2 cookie=0x00", "flow table=20 priority=2 cookie=0x01",
                    "flow table=20 priority=2 cookie=0x02", "flow table=30", "group 0x2", "group 0x7"};
  const velt::caddress_in4 host4("10.0.0.1"), net4("10.1.0.0"), mask4("255.255.0.0"), any4("0.0.0.0");
  const velt::caddress_in6 host6("2001:db8::1"), net6("2001:db8:1::"), mask6("ffff:ffff:ffff::");
  uint32_t e1 = 0, e2 = 0, c1 = 0;
  // The calls build from the bottom up, as each object names the one before: interface groups,
  // then egress objects, then ECMP over them, then the routes. The fourth argument of
  // l3_unicast_route_add tells which kind of id is given: true makes c1 an ECMP id (group
  // 0x70000001), false an egress id (group 0x2...). The egress id 0 in the default route stands
  // for no next hop and sends the packets to the controller.
  run({
      {"port 1 in VLAN 10", [](switch_interface &s) { return s.egress_port_vlan_add(1, 10, false, false); }, 0},
      {"port 2 in VLAN 10", [](switch_interface &s) { return s.egress_port_vlan_add(2, 10, false, false); }, 0},
      // The library's count of what it queued: 1.
      {"router MAC", [](switch_interface &s) { return s.l3_termination_add(1, 10, router); }, 1},
      {"router MAC v6", [](switch_interface &s) { return s.l3_termination_add_v6(1, 10, router); }, 1},
      {"multicast MACs: the shared entry", [](switch_interface &s) { return s.l3_termination_add(1, 10, mc_1); }, 1},
      {"first egress", [&](switch_interface &s) { return s.l3_egress_create(1, 10, router, mac_a, &e1); }, 0},
      {"second egress", [&](switch_interface &s) { return s.l3_egress_create(2, 10, router, mac_b, &e2); }, 0},
      {"host", [&](switch_interface &s) { return s.l3_unicast_host_add(host4, e1, false, false, 0); }, 0},
      {"host v6", [&](switch_interface &s) { return s.l3_unicast_host_add(host6, e2, false, false, 0); }, 0},
      {"ECMP of both", [&](switch_interface &s) { return s.l3_ecmp_add(&c1, {e2, e1}); }, 0},
      {"prefix over ECMP in VRF 3", [&](switch_interface &s) { return s.l3_unicast_route_add(net4, mask4, c1, true, false, 3); }, 0},
      {"prefix v6", [&](switch_interface &s) { return s.l3_unicast_route_add(net6, mask6, e2, false, false, 0); }, 0},
      {"default route to the controller", [&](switch_interface &s) { return s.l3_unicast_route_add(any4, any4, 0, false, false, 0); }, 0},
  });
  // Egress and ECMP ids are counted apart, so e1 and c1 are both 1. Their groups still differ,
  // 0x20000001 and 0x70000001, because the type is part of the group id.
  EXPECT_EQ(e1, 1u);
  EXPECT_EQ(e2, 2u);
  EXPECT_EQ(c1, 1u);
  // An egress group rewrites the source to the router's address and the destination to the
  // neighbour's, sets the VLAN and hands over to the interface group of port and VLAN. That last
  // reference is why the port must be in VLAN 10 beforehand.
  const std::string egress1 = "group 0x20000001 l3_unicast type=indirect buckets=[set_field(eth_src=02:00:00:00:01:00),set_field(eth_dst=02:00:00:00:00:0a),set_field(vlan_vid=0x100a),group(0x000a0001)]";
  const std::string egress2 = "group 0x20000002 l3_unicast type=indirect buckets=[set_field(eth_src=02:00:00:00:01:00),set_field(eth_dst=02:00:00:00:00:0b),set_field(vlan_vid=0x100a),group(0x000a0002)]";
  // The IPv4 and IPv6 entries for the same router address differ in the Ethernet type and the
  // cookie, so each can be removed without the other.
  const std::string tmac4 = "flow table=20 priority=2 cookie=0x0000000000000000 idle=0 hard=0 flags=none match=in_port=1,eth_dst=02:00:00:00:01:00,eth_type=0x0800,vlan_vid=0x100a instructions=goto_table(30)";
  const std::string tmac6 = "flow table=20 priority=2 cookie=0x0100000000000000 idle=0 hard=0 flags=none match=in_port=1,eth_dst=02:00:00:00:01:00,eth_type=0x86dd,vlan_vid=0x100a instructions=goto_table(30)";
  // Matches neither port nor VLAN, which is what makes one entry serve all interfaces. The mask
  // ff:ff:ff:80:00:00 fixes the first 25 bits, the whole IPv4 multicast range, and leads to table
  // 40 instead of the unicast table 30.
  const std::string tmac_mc = "flow table=20 priority=2 cookie=0x0200000000000000 idle=0 hard=0 flags=none match=eth_dst=01:00:5e:00:00:00/ff:ff:ff:80:00:00,eth_type=0x0800 instructions=goto_table(40)";
  const std::string default_route = "flow table=30 priority=2 cookie=0x0100000000000000 idle=0 hard=0 flags=none match=eth_type=0x0800,ipv4_dst=0.0.0.0/0.0.0.0 instructions=write_actions(output(controller,max_len=65535)),goto_table(60)";
  // Host routes have priority 3 and prefixes 2, so a host entry wins over a prefix that covers it.
  // The VRF appears in the match only when it is not 0, as for the prefix in VRF 3. The ECMP was
  // asked for as {e2, e1}, yet its buckets are listed with e1 first.
  expect_state(l3, {
      tmac4, tmac6, tmac_mc,
      "flow table=30 priority=3 cookie=0x0000000000000000 idle=0 hard=0 flags=none match=eth_type=0x0800,ipv4_dst=10.0.0.1 instructions=write_actions(dec_nw_ttl,group(0x20000001)),goto_table(60)",
      "flow table=30 priority=3 cookie=0x0200000000000000 idle=0 hard=0 flags=none match=eth_type=0x86dd,ipv6_dst=2001:db8::1 instructions=write_actions(dec_nw_ttl,group(0x20000002)),goto_table(60)",
      "flow table=30 priority=2 cookie=0x0100000000000000 idle=0 hard=0 flags=none match=eth_type=0x0800,ipv4_dst=10.1.0.0/255.255.0.0,vrf=3 instructions=write_actions(group(0x70000001),dec_nw_ttl),goto_table(60)",
      "flow table=30 priority=2 cookie=0x0300000000000000 idle=0 hard=0 flags=none match=eth_type=0x86dd,ipv6_dst=2001:db8:1::/ffff:ffff:ffff:: instructions=write_actions(group(0x20000002),dec_nw_ttl),goto_table(60)",
      default_route,
      egress1, egress2,
      // Buckets in ascending order of their groups.
      "group 0x70000001 l3_ecmp type=select buckets=[group(0x20000001)][group(0x20000002)]",
  });

  // All three change objects that are in use. The prefix is pointed from the ECMP to e1 with the
  // second flag set to true, which replaces the existing route. The egress update keeps id 2, so
  // whatever refers to that id follows along without being touched.
  run({
      {"ECMP down to one", [&](switch_interface &s) { return s.l3_ecmp_update(c1, {e2}); }, 0},
      {"prefix to the first egress", [&](switch_interface &s) { return s.l3_unicast_route_add(net4, mask4, e1, false, true, 3); }, 0},
      {"second egress moves to port 1", [&](switch_interface &s) { return s.l3_egress_update(1, 10, router, mac_c, &e2); }, 0},
  });
  // The IPv6 host and prefix lines are the same as before although their traffic now leaves
  // through port 1 to mac_c: only the content of group 0x20000002 has changed. The ECMP group
  // remains even though no route names it any more.
  expect_state(l3, {
      tmac4, tmac6, tmac_mc,
      "flow table=30 priority=3 cookie=0x0000000000000000 idle=0 hard=0 flags=none match=eth_type=0x0800,ipv4_dst=10.0.0.1 instructions=write_actions(dec_nw_ttl,group(0x20000001)),goto_table(60)",
      "flow table=30 priority=3 cookie=0x0200000000000000 idle=0 hard=0 flags=none match=eth_type=0x86dd,ipv6_dst=2001:db8::1 instructions=write_actions(dec_nw_ttl,group(0x20000002)),goto_table(60)",
      "flow table=30 priority=2 cookie=0x0100000000000000 idle=0 hard=0 flags=none match=eth_type=0x0800,ipv4_dst=10.1.0.0/255.255.0.0,vrf=3 instructions=write_actions(group(0x20000001),dec_nw_ttl),goto_table(60)",
      "flow table=30 priority=2 cookie=0x0300000000000000 idle=0 hard=0 flags=none match=eth_type=0x86dd,ipv6_dst=2001:db8:1::/ffff:ffff:ffff:: instructions=write_actions(group(0x20000002),dec_nw_ttl),goto_table(60)",
      default_route,
      egress1,
      "group 0x20000002 l3_unicast type=indirect buckets=[set_field(eth_src=02:00:00:00:01:00),set_field(eth_dst=02:00:00:00:00:0c),set_field(vlan_vid=0x100a),group(0x000a0001)]",
      "group 0x70000001 l3_ecmp type=select buckets=[group(0x20000002)]",
  });

  // Ids come back smallest first: 1, 2, then 1 again; with 3 and 5 free the
  // next is 3.
  uint32_t id = 0;
  // The host and the prefix both use e1 and have to go before it does. The create right after must
  // get id 1 back, not 3, although 2 is the highest id in use.
  run({
      {"host off", [&](switch_interface &s) { return s.l3_unicast_host_remove(host4, 0); }, 0},
      {"prefix off", [&](switch_interface &s) { return s.l3_unicast_route_remove(net4, mask4, 3); }, 0},
      {"first egress off", [&](switch_interface &s) { return s.l3_egress_remove(e1); }, 0},
      {"its id again", [&](switch_interface &s) { return s.l3_egress_create(2, 10, router, mac_d, &id); }, 0},
  });
  EXPECT_EQ(id, 1u);
  uint32_t e3 = 0, e4 = 0, e5 = 0;
  // Ids 1 and 2 are in use here, so the three creates get 3, 4 and 5. Then 5 is freed before 3,
  // and the next create must still get 3: the smallest free id counts, not the one freed last or
  // first. Removing 40 returns 0 but must not put 40 among the free ids.
  run({
      {"third", [&](switch_interface &s) { return s.l3_egress_create(1, 10, router, mac_a, &e3); }, 0},
      {"fourth", [&](switch_interface &s) { return s.l3_egress_create(1, 10, router, mac_b, &e4); }, 0},
      {"fifth", [&](switch_interface &s) { return s.l3_egress_create(1, 10, router, mac_c, &e5); }, 0},
      {"fifth off", [&](switch_interface &s) { return s.l3_egress_remove(e5); }, 0},
      {"third off", [&](switch_interface &s) { return s.l3_egress_remove(e3); }, 0},
      {"an id never handed out", [&](switch_interface &s) { return s.l3_egress_remove(40); }, 0},
      {"smallest free", [&](switch_interface &s) { return s.l3_egress_create(2, 10, router, mac_a, &id); }, 0},
  });
  EXPECT_EQ(e3, 3u);
  EXPECT_EQ(e5, 5u);
  EXPECT_EQ(id, 3u);
  run({{"then 5", [&](switch_interface &s) { return s.l3_egress_create(2, 10, router, mac_b, &id); }, 0}});
  EXPECT_EQ(id, 5u);
  // With 3 and 5 used up again, no freed id is left and counting goes on at 6. Had the removal of
  // 40 been taken as a freed id, this create would get 40 instead.
  run({{"then 6, not the stray 40", [&](switch_interface &s) { return s.l3_egress_create(2, 10, router, mac_c, &id); }, 0}});
  EXPECT_EQ(id, 6u);

  // Torn down from the top: routes first, then the ECMP, which still names egress 2, then all six
  // egress objects and finally the router addresses. Removing a group that something still names
  // would break the rules that the expect_no_refusals() at the end checks.
  run({
      {"host v6 off", [&](switch_interface &s) { return s.l3_unicast_host_remove(host6, 0); }, 0},
      {"prefix v6 off", [&](switch_interface &s) { return s.l3_unicast_route_remove(net6, mask6, 0); }, 0},
      {"default route off", [&](switch_interface &s) { return s.l3_unicast_route_remove(any4, any4, 0); }, 0},
      {"ECMP off", [&](switch_interface &s) { return s.l3_ecmp_remove(c1); }, 0},
      {"egress 1 off", [](switch_interface &s) { return s.l3_egress_remove(1); }, 0},
      {"egress 2 off", [](switch_interface &s) { return s.l3_egress_remove(2); }, 0},
      {"egress 3 off", [](switch_interface &s) { return s.l3_egress_remove(3); }, 0},
      {"egress 4 off", [](switch_interface &s) { return s.l3_egress_remove(4); }, 0},
      {"egress 5 off", [](switch_interface &s) { return s.l3_egress_remove(5); }, 0},
      {"egress 6 off", [](switch_interface &s) { return s.l3_egress_remove(6); }, 0},
      {"router MAC off", [](switch_interface &s) { return s.l3_termination_remove(1, 10, router); }, 0},
      {"router MAC v6 off", [](switch_interface &s) { return s.l3_termination_remove_v6(1, 10, router); }, 0},
  });
  // The shared multicast entry stays: other interfaces may need it.
  expect_state(l3, {tmac_mc});
  expect_no_refusals();
}

// --- VXLAN overlay -------------------------------------------------------------------------

TEST_F(prog_sim_test, OverlayTenantsPortsAndFlooding) {
  // Covers the overlay flows and groups sent over OpenFlow as well as the tenant, next-hop and
  // tunnel-port objects made by RPC calls, so both halves of the overlay are compared together.
  const lines overlay = {"flow table=0 ", "flow table=50", "group 0x8", "tenant", "next-hop", "tunnel-port"};
  // Addresses are passed as plain numbers: 0x020000000002 is the MAC 02:00:00:00:00:02 and
  // 0x0a000002 is 10.0.0.2. The order follows the references: the endpoints name next hop 7, the
  // bindings name tenant 5, and flooding and addresses use ports that are already there. The
  // second endpoint is never bound to the tenant.
  run({
      {"tenant", [](switch_interface &s) { return s.tunnel_tenant_create(5, 100); }, 0},
      {"next hop", [](switch_interface &s) { return s.tunnel_next_hop_create(7, 0x020000000001, 0x020000000002, 2, 1); }, 0},
      {"access port", [](switch_interface &s) { return s.tunnel_access_port_create(0x10001, "vx1", 1, 10, true); }, 0},
      {"endpoint", [](switch_interface &s) { return s.tunnel_enpoint_create(0x10002, "ep1", 0x0a000002, 0x0a000001, 64, 7, 4789, 4789, 0, true); }, 0},
      {"endpoint without entropy", [](switch_interface &s) { return s.tunnel_enpoint_create(0x10003, "ep2", 0x0a000003, 0x0a000001, 64, 7, 4789, 4789, 49152, false); }, 0},
      {"access port in the tenant", [](switch_interface &s) { return s.tunnel_port_tenant_add(0x10001, 5); }, 0},
      {"endpoint in the tenant", [](switch_interface &s) { return s.tunnel_port_tenant_add(0x10002, 5); }, 0},
      {"tenant traffic from tunnels", [](switch_interface &s) { return s.overlay_tunnel_add(5); }, 0},
      {"first flood member", [](switch_interface &s) { return s.add_l2_overlay_flood(5, 0x10001); }, 0},
      {"second flood member", [](switch_interface &s) { return s.add_l2_overlay_flood(5, 0x10002); }, 0},
      {"learned behind the endpoint", [](switch_interface &s) { return s.l2_overlay_addr_add(0x10002, 5, mac_a, false); }, 0},
      {"permanent behind the access port", [](switch_interface &s) { return s.l2_overlay_addr_add(0x10001, 5, mac_b, true); }, 0},
  });
  const std::string tenant = "tenant 5 proto=vxlan vni=100 mcast_ip=0.0.0.0 mcast_next_hop=0";
  const std::string next_hop = "next-hop 7 proto=vxlan src=02:00:00:00:00:01 dst=02:00:00:00:00:02 port=2 vlan=1";
  const std::string access = "tunnel-port 0x10001 name=vx1 proto=vxlan type=access port=1 vlan=10 untagged=1 etag=0 use_etag=0 tenants=5";
  // Matches the tenant only and has priority 4, below the address entries with 5, so it catches
  // just the destinations that are not known. It is kept in a variable because it must survive the
  // removal of single addresses and flood members.
  const std::string dlf = "flow table=50 priority=4 cookie=0x0500000000000000 idle=0 hard=0 flags=none match=tunnel_id=5 instructions=write_actions(group(0x80005005)),goto_table(60)";
  // The cookie of an address entry ends in its tunnel port, 0x10002 or 0x10001. The learned
  // address ages out after 300 seconds and reports its removal, while the permanent one has idle=0
  // and no flag. The fixed source port 49152 shows up only on the endpoint without entropy.
  expect_state(overlay, {
      "flow table=0 priority=3 cookie=0x0700000000000000 idle=0 hard=0 flags=none match=tunnel_id=5,lmep_id=0 instructions=goto_table(50)",
      dlf,
      "flow table=50 priority=5 cookie=0x0300000000010002 idle=300 hard=0 flags=send_flow_rem match=eth_dst=02:00:00:00:00:0a,tunnel_id=5 instructions=write_actions(output(0x10002)),goto_table(60)",
      "flow table=50 priority=5 cookie=0x0300000000010001 idle=0 hard=0 flags=none match=eth_dst=02:00:00:00:00:0b,tunnel_id=5 instructions=write_actions(output(0x10001)),goto_table(60)",
      "group 0x80005005 l2_overlay type=indirect buckets=[output(0x10001)][output(0x10002)]",
      tenant, next_hop, access,
      "tunnel-port 0x10002 name=ep1 proto=vxlan type=endpoint remote=10.0.0.2 local=10.0.0.1 ttl=64 ecmp=0 next_hop=7 terminator_udp=4789 initiator_udp=4789 udp_src=0 entropy=1 tenants=5",
      "tunnel-port 0x10003 name=ep2 proto=vxlan type=endpoint remote=10.0.0.3 local=10.0.0.1 ttl=64 ecmp=0 next_hop=7 terminator_udp=4789 initiator_udp=4789 udp_src=49152 entropy=0 tenants=none",
  });

  // l2_overlay_addr_remove works in two ways. With port 0 it removes the one address given. With a
  // port it removes everything behind that port and the address does not count: mac_c was never
  // added here, and yet mac_b must go. Taking out a flood member that is not there, or one of an
  // unknown tenant, is no error and must not send anything the switch would refuse.
  run({
      {"one address off", [](switch_interface &s) { return s.l2_overlay_addr_remove(5, 0, mac_a); }, 0},
      {"everything behind the access port off", [](switch_interface &s) { return s.l2_overlay_addr_remove(5, 0x10001, mac_c); }, 0},
      {"first flood member leaves", [](switch_interface &s) { return s.del_l2_overlay_flood(5, 0x10001); }, 0},
      {"not a member", [](switch_interface &s) { return s.del_l2_overlay_flood(5, 0x10001); }, 0},
      {"unknown tenant", [](switch_interface &s) { return s.del_l2_overlay_flood(6, 0x10001); }, 0},
  });
  expect_state(overlay, {
      "flow table=0 priority=3 cookie=0x0700000000000000 idle=0 hard=0 flags=none match=tunnel_id=5,lmep_id=0 instructions=goto_table(50)",
      dlf,
      "group 0x80005005 l2_overlay type=indirect buckets=[output(0x10002)]",
      tenant, next_hop, access,
      "tunnel-port 0x10002 name=ep1 proto=vxlan type=endpoint remote=10.0.0.2 local=10.0.0.1 ttl=64 ecmp=0 next_hop=7 terminator_udp=4789 initiator_udp=4789 udp_src=0 entropy=1 tenants=5",
      "tunnel-port 0x10003 name=ep2 proto=vxlan type=endpoint remote=10.0.0.3 local=10.0.0.1 ttl=64 ecmp=0 next_hop=7 terminator_udp=4789 initiator_udp=4789 udp_src=49152 entropy=0 tenants=none",
  });

  // Taking out the last member deletes the flood group, so the next member must create it again.
  // An attempt to change the deleted group would be refused by the switch.
  run({
      {"last flood member leaves", [](switch_interface &s) { return s.del_l2_overlay_flood(5, 0x10002); }, 0},
      {"a member again: the group anew", [](switch_interface &s) { return s.add_l2_overlay_flood(5, 0x10001); }, 0},
  });
  // Only the new member is listed. Port 0x10002 left before the group was deleted and must not
  // come back with it.
  expect_state({"group 0x8"}, {"group 0x80005005 l2_overlay type=indirect buckets=[output(0x10001)]"});
  // The reverse of the setup: flooding and tunnel traffic end first, then the bindings, the ports,
  // the next hop that the endpoints name and last the tenant.
  run({
      {"flooding off", [](switch_interface &s) { return s.del_l2_overlay_flood(5, 0x10001); }, 0},
      {"tunnel traffic off", [](switch_interface &s) { return s.overlay_tunnel_remove(5); }, 0},
      {"access port out", [](switch_interface &s) { return s.tunnel_port_tenant_remove(0x10001, 5); }, 0},
      {"endpoint out", [](switch_interface &s) { return s.tunnel_port_tenant_remove(0x10002, 5); }, 0},
      {"access port", [](switch_interface &s) { return s.tunnel_port_delete(0x10001); }, 0},
      {"endpoint", [](switch_interface &s) { return s.tunnel_port_delete(0x10002); }, 0},
      {"endpoint without entropy", [](switch_interface &s) { return s.tunnel_port_delete(0x10003); }, 0},
      {"next hop", [](switch_interface &s) { return s.tunnel_next_hop_delete(7); }, 0},
      {"tenant", [](switch_interface &s) { return s.tunnel_tenant_delete(5); }, 0},
  });
  expect_state(overlay, {});
  expect_no_refusals();
}

// --- LAGs, learning, spanning-tree groups -------------------------------------------------

TEST_F(prog_sim_test, LagsLearningAndSpanningTreeGroups) {
  // These are the objects made by RPC calls; flows and groups are left out. "port-learning" does
  // not take in the "port-move-learning" lines, since a prefix is compared from the start of the
  // line, so both are needed.
  const lines objects = {"trunk", "stg", "port-learning", "port-move-learning"};
  uint32_t lag1 = 0, lag2 = 0;
  using m = swi::sai_bridge_port_fdb_learning_t;
  // Spanning-tree ids go upwards. Group 1 is the default, VLAN 10 gets 2 and VLAN 20 gets 3; after
  // 2 has been freed, VLAN 40 still gets 4. The second create for VLAN 10 returns 2 and makes no
  // new group. VLAN 30 has no group, so its port state goes to the default group.
  run({
      {"802.3ad LAG", [&](switch_interface &s) { return s.lag_create(&lag1, "bond0", 4); }, 0},
      {"round-robin LAG", [&](switch_interface &s) { return s.lag_create(&lag2, "bond1", 0); }, 0},
      {"member", [](switch_interface &s) { return s.lag_add_member(0x20001, 1); }, 0},
      {"second member", [](switch_interface &s) { return s.lag_add_member(0x20001, 2); }, 0},
      {"member of the other", [](switch_interface &s) { return s.lag_add_member(0x20002, 3); }, 0},
      {"active", [](switch_interface &s) { return s.lag_set_member_active(0x20001, 1, 1); }, 0},
      {"backup", [](switch_interface &s) { return s.lag_set_member_active(0x20001, 2, 0); }, 0},
      {"active backup now", [](switch_interface &s) { return s.lag_set_mode(0x20002, 1); }, 0},
      {"learning", [](switch_interface &s) { return s.port_set_learn(1, m(4)); }, 0},
      {"move learning", [](switch_interface &s) { return s.port_set_move_learn(2, m(6)); }, 0},
      {"group of VLAN 10", [](switch_interface &s) { return s.ofdpa_stg_create(10); }, 0},
      {"group of VLAN 20", [](switch_interface &s) { return s.ofdpa_stg_create(20); }, 0},
      {"VLAN 10 has one", [](switch_interface &s) { return s.ofdpa_stg_create(10); }, 2},
      {"forwarding in VLAN 20", [](switch_interface &s) { return s.ofdpa_stg_state_port_set(1, 20, 3); }, 0},
      {"blocking in a VLAN without group", [](switch_interface &s) { return s.ofdpa_stg_state_port_set(2, 30, 4); }, 0},
      {"group of VLAN 10 off", [](switch_interface &s) { return s.ofdpa_stg_destroy(10); }, 0},
      {"the next id upwards, not 2", [](switch_interface &s) { return s.ofdpa_stg_create(40); }, 0},
  });
  EXPECT_EQ(lag1, 0x20001u);
  EXPECT_EQ(lag2, 0x20002u);
  // Learning value 4 becomes the switch's mode 6, and value 6 becomes 15. The blocked port 2 is
  // listed under group 1 because VLAN 30 has none of its own; it is therefore blocked for all
  // VLANs of the default group. A member not set active, such as port 3, counts as inactive.
  expect_state(objects, {
      "trunk 0x20001 name=bond0 psc=3 members=1:active,2:inactive",
      "trunk 0x20002 name=bond1 psc=3 members=3:inactive",
      "port-learning 1 mode=6",
      "port-move-learning 2 mode=15",
      "stg 1 vlans=none ports=2:block,all:forward",
      "stg 3 vlans=20 ports=1:forward,all:forward",
      "stg 4 vlans=40 ports=all:forward",
  });

  // The second LAG is removed while port 3 is still a member, which must succeed without taking
  // the member out first.
  run({
      {"member out", [](switch_interface &s) { return s.lag_remove_member(0x20001, 2); }, 0},
      {"LAG off", [](switch_interface &s) { return s.lag_remove(0x20002); }, 0},
      {"no learning", [](switch_interface &s) { return s.port_set_learn(1, m(0)); }, 0},
  });
  expect_state({"trunk", "port-learning"}, {
      "trunk 0x20001 name=bond0 psc=3 members=1:active",
      "port-learning 1 mode=0",
  });
  expect_no_refusals();
}

// --- ofdpa-rpcd dying under a call -------------------------------------------------------------

// The bytes ofdpa-rpcd's connections have received and not read yet.
size_t unread_at_rpcd() {
  // Asks ss for established Unix sockets, without a header line and with its error output dropped.
  // If ss cannot run there are no lines and the result is 0, the same as for an empty queue, so a
  // wait for more than 0 would then time out.
  FILE *p = ::popen("ss -xnH state established 2>/dev/null", "r");
  if (!p)
    return 0;
  // Only lines whose local address is the RPC socket's path count. An accepted connection carries
  // the path of its listening socket, while the client's end has no such name, so the sum covers
  // just what waits on the server's side.
  size_t unread = 0;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    // One byte more than the 255 characters that sscanf may store, which leaves room for the
    // terminating zero.
    char local[256];
    unsigned long recv_q = 0, send_q = 0;
    // Netid, Recv-Q, Send-Q, local address (the state is filtered).
    if (std::sscanf(line, "%*s %lu %lu %255s", &recv_q, &send_q, local) == 3 &&
        std::string(local) == prog_test::rpcd_socket)
      unread += recv_q;
  }
  ::pclose(p);
  return unread;
}

// Whether every thread of the process has stopped (a stop signal reaches
// them one by one).
bool all_threads_stopped(pid_t pid) {
  // Linux keeps one directory per thread here, and each has a stat file with that thread's own
  // state. The stat file of the process alone would not tell whether its other threads have
  // stopped.
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR *tasks = ::opendir(dir.c_str());
  // A process that is gone counts as not stopped, so a caller that waits runs into its time limit
  // instead of going on.
  if (!tasks)
    return false;
  bool stopped = true;
  while (const dirent *t = ::readdir(tasks)) {
    if (t->d_name[0] == '.')
      continue;
    // A thread can end between the directory listing and this open. The line is then empty, no
    // parenthesis is found and the result is false; the caller polls, so the next look settles it.
    std::ifstream stat(dir + "/" + t->d_name + "/stat");
    std::string line;
    std::getline(stat, line);
    // The state follows the command name in parentheses.
    const size_t paren = line.rfind(')');
    // The last parenthesis is searched because the command name may itself contain spaces or
    // parentheses. The state letter stands two characters after it, as in "12 (name) T 1". Both
    // checks come before the index, so a short or empty line is never read past its end. T is a
    // stopped thread, t one stopped by a tracer.
    stopped &= paren != std::string::npos && paren + 2 < line.size() &&
               (line[paren + 2] == 'T' || line[paren + 2] == 't');
  }
  ::closedir(tasks);
  return stopped;
}

// ofdpa-rpcd stops with a call in its socket and is killed, as its service
// manager then starts it again; the switch and the OpenFlow connection
// stay. Once it answers again, the call has been made: the switch holds
// what it asked for, and the caller was told of no failure.
TEST_F(prog_sim_test, CallsUnderWayWhenOfdpaRpcdDiesAreMadeOnceItIsBack) {
  // Declared outside the loop because the lambda of the LAG case holds a reference to it while
  // running on another thread.
  uint32_t lag = 0;
  // One call to be interrupted, with the prefixes of the dump lines to look at afterwards and the
  // lines that must then be there. The three cases touch different kinds of objects, so what one
  // leaves behind does not appear in the lines of the next.
  struct broken_call {
    const char *what;
    std::function<int(switch_interface &)> call;
    lines objects;
    lines expected;
  } cases[] = {
      {"a spanning-tree state", [](switch_interface &s) { return s.ofdpa_stg_state_port_set(1, 10, 4); }, {"stg"},
       {"stg 1 vlans=none ports=1:block,all:forward"}},
      {"a new LAG", [&](switch_interface &s) { return s.lag_create(&lag, "bond0", 1); }, {"trunk"},
       {"trunk 0x20001 name=bond0 psc=3 members=none"}},
      {"a tenant", [](switch_interface &s) { return s.tunnel_tenant_create(10, 1000); }, {"tenant"},
       {"tenant 10 proto=vxlan vni=1000 mcast_ip=0.0.0.0 mcast_next_hop=0"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The queue must be empty at the start, or bytes left from an earlier call would be taken for
    // the one made below.
    ASSERT_EQ(unread_at_rpcd(), 0u);
    ASSERT_EQ(::kill(rpcd.pid(), SIGSTOP), 0);
    // Waiting for the signal to reach every thread matters: one that still runs could read the
    // call and answer it, and then no call would be under way when the process dies.
    ASSERT_TRUE(prog_test::wait_for([&] { return all_threads_stopped(rpcd.pid()); }));
    // The call blocks until it has an answer, so it runs on a thread of its own while this one
    // restarts ofdpa-rpcd. The future of std::async waits for its thread when it is destroyed, so
    // c and lag stay valid for the call even if an assertion below ends the test early.
    std::future<int> call = std::async(std::launch::async, [&] { return c.call(*ctl); });
    EXPECT_TRUE(prog_test::wait_for([] { return unread_at_rpcd() > 0; })) << "the call never reached ofdpa-rpcd";
    // Kills the stopped process and starts a new one only after the bytes were seen in its socket.
    // As no thread of the old process could read them, the switch has not yet carried out the
    // call, and repeating it does not make the object twice.
    ASSERT_NO_FATAL_FAILURE(restart_rpcd());
    // The time limit keeps a call that is never made again from being waited for without end at
    // get().
    ASSERT_EQ(call.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(call.get(), 0);
    expect_state(c.objects, c.expected);
  }
  // Still the first number: the repeated call asks for the same LAG and does not take a second
  // number.
  EXPECT_EQ(lag, 0x20001u);
  expect_no_refusals();
}

// --- refused arguments ------------------------------------------------------------------------

// Ports the switch does not have, LAGs never made and VLAN ids of 4096 are
// refused before anything is sent: the switch's state stays as it was.
TEST_F(prog_sim_test, RefusedArgumentsSendNothing) {
  // Gives the refused calls something to damage: port 1 now has an interface group in VLAN 10 and
  // an unfiltered group. A removal for 0x30001 that looked only at the low 16 bits would delete
  // one of these and change the dump.
  run({
      {"port 1 in VLAN 10", [](switch_interface &s) { return s.egress_port_vlan_add(1, 10, false, false); }, 0},
      {"port 1 takes every VLAN", [](switch_interface &s) { return s.egress_port_vlan_accept_all(1); }, 0},
  });
  // The whole dump without any prefix, so an unexpected change to any kind of object is seen. The
  // sync inside dump() makes sure the two additions above are already in it.
  const lines before = dump();
  uint32_t id = 0;
  // The switch has ports 1 to 4, so 9 is unknown. 4096 is the first number that does not fit the
  // 12 bits of a VLAN id. 0x20005 is a well-formed LAG number that was never handed out, and
  // 0x30001 has a kind that is neither a physical port, a tunnel port nor a LAG.
  run({
      {"unknown port: bridging", [](switch_interface &s) { return s.l2_addr_add(9, 10, mac_a, true, false, false); }, -EINVAL},
      {"unknown port: bridge port", [](switch_interface &s) { return s.egress_bridge_port_vlan_add(9, 10, false); }, -EINVAL},
      {"unknown port: VLAN", [](switch_interface &s) { return s.ingress_port_vlan_add(9, 10, true, 0); }, -EINVAL},
      {"unknown port: untagged VLAN", [](switch_interface &s) { return s.ingress_port_pvid_add(9, 10); }, -EINVAL},
      {"unknown port: every VLAN", [](switch_interface &s) { return s.ingress_port_vlan_accept_all(9); }, -EINVAL},
      {"unknown port: egress every VLAN", [](switch_interface &s) { return s.egress_port_vlan_accept_all(9); }, -EINVAL},
      {"unknown port: multicast", [](switch_interface &s) { return s.l2_multicast_group_join(9, 10, mc_1); }, -EINVAL},
      {"unknown port: router MAC", [](switch_interface &s) { return s.l3_termination_add(9, 10, router); }, -EINVAL},
      {"unknown port: egress object", [&](switch_interface &s) { return s.l3_egress_create(9, 10, router, mac_a, &id); }, -EINVAL},
      {"unknown port: stacked VLAN", [](switch_interface &s) { return s.ingress_port_stacked_vlan_enable(9, 100); }, -EINVAL},
      {"unknown port: inner VLAN", [](switch_interface &s) { return s.ingress_port_pop_vlan_add(9, 100, 10, 0); }, -EINVAL},
      {"unknown port: push", [](switch_interface &s) { return s.egress_port_push_vlan_add(9, 10, 100); }, -EINVAL},
      {"unknown port: TPID", [](switch_interface &s) { return s.set_egress_tpid(9); }, -EINVAL},
      {"unknown LAG: egress", [](switch_interface &s) { return s.egress_port_vlan_add(0x20005, 10, false, false); }, -EINVAL},
      // A LAG's own failure is its result, not a success.
      {"unknown LAG: bridge port", [](switch_interface &s) { return s.egress_bridge_port_vlan_add(0x20005, 10, false); }, -EINVAL},
      {"unknown LAG: bridging", [](switch_interface &s) { return s.l2_addr_add(0x20005, 10, mac_a, true, false, false); }, -EINVAL},
      {"no port kind 3", [](switch_interface &s) { return s.egress_port_vlan_add(0x30001, 10, false, false); }, -EINVAL},
      // Its low bits would name port 1's groups.
      {"no port kind 3: egress off", [](switch_interface &s) { return s.egress_port_vlan_remove(0x30001, 10); }, -EINVAL},
      {"no port kind 3: bridge port off", [](switch_interface &s) { return s.egress_bridge_port_vlan_remove(0x30001, 10); }, -EINVAL},
      {"no port kind 3: every VLAN off", [](switch_interface &s) { return s.egress_port_vlan_drop_accept_all(0x30001); }, -EINVAL},
      {"VLAN 4096: bridge port", [](switch_interface &s) { return s.egress_bridge_port_vlan_add(1, 4096, false); }, -EINVAL},
      {"VLAN 4096: bridging", [](switch_interface &s) { return s.l2_addr_add(1, 4096, mac_a, true, false, false); }, -EINVAL},
      {"VLAN 4096: multicast", [](switch_interface &s) { return s.l2_multicast_group_join(1, 4096, mc_1); }, -EINVAL},
      {"VLAN 4096: egress object", [&](switch_interface &s) { return s.l3_egress_create(1, 4096, router, mac_a, &id); }, -EINVAL},
      {"VLAN 4096: spanning tree", [](switch_interface &s) { return s.ofdpa_stg_create(4096); }, -EINVAL},
      {"VLAN 4096: next hop", [](switch_interface &s) { return s.tunnel_next_hop_create(8, 1, 2, 1, 4096); }, -EINVAL},
      {"without out-argument", [](switch_interface &s) { return s.l3_egress_create(1, 10, router, mac_a, nullptr); }, -EINVAL},
      {"LAG without out-argument", [](switch_interface &s) { return s.lag_create(nullptr, "bond0", 4); }, -EINVAL},
  });
  EXPECT_EQ(dump(), before);
  // A refused create takes no id.
  run({{"a good one", [&](switch_interface &s) { return s.l3_egress_create(1, 10, router, mac_a, &id); }, 0}});
  // Three creates of an egress object were refused above, for the port, the VLAN and the missing
  // out-argument. The first good one still gets 1, so the arguments are checked before an id is
  // taken.
  EXPECT_EQ(id, 1u);
  expect_no_refusals();
}

// --- reconnect and replay ----------------------------------------------------------------------

// What the Linux side programs into a switch, all families together; run
// again, it is the replay that follows a reconnect. The LAG is the one
// lag_create hands out.
std::vector<step> whole_state(uint32_t &lag) {
  // The steps hold a reference to the caller's lag, which the first one fills and later ones read
  // when they run, so the variable must outlive the list. The ids 1 and 2 are fixed in the ECMP
  // and route steps; the creates check them with "result ?: int(id != 1)", which gives the error
  // if there is one, otherwise 0 for the right id and 1 for a wrong one. A replay thus needs those
  // ids to be free again.
  return {
      {"LAG", [&](switch_interface &s) { return s.lag_create(&lag, "bond0", 4); }, 0},
      {"LAG member", [&](switch_interface &s) { return s.lag_add_member(lag, 4); }, 0},
      {"LAG member active", [&](switch_interface &s) { return s.lag_set_member_active(lag, 4, 1); }, 0},
      {"learning", [](switch_interface &s) { return s.port_set_learn(1, swi::SAI_BRIDGE_PORT_FDB_LEARNING_MODE_CPU_FWD); }, 0},
      {"VLAN 10 on port 1", [](switch_interface &s) { return s.ingress_port_vlan_add(1, 10, true, 0); }, 0},
      {"VLAN 10 on port 2", [](switch_interface &s) { return s.ingress_port_vlan_add(2, 10, false, 0); }, 0},
      {"VLAN 10 on the LAG's member", [](switch_interface &s) { return s.ingress_port_vlan_add(4, 10, false, 0); }, 0},
      {"bridge port 1", [](switch_interface &s) { return s.egress_bridge_port_vlan_add(1, 10, true); }, 0},
      {"bridge port 2", [](switch_interface &s) { return s.egress_bridge_port_vlan_add(2, 10, false); }, 0},
      {"bridge port LAG", [&](switch_interface &s) { return s.egress_bridge_port_vlan_add(lag, 10, false); }, 0},
      {"LAG member floods", [](switch_interface &s) { return s.egress_bridge_port_vlan_add(4, 10, false); }, 0},
      {"learned", [](switch_interface &s) { return s.l2_addr_add(1, 10, mac_a, true, false, false); }, 0},
      {"learned behind the LAG", [&](switch_interface &s) { return s.l2_addr_add(lag, 10, mac_b, true, false, false); }, 0},
      {"multicast", [](switch_interface &s) { return s.l2_multicast_group_join(1, 10, mc_1); }, 0},
      {"multicast, second member", [](switch_interface &s) { return s.l2_multicast_group_join(2, 10, mc_1); }, 0},
      {"multicast, the LAG", [&](switch_interface &s) { return s.l2_multicast_group_join(lag, 10, mc_1); }, 0},
      {"spanning tree", [](switch_interface &s) { return s.ofdpa_stg_create(10); }, 0},
      {"spanning tree, second", [](switch_interface &s) { return s.ofdpa_stg_create(20); }, 0},
      {"spanning-tree state", [](switch_interface &s) { return s.ofdpa_stg_state_port_set(1, 10, 3); }, 0},
      {"outer TPID", [](switch_interface &s) { return s.set_egress_tpid(3); }, 0},
      {"router MAC", [](switch_interface &s) { return s.l3_termination_add(1, 10, router); }, 1},
      {"egress 1", [](switch_interface &s) { uint32_t id = 0; return s.l3_egress_create(1, 10, router, mac_c, &id) ?: int(id != 1); }, 0},
      {"egress 2", [&](switch_interface &s) { uint32_t id = 0; return s.l3_egress_create(lag, 10, router, mac_d, &id) ?: int(id != 2); }, 0},
      {"ECMP", [](switch_interface &s) { uint32_t id = 0; return s.l3_ecmp_add(&id, {1, 2}) ?: int(id != 1); }, 0},
      {"host", [](switch_interface &s) { return s.l3_unicast_host_add(velt::caddress_in4("10.0.0.1"), 1, false, false, 0); }, 0},
      {"prefix", [](switch_interface &s) { return s.l3_unicast_route_add(velt::caddress_in4("10.1.0.0"), velt::caddress_in4("255.255.0.0"), 1, true, false, 0); }, 0},
      {"tenant", [](switch_interface &s) { return s.tunnel_tenant_create(5, 100); }, 0},
      {"next hop", [](switch_interface &s) { return s.tunnel_next_hop_create(7, 0x020000000001, 0x020000000002, 2, 1); }, 0},
      {"access port", [](switch_interface &s) { return s.tunnel_access_port_create(0x10001, "vx1", 3, 10, true); }, 0},
      {"endpoint", [](switch_interface &s) { return s.tunnel_enpoint_create(0x10002, "ep1", 0x0a000002, 0x0a000001, 64, 7, 4789, 4789, 0, true); }, 0},
      {"access port in the tenant", [](switch_interface &s) { return s.tunnel_port_tenant_add(0x10001, 5); }, 0},
      {"endpoint in the tenant", [](switch_interface &s) { return s.tunnel_port_tenant_add(0x10002, 5); }, 0},
      {"tunnel traffic", [](switch_interface &s) { return s.overlay_tunnel_add(5); }, 0},
      {"overlay flooding", [](switch_interface &s) { return s.add_l2_overlay_flood(5, 0x10001); }, 0},
      {"overlay flooding, second", [](switch_interface &s) { return s.add_l2_overlay_flood(5, 0x10002); }, 0},
      {"behind the endpoint", [](switch_interface &s) { return s.l2_overlay_addr_add(0x10002, 5, mac_a, false); }, 0},
  };
}

// For tests in which the switch is lost and comes back. They run whole_state() twice and compare
// the two dumps, once the LAG number, the one thing allowed to differ, has been made equal.
class prog_sim_replay : public prog_sim_test {
public:
  void SetUp() override {
    // A switch that stops answering is given up after two seconds.
    FLAGS_of_timeout_echo = 1;
    // Both flags are set before the base SetUp, which creates the controller and lets the switch
    // connect. The FlagSaver of the fixture restores them after the test, so other tests in the
    // process keep the usual timeouts.
    FLAGS_of_timeout_lifecheck = 1;
    prog_sim_test::SetUp();
  }

  // The dump with a LAG number of the replay written as the first run's:
  // a LAG made after a reconnect takes a new number. Its port number, the
  // trunk groups and the cookies of its bridging entries carry it.
  static lines with_lag_number(const lines &dump, uint32_t from, uint32_t to) {
    // Writes a number in hex with leading zeros up to the width: 0x20002 becomes "20002" with
    // width 5 and "0000000000020002" with width 16. The buffer holds the longest form used, 16
    // digits and the terminating zero.
    auto hex = [](uint32_t v, int width) {
      char buf[24];
      std::snprintf(buf, sizeof buf, "%0*x", width, v);
      return std::string(buf);
    };
    // Catches the LAG's port number in lines such as "trunk 0x20002" or "output(0x20002)". The
    // word boundary at the end keeps it from matching the start of a longer number.
    const std::regex port("0x" + hex(from, 5) + "\\b");
    // The cookie of a bridging entry behind the LAG is the LAG number in 16 digits. It needs its
    // own pattern, since the leading zeros stand between 0x and the five digits that the port
    // pattern looks for.
    const std::regex cookie("0x" + hex(from, 16) + "\\b");
    // Group types c and d followed by three digits of VLAN and the low 16 bits of the LAG number.
    // For LAG 0x20002 this matches 0xc00a0002, and the captured part "c00a" is kept.
    const std::regex trunk_group("0x([cd][0-9a-f]{3})" + hex(from & 0xffff, 4) + "\\b");
    lines out;
    for (std::string l : dump) {
      l = std::regex_replace(l, port, "0x" + hex(to, 5));
      l = std::regex_replace(l, cookie, "0x" + hex(to, 16));
      // The back reference is written $01 with two digits because hex digits follow it directly.
      // With "$1" and the replacement "0001", the text "$10001" would be read as a reference to
      // group 10.
      l = std::regex_replace(l, trunk_group, "0x$01" + hex(to & 0xffff, 4));
      out.push_back(l);
    }
    // Sorted only after the rewriting, since a changed number can move a line. The dump it is
    // compared with has been through sorted() for the same reason.
    std::sort(out.begin(), out.end());
    return out;
  }
  static lines sorted(lines l) {
    std::sort(l.begin(), l.end());
    return l;
  }

  // A Linux side that forgets its L3 objects while the switch is away and
  // gives their ids back.
  void forget_l3_objects() {
    // The calls must fail because no switch is connected, and must give the ids back all the same.
    // The replay depends on that: whole_state() expects its two egress objects and its ECMP to get
    // 1, 2 and 1 again.
    EXPECT_LT(ctl->l3_egress_remove(1), 0);
    EXPECT_LT(ctl->l3_egress_remove(2), 0);
    EXPECT_LT(ctl->l3_ecmp_remove(1), 0);
  }

};

// The switch loses everything and the controller keeps running. Programming the same things again
// must lead to the same state, so bookkeeping of the old connection, such as flood members or
// spanning-tree groups, must not make the controller skip or change objects that the new switch
// does not have.
TEST_F(prog_sim_replay, AfterTheSwitchRestarted) {
  uint32_t lag = 0;
  run(whole_state(lag));
  expect_no_refusals();
  // Saved as a copy, because the second whole_state() writes the new number into lag.
  const uint32_t first_lag = lag;
  const lines before = sorted(dump());

  // The switch goes away and comes back empty.
  ASSERT_NO_FATAL_FAILURE(kill_switch());
  // The loss has to be noticed before the objects are forgotten; forget_l3_objects() expects its
  // calls to fail, which they do only without a connection.
  ASSERT_TRUE(prog_test::wait_for([&] { return !ctl->is_connected(); }));
  forget_l3_objects();
  ASSERT_NO_FATAL_FAILURE(start_switch_again());
  // The count includes the connection made in SetUp, so the return of the switch is the second.
  // Waiting for 1 would be met at once by the old port list.
  ASSERT_NO_FATAL_FAILURE(wait_ready(2));

  run(whole_state(lag));
  // The number of the first LAG must not be used again after a reconnect. This also makes sure
  // that with_lag_number() below has a real difference to translate.
  EXPECT_NE(lag, first_lag);
  EXPECT_EQ(with_lag_number(dump(), lag, first_lag), before);
  expect_no_refusals();
}

// Here the switch keeps its old state over the loss of the connection. Entries that the controller
// does not clear on the new connection would remain as extra lines, or clash with the replay and
// be refused.
TEST_F(prog_sim_replay, AfterTheConnectionWasLost) {
  uint32_t lag = 0;
  run(whole_state(lag));
  expect_no_refusals();
  const uint32_t first_lag = lag;
  const lines before = sorted(dump());

  // The switch stops answering, keeps its state, and connects again; the
  // controller clears it on connect.
  ASSERT_EQ(::kill(sim->pid(), SIGSTOP), 0);
  // A stopped process leaves its TCP connection open, so the loss shows only through unanswered
  // echo requests. The short timeouts set in SetUp keep this wait brief.
  ASSERT_TRUE(prog_test::wait_for([&] { return !ctl->is_connected(); }));
  forget_l3_objects();
  // Resumed only after the controller has given up the old connection and the L3 ids are free, so
  // that the switch comes back through a new connection and not the old one.
  ASSERT_EQ(::kill(sim->pid(), SIGCONT), 0);
  ASSERT_NO_FATAL_FAILURE(wait_ready(2));

  // The switch still reported the LAG of before, which went with its port
  // list; the new one has another number.
  run(whole_state(lag));
  EXPECT_NE(lag, first_lag);
  // Equality with the dump of the first run shows that nothing of the old state was left over and
  // nothing of the replay is missing.
  EXPECT_EQ(with_lag_number(dump(), lag, first_lag), before);
  expect_no_refusals();
}

// The Linux side keeps programming while the switch goes and comes back:
// the connection's close and open change the controller's bookkeeping on
// OpenFlow threads while the operations use it (ThreadSanitizer watches).
TEST_F(prog_sim_replay, OperationsWhileTheSwitchComesAndGoes) {
  // Shared between the test and its second thread without a lock, hence atomic: the test sets
  // stop, and the thread counts the rounds it has finished.
  std::atomic<bool> stop{false};
  std::atomic<unsigned> rounds{0};
  // The results are mostly ignored, as calls fail while the switch is away. What counts is that
  // they run against the bookkeeping while a connection closes or opens on other threads.
  std::thread linux_side([&] {
    for (uint32_t i = 0; !stop; ++i) {
      uint32_t lag = 0;
      // Only a LAG that was really created is used and removed. Its member is port 1 to 4 in turn,
      // and the whole life of the LAG fits into one round, so a connection can be lost at any
      // point of it.
      if (ctl->lag_create(&lag, "bond" + std::to_string(i % 4), 4) == 0) {
        ctl->lag_add_member(lag, 1 + i % 4);
        ctl->egress_port_vlan_add(lag, 10, false, false);
        ctl->lag_remove_member(lag, 1 + i % 4);
        ctl->egress_port_vlan_remove(lag, 10);
        ctl->lag_remove(lag);
      }
      // The ports alternate between 1 and 2. In an even round port 1 is added and port 2 removed
      // at the end, in an odd round the reverse, so the flood group of VLAN 20 keeps gaining and
      // losing members.
      ctl->egress_bridge_port_vlan_add(1 + i % 2, 20, false);
      ctl->l2_multicast_group_join(1 + i % 2, 20, mc_1);
      ctl->l2_multicast_group_leave_all_in_vlan(1 + i % 2, 20);
      ctl->l2_multicast_group_rejoin_all_in_vlan(1 + i % 2, 20);
      // Creates and destroys are one step apart: round 0 creates for VLAN 30 and destroys for 31,
      // round 1 creates for 31 and destroys for 32. A group thus lives on for two rounds and may
      // well meet a reconnect.
      ctl->ofdpa_stg_create(30 + i % 3);
      ctl->ofdpa_stg_destroy(30 + (i + 1) % 3);
      // An even round adds 0x10001 and removes 0x10002, an odd round the reverse, so each member
      // is taken out in the round after it was added.
      ctl->add_l2_overlay_flood(5, 0x10001 + i % 2);
      ctl->del_l2_overlay_flood(5, 0x10002 - i % 2);
      ctl->egress_bridge_port_vlan_remove(1 + (i + 1) % 2, 20);
      ++rounds;
    }
  });
  // A failed wait below returns at once: the thread is stopped and joined
  // however the test ends, before the objects it uses go.
  struct stop_and_join {
    // References, so the destructor acts on the test's own flag and thread. The object is declared
    // after both and is therefore destroyed before them. Destroying a std::thread that is still
    // joinable would end the whole program.
    std::atomic<bool> &stop;
    std::thread &thread;
    ~stop_and_join() {
      stop = true;
      // On the normal path the test has already joined the thread, and a second join would throw.
      if (thread.joinable())
        thread.join();
    }
  } linux_side_end{stop, linux_side};
  for (int cycle = 0; cycle < 2; ++cycle) {
    const unsigned seen = rounds;
    // Waits for two more finished rounds. The first may have begun before the count was read, but
    // the second lies wholly after it, so operations have run in full on the current connection
    // before the switch is killed.
    ASSERT_TRUE(prog_test::wait_for([&] { return rounds > seen + 1; }));
    ASSERT_NO_FATAL_FAILURE(kill_switch());
    ASSERT_TRUE(prog_test::wait_for([&] { return !ctl->is_connected(); }));
    ASSERT_NO_FATAL_FAILURE(start_switch_again());
    // The connection of SetUp was the first, so the two cycles wait for the second and the third
    // port list.
    ASSERT_NO_FATAL_FAILURE(wait_ready(2 + cycle));
  }
  // One more complete round after the last reconnect shows that the thread is not stuck in a call
  // that began while the switch was away.
  const unsigned seen = rounds;
  EXPECT_TRUE(prog_test::wait_for([&] { return rounds > seen + 1; }));
  stop = true;
  // Joined before the last checks, so the LAG below is made without another thread using the
  // controller.
  linux_side.join();
  // Whatever happened in between, the controller goes on working.
  uint32_t lag = 0;
  // The switch is connected here, so this must succeed. The exact number depends on how many
  // rounds were run, so only its kind is checked.
  EXPECT_EQ(ctl->lag_create(&lag, "bond9", 4), 0);
  EXPECT_EQ(quenta::port_kind(lag), quenta::PORT_KIND_LAG);
}

} // namespace
