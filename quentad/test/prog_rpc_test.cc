// The operations carried out over the OF-DPA RPC service (learning, LAGs,
// spanning-tree groups, KNET, tunnel objects) with a connected switch: the
// calls that reach a recording RPC server, what they give back and what
// the controller remembers between them.
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "prog_ovs_fixture.h"

namespace {

using prog_test::prog_ovs;
using quenta::switch_interface;
using swi = quenta::switch_interface;

class prog_rpc : public prog_ovs {
public:
  void SetUp() override {
    prog_ovs::SetUp();
    if (!IsSkipped())
      take_calls();
  }

  // The calls since the last look, as "method request" lines.
  std::vector<std::string> take_calls() {
    std::vector<std::string> out;
    rpcd.recorder.log.change([&](quenta_test::rpc_calls &l) {
      for (const auto &c : l.calls)
        out.push_back(c.method + (c.request->ByteSizeLong() ? " " + c.request->ShortDebugString() : ""));
      l.calls.clear();
    });
    return out;
  }
  void answer(const std::string &method, int status) {
    rpcd.recorder.log.change([&](quenta_test::rpc_calls &l) { l.status[method] = status; });
  }
  // A call the server fails (a channel that broke is another matter: such
  // a call is made again).
  void fail(const std::string &method) {
    rpcd.recorder.log.change([&](quenta_test::rpc_calls &l) { l.fails[method] = grpc::StatusCode::INTERNAL; });
  }
};

// One operation, its result and the calls it must make.
struct rpc_step {
  const char *what;
  std::function<int(switch_interface &)> call;
  int expect;
  std::vector<std::string> calls;
};

void run(prog_rpc &t, const std::vector<rpc_step> &steps) {
  for (const auto &s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(s.call(*t.ctl), s.expect);
    EXPECT_EQ(t.take_calls(), s.calls);
  }
}

TEST_F(prog_rpc, LearningModesAndKnet) {
  using m = swi::sai_bridge_port_fdb_learning_t;
  run(*this, {
      {"none", [](switch_interface &s) { return s.port_set_learn(3, m(0)); }, 0,
       {"ofdpaPortSourceMacLearningSet port_num: 3"}},
      {"fwd", [](switch_interface &s) { return s.port_set_learn(3, m(1)); }, 0,
       {"ofdpaPortSourceMacLearningSet port_num: 3 l2_learn: 4"}},
      {"arl, cpu, pending", [](switch_interface &s) { return s.port_set_learn(3, m(5)); }, 0,
       {"ofdpaPortSourceMacLearningSet port_num: 3 l2_learn: 11"}},
      {"all, station moves", [](switch_interface &s) { return s.port_set_move_learn(3, m(6)); }, 0,
       {"ofdpaPortSourceMacMoveLearningSet port_num: 3 l2_learn: 15"}},
      {"cpu, fwd, station moves", [](switch_interface &s) { return s.port_set_move_learn(4, m(4)); }, 0,
       {"ofdpaPortSourceMacMoveLearningSet port_num: 4 l2_learn: 6"}},
      {"no mode 7", [](switch_interface &s) { return s.port_set_learn(3, m(7)); }, -EINVAL, {}},
      {"no mode 7 for moves", [](switch_interface &s) { return s.port_set_move_learn(3, m(7)); }, -EINVAL, {}},
      {"knet create", [](switch_interface &s) { return s.port_knet_create(5); }, 0,
       {"ofdpaPortKnetCreate port_num: 5"}},
      {"knet delete", [](switch_interface &s) { return s.port_knet_delete(5); }, 0,
       {"ofdpaPortKnetDelete port_num: 5"}},
  });
  fail("ofdpaPortSourceMacLearningSet");
  run(*this, {{"a failed call", [](switch_interface &s) { return s.port_set_learn(3, m(1)); }, -20,
               {"ofdpaPortSourceMacLearningSet port_num: 3 l2_learn: 4"}}});
}

TEST_F(prog_rpc, LagLifeCycle) {
  uint32_t lag = 0, lag2 = 0;
  run(*this, {
      {"create", [&](switch_interface &s) { return s.lag_create(&lag, "bond0", 4); }, 0,
       {"ofdpaTrunkCreate lag_id: 131073 name: \"bond0\" lag_type: LagType_8023AD"}},
      {"second create", [&](switch_interface &s) { return s.lag_create(&lag2, "bond1", 1); }, 0,
       {"ofdpaTrunkCreate lag_id: 131074 name: \"bond1\" lag_type: LagType_ACTIVEBACKUP"}},
      {"member", [&](switch_interface &s) { return s.lag_add_member(0x20001, 5); }, 0,
       {"ofdpaPortTrunkGroupSet lag_id: 131073 member: 5"}},
      {"second member", [&](switch_interface &s) { return s.lag_add_member(0x20001, 6); }, 0,
       {"ofdpaPortTrunkGroupSet lag_id: 131073 member: 6"}},
      {"active", [&](switch_interface &s) { return s.lag_set_member_active(0x20001, 5, 2); }, 0,
       {"ofdpaTrunkPortMemberActiveSet lag_id: 131073 member: 5 active: true"}},
      {"inactive", [&](switch_interface &s) { return s.lag_set_member_active(0x20001, 6, 0); }, 0,
       {"ofdpaTrunkPortMemberActiveSet lag_id: 131073 member: 6"}},
      {"mode", [&](switch_interface &s) { return s.lag_set_mode(0x20001, 2); }, 0,
       {"ofdpaTrunkPortPSCSet lag_id: 131073 lag_type: LagType_XOR"}},
      {"member out", [&](switch_interface &s) { return s.lag_remove_member(0x20001, 5); }, 0,
       {"ofdpaPortTrunkGroupSet member: 5"}},
      {"member out twice", [&](switch_interface &s) { return s.lag_remove_member(0x20001, 5); }, -EINVAL, {}},
      {"not a LAG id", [&](switch_interface &s) { return s.lag_add_member(0x10001, 5); }, -EINVAL, {}},
      {"unknown LAG", [&](switch_interface &s) { return s.lag_add_member(0x20009, 5); }, -ENODATA, {}},
      {"unknown LAG, member out", [&](switch_interface &s) { return s.lag_remove_member(0x20009, 5); }, -ENODATA, {}},
      {"active without LAG id", [&](switch_interface &s) { return s.lag_set_member_active(0, 5, 1); }, -EINVAL, {}},
      {"active without port", [&](switch_interface &s) { return s.lag_set_member_active(0x20001, 0, 1); }, -EINVAL, {}},
      {"create without out-argument", [&](switch_interface &s) { return s.lag_create(nullptr, "bond9", 0); }, -EINVAL, {}},
      {"remove", [&](switch_interface &s) { return s.lag_remove(0x20001); }, 0, {"ofdpaTrunkDelete port_num: 131073"}},
      // An unknown LAG is still deleted in the switch (it may hold one
      // from before), but a port of another kind is no LAG at all.
      {"remove unknown", [&](switch_interface &s) { return s.lag_remove(0x20009); }, 0, {"ofdpaTrunkDelete port_num: 131081"}},
      {"remove a physical port", [&](switch_interface &s) { return s.lag_remove(5); }, -EINVAL, {}},
      {"numbers go on after a remove", [&](switch_interface &s) { return s.lag_create(&lag, "bond2", 0); }, 0,
       {"ofdpaTrunkCreate lag_id: 131075 name: \"bond2\""}},
  });
  EXPECT_EQ(lag, 0x20003u);
  EXPECT_EQ(lag2, 0x20002u);

  // The switch's answer is the result; the number stays taken.
  answer("ofdpaTrunkCreate", -25);
  run(*this, {{"refused create", [&](switch_interface &s) { return s.lag_create(&lag, "bond3", 0); }, -25,
               {"ofdpaTrunkCreate lag_id: 131076 name: \"bond3\""}}});
  answer("ofdpaTrunkCreate", 0);

  // The LAGs of before are unknown on a new connection, and numbering goes
  // on: a switch that was not restarted still reports them until its port
  // list has them deleted, so a new LAG must not take one of their numbers.
  reconnect();
  take_calls();
  run(*this, {
      {"LAG of before", [&](switch_interface &s) { return s.lag_add_member(0x20002, 5); }, -ENODATA, {}},
      {"first LAG after the reconnect", [&](switch_interface &s) { return s.lag_create(&lag, "bond0", 4); }, 0,
       {"ofdpaTrunkCreate lag_id: 131077 name: \"bond0\" lag_type: LagType_8023AD"}},
  });
  EXPECT_EQ(lag, 0x20005u);
}

TEST_F(prog_rpc, SpanningTreeGroups) {
  run(*this, {
      {"first group", [](switch_interface &s) { return s.ofdpa_stg_create(10); }, 0,
       {"ofdpaStgCreate id: 2", "ofdpaStgVlanAdd stg_id { id: 2 } vlan_id { id: 10 }"}},
      {"the VLAN has one", [](switch_interface &s) { return s.ofdpa_stg_create(10); }, 2, {}},
      {"second group", [](switch_interface &s) { return s.ofdpa_stg_create(20); }, 0,
       {"ofdpaStgCreate id: 3", "ofdpaStgVlanAdd stg_id { id: 3 } vlan_id { id: 20 }"}},
      {"port state in the VLAN's group", [](switch_interface &s) { return s.ofdpa_stg_state_port_set(5, 20, 3); }, 0,
       {"ofdpaStgStatePortSet port_num: 5 port_state: \"forward\" stg_id { id: 3 }"}},
      {"port state in the default group", [](switch_interface &s) { return s.ofdpa_stg_state_port_set(5, 30, 4); }, 0,
       {"ofdpaStgStatePortSet port_num: 5 port_state: \"block\" stg_id { id: 1 }"}},
      {"no state 5", [](switch_interface &s) { return s.ofdpa_stg_state_port_set(5, 20, 5); }, -EINVAL, {}},
      {"no VLAN 4096", [](switch_interface &s) { return s.ofdpa_stg_create(4096); }, -EINVAL, {}},
      {"destroy", [](switch_interface &s) { return s.ofdpa_stg_destroy(10); }, 0, {"ofdpaStgDestroy id: 2"}},
      {"destroy of a VLAN without group", [](switch_interface &s) { return s.ofdpa_stg_destroy(10); }, 0, {}},
      // A freed id comes back only after the search has wrapped.
      {"next id upwards", [](switch_interface &s) { return s.ofdpa_stg_create(30); }, 0,
       {"ofdpaStgCreate id: 4", "ofdpaStgVlanAdd stg_id { id: 4 } vlan_id { id: 30 }"}},
  });

  // A group whose VLAN binding failed is destroyed again, so the next
  // create can make it anew.
  answer("ofdpaStgVlanAdd", -25);
  run(*this, {{"binding refused", [](switch_interface &s) { return s.ofdpa_stg_create(40); }, -25,
               {"ofdpaStgCreate id: 5", "ofdpaStgVlanAdd stg_id { id: 5 } vlan_id { id: 40 }",
                "ofdpaStgDestroy id: 5"}}});
  answer("ofdpaStgVlanAdd", 0);
  run(*this, {{"same id again", [](switch_interface &s) { return s.ofdpa_stg_create(40); }, 0,
               {"ofdpaStgCreate id: 5", "ofdpaStgVlanAdd stg_id { id: 5 } vlan_id { id: 40 }"}}});

  // When that destroy fails too, the group lives on in the switch: its id
  // is not handed out again.
  answer("ofdpaStgVlanAdd", -25);
  answer("ofdpaStgDestroy", -25);
  run(*this, {{"binding and destroy refused", [](switch_interface &s) { return s.ofdpa_stg_create(50); }, -25,
               {"ofdpaStgCreate id: 6", "ofdpaStgVlanAdd stg_id { id: 6 } vlan_id { id: 50 }",
                "ofdpaStgDestroy id: 6"}}});
  answer("ofdpaStgVlanAdd", 0);
  answer("ofdpaStgDestroy", 0);
  run(*this, {{"the live id is skipped", [](switch_interface &s) { return s.ofdpa_stg_create(50); }, 0,
               {"ofdpaStgCreate id: 7", "ofdpaStgVlanAdd stg_id { id: 7 } vlan_id { id: 50 }"}}});

  // A refused create records nothing: the same id is tried next time.
  answer("ofdpaStgCreate", -25);
  run(*this, {{"create refused", [](switch_interface &s) { return s.ofdpa_stg_create(60); }, -25,
               {"ofdpaStgCreate id: 8"}}});
  answer("ofdpaStgCreate", 0);

  // The switch's groups are reset on connect: a VLAN's group is made again.
  reconnect();
  take_calls();
  run(*this, {{"group of before made anew", [](switch_interface &s) { return s.ofdpa_stg_create(20); }, 0,
               {"ofdpaStgCreate id: 2", "ofdpaStgVlanAdd stg_id { id: 2 } vlan_id { id: 20 }"}}});
}

TEST_F(prog_rpc, TunnelObjects) {
  run(*this, {
      {"tenant", [](switch_interface &s) { return s.tunnel_tenant_create(5, 100); }, 0,
       {"ofdpaTunnelTenantCreate tunnel_id: 5 config { proto: OFDPA_TUNNEL_PROTO_VXLAN virtual_network_id: 100 }"}},
      {"next hop", [](switch_interface &s) { return s.tunnel_next_hop_create(7, 0x020000000001, 0x020000000002, 3, 1); }, 0,
       {"ofdpaTunnelNextHopCreate next_hop_id: 7 config { protocol: OFDPA_TUNNEL_PROTO_VXLAN src_mac_addr: 2199023255553 "
        "dst_mac_addr: 2199023255554 physical_port_num: 3 vlan_id: 1 }"}},
      {"next hop in VLAN 4096", [](switch_interface &s) { return s.tunnel_next_hop_create(8, 1, 2, 3, 4096); }, -EINVAL, {}},
      {"next hop change", [](switch_interface &s) { return s.tunnel_next_hop_modify(7, 0x020000000001, 0x020000000003, 4, 1); }, 0,
       {"ofdpaTunnelNextHopModify next_hop_id: 7 config { protocol: OFDPA_TUNNEL_PROTO_VXLAN src_mac_addr: 2199023255553 "
        "dst_mac_addr: 2199023255555 physical_port_num: 4 vlan_id: 1 }"}},
      {"access port", [](switch_interface &s) { return s.tunnel_access_port_create(0x10001, "vx1", 3, 10, true); }, 0,
       {"ofdpaTunnelPortCreate port_num: 65537 name: \"vx1\" config { type: OFDPA_TUNNEL_PORT_TYPE_ACCESS tunnel_proto: "
        "OFDPA_TUNNEL_PROTO_VXLAN config { access_port_config { pysical_port_num: 3 vlan_id: 10 untagged: true } } }"}},
      {"access port in VLAN 4096", [](switch_interface &s) { return s.tunnel_access_port_create(0x10003, "vx3", 3, 4096, false); }, -EINVAL, {}},
      // As the VXLAN mirror makes them: entropy, no fixed source port.
      {"endpoint", [](switch_interface &s) { return s.tunnel_enpoint_create(0x10002, "ep1", 0x0a000002, 0x0a000001, 64, 7, 4789, 4789, 0, true); }, 0,
       {"ofdpaTunnelPortCreate port_num: 65538 name: \"ep1\" config { type: OFDPA_TUNNEL_PORT_TYPE_ENDPOINT tunnel_proto: "
        "OFDPA_TUNNEL_PROTO_VXLAN config { endpoint_config { remote_endpoint: 167772162 local_endpoint: 167772161 ttl: 64 "
        "next_hop_id: 7 info { vxlan_info { terminator_udp_dst_port: 4789 initiator_udp_dst_port: 4789 use_entropy: true } } } } }"}},
      // Without entropy the switch needs the fixed source port.
      {"endpoint without entropy", [](switch_interface &s) { return s.tunnel_enpoint_create(0x10003, "ep2", 0x0a000003, 0x0a000001, 64, 7, 4789, 4789, 49152, false); }, 0,
       {"ofdpaTunnelPortCreate port_num: 65539 name: \"ep2\" config { type: OFDPA_TUNNEL_PORT_TYPE_ENDPOINT tunnel_proto: "
        "OFDPA_TUNNEL_PROTO_VXLAN config { endpoint_config { remote_endpoint: 167772163 local_endpoint: 167772161 ttl: 64 "
        "next_hop_id: 7 info { vxlan_info { terminator_udp_dst_port: 4789 initiator_udp_dst_port: 4789 udp_src_port_if_no_entropy: 49152 } } } } }"}},
      {"bind", [](switch_interface &s) { return s.tunnel_port_tenant_add(0x10001, 5); }, 0,
       {"ofdpaTunnelPortTenantAdd port_num: 65537 tunnel_id: 5"}},
      {"unbind", [](switch_interface &s) { return s.tunnel_port_tenant_remove(0x10001, 5); }, 0,
       {"ofdpaTunnelPortTenantDelete port_num: 65537 tunnel_id: 5"}},
      {"port delete", [](switch_interface &s) { return s.tunnel_port_delete(0x10001); }, 0,
       {"ofdpaTunnelPortDelete port_num: 65537"}},
      {"next hop delete", [](switch_interface &s) { return s.tunnel_next_hop_delete(7); }, 0,
       {"ofdpaTunnelNextHopDelete next_hop_id: 7"}},
      {"tenant delete", [](switch_interface &s) { return s.tunnel_tenant_delete(5); }, 0,
       {"ofdpaTunnelTenantDelete tunnel_id: 5"}},
  });

  answer("ofdpaTunnelPortTenantAdd", -30);
  run(*this, {{"bind refused", [](switch_interface &s) { return s.tunnel_port_tenant_add(0x10002, 5); }, -30,
               {"ofdpaTunnelPortTenantAdd port_num: 65538 tunnel_id: 5"}}});

  // An unbinding the switch keeps refusing is tried 50 times; the last
  // refusal is the result, not a success.
  answer("ofdpaTunnelPortTenantDelete", -30);
  EXPECT_EQ(ctl->tunnel_port_tenant_remove(0x10002, 5), -30);
  EXPECT_EQ(take_calls(), std::vector<std::string>(50, "ofdpaTunnelPortTenantDelete port_num: 65538 tunnel_id: 5"));
  fail("ofdpaTunnelTenantCreate");
  run(*this, {{"failed call", [](switch_interface &s) { return s.tunnel_tenant_create(6, 101); }, -20,
               {"ofdpaTunnelTenantCreate tunnel_id: 6 config { proto: OFDPA_TUNNEL_PROTO_VXLAN virtual_network_id: 101 }"}}});
}

// After a close the RPC-backed operations wait for the next connect; the
// KNET ones still reach the switch (the port devices go while it closes).
TEST_F(prog_rpc, AfterAClose) {
  ASSERT_EQ(sw.run(sw.vsctl() + "del-controller " + sw.get_bridge()), 0);
  ASSERT_TRUE(prog_test::wait_for([&] { return !ctl->is_connected(); }, std::chrono::seconds(20)));
  take_calls();
  uint32_t lag = 0;
  run(*this, {
      {"learning", [](switch_interface &s) { return s.port_set_learn(3, swi::SAI_BRIDGE_PORT_FDB_LEARNING_MODE_FWD); }, -EAGAIN, {}},
      {"lag", [&](switch_interface &s) { return s.lag_create(&lag, "bond0", 0); }, -EAGAIN, {}},
      {"stg", [](switch_interface &s) { return s.ofdpa_stg_create(10); }, -EAGAIN, {}},
      {"tenant", [](switch_interface &s) { return s.tunnel_tenant_create(5, 100); }, -EAGAIN, {}},
      {"knet", [](switch_interface &s) { return s.port_knet_delete(3); }, 0, {"ofdpaPortKnetDelete port_num: 3"}},
  });
}

} // namespace
