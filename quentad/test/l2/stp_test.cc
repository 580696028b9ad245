// Spanning-tree states: the folding of port-wide and per-VLAN states, the
// spanning-tree group of each VLAN, and the order in which the switch gets
// them.
#include <gtest/gtest.h>

#include "l2_fixture.h"
#include "netlink/libnl37.h"

namespace quenta::test {
namespace {

using strings = std::vector<std::string>;

TEST(stp_fold, per_vlan_and_port_wide_states_fold_to_the_more_restrictive) {
  enum : int { none = -1 };
  struct {
    int port;
    uint8_t vlan;
    uint8_t expected;
  } cases[] = {
      {4, 3, 4},    // port-wide blocking blocks every VLAN
      {3, 4, 4},    // per-VLAN blocking wins over a forwarding port
      {0, 4, 4},    // blocking wins over disabled too
      {2, 3, 2},    // learning port, forwarding VLAN: learning
      {3, 1, 1},    // forwarding port, listening VLAN: listening
      {0, 3, 0},    // disabled port: disabled
      {none, 2, 2}, // no port-wide state: the per-VLAN one
  };
  for (const auto &c : cases) {
    bridge_stp_states states;
    if (c.port != none)
      states.set_port_state(7, static_cast<uint8_t>(c.port));
    states.add_pvlan_state(7, 10, c.vlan);
    auto folded = states.get_min_states(7);
    ASSERT_EQ(1u, folded.size());
    EXPECT_EQ(c.expected, folded[10])
        << "port " << c.port << " vlan " << int(c.vlan);
  }
}

TEST(stp_fold, store_keeps_vlans_and_ports_apart) {
  bridge_stp_states states;
  EXPECT_EQ(1, states.add_pvlan_state(1, 10, 3));
  EXPECT_EQ(0, states.add_pvlan_state(2, 10, 4)); // VLAN known already
  EXPECT_EQ(0, states.add_pvlan_state(1, 10, 2)); // replaced
  EXPECT_EQ(1, states.add_pvlan_state(0x20001, 20, 1));
  EXPECT_EQ((std::map<uint16_t, uint8_t>{{10, 2}}), states.get_min_states(1));
  // A LAG and a port sharing the low 16 bits are different ports.
  EXPECT_EQ((std::map<uint16_t, uint8_t>{{20, 1}}),
            states.get_min_states(0x20001));
  EXPECT_TRUE(states.get_min_states(3).empty());
  EXPECT_FALSE(states.del_pvlan_state(1, 10)); // port 2 is left
  EXPECT_TRUE(states.del_pvlan_state(2, 10));
  EXPECT_FALSE(states.has_vlan(10));
}

class stp_test : public l2_fixture {
protected:
  void SetUp() override {
    l2_fixture::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    bridge_with_ports(2);
    join(1, {});
    join(2, {});
    sw.clear();
  }
  nl_bridge &bridge() { return *peer->bridge(); }
};

TEST_F(stp_test, the_first_state_of_a_vlan_makes_its_group_the_last_ends_it) {
  on_nl([&](synthetic_links &) {
    EXPECT_EQ(0, bridge().add_port_vlan_stp_state(1, 10, 2));
    EXPECT_EQ(0, bridge().add_port_vlan_stp_state(2, 10, 3));
    EXPECT_EQ(0, bridge().del_port_vlan_stp_state(1, 10));
    EXPECT_EQ(0, bridge().del_port_vlan_stp_state(2, 10));
  });
  EXPECT_EQ((strings{
                "ofdpa_stg_create(10)",
                "ofdpa_stg_state_port_set(1,10,2)",
                "ofdpa_stg_state_port_set(2,10,3)",
                // A port leaving the VLAN's group forwards in it first.
                "ofdpa_stg_state_port_set(1,10,3)",
                "ofdpa_stg_state_port_set(2,10,3)",
                "ofdpa_stg_destroy(10)",
            }),
            sw.texts());
}

TEST_F(stp_test, port_wide_states_fold_in_and_the_default_group_comes_last) {
  on_nl([&](synthetic_links &) {
    bridge().add_port_vlan_stp_state(1, 10, 3);
    bridge().add_port_vlan_stp_state(1, 20, 1);
    sw.clear();
    bridge().set_port_stp_state(1, 2);
    // A later per-VLAN state is folded with the port-wide one.
    bridge().add_port_vlan_stp_state(1, 30, 3);
  });
  EXPECT_EQ((strings{
                "ofdpa_stg_state_port_set(1,10,2)",
                "ofdpa_stg_state_port_set(1,20,1)",
                "ofdpa_stg_state_port_set(1,0,2)",
                "ofdpa_stg_create(30)",
                "ofdpa_stg_state_port_set(1,30,2)",
            }),
            sw.texts());
}

TEST_F(stp_test, a_group_the_switch_refuses_leaves_the_store_as_it_was) {
  sw.set_result("ofdpa_stg_create", -ENOSPC);
  on_nl([&](synthetic_links &) {
    EXPECT_EQ(-ENOSPC, bridge().add_port_vlan_stp_state(1, 10, 4));
  });
  sw.set_result("ofdpa_stg_create", 2);
  sw.clear();
  on_nl([&](synthetic_links &) {
    // The VLAN is new again: its group is asked for again.
    EXPECT_EQ(0, bridge().add_port_vlan_stp_state(1, 10, 4));
    // Nothing of the refused state remained for port-wide changes.
    bridge().set_port_stp_state(2, 3);
  });
  EXPECT_EQ((strings{
                "ofdpa_stg_create(10)",
                "ofdpa_stg_state_port_set(1,10,4)",
                "ofdpa_stg_state_port_set(2,0,3)",
            }),
            sw.texts());
}

TEST_F(stp_test, a_failed_group_destruction_is_returned) {
  on_nl([&](synthetic_links &) { bridge().add_port_vlan_stp_state(1, 10, 3); });
  sw.set_result("ofdpa_stg_destroy", -20);
  on_nl([&](synthetic_links &) {
    EXPECT_EQ(-20, bridge().del_port_vlan_stp_state(1, 10));
  });
}

TEST_F(stp_test, kernel_vlan_entries_of_ports_set_states_others_are_ignored) {
  on_nl([&](synthetic_links &l) {
    l.put_bridge_vlan(br + 1, 10, 4);
    l.put_bridge_vlan(br, 10, 4);    // the bridge device itself
    l.put_bridge_vlan(1999, 10, 4);  // no switch port
    auto get = [&](int ifindex) {
      return nl37::bridge_vlan_get(nl->get_cache(NL_BRIDGE_VLAN_CACHE),
                                   ifindex, 10);
    };
    for (int ifindex : {br + 1, br, 1999}) {
      rtnl_bridge_vlan *entry = get(ifindex);
      ASSERT_NE(nullptr, entry);
      EXPECT_EQ(0, bridge().set_pvlan_stp(entry));
      EXPECT_EQ(0, bridge().drop_pvlan_stp(entry));
      nl_object_put(reinterpret_cast<nl_object *>(entry));
    }
  });
  EXPECT_EQ((strings{
                "ofdpa_stg_create(10)",
                "ofdpa_stg_state_port_set(1,10,4)",
                "ofdpa_stg_state_port_set(1,10,3)",
                "ofdpa_stg_destroy(10)",
            }),
            sw.texts());
}

TEST_F(stp_test, a_lag_writes_every_member_and_reports_a_failure) {
  on_nl([&](synthetic_links &l) {
    l.created(bond_spec(br + 50, "bond0"));
    l.updated(bond_member_spec(br + 1, "swp1", br + 50, 0));
    l.updated(bond_member_spec(br + 2, "swp2", br + 50, 1));
  });
  uint32_t lag = 0;
  on_nl([&](synthetic_links &) { lag = nl->get_port_id(br + 50); });
  ASSERT_EQ(2u, port_kind(lag));
  sw.clear();
  sw.set_call_result("ofdpa_stg_state_port_set(1,0,4)", -20);
  on_nl([&](synthetic_links &) {
    EXPECT_EQ(-20, bridge().set_port_vlan_stp_state(lag, 0, 4));
  });
  // The failure of the first member did not keep the second from its state.
  EXPECT_EQ((strings{
                "ofdpa_stg_state_port_set(1,0,4)",
                "ofdpa_stg_state_port_set(2,0,4)",
            }),
            sw.texts());
}

} // namespace
} // namespace quenta::test
