// The bond mirror: LAGs and their members, member states, modes, and a
// bond that is a bridge port.
#include <gtest/gtest.h>

#include <algorithm>

#include "l2_fixture.h"

namespace quenta::test {
namespace {

using strings = std::vector<std::string>;

class bond_test : public l2_fixture {
protected:
  void SetUp() override {
    l2_fixture::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    bridge_with_ports(3);
  }
  nl_bond &bond() { return peer->bond(); }
  rtnl_link *link(int ifindex) { return nl->get_link(ifindex, AF_UNSPEC); }
  uint32_t lag_of_bond0() {
    uint32_t lag = 0;
    on_nl([&](synthetic_links &) { lag = bond().get_lag_id(br + 50); });
    return lag;
  }
  std::set<uint32_t> members(uint32_t lag) {
    std::set<uint32_t> m;
    on_nl([&](synthetic_links &) { m = bond().get_members_by_port_id(lag); });
    return m;
  }
  void member(int n, int state) {
    on_nl([&](synthetic_links &l) {
      l.updated(bond_member_spec(br + n, "swp" + std::to_string(n), br + 50,
                                 state));
    });
  }
  void leave(int n) {
    on_nl([&](synthetic_links &l) {
      l.updated(port_spec(br + n, "swp" + std::to_string(n)));
    });
  }
  strings ops_starting(const std::string &prefix) {
    strings out;
    for (const auto &t : sw.texts())
      if (t.rfind(prefix, 0) == 0)
        out.push_back(t);
    return out;
  }
};

TEST_F(bond_test, members_follow_their_bond_slave_state) {
  on_nl([&](synthetic_links &l) { l.created(bond_spec(br + 50, "bond0", 1)); });
  uint32_t lag = lag_of_bond0();
  ASSERT_EQ(2u, port_kind(lag));
  std::string l = std::to_string(lag);
  EXPECT_EQ((strings{"lag_create(" + l + ",bond0,1)"}), ops_starting("lag_"));
  sw.clear();
  member(1, 0);
  member(2, 1); // a backup
  EXPECT_EQ((strings{
                "lag_add_member(" + l + ",1)",
                "lag_set_member_active(" + l + ",1,1)",
                "lag_add_member(" + l + ",2)",
                "lag_set_member_active(" + l + ",2,0)",
            }),
            ops_starting("lag_"));
  sw.clear();
  // A failover: only the members' states change.
  member(1, 1);
  member(2, 0);
  EXPECT_EQ((strings{"lag_set_member_active(" + l + ",1,0)",
                     "lag_set_member_active(" + l + ",2,1)"}),
            ops_starting("lag_"));
  EXPECT_EQ((std::set<uint32_t>{1, 2}), members(lag));

  // One member leaves: the other stays for LAG-wide operations.
  sw.clear();
  leave(1);
  EXPECT_EQ((strings{"lag_remove_member(" + l + ",1)"}), ops_starting("lag_"));
  EXPECT_EQ((std::set<uint32_t>{2}), members(lag));

  // The bond goes, and with it what was known of its members.
  sw.clear();
  on_nl([&](synthetic_links &l) { l.deleted(br + 50, AF_UNSPEC); });
  EXPECT_EQ((strings{"lag_remove(" + l + ")"}), ops_starting("lag_"));
  EXPECT_TRUE(members(lag).empty());
  EXPECT_EQ(0u, lag_of_bond0());
}

TEST_F(bond_test, a_mode_change_reaches_the_lag_once) {
  on_nl([&](synthetic_links &l) { l.created(bond_spec(br + 50, "bond0", 4)); });
  std::string l = std::to_string(lag_of_bond0());
  sw.clear();
  on_nl([&](synthetic_links &s) {
    s.updated(bond_spec(br + 50, "bond0", 4)); // unchanged
    s.updated(bond_spec(br + 50, "bond0", 2));
    link_spec unknown = bond_spec(br + 50, "bond0");
    unknown.bond_mode = -1; // not reported: nothing to set
    s.updated(unknown);
  });
  EXPECT_EQ((strings{"lag_set_mode(" + l + ",2)"}), ops_starting("lag_"));
}

TEST_F(bond_test, the_first_member_of_a_bond_without_lag_creates_it) {
  sw.set_result("lag_create", -EAGAIN); // the switch was not connected yet
  on_nl([&](synthetic_links &l) { l.created(bond_spec(br + 50, "bond0")); });
  EXPECT_EQ(0u, lag_of_bond0());
  sw.set_result("lag_create", 0);
  sw.clear();
  member(1, 0);
  uint32_t lag = lag_of_bond0();
  std::string l = std::to_string(lag);
  strings calls = sw.texts();
  auto at = [&](const std::string &c) {
    return std::find(calls.begin(), calls.end(), c) - calls.begin();
  };
  ASSERT_LT(at("lag_create(" + l + ",bond0,4)"), at("lag_add_member(" + l + ",1)"));
  ASSERT_LT(at("lag_add_member(" + l + ",1)"),
            at("lag_set_member_active(" + l + ",1,1)"));
  // The LAG's termination entries come with it, and its L3 configuration
  // once the member is in: the entries once more.
  std::string termination = "l3_termination_add(" + l + ",0,02:00:00:00:0d:00)";
  auto active = calls.begin() + at("lag_set_member_active(" + l + ",1,1)");
  EXPECT_EQ(1, std::count(calls.begin(), active, termination));
  EXPECT_EQ(1, std::count(active, calls.end(), termination));
}

TEST_F(bond_test, a_member_leaving_a_bond_without_lag_is_refused) {
  log_capture log;
  sw.set_result("lag_create", -EAGAIN);
  on_nl([&](synthetic_links &l) { l.created(bond_spec(br + 50, "bond0")); });
  member(1, 0); // still no LAG
  leave(1);
  on_nl([&](synthetic_links &) {
    EXPECT_EQ(-ENODEV, bond().remove_lag_member(link(br + 50), link(br + 1)));
  });
  EXPECT_TRUE(ops_starting("lag_remove").empty());
  EXPECT_GE(log.count("remove_lag_member: no lag_id found for"), 1);
}

TEST_F(bond_test, a_member_the_switch_refuses_is_no_member) {
  on_nl([&](synthetic_links &l) { l.created(bond_spec(br + 50, "bond0")); });
  uint32_t lag = lag_of_bond0();
  sw.set_call_result("lag_add_member(" + std::to_string(lag) + ",1)", -20);
  member(1, 0);
  member(2, 0);
  EXPECT_EQ((std::set<uint32_t>{2}), members(lag));
  EXPECT_TRUE(ops_starting("lag_set_member_active(" + std::to_string(lag) + ",1")
                  .empty());
}

TEST_F(bond_test, a_second_lag_for_a_bond_is_given_back) {
  on_nl([&](synthetic_links &l) { l.created(bond_spec(br + 50, "bond0")); });
  uint32_t lag = lag_of_bond0();
  sw.clear();
  on_nl([&](synthetic_links &) {
    EXPECT_EQ(static_cast<int>(lag), bond().add_lag(link(br + 50)));
  });
  strings lags = ops_starting("lag_");
  ASSERT_EQ(2u, lags.size());
  std::string second = lags[0].substr(std::string("lag_create(").size());
  second = second.substr(0, second.find(','));
  EXPECT_NE(std::to_string(lag), second);
  EXPECT_EQ("lag_remove(" + second + ")", lags[1]);
  EXPECT_EQ(lag, lag_of_bond0());
  EXPECT_TRUE(members(0x2ffff).empty());
}

// What the switch reports of a LAG (an idle bridging entry of the trunk,
// say) belongs to the bond's interface on the Linux side.
TEST_F(bond_test, a_lag_id_leads_to_its_bonds_interface) {
  on_nl([&](synthetic_links &l) { l.created(bond_spec(br + 50, "bond0")); });
  uint32_t lag = lag_of_bond0();
  ASSERT_EQ(2u, port_kind(lag));
  on_nl([&](synthetic_links &) {
    EXPECT_EQ(br + 50, nl->get_ifindex_by_port_id(lag));
    EXPECT_EQ(br + 1, nl->get_ifindex_by_port_id(1)); // a port's device
    EXPECT_EQ(0, nl->get_ifindex_by_port_id(lag + 1)); // no bond has it
    EXPECT_EQ(0, nl->get_ifindex_by_port_id(0));
  });
  on_nl([&](synthetic_links &l) { l.deleted(br + 50, AF_UNSPEC); });
  on_nl([&](synthetic_links &) {
    EXPECT_EQ(0, nl->get_ifindex_by_port_id(lag));
  });
}

TEST_F(bond_test, a_member_of_a_bridged_bond_gets_its_vlans_states_and_lock) {
  join(3, {}); // binds the bridge
  on_nl([&](synthetic_links &l) {
    l.created(bond_spec(br + 50, "bond0", 4, br));
    link_spec port = bridge_port_spec(br + 50, "bond0", br,
                                      {{10, true, true}, {20}}, 4);
    port.locked = true;
    l.created(port);
  });
  uint32_t lag = lag_of_bond0();
  sw.clear();
  member(1, 0);
  strings calls = sw.texts();
  auto has = [&](const std::string &c) {
    return std::find(calls.begin(), calls.end(), c) != calls.end();
  };
  // The PVID's untagged entry for VLAN 10 only.
  EXPECT_TRUE(has("ingress_port_vlan_add(1,10,1,0)"));
  EXPECT_TRUE(has("ingress_port_vlan_add(1,20,0,0)"));
  EXPECT_TRUE(has("egress_bridge_port_vlan_add(1,10,1)"));
  EXPECT_TRUE(has("egress_bridge_port_vlan_add(1,20,0)"));
  // The bond's states: blocking, in its VLANs and in the default group.
  EXPECT_TRUE(has("ofdpa_stg_state_port_set(1,10,4)"));
  EXPECT_TRUE(has("ofdpa_stg_state_port_set(1,20,4)"));
  EXPECT_TRUE(has("ofdpa_stg_state_port_set(1,0,4)"));
  EXPECT_TRUE(has("port_set_learn(1,5)"));
  EXPECT_TRUE(has("lag_add_member(" + std::to_string(lag) + ",1)"));

  sw.clear();
  leave(1);
  calls = sw.texts();
  EXPECT_TRUE(has("egress_bridge_port_vlan_remove(1,10)"));
  EXPECT_TRUE(has("ofdpa_stg_state_port_set(1,0,3)"));
  EXPECT_TRUE(has("port_set_learn(1,6)"));
}

// A new switch connection finds none of the LAGs of before in the switch:
// the bond gets a new LAG with its next member, which takes it into the
// bridge again as on a fresh start (its VLANs on the new LAG, spanning-tree
// groups anew for the VLANs it alone had).
TEST_F(bond_test, a_new_connection_gives_a_bridged_bond_a_new_lag_with_its_next_member) {
  join(3, {});
  on_nl([&](synthetic_links &l) {
    l.created(bond_spec(br + 50, "bond0", 4, br));
    l.created(bridge_port_spec(br + 50, "bond0", br, {{10, true, true}, {20}}));
  });
  member(1, 0);
  const uint32_t old_lag = lag_of_bond0();
  ASSERT_NE(0u, old_lag);
  // The connection broke: the member's port device went with it.
  leave(1);
  nl->switch_connected();
  on_nl([](synthetic_links &) {}); // the mirror has served the connection
  EXPECT_EQ(0u, lag_of_bond0());
  sw.clear();

  member(1, 0);
  const uint32_t lag = lag_of_bond0();
  ASSERT_NE(0u, lag);
  EXPECT_NE(old_lag, lag);
  const std::string l = std::to_string(lag);
  strings calls = sw.texts();
  for (const std::string &c :
       strings{"lag_create(" + l + ",bond0,4)", "egress_bridge_port_vlan_add(" + l + ",10,1)",
               "ingress_port_vlan_add(" + l + ",10,0,0)", "ingress_port_pvid_add(" + l + ",10)",
               "ofdpa_stg_create(10)",
               "ofdpa_stg_create(20)", "lag_add_member(" + l + ",1)",
               "egress_bridge_port_vlan_add(1,10,1)", "ingress_port_vlan_add(1,20,0,0)"})
    EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), c)) << c;
  for (const std::string &c : calls)
    EXPECT_EQ(std::string::npos, c.find(std::to_string(old_lag))) << c;
}

// Only the LAGs of connections before the one given are to be forgotten:
// one made on the new connection before the mirror got to it stays.
TEST_F(bond_test, only_lags_of_earlier_connections_are_forgotten) {
  on_nl([&](synthetic_links &l) { l.created(bond_spec(br + 50, "bond0", 1)); });
  const uint32_t lag = lag_of_bond0();
  on_nl([&](synthetic_links &) {
    const uint32_t now = nl->switch_connection();
    EXPECT_TRUE(bond().lags_made_before(now).empty());
    EXPECT_EQ((std::map<int, uint32_t>{{br + 50, lag}}),
              bond().lags_made_before(now + 1));
    bond().forget_lag(br + 50);
    EXPECT_EQ(0u, bond().get_lag_id(br + 50));
  });
}

} // namespace
} // namespace quenta::test
