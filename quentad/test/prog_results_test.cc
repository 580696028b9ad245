// Results of the switch-programming operations while no switch is there,
// and the arguments every operation refuses before it looks for one.
#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <velt/common/openflow/cofhelloelems.h>

#include "mirror/log_capture.h"
#include "of-dpa/controller.h"
#include "recording_nbi.h"

namespace {

using quenta::switch_interface;
using swi = quenta::switch_interface;

// Checks what a controller answers while no switch has connected. Lists of op_case pair a call on
// switch_interface with the result it must give, and the fixture's run() plays a list against a
// newly built controller. The remaining tests look at what such failures leave behind: the ids
// handed out, the lines logged and the recorded subscription. The id test depends on the order of
// its calls, because creates and removals change which id comes next.
struct op_case {
  // Printed on a mismatch; it also tells apart cases that call the same operation with different
  // arguments.
  const char *name;
  // The lists are built before any controller exists, so the controller comes in as an argument
  // and the lambdas capture nothing. Operations with an out-argument get a local id inside the
  // lambda, whose value is dropped after the call.
  std::function<int(switch_interface &)> call;
  // Zero, or a negated errno value such as -EINVAL.
  int expect;
};

// A unicast address that serves as router, source and destination MAC alike, since these cases
// look at results and not at entries.
const velt::caddress_ll mac("02:00:00:00:00:01");
const velt::caddress_ll mcast("01:00:5e:00:00:01");
const velt::caddress_in4 ip4("10.0.0.1");
// Prefix length 24.
const velt::caddress_in4 mask4("255.255.255.0");
const velt::caddress_in6 ip6("2001:db8::1");
// Prefix length 32: two groups of 16 one-bits.
const velt::caddress_in6 mask6("ffff:ffff::");

// Every operation that reaches the switch, with valid arguments, before any
// switch connected: the OpenFlow ones find no datapath (-EINVAL), the RPC
// ones are refused as not connected (-EAGAIN), the KNET ones find no RPC
// client (-EAGAIN).
const std::vector<op_case> without_switch = {
    {"port_set_learn", [](switch_interface &s) { return s.port_set_learn(1, swi::SAI_BRIDGE_PORT_FDB_LEARNING_MODE_ALL); }, -EAGAIN},
    {"port_set_move_learn", [](switch_interface &s) { return s.port_set_move_learn(1, swi::SAI_BRIDGE_PORT_FDB_LEARNING_MODE_FWD); }, -EAGAIN},
    {"lag_create", [](switch_interface &s) { uint32_t id = 0; return s.lag_create(&id, "bond0", 4); }, -EAGAIN},
    {"lag_remove", [](switch_interface &s) { return s.lag_remove(0x20001); }, -EAGAIN},
    {"lag_add_member", [](switch_interface &s) { return s.lag_add_member(0x20001, 1); }, -EAGAIN},
    {"lag_remove_member", [](switch_interface &s) { return s.lag_remove_member(0x20001, 1); }, -EAGAIN},
    {"lag_set_member_active", [](switch_interface &s) { return s.lag_set_member_active(0x20001, 1, 1); }, -EAGAIN},
    {"lag_set_mode", [](switch_interface &s) { return s.lag_set_mode(0x20001, 2); }, -EAGAIN},
    {"overlay_tunnel_add", [](switch_interface &s) { return s.overlay_tunnel_add(5); }, -EINVAL},
    {"overlay_tunnel_remove", [](switch_interface &s) { return s.overlay_tunnel_remove(5); }, -EINVAL},
    {"l2_addr_remove_all_in_vlan", [](switch_interface &s) { return s.l2_addr_remove_all_in_vlan(1, 10); }, -EINVAL},
    {"l2_addr_add", [](switch_interface &s) { return s.l2_addr_add(1, 10, mac, true, false, false); }, -EINVAL},
    {"l2_addr_remove", [](switch_interface &s) { return s.l2_addr_remove(1, 10, mac); }, -EINVAL},
    {"l2_overlay_addr_add", [](switch_interface &s) { return s.l2_overlay_addr_add(0x10001, 5, mac, false); }, -EINVAL},
    {"l2_overlay_addr_remove", [](switch_interface &s) { return s.l2_overlay_addr_remove(5, 0x10001, mac); }, -EINVAL},
    {"l2_multicast_group_join", [](switch_interface &s) { return s.l2_multicast_group_join(1, 10, mcast); }, -EINVAL},
    {"l2_multicast_group_leave", [](switch_interface &s) { return s.l2_multicast_group_leave(1, 10, mcast, false); }, -EINVAL},
    {"l3_termination_add", [](switch_interface &s) { return s.l3_termination_add(1, 10, mac); }, -EINVAL},
    {"l3_termination_add_v6", [](switch_interface &s) { return s.l3_termination_add_v6(1, 10, mac); }, -EINVAL},
    {"l3_termination_remove", [](switch_interface &s) { return s.l3_termination_remove(1, 10, mac); }, -EINVAL},
    {"l3_termination_remove_v6", [](switch_interface &s) { return s.l3_termination_remove_v6(1, 10, mac); }, -EINVAL},
    {"l3_egress_create", [](switch_interface &s) { uint32_t id = 0; return s.l3_egress_create(1, 10, mac, mac, &id); }, -EINVAL},
    {"l3_egress_update", [](switch_interface &s) { uint32_t id = 1; return s.l3_egress_update(1, 10, mac, mac, &id); }, -EINVAL},
    {"l3_egress_remove", [](switch_interface &s) { return s.l3_egress_remove(1); }, -EINVAL},
    {"l3_unicast_host_add v4", [](switch_interface &s) { return s.l3_unicast_host_add(ip4, 1, false, false, 0); }, -EINVAL},
    {"l3_unicast_host_remove v4", [](switch_interface &s) { return s.l3_unicast_host_remove(ip4, 0); }, -EINVAL},
    {"l3_unicast_host_add v6", [](switch_interface &s) { return s.l3_unicast_host_add(ip6, 1, false, false, 0); }, -EINVAL},
    {"l3_unicast_host_remove v6", [](switch_interface &s) { return s.l3_unicast_host_remove(ip6, 0); }, -EINVAL},
    {"l3_unicast_route_add v4", [](switch_interface &s) { return s.l3_unicast_route_add(ip4, mask4, 1, false, false, 0); }, -EINVAL},
    {"l3_unicast_route_remove v4", [](switch_interface &s) { return s.l3_unicast_route_remove(ip4, mask4, 0); }, -EINVAL},
    {"l3_unicast_route_add v6", [](switch_interface &s) { return s.l3_unicast_route_add(ip6, mask6, 1, false, false, 0); }, -EINVAL},
    {"l3_unicast_route_remove v6", [](switch_interface &s) { return s.l3_unicast_route_remove(ip6, mask6, 0); }, -EINVAL},
    {"l3_ecmp_add", [](switch_interface &s) { uint32_t id = 0; return s.l3_ecmp_add(&id, {1, 2}); }, -EINVAL},
    {"l3_ecmp_update", [](switch_interface &s) { return s.l3_ecmp_update(1, {1}); }, -EINVAL},
    {"l3_ecmp_remove", [](switch_interface &s) { return s.l3_ecmp_remove(1); }, -EINVAL},
    {"ingress_port_vlan_accept_all", [](switch_interface &s) { return s.ingress_port_vlan_accept_all(1); }, -EINVAL},
    {"ingress_port_vlan_drop_accept_all", [](switch_interface &s) { return s.ingress_port_vlan_drop_accept_all(1); }, -EINVAL},
    {"ingress_port_vlan_add", [](switch_interface &s) { return s.ingress_port_vlan_add(1, 10, true, 0); }, -EINVAL},
    {"ingress_port_vlan_remove", [](switch_interface &s) { return s.ingress_port_vlan_remove(1, 10, true, 0); }, -EINVAL},
    {"ingress_port_pvid_add", [](switch_interface &s) { return s.ingress_port_pvid_add(1, 10); }, -EINVAL},
    {"ingress_port_pvid_remove", [](switch_interface &s) { return s.ingress_port_pvid_remove(1, 10); }, -EINVAL},
    {"egress_port_vlan_accept_all", [](switch_interface &s) { return s.egress_port_vlan_accept_all(1); }, -EINVAL},
    {"egress_port_vlan_drop_accept_all", [](switch_interface &s) { return s.egress_port_vlan_drop_accept_all(1); }, -EINVAL},
    {"egress_port_vlan_add", [](switch_interface &s) { return s.egress_port_vlan_add(1, 10, false, false); }, -EINVAL},
    {"egress_port_vlan_remove", [](switch_interface &s) { return s.egress_port_vlan_remove(1, 10); }, -EINVAL},
    {"egress_bridge_port_vlan_add", [](switch_interface &s) { return s.egress_bridge_port_vlan_add(1, 10, false); }, -EINVAL},
    {"egress_bridge_port_vlan_add of a LAG", [](switch_interface &s) { return s.egress_bridge_port_vlan_add(0x20001, 10, false); }, -EINVAL},
    {"egress_bridge_port_vlan_remove", [](switch_interface &s) { return s.egress_bridge_port_vlan_remove(1, 10); }, -EINVAL},
    {"add_l2_overlay_flood", [](switch_interface &s) { return s.add_l2_overlay_flood(5, 0x10001); }, -EINVAL},
    {"ingress_port_stacked_vlan_enable", [](switch_interface &s) { return s.ingress_port_stacked_vlan_enable(1, 100); }, -EINVAL},
    {"ingress_port_stacked_vlan_disable", [](switch_interface &s) { return s.ingress_port_stacked_vlan_disable(1, 100); }, -EINVAL},
    {"ingress_port_pop_vlan_add", [](switch_interface &s) { return s.ingress_port_pop_vlan_add(1, 100, 10, 0); }, -EINVAL},
    {"ingress_port_pop_vlan_remove", [](switch_interface &s) { return s.ingress_port_pop_vlan_remove(1, 100, 10, 0); }, -EINVAL},
    {"egress_port_push_vlan_add", [](switch_interface &s) { return s.egress_port_push_vlan_add(1, 10, 100); }, -EINVAL},
    {"egress_port_push_vlan_remove", [](switch_interface &s) { return s.egress_port_push_vlan_remove(1, 10, 100); }, -EINVAL},
    {"set_egress_tpid", [](switch_interface &s) { return s.set_egress_tpid(1); }, -EINVAL},
    {"delete_egress_tpid", [](switch_interface &s) { return s.delete_egress_tpid(1); }, -EINVAL},
    {"port_knet_create", [](switch_interface &s) { return s.port_knet_create(1); }, -EAGAIN},
    {"port_knet_delete", [](switch_interface &s) { return s.port_knet_delete(1); }, -EAGAIN},
    {"subscribe_to", [](switch_interface &s) { return s.subscribe_to(swi::SWIF_ARP); }, -EINVAL},
    {"tunnel_tenant_create", [](switch_interface &s) { return s.tunnel_tenant_create(5, 100); }, -EAGAIN},
    {"tunnel_tenant_delete", [](switch_interface &s) { return s.tunnel_tenant_delete(5); }, -EAGAIN},
    {"tunnel_next_hop_create", [](switch_interface &s) { return s.tunnel_next_hop_create(1, 2, 3, 1, 1); }, -EAGAIN},
    {"tunnel_next_hop_modify", [](switch_interface &s) { return s.tunnel_next_hop_modify(1, 2, 3, 1, 1); }, -EAGAIN},
    {"tunnel_next_hop_delete", [](switch_interface &s) { return s.tunnel_next_hop_delete(1); }, -EAGAIN},
    {"tunnel_access_port_create", [](switch_interface &s) { return s.tunnel_access_port_create(0x10001, "a", 1, 10, true); }, -EAGAIN},
    {"tunnel_enpoint_create", [](switch_interface &s) { return s.tunnel_enpoint_create(0x10002, "e", 1, 2, 64, 1, 4789, 4789, 0, false); }, -EAGAIN},
    {"tunnel_port_delete", [](switch_interface &s) { return s.tunnel_port_delete(0x10001); }, -EAGAIN},
    {"tunnel_port_tenant_add", [](switch_interface &s) { return s.tunnel_port_tenant_add(0x10001, 5); }, -EAGAIN},
    {"tunnel_port_tenant_remove", [](switch_interface &s) { return s.tunnel_port_tenant_remove(0x10001, 5); }, -EAGAIN},
    {"ofdpa_stg_create", [](switch_interface &s) { return s.ofdpa_stg_create(10); }, -EAGAIN},
    {"ofdpa_stg_destroy", [](switch_interface &s) { return s.ofdpa_stg_destroy(10); }, -EAGAIN},
    {"ofdpa_stg_state_port_set", [](switch_interface &s) { return s.ofdpa_stg_state_port_set(1, 10, 3); }, -EAGAIN},
};

// Arguments refused before any switch is looked for.
const std::vector<op_case> refused = {
    {"l2_addr_add vid 4096", [](switch_interface &s) { return s.l2_addr_add(1, 4096, mac, true, false, false); }, -EINVAL},
    {"l2_addr_remove vid 4096", [](switch_interface &s) { return s.l2_addr_remove(1, 4096, mac); }, -EINVAL},
    {"l2_addr_remove_all_in_vlan vid 4096", [](switch_interface &s) { return s.l2_addr_remove_all_in_vlan(1, 4096); }, -EINVAL},
    {"l2_multicast_group_join vid 4096", [](switch_interface &s) { return s.l2_multicast_group_join(1, 4096, mcast); }, -EINVAL},
    {"l2_multicast_group_leave vid 4096", [](switch_interface &s) { return s.l2_multicast_group_leave(1, 4096, mcast, true); }, -EINVAL},
    {"l2_multicast_group_rejoin_all_in_vlan vid 4096", [](switch_interface &s) { return s.l2_multicast_group_rejoin_all_in_vlan(1, 4096); }, -EINVAL},
    {"l2_multicast_group_leave_all_in_vlan vid 4096", [](switch_interface &s) { return s.l2_multicast_group_leave_all_in_vlan(1, 4096); }, -EINVAL},
    {"l3_termination_add vid 4096", [](switch_interface &s) { return s.l3_termination_add(1, 4096, mac); }, -EINVAL},
    {"l3_termination_remove_v6 vid 4096", [](switch_interface &s) { return s.l3_termination_remove_v6(1, 4096, mac); }, -EINVAL},
    {"l3_egress_create vid 4096", [](switch_interface &s) { uint32_t id = 0; return s.l3_egress_create(1, 4096, mac, mac, &id); }, -EINVAL},
    {"l3_egress_create without out-argument", [](switch_interface &s) { return s.l3_egress_create(1, 10, mac, mac, nullptr); }, -EINVAL},
    {"l3_egress_update without id", [](switch_interface &s) { return s.l3_egress_update(1, 10, mac, mac, nullptr); }, -EINVAL},
    {"l3_egress_update id above 28 bits", [](switch_interface &s) { uint32_t id = 0x10000001; return s.l3_egress_update(1, 10, mac, mac, &id); }, -EINVAL},
    {"l3_egress_remove id above 28 bits", [](switch_interface &s) { return s.l3_egress_remove(0x10000001); }, -EINVAL},
    {"l3_unicast_host_add id above 28 bits", [](switch_interface &s) { return s.l3_unicast_host_add(ip4, 0x10000000, false, false, 0); }, -EINVAL},
    {"l3_unicast_host_add ECMP id 0", [](switch_interface &s) { return s.l3_unicast_host_add(ip6, 0, true, false, 0); }, -EINVAL},
    {"l3_unicast_route_add id above 28 bits", [](switch_interface &s) { return s.l3_unicast_route_add(ip6, mask6, 0x10000000, true, false, 0); }, -EINVAL},
    {"l3_ecmp_add without out-argument", [](switch_interface &s) { return s.l3_ecmp_add(nullptr, {1}); }, -EINVAL},
    {"l3_ecmp_add member above 28 bits", [](switch_interface &s) { uint32_t id = 0; return s.l3_ecmp_add(&id, {1, 0x10000000}); }, -EINVAL},
    {"l3_ecmp_update id above 28 bits", [](switch_interface &s) { return s.l3_ecmp_update(0x10000000, {1}); }, -EINVAL},
    {"l3_ecmp_remove id above 28 bits", [](switch_interface &s) { return s.l3_ecmp_remove(0x10000000); }, -EINVAL},
    {"ingress_port_vlan_add vid 4096", [](switch_interface &s) { return s.ingress_port_vlan_add(1, 4096, true, 0); }, -EINVAL},
    {"ingress_port_vlan_remove vid 4096", [](switch_interface &s) { return s.ingress_port_vlan_remove(1, 4096, false, 0); }, -EINVAL},
    {"ingress_port_pvid_add vid 4096", [](switch_interface &s) { return s.ingress_port_pvid_add(1, 4096); }, -EINVAL},
    {"ingress_port_pvid_remove vid 4096", [](switch_interface &s) { return s.ingress_port_pvid_remove(1, 4096); }, -EINVAL},
    {"egress_port_vlan_add vid 4096", [](switch_interface &s) { return s.egress_port_vlan_add(0x20001, 4096, false, false); }, -EINVAL},
    {"egress_port_vlan_remove vid 4096", [](switch_interface &s) { return s.egress_port_vlan_remove(1, 4096); }, -EINVAL},
    {"egress_bridge_port_vlan_add vid 4096", [](switch_interface &s) { return s.egress_bridge_port_vlan_add(1, 4096, false); }, -EINVAL},
    {"egress_bridge_port_vlan_remove vid 4096", [](switch_interface &s) { return s.egress_bridge_port_vlan_remove(1, 4096); }, -EINVAL},
    {"ingress_port_stacked_vlan_enable vid 4096", [](switch_interface &s) { return s.ingress_port_stacked_vlan_enable(1, 4096); }, -EINVAL},
    {"ingress_port_stacked_vlan_disable vid 4096", [](switch_interface &s) { return s.ingress_port_stacked_vlan_disable(1, 4096); }, -EINVAL},
    {"ingress_port_pop_vlan_add outer vid 4096", [](switch_interface &s) { return s.ingress_port_pop_vlan_add(1, 4096, 10, 0); }, -EINVAL},
    {"ingress_port_pop_vlan_remove vid 4096", [](switch_interface &s) { return s.ingress_port_pop_vlan_remove(1, 100, 4096, 0); }, -EINVAL},
    {"egress_port_push_vlan_add outer vid 4096", [](switch_interface &s) { return s.egress_port_push_vlan_add(1, 10, 4096); }, -EINVAL},
    {"egress_port_push_vlan_remove vid 4096", [](switch_interface &s) { return s.egress_port_push_vlan_remove(1, 4096, 100); }, -EINVAL},
};

// Operations with nothing to do answer 0 also without a switch.
const std::vector<op_case> nothing_to_do = {
    {"l2_set_idle_timeout", [](switch_interface &s) { return s.l2_set_idle_timeout(60); }, 0},
    {"l2_multicast_group_rejoin_all_in_vlan", [](switch_interface &s) { return s.l2_multicast_group_rejoin_all_in_vlan(1, 10); }, 0},
    {"l2_multicast_group_leave_all_in_vlan", [](switch_interface &s) { return s.l2_multicast_group_leave_all_in_vlan(1, 10); }, 0},
    {"del_l2_overlay_flood of an unknown tenant", [](switch_interface &s) { return s.del_l2_overlay_flood(77, 0x10001); }, 0},
};

// Holds a controller that no switch connects to. GoogleTest makes a new fixture object for each
// test, so each one starts with a new controller and an empty log; the tests on id numbers rely on
// this, as they expect the first id to be 1.
class without_switch_test : public ::testing::Test {
protected:
  void SetUp() override {
    velt::openflow::cofhello_elem_versionbitmap versions;
    // 4 is the wire number of OpenFlow 1.3 (0x04), not a minor version.
    versions.add_ofp_version(4);
    // The controller takes over the recording_nbi, while the fixture keeps its own reference to
    // the log and can read afterwards what the controller reported. Nothing in these tests starts
    // a server on port 50051, so the RPC operations have nobody to talk to.
    ctl = std::make_shared<quenta::controller>(
        std::make_unique<quenta_test::recording_nbi>(nbi), versions, 50051);
  }
  // Lets go of the controller while the log is still held by nbi.
  void TearDown() override { ctl.reset(); }

  // Plays all cases in list order against the same controller, so ids taken by one create stay
  // taken for the next case. The expected results do not depend on that. A mismatch is reported by
  // name and the rest of the list still runs.
  void run(const std::vector<op_case> &cases) {
    for (const auto &c : cases)
      EXPECT_EQ(c.call(*ctl), c.expect) << c.name;
  }

  // Created with the fixture object, before SetUp hands it to the recording_nbi, and declared
  // ahead of ctl so that it would also be destroyed after it.
  std::shared_ptr<quenta_test::nbi_log> nbi =
      std::make_shared<quenta_test::nbi_log>();
  std::shared_ptr<quenta::controller> ctl;
};

// The two error codes tell the paths apart: an operation moved from OpenFlow to RPC, or the other
// way round, needs its expected value changed in the list. A new operation that reaches the switch
// belongs in that list too.
TEST_F(without_switch_test, EveryOperationFailsBeforeTheFirstConnect) {
  run(without_switch);
  // None of the calls brings up a connection by itself.
  EXPECT_FALSE(ctl->is_connected());
}

// The limits are tried just above the last value that fits. A VLAN id has 12 bits, so 4096 is the
// first that is too large. Egress and ECMP ids fill the low 28 bits of a group id, below the four
// type bits: 0x10000000 combined with type 2 (0x20000000) would give 0x30000000, a group of type
// 3, and 0x10000001 cut to 28 bits would pass for id 1.
TEST_F(without_switch_test, RefusedArguments) { run(refused); }

// These succeed because there is no work that would need a datapath: the multicast calls find no
// joined groups in VLAN 10, and tenant 77 never had flooding set up. Checks on arguments still
// come first, as the same multicast calls with VLAN 4096 are among the refused ones.
TEST_F(without_switch_test, NothingToDo) { run(nothing_to_do); }

// The ids of creates that found no switch are taken all the same: the
// caller may keep them (an ECMP id is filled later by updates).
TEST_F(without_switch_test, CreatesHandOutTheirIdsWithoutASwitch) {
  // Reused for several creates, so each check below reads what the latest successful hand-out
  // wrote.
  uint32_t id = 0;
  // An empty member list is not the reason for the failure: with a switch connected, the same call
  // answers 0. Here the datapath is missing.
  EXPECT_EQ(ctl->l3_ecmp_add(&id, {}), -EINVAL);
  // The id is written although the call returned an error, so a caller must not take an unchanged
  // id as the sign of failure.
  EXPECT_EQ(id, 1u);
  EXPECT_EQ(ctl->l3_ecmp_add(&id, {}), -EINVAL);
  // The first id was not given back when its create failed, so the second create moves on to 2.
  EXPECT_EQ(id, 2u);
  // Fails for want of a datapath as well, but still frees id 1.
  EXPECT_EQ(ctl->l3_ecmp_remove(1), -EINVAL);
  EXPECT_EQ(ctl->l3_ecmp_add(&id, {}), -EINVAL);
  // The freed id is used again before a new one is taken: ids 1 and 2 were out, 1 came back, and
  // the next create gets 1 and not 3.
  EXPECT_EQ(id, 1u);

  // Cleared so that the 1 expected next must come from l3_egress_create and cannot be left over
  // from the ECMP calls.
  id = 0;
  EXPECT_EQ(ctl->l3_egress_create(1, 10, mac, mac, &id), -EINVAL);
  // Egress ids are counted apart from ECMP ids: ECMP ids 1 and 2 are both taken at this point, and
  // the first egress id is 1 all the same.
  EXPECT_EQ(id, 1u);
  // A refused argument takes no id.
  EXPECT_EQ(ctl->l3_egress_create(1, 4096, mac, mac, &id), -EINVAL);
  // Both kinds of failure answer -EINVAL, so the id is what shows the difference: the refused call
  // in between used none, and this create gets 2 and not 3.
  EXPECT_EQ(ctl->l3_egress_create(1, 10, mac, mac, &id), -EINVAL);
  EXPECT_EQ(id, 2u);
}

// Failures are logged without the function's name; a host entry's line
// names the datapath number it looked for.
TEST_F(without_switch_test, FailureLinesOfTheFrame) {
  // Like op_case, but with the expected log text in place of the result, which is -EINVAL for all
  // of these cases.
  struct line_case {
    const char *name;
    std::function<int(switch_interface &)> call;
    // Text that must turn up once in the log of the call.
    const char *line;
  };
  // The two host cases expect the datapath number at the end, which is 0 as long as no switch has
  // connected. The prefix and flooding cases expect the shorter text, which is also the beginning
  // of the longer one.
  const std::vector<line_case> cases = {
      {"host v4", [](switch_interface &s) { return s.l3_unicast_host_add(ip4, 1, false, false, 0); },
       ": caught velt::eVelBaseNotFound : dptid : 0"},
      {"host v6", [](switch_interface &s) { return s.l3_unicast_host_add(ip6, 1, true, false, 0); },
       ": caught velt::eVelBaseNotFound : dptid : 0"},
      {"prefix", [](switch_interface &s) { return s.l3_unicast_route_add(ip4, mask4, 1, false, false, 0); },
       ": caught velt::eVelBaseNotFound"},
      {"overlay flooding", [](switch_interface &s) { return s.add_l2_overlay_flood(5, 0x10001); },
       ": caught velt::eVelBaseNotFound"},
  };
  for (const auto &c : cases) {
    // A new capture for each case keeps the counts to the lines of a single call.
    quenta::test::log_capture log;
    EXPECT_EQ(c.call(*ctl), -EINVAL) << c.name;
    // Exactly one: the failure must be neither swallowed nor logged a second time on its way out.
    EXPECT_EQ(log.count("eVelBaseNotFound"), 1) << c.name;
    EXPECT_EQ(log.count(c.line), 1) << c.name;
    // The short text would also be found in a line that goes on with the datapath number, so for
    // these cases the number is checked to be absent.
    if (std::string(c.line).find("dptid") == std::string::npos) {
      EXPECT_EQ(log.count("dptid"), 0) << c.name;
    }
  }
}

// The registration subscribed (the recording Linux side does, as the
// kernel mirror does): without a switch that is recorded and fails, with
// the missing datapath logged as for every operation that sends.
TEST_F(without_switch_test, FirstSubscriptionIsOnlyRecorded) {
  // The result is already in the log when the test body starts, because the subscription was made
  // while SetUp built the controller.
  EXPECT_EQ(nbi->with([](quenta_test::nbi_events &e) { return e.subscribe_result; }), -EINVAL);
  // Starts after that first subscription, so the count below covers just the call that follows.
  quenta::test::log_capture log;
  // Asking again for the same flag is tried anew and fails the same way; the earlier recording
  // does not turn it into a success.
  EXPECT_EQ(ctl->subscribe_to(swi::SWIF_ARP), -EINVAL);
  // One line for the whole subscription, although it stands for several entries on a connected
  // switch: the missing datapath ends the attempt once.
  EXPECT_EQ(log.count(": caught velt::eVelBaseNotFound"), 1);
}

} // namespace
