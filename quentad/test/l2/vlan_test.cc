// The VLAN mirror: reference counts of VLANs outside the bridge, the VLANs
// of bridge ports and LAGs, and what is undone when the switch refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <utility>

#include "l2_fixture.h"
#include "quentad_flags.h"

namespace quenta::test {
namespace {

using strings = std::vector<std::string>;

// Each test starts with br0 and the switch ports swp1 to swp3 (ifindexes 1001 to 1003, port ids 1
// to 3), none of them in the bridge yet. Most expectations compare the full list of recorded
// switch calls, so order and absence of calls are checked as well.
class vlan_test : public l2_fixture {
protected:
  void SetUp() override {
    l2_fixture::SetUp();
    // A skip or fatal failure in the base class returns only from its own SetUp, so it has to be
    // tested for here before the mirror is used.
    if (IsSkipped() || HasFatalFailure())
      return;
    bridge_with_ports(3);
  }
  nl_vlan &vlan() { return peer->vlan(); }
  // Reads the mirror's link cache and therefore belongs inside on_nl. Look the link up again after
  // a put or an event, since those replace the cached object.
  rtnl_link *link(int ifindex) { return nl->get_link(ifindex, AF_UNSPEC); }

  // bond0 (ifindex 1050) with swp1 and swp2; its LAG id.
  uint32_t make_lag() {
    uint32_t lag = 0;
    on_nl([&](synthetic_links &l) {
      // The bond comes first, because its members name it as their master and the mirror must know
      // it by then.
      l.created(bond_spec(br + 50, "bond0"));
      l.updated(bond_member_spec(br + 1, "swp1", br + 50, 0));
      l.updated(bond_member_spec(br + 2, "swp2", br + 50, 0));
      lag = nl->get_port_id(br + 50);
    });
    // Drops the calls made while the bond was built, so that a test sees just its own.
    sw.clear();
    return lag;
  }
};

// The count goes 1, 2, 1, 0: the second add and the first remove reach no further than the count,
// and a remove beyond zero gives -EINVAL. In the recorded calls the third number is the inverse of
// add_vlan's flag, so true gives 0, and the fourth is the VRF id.
TEST_F(vlan_test, a_vlan_is_programmed_for_its_first_user_and_removed_after_its_last) {
  on_nl([&](synthetic_links &) {
    EXPECT_EQ(0, vlan().add_vlan(link(br + 1), 20, true));
    EXPECT_EQ(0, vlan().add_vlan(link(br + 1), 20, true));
  });
  EXPECT_EQ((strings{"ingress_port_vlan_add(1,20,0,0)",
                     "egress_port_vlan_add(1,20,0,0)"}),
            sw.texts());
  sw.clear();
  on_nl([&](synthetic_links &) {
    EXPECT_EQ(0, vlan().remove_vlan(link(br + 1), 20, true));
    // Checked between the two removes, as the list after the block could not tell which of them
    // made the calls.
    EXPECT_TRUE(sw.calls().empty());
    EXPECT_EQ(0, vlan().remove_vlan(link(br + 1), 20, true));
    EXPECT_EQ(-EINVAL, vlan().remove_vlan(link(br + 1), 20, true));
  });
  // The addresses learned in the VLAN are flushed after ingress is closed and before egress goes.
  EXPECT_EQ((strings{"ingress_port_vlan_remove(1,20,0,0)",
                     "l2_addr_remove_all_in_vlan(1,20)",
                     "egress_port_vlan_remove(1,20)"}),
            sw.texts());
}

// Ingress is accepted and egress refused, so the ingress entry is taken out again. The remove that
// follows finds no count, returns -EINVAL and adds no call to the list.
TEST_F(vlan_test, a_vlan_the_switch_refuses_is_not_counted) {
  sw.set_result("egress_port_vlan_add", -ENOTCONN);
  on_nl([&](synthetic_links &) {
    EXPECT_EQ(-ENOTCONN, vlan().add_vlan(link(br + 1), 20, false));
    EXPECT_EQ(-EINVAL, vlan().remove_vlan(link(br + 1), 20, false));
  });
  EXPECT_EQ((strings{"ingress_port_vlan_add(1,20,1,0)",
                     "egress_port_vlan_add(1,20,1,0)",
                     "ingress_port_vlan_remove(1,20,1,0)"}),
            sw.texts());
}

TEST_F(vlan_test, invalid_vlans_and_unknown_links_touch_nothing) {
  on_nl([&](synthetic_links &l) {
    rtnl_link *port = link(br + 1);
    // The VLAN field has 12 bits: 0 stands for no VLAN and 4096 no longer fits.
    for (int vid : {0, 4096}) {
      uint16_t v = static_cast<uint16_t>(vid);
      EXPECT_EQ(-EINVAL, vlan().add_vlan(port, v, true)) << vid;
      EXPECT_EQ(-EINVAL, vlan().remove_vlan(port, v, true)) << vid;
      EXPECT_EQ(-EINVAL, vlan().add_bridge_vlan(port, v, false, true)) << vid;
      EXPECT_EQ(-EINVAL, vlan().update_egress_bridge_vlan(port, v, true));
      // This result is not looked at, so the check for an empty call list at the end is what
      // covers it.
      vlan().remove_bridge_vlan(port, v, false, true);
    }
    // The link is cached but was never added to the port manager, so it has no port id to program.
    rtnl_link *foreign = l.put(port_spec(br + 9, "eth9"));
    EXPECT_EQ(-EINVAL, vlan().add_vlan(foreign, 20, true));
    EXPECT_EQ(-EINVAL, vlan().add_bridge_vlan(foreign, 20, false, true));
    EXPECT_EQ(-EINVAL, vlan().add_ingress_pvid(foreign, 20));
    // Not recorded for the port.
    EXPECT_EQ(-EINVAL, vlan().update_egress_bridge_vlan(port, 20, true));
    EXPECT_EQ(-EINVAL, vlan().remove_ingress_pvid(port, 20));
  });
  EXPECT_TRUE(sw.calls().empty()) << ::testing::PrintToString(sw.texts());
}

TEST_F(vlan_test, the_bridge_owns_the_vlans_of_its_ports) {
  // Gives VLAN 20 a count of 1 before the port is bridged.
  on_nl([&](synthetic_links &) { vlan().add_vlan(link(br + 1), 20, true); });
  join(1, {}); // the bridge disables the port's own VLANs
  sw.clear();
  on_nl([&](synthetic_links &) {
    // While the port is bridged the counts still move but the switch is left alone: VLAN 20 goes
    // from 1 to 2 and back to 0, VLAN 30 ends at 1.
    EXPECT_EQ(0, vlan().add_vlan(link(br + 1), 20, true));
    EXPECT_EQ(0, vlan().add_vlan(link(br + 1), 30, true));
    EXPECT_EQ(0, vlan().remove_vlan(link(br + 1), 20, true));
    EXPECT_EQ(0, vlan().remove_vlan(link(br + 1), 20, true));
  });
  EXPECT_TRUE(sw.calls().empty()) << ::testing::PrintToString(sw.texts());

  // Leaving the bridge, the port gets the VLANs its users still hold,
  // also those taken while it was bridged (its link-local address comes
  // while it is a bridge port), as a port that never was in the bridge.
  on_nl([&](synthetic_links &l) {
    // Losing the AF_BRIDGE object is the event of leaving the bridge. The put afterwards tells the
    // mirror nothing, it just leaves a cached link without a master.
    l.deleted(br + 1, AF_BRIDGE);
    l.put(port_spec(br + 1, "swp1"));
  });
  // The port returns to forwarding in the default group, then gets VLAN 30. VLAN 20 is missing
  // because its count had dropped to 0.
  EXPECT_EQ((strings{"ofdpa_stg_state_port_set(1,0,3)", "port_set_learn(1,6)",
                     "port_set_move_learn(1,6)",
                     "ingress_port_vlan_add(1,30,0,0)",
                     "egress_port_vlan_add(1,30,0,0)"}),
            sw.texts());
  sw.clear();
  // The single reference taken while the port was bridged is still the one that counts, so the
  // first remove clears the switch and the second fails.
  on_nl([&](synthetic_links &) {
    EXPECT_EQ(0, vlan().remove_vlan(link(br + 1), 30, true));
    EXPECT_EQ(-EINVAL, vlan().remove_vlan(link(br + 1), 30, true));
  });
  EXPECT_EQ((strings{"ingress_port_vlan_remove(1,30,0,0)",
                     "l2_addr_remove_all_in_vlan(1,30)",
                     "egress_port_vlan_remove(1,30)"}),
            sw.texts());
}

TEST_F(vlan_test, the_vlan_of_a_link) {
  on_nl([&](synthetic_links &l) {
    rtnl_link *sub = l.put(vlan_spec(br + 20, "swp1.20", br + 1, 20));
    rtnl_link *foreign = l.put(port_spec(br + 9, "eth9"));
    // A switch port answers with the configured untagged VLAN, a VLAN link with its own id, and a
    // link without a port id, like a null link, with 0.
    EXPECT_EQ(1, vlan().get_vid(link(br + 1)));
    EXPECT_EQ(20, vlan().get_vid(sub));
    EXPECT_EQ(0, vlan().get_vid(foreign));
    EXPECT_EQ(0, vlan().get_vid(nullptr));
    FLAGS_port_untagged_vid = 7;
    EXPECT_EQ(7, vlan().get_vid(link(br + 1)));
    // The flag is global to the test process, so the value 1 is put back for the tests that
    // follow.
    FLAGS_port_untagged_vid = 1;
  });
  join(2, {}); // binds the bridge
  on_nl([&](synthetic_links &) { EXPECT_EQ(1, vlan().get_vid(link(br))); });
}

// --- LAGs ------------------------------------------------------------------------

TEST_F(vlan_test, a_lag_vlan_a_member_refuses_is_taken_back_everywhere) {
  uint32_t lag = make_lag();
  std::string l = std::to_string(lag);
  // Refuses exactly one call, the egress entry of member 2, after ingress has succeeded on the LAG
  // and both members.
  sw.set_call_result("egress_port_vlan_add(2,20,0,0)", -20);
  on_nl([&](synthetic_links &) {
    EXPECT_EQ(-20, vlan().enable_vlan(lag, 20, true, 0));
  });
  // The undoing runs egress first, then ingress, each time with the members before the LAG. There
  // is no egress removal for port 2, which never got that entry.
  EXPECT_EQ((strings{
                "ingress_port_vlan_add(" + l + ",20,0,0)",
                "ingress_port_vlan_add(1,20,0,0)",
                "ingress_port_vlan_add(2,20,0,0)",
                "egress_port_vlan_add(" + l + ",20,0,0)",
                "egress_port_vlan_add(1,20,0,0)",
                "egress_port_vlan_add(2,20,0,0)",
                "egress_port_vlan_remove(1,20)",
                "egress_port_vlan_remove(" + l + ",20)",
                "ingress_port_vlan_remove(1,20,0,0)",
                "ingress_port_vlan_remove(2,20,0,0)",
                "ingress_port_vlan_remove(" + l + ",20,0,0)",
            }),
            sw.texts());
}

TEST_F(vlan_test, a_lag_bridge_vlan_a_member_refuses_is_taken_back) {
  uint32_t lag = make_lag();
  std::string l = std::to_string(lag);
  // Bridge VLANs are programmed on the members first and on the LAG last, so refusing the LAG's
  // ingress entry fails the very last step, when both members are already done.
  sw.set_call_result("ingress_port_vlan_add(" + l + ",20,0,0)", -20);
  on_nl([&](synthetic_links &) {
    EXPECT_EQ(-20, vlan().add_bridge_vlan(link(br + 50), 20, false, true));
    // Nothing stayed recorded.
    EXPECT_EQ(-EINVAL, vlan().update_egress_bridge_vlan(link(br + 50), 20, true));
  });
  // The undoing follows the order of the adding, port by port, and includes the LAG's ingress
  // entry although that was the refused call.
  EXPECT_EQ((strings{
                "egress_bridge_port_vlan_add(1,20,0)",
                "ingress_port_vlan_add(1,20,0,0)",
                "egress_bridge_port_vlan_add(2,20,0)",
                "ingress_port_vlan_add(2,20,0,0)",
                "egress_bridge_port_vlan_add(" + l + ",20,0)",
                "ingress_port_vlan_add(" + l + ",20,0,0)",
                "egress_bridge_port_vlan_remove(1,20)",
                "ingress_port_vlan_remove(1,20,0,0)",
                "egress_bridge_port_vlan_remove(2,20)",
                "ingress_port_vlan_remove(2,20,0,0)",
                "egress_bridge_port_vlan_remove(" + l + ",20)",
                "ingress_port_vlan_remove(" + l + ",20,0,0)",
            }),
            sw.texts());
}

TEST_F(vlan_test, a_members_pvid_failure_is_not_hidden_by_the_lags_result) {
  uint32_t lag = make_lag();
  sw.set_call_result("ingress_port_pvid_add(2,10)", -20);
  sw.set_call_result("ingress_port_pvid_remove(1,10)", -107);
  on_nl([&](synthetic_links &) {
    // Member 2 fails but the LAG's own call still follows and succeeds. The error returned is
    // nevertheless the member's -20.
    EXPECT_EQ(-20, vlan().add_ingress_pvid(link(br + 50), 10));
    EXPECT_EQ(-107, vlan().remove_ingress_pvid(link(br + 50), 10));
  });
  std::string l = std::to_string(lag);
  // Port 2 has no PVID removal, since its add was refused. The removal from the LAG goes ahead
  // after member 1's failure.
  EXPECT_EQ((strings{
                "ingress_port_pvid_add(1,10)",
                "ingress_port_pvid_add(2,10)",
                "ingress_port_pvid_add(" + l + ",10)",
                "ingress_port_pvid_remove(1,10)",
                "ingress_port_pvid_remove(" + l + ",10)",
            }),
            sw.texts());
}

TEST_F(vlan_test, a_member_joining_a_bond_outside_the_bridge_gets_its_vlans) {
  uint32_t lag = make_lag();
  on_nl([&](synthetic_links &) { vlan().add_vlan(link(br + 50), 20, true); });
  sw.clear();
  on_nl([&](synthetic_links &l) {
    // swp3 joins after the bond already holds VLAN 20. Joining causes other calls too, so the
    // expected ones are searched for instead of comparing the whole list.
    l.updated(bond_member_spec(br + 3, "swp3", br + 50, 0));
  });
  strings calls = sw.texts();
  EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(),
                                   "ingress_port_vlan_add(3,20,0,0)"));
  EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(),
                                   "egress_port_vlan_add(3,20,0,0)"));
  sw.clear();
  // A spec without a master takes swp3 out of the bond, which must remove the VLAN it got through
  // the LAG. The order of the two calls is not checked.
  on_nl([&](synthetic_links &l) { l.updated(port_spec(br + 3, "swp3")); });
  calls = sw.texts();
  EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(),
                                   "egress_port_vlan_remove(3,20)"));
  EXPECT_NE(calls.end(),
            std::find(calls.begin(), calls.end(),
                      "lag_remove_member(" + std::to_string(lag) + ",3)"));
}

// VLAN 30 sub-interfaces of ports 1 and 2 in VRF red (table 100): each has
// a binding of its own, which its leaving the VRF ends for it alone, and a
// sub-interface deleted while in the VRF takes its VLAN and binding along.
TEST_F(vlan_test, each_sub_interface_of_a_vlan_has_its_own_vrf_binding) {
  const int red = br + 60, sub1 = br + 31, sub2 = br + 32;
  // Builds swpN.30 with ifindex 1030 + N on top of swpN. A vrf of 0 describes it outside any VRF.
  auto sub = [&](int n, int vrf) {
    return in_vrf(vlan_spec(br + 30 + n, "swp" + std::to_string(n) + ".30",
                            br + n, 30),
                  vrf);
  };
  auto vrfs = [&] {
    std::pair<uint16_t, uint16_t> v;
    on_nl([&](synthetic_links &) {
      v = {vlan().get_vrf_id(30, link(sub1)), vlan().get_vrf_id(30, link(sub2))};
    });
    return v;
  };
  on_nl([&](synthetic_links &l) {
    // The VRF has to exist before a sub-interface names it as master, so that its table 100 can be
    // found.
    l.created(vrf_spec(red, "red", 100));
    l.created(sub(1, 0));
    l.created(sub(2, 0));
  });
  sw.clear();

  // A binding is part of the ingress entry, so each change removes the entry with the old VRF id
  // and adds it with the new one, on that sub-interface's port alone. Egress entries stay as they
  // are.
  struct step {
    const char *what;
    std::function<void(synthetic_links &)> change;
    strings calls;
    std::pair<uint16_t, uint16_t> vrfs; // of swp1.30 and swp2.30
  } steps[] = {
      {"swp1.30 joins red", [&](synthetic_links &l) { l.updated(sub(1, red)); },
       {"ingress_port_vlan_remove(1,30,0,0)", "ingress_port_vlan_add(1,30,0,100)"},
       {100, 0}},
      {"swp2.30 joins red", [&](synthetic_links &l) { l.updated(sub(2, red)); },
       {"ingress_port_vlan_remove(2,30,0,0)", "ingress_port_vlan_add(2,30,0,100)"},
       {100, 100}},
      {"swp2.30 leaves red", [&](synthetic_links &l) { l.updated(sub(2, 0)); },
       {"ingress_port_vlan_remove(2,30,0,100)", "ingress_port_vlan_add(2,30,0,0)"},
       {100, 0}},
      {"swp2.30 joins red again", [&](synthetic_links &l) { l.updated(sub(2, red)); },
       {"ingress_port_vlan_remove(2,30,0,0)", "ingress_port_vlan_add(2,30,0,100)"},
       {100, 100}},
  };
  // The steps build on each other's state and cannot be reordered. Clearing the recording after
  // each one keeps its calls apart from the next.
  for (const auto &st : steps) {
    on_nl(st.change);
    EXPECT_EQ(st.calls, sw.texts()) << st.what;
    EXPECT_EQ(st.vrfs, vrfs()) << st.what;
    sw.clear();
  }

  // Deleted while in red: its VLAN goes from port 1; swp2.30 stays bound.
  on_nl([&](synthetic_links &l) { l.deleted(sub1, AF_UNSPEC); });
  strings calls = sw.texts();
  for (const char *c : {"ingress_port_vlan_remove(1,30,0,100)",
                        "l2_addr_remove_all_in_vlan(1,30)",
                        "egress_port_vlan_remove(1,30)"})
    EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), c)) << c;
  // Counts by prefix, because rfind with position 0 matches only at the start, and so leaves the
  // arguments of the two termination removals open.
  EXPECT_EQ(2, std::count_if(calls.begin(), calls.end(), [](const std::string &c) {
              return c.rfind("l3_termination_remove", 0) == 0;
            }));
  sw.clear();
  // A new swp1.30 outside the VRF starts without the old binding.
  on_nl([&](synthetic_links &l) { l.created(sub(1, 0)); });
  // The new swp1.30 reuses ifindex 1031 and VLAN 30, so a binding left behind would show up as 100
  // instead of 0.
  EXPECT_EQ((std::pair<uint16_t, uint16_t>{0, 100}), vrfs());
  calls = sw.texts();
  EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(),
                                   "ingress_port_vlan_add(1,30,0,0)"));
}

} // namespace
} // namespace quenta::test
