// The bridge mirror: binding, port events, the VLAN difference of a port's
// events, the VLAN protocol and locked ports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include "l2_fixture.h"
#include "netlink/libnl37.h"

namespace quenta::test {
namespace {

using strings = std::vector<std::string>;

class bridge_test : public l2_fixture {
protected:
  // The calls whose operation is one of ops, in order.
  strings only(std::initializer_list<std::string> ops) {
    strings out;
    for (const auto &c : sw.calls())
      if (std::find(ops.begin(), ops.end(), c.op) != ops.end())
        out.push_back(c.text());
    return out;
  }
  bool called(const std::string &op) {
    return !sw.calls_of(op).empty();
  }
};

// --- binding --------------------------------------------------------------------

TEST_F(bridge_test, a_bridge_without_vlan_filtering_is_refused_for_good) {
  add_switch_port(br + 1, "swp1", 1);
  on_nl([&](synthetic_links &l) {
    l.put(bridge_spec(br, "br0", 0));
    l.put(port_spec(br + 1, "swp1", br));
    l.created(bridge_port_spec(br + 1, "swp1", br, {{10, true, true}}));
  });
  EXPECT_FALSE(peer->has_bridge());
  on_nl([&](synthetic_links &) { EXPECT_TRUE(peer->is_unsupported_bridge(br)); });
  EXPECT_TRUE(sw.calls().empty());
}

TEST_F(bridge_test, filtering_switched_off_between_two_reads_is_refused) {
  log_capture log;
  add_switch_port(br + 1, "swp1", 1);
  // The link said 1; by the time the bridge mirror reads sysfs it is 0.
  bridge_sysfs("br0", 0);
  on_nl([&](synthetic_links &l) {
    l.put(bridge_spec(br, "br0", 1));
    l.put(port_spec(br + 1, "swp1", br));
    l.created(bridge_port_spec(br + 1, "swp1", br, {{10, true, true}}));
  });
  EXPECT_FALSE(peer->has_bridge());
  on_nl([&](synthetic_links &) { EXPECT_TRUE(peer->is_unsupported_bridge(br)); });
  EXPECT_TRUE(sw.calls().empty());
  EXPECT_EQ(1, log.count("set_bridge_interface unsupported: bridge configured "
                         "with vlan_filtering 0"));
}

TEST_F(bridge_test, binding_takes_the_ageing_time_and_the_first_port) {
  bridge_with_ports(1);
  join(1, {{10, true, true}, {20}}, 3);
  EXPECT_TRUE(peer->has_bridge());
  EXPECT_EQ((strings{
                "l2_set_idle_timeout(300)",
                // the port's state, its learning, then its VLANs
                "ofdpa_stg_state_port_set(1,0,3)",
                "port_set_learn(1,6)",
                "port_set_move_learn(1,6)",
                "egress_bridge_port_vlan_add(1,10,1)",
                "ingress_port_vlan_add(1,10,0,0)",
                "l2_multicast_group_rejoin_all_in_vlan(1,10)",
                "ofdpa_stg_create(10)",
                "ofdpa_stg_state_port_set(1,10,3)",
                "egress_bridge_port_vlan_add(1,20,0)",
                "ingress_port_vlan_add(1,20,0,0)",
                "l2_multicast_group_rejoin_all_in_vlan(1,20)",
                "ofdpa_stg_create(20)",
                "ofdpa_stg_state_port_set(1,20,3)",
                "ingress_port_pvid_add(1,10)",
            }),
            only({"l2_set_idle_timeout", "ofdpa_stg_state_port_set",
                  "port_set_learn", "port_set_move_learn",
                  "egress_bridge_port_vlan_add", "ingress_port_vlan_add",
                  "l2_multicast_group_rejoin_all_in_vlan", "ofdpa_stg_create",
                  "ingress_port_pvid_add"}));
}

// --- the VLAN difference ------------------------------------------------------------

class bridge_port_test : public bridge_test {
protected:
  void SetUp() override {
    bridge_test::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    bridge_with_ports(2);
    join(1, {{10, true, true}, {20}});
    sw.clear();
  }
};

TEST_F(bridge_port_test, an_unchanged_vlan_record_makes_no_call) {
  change(1, {{10, true, true}, {20}});
  EXPECT_TRUE(sw.calls().empty()) << ::testing::PrintToString(sw.texts());
}

TEST_F(bridge_port_test, the_old_pvid_goes_first_and_the_new_one_comes_last) {
  change(1, {{10, false, true}, {20, true}, {30}});
  strings calls = sw.texts();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ("ingress_port_pvid_remove(1,10)", calls.front());
  EXPECT_EQ("ingress_port_pvid_add(1,20)", calls.back());
  EXPECT_TRUE(called("ingress_port_vlan_add")); // VLAN 30 between them
}

TEST_F(bridge_port_test, a_failed_pvid_removal_leaves_the_event_unapplied) {
  log_capture log;
  sw.set_result("ingress_port_pvid_remove", -ENOTCONN);
  change(1, {{10, false, true}, {20, true}, {30}});
  EXPECT_EQ((strings{"ingress_port_pvid_remove(1,10)"}), sw.texts());
  EXPECT_EQ(1, log.count("update_vlans: failed to remove ingress vlan=10"));
}

TEST_F(bridge_port_test, an_untagged_change_only_rewrites_the_egress_group) {
  change(1, {{10, true, true}, {20, false, true}});
  EXPECT_EQ((strings{"egress_port_vlan_add(1,20,1,1)"}), sw.texts());
}

TEST_F(bridge_port_test, a_vlan_leaving_a_staying_port_is_flushed_from_the_kernel) {
  log_capture log;
  change(1, {{10, true, true}});
  EXPECT_EQ((strings{
                "l2_addr_remove_all_in_vlan(1,20)",
                "l2_multicast_group_leave_all_in_vlan(1,20)",
                "egress_bridge_port_vlan_remove(1,20)",
                "ingress_port_vlan_remove(1,20,0,0)",
            }),
            sw.texts());
  // This kernel cannot flush by VLAN, and the made-up port does not exist:
  // the flush fails, which is logged, and the mirror goes on.
  EXPECT_EQ(1, log.count("update_vlans: failed to flush the fdb of vid=20"));
  sw.clear();
  change(1, {{10, true, true}, {20}});
  EXPECT_TRUE(called("ingress_port_vlan_add"));
}

TEST_F(bridge_port_test, a_port_leaving_the_bridge_forwards_unlocked_without_flush) {
  log_capture log;
  on_nl([&](synthetic_links &l) { l.deleted(br + 1, AF_BRIDGE); });
  EXPECT_EQ((strings{
                "ingress_port_pvid_remove(1,10)",
                "l2_addr_remove_all_in_vlan(1,10)",
                "l2_multicast_group_leave_all_in_vlan(1,10)",
                "egress_bridge_port_vlan_remove(1,10)",
                "ingress_port_vlan_remove(1,10,0,0)",
                "l2_addr_remove_all_in_vlan(1,20)",
                "l2_multicast_group_leave_all_in_vlan(1,20)",
                "egress_bridge_port_vlan_remove(1,20)",
                "ingress_port_vlan_remove(1,20,0,0)",
                "ofdpa_stg_state_port_set(1,10,3)",
                "ofdpa_stg_state_port_set(1,20,3)",
                "ofdpa_stg_state_port_set(1,0,3)",
                "port_set_learn(1,6)",
                "port_set_move_learn(1,6)",
            }),
            sw.texts());
  EXPECT_EQ(0, log.count("flush"));
}

TEST_F(bridge_port_test, one_event_applies_state_vlans_and_lock_together) {
  change(1, {{10, true, true}, {20}, {30}}, 4, true);
  strings calls = sw.texts();
  auto has = [&](const std::string &c) {
    return std::find(calls.begin(), calls.end(), c) != calls.end();
  };
  EXPECT_TRUE(has("ofdpa_stg_state_port_set(1,0,4)"));
  EXPECT_TRUE(has("ofdpa_stg_state_port_set(1,10,4)"));
  EXPECT_TRUE(has("ingress_port_vlan_add(1,30,0,0)"));
  EXPECT_TRUE(has("port_set_learn(1,5)"));
  EXPECT_TRUE(has("port_set_move_learn(1,0)"));
}

TEST_F(bridge_port_test, a_new_ports_vlans_take_the_kernels_per_vlan_state) {
  on_nl([&](synthetic_links &l) {
    l.put_bridge_vlan(br + 2, 10, 4);
    // A state already known for VLAN 20 is kept.
    peer->bridge()->add_port_vlan_stp_state(2, 20, 2);
  });
  sw.clear();
  join(2, {{10}, {20}, {40}});
  EXPECT_EQ((strings{
                "ofdpa_stg_state_port_set(2,20,2)",
                "ofdpa_stg_state_port_set(2,0,3)",
                // VLAN 10 has a group already (port 1): only the state
                "ofdpa_stg_state_port_set(2,10,4)",
                // VLAN 40 is new: forwarding
                "ofdpa_stg_create(40)",
                "ofdpa_stg_state_port_set(2,40,3)",
            }),
            only({"ofdpa_stg_state_port_set", "ofdpa_stg_create"}));
}

TEST_F(bridge_port_test, a_bridge_port_that_is_no_switch_port_is_skipped) {
  log_capture log;
  on_nl([&](synthetic_links &l) {
    // Not known to the port manager.
    l.put(port_spec(br + 9, "eth9", br));
    peer->bridge()->add_interface(
        l.put(bridge_port_spec(br + 9, "eth9", br, {{10, true, true}})));
  });
  EXPECT_TRUE(sw.calls().empty()) << ::testing::PrintToString(sw.texts());
  EXPECT_EQ(1, log.count("invalid pport_no=0"));
}

TEST_F(bridge_port_test, only_the_bridges_view_of_a_port_is_a_bridge_port) {
  // An interface without a kind looks like a bridge port in its own object.
  on_nl([&](synthetic_links &l) {
    link_spec s = port_spec(br + 2, "swp2", br);
    s.kind.clear();
    peer->bridge()->add_interface(l.put(s));
  });
  EXPECT_TRUE(sw.calls().empty()) << ::testing::PrintToString(sw.texts());
}

// --- VLAN protocol ------------------------------------------------------------------------

struct tpid_case {
  const char *bridge_proto;
  bool vlan_port; // a VLAN sub-interface swp1.5 in the bridge, else swp1
  uint16_t link_proto;
  int rv;
  strings calls;
};

class bridge_tpid_test : public bridge_test,
                         public ::testing::WithParamInterface<tpid_case> {};

TEST_P(bridge_tpid_test, ports_get_the_tpid_entries_of_the_protocols) {
  const tpid_case &c = GetParam();
  bridge_with_ports(1, c.bridge_proto);
  join(1, {}); // binds the bridge
  sw.clear();
  int rv = 1;
  on_nl([&](synthetic_links &l) {
    rtnl_link *link = c.vlan_port
                          ? l.put(vlan_spec(br + 20, "swp1.5", br + 1, 5,
                                            c.link_proto, br))
                          : l.put(port_spec(br + 1, "swp1", br));
    rv = peer->bridge()->set_vlan_proto(link, 1);
    peer->bridge()->delete_vlan_proto(link, 1);
  });
  EXPECT_EQ(c.rv, rv);
  EXPECT_EQ(c.calls, sw.texts());
}

INSTANTIATE_TEST_SUITE_P(
    tpid, bridge_tpid_test,
    ::testing::Values(
        tpid_case{"0x8100", false, 0x8100, 0, {}},
        tpid_case{"0x88a8", false, 0x8100, 0,
                  {"set_egress_tpid(1)", "delete_egress_tpid(1)"}},
        tpid_case{"0x8100", true, 0x8100, 0,
                  {"ingress_port_stacked_vlan_enable(1,5)",
                   "ingress_port_stacked_vlan_disable(1,5)"}},
        tpid_case{"0x8100", true, 0x88a8, 0,
                  {"ingress_port_stacked_vlan_enable(1,5)",
                   "set_egress_tpid(1)",
                   "ingress_port_stacked_vlan_disable(1,5)",
                   "delete_egress_tpid(1)"}},
        // An inner 802.1ad tag: refused, and nothing to take back.
        tpid_case{"0x88a8", true, 0x8100, -EINVAL, {}}));

TEST_F(bridge_test, a_vlan_sub_interface_port_carries_its_vlan_as_outer_tag) {
  bridge_with_ports(1);
  join(1, {}); // binds the bridge
  sw.clear();
  on_nl([&](synthetic_links &l) {
    l.put(vlan_spec(br + 20, "swp1.5", br + 1, 5, 0x8100, br));
    link_spec s = bridge_port_spec(br + 20, "swp1.5", br, {{30, true, true}});
    l.created(s);
  });
  EXPECT_EQ((strings{
                "egress_bridge_port_vlan_add(1,30,1)",
                "egress_port_push_vlan_add(1,30,5)",
                "ingress_port_pop_vlan_add(1,5,30,0)",
                "ingress_port_stacked_vlan_enable(1,5)",
            }),
            only({"egress_bridge_port_vlan_add", "egress_port_push_vlan_add",
                  "ingress_port_pop_vlan_add", "ingress_port_vlan_add",
                  "ingress_port_stacked_vlan_enable", "set_egress_tpid"}));
}

// A VLAN device swp1.5 in the bridge: the stacked entry of VLAN 5 on port 1
// has the match of the port's own entry of that VLAN. The port's own VLANs
// make way while the device is bridged and come back after it left, each
// with its VRF (swp1.7 is in VRF red).
TEST_F(bridge_test, a_vlan_device_port_gives_the_ports_own_vlans_back) {
  const int red = br + 60, dev = br + 5, sibling = br + 7;
  bridge_with_ports(1);
  on_nl([&](synthetic_links &l) {
    l.created(vrf_spec(red, "red", 100));
    l.created(vlan_spec(dev, "swp1.5", br + 1, 5));
    l.created(vlan_spec(sibling, "swp1.7", br + 1, 7));
    l.updated(in_vrf(vlan_spec(sibling, "swp1.7", br + 1, 7), red));
  });
  sw.clear();
  auto vlan_calls = [&] {
    return only({"ingress_port_vlan_add", "ingress_port_vlan_remove",
                 "egress_port_vlan_add", "egress_port_vlan_remove",
                 "ingress_port_stacked_vlan_enable",
                 "ingress_port_stacked_vlan_disable", "port_set_learn"});
  };

  on_nl([&](synthetic_links &l) {
    l.put(vlan_spec(dev, "swp1.5", br + 1, 5, 0x8100, br));
    link_spec s = bridge_port_spec(dev, "swp1.5", br, {{30}});
    s.lower = br + 1;
    l.created(s);
  });
  EXPECT_EQ((strings{
                "ingress_port_vlan_remove(1,5,0,0)",
                "egress_port_vlan_remove(1,5)",
                "ingress_port_vlan_remove(1,7,0,100)",
                "egress_port_vlan_remove(1,7)",
                "port_set_learn(1,6)",
                "ingress_port_stacked_vlan_enable(1,5)",
            }),
            vlan_calls());
  sw.clear();

  on_nl([&](synthetic_links &l) {
    l.deleted(dev, AF_BRIDGE);
    l.put(vlan_spec(dev, "swp1.5", br + 1, 5));
  });
  EXPECT_EQ((strings{
                "ingress_port_stacked_vlan_disable(1,5)",
                "port_set_learn(1,6)",
                "ingress_port_vlan_add(1,5,0,0)",
                "egress_port_vlan_add(1,5,0,0)",
                "ingress_port_vlan_add(1,7,0,100)",
                "egress_port_vlan_add(1,7,0,0)",
            }),
            vlan_calls());
}

// --- locked ports -----------------------------------------------------------------------------

TEST_F(bridge_test, a_locked_port_leaves_learning_to_the_kernel) {
  bridge_with_ports(1);
  on_nl([&](synthetic_links &l) {
    l.put(port_spec(br + 1, "swp1", br));
    link_spec s = bridge_port_spec(br + 1, "swp1", br, {});
    s.locked = true;
    l.created(s);
  });
  EXPECT_EQ((strings{"port_set_learn(1,5)", "port_set_move_learn(1,0)"}),
            only({"port_set_learn", "port_set_move_learn"}));
  sw.clear();
  change(1, {}, 3, false);
  EXPECT_EQ((strings{"port_set_learn(1,6)", "port_set_move_learn(1,6)"}),
            only({"port_set_learn", "port_set_move_learn"}));
}

TEST_F(bridge_test, the_kernel_reports_a_ports_lock_in_the_bridges_view) {
  // A bridge of this kernel, not mirrored: its port's cached objects are
  // what the bridge mirror would read.
  ASSERT_TRUE(run("ip link add brk type bridge\n"
                  "ip link add vk0 type veth peer name vk0p\n"
                  "ip link set vk0 master brk"));
  int ifindex = ifindex_of("vk0");
  auto locked = [&] {
    bool is = false;
    on_nl([&](synthetic_links &) {
      rtnl_link *port = nl->get_link(ifindex, AF_BRIDGE);
      is = port && (nl37::link_bridge_get_flags(port) & 0x8000);
    });
    return is;
  };
  auto wait_for = [&](bool want) {
    for (int i = 0; i < 400 && locked() != want; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return locked() == want;
  };
  ASSERT_TRUE(wait_for(false));
  ASSERT_TRUE(run("bridge link set dev vk0 locked on"));
  EXPECT_TRUE(wait_for(true));
  ASSERT_TRUE(run("bridge link set dev vk0 locked off"));
  EXPECT_TRUE(wait_for(false));
}

TEST_F(bridge_test, deleting_the_bridge_clears_its_tpid_entries) {
  bridge_with_ports(2, "0x88a8");
  join(1, {});
  join(2, {});
  sw.clear();
  on_nl([&](synthetic_links &l) { l.deleted(br, AF_UNSPEC); });
  EXPECT_FALSE(peer->has_bridge());
  EXPECT_EQ((strings{"delete_egress_tpid(1)", "delete_egress_tpid(2)"}),
            only({"delete_egress_tpid"}));
}

// What the mirror hears when an 802.1ad bridge is deleted: the kernel takes
// the ports out first, and by then the bridge's sysfs attributes are gone.
// Each port still loses the TPID entry it got with the protocol it was
// programmed with, also after the bridge's protocol changed.
struct bridge_gone_case {
  const char *what;
  const char *vlan_protocol; // after the ports joined; null: files gone
  bool ports_leave_first;
};

void PrintTo(const bridge_gone_case &c, std::ostream *os) { *os << c.what; }

class bridge_gone_test : public bridge_test,
                         public ::testing::WithParamInterface<bridge_gone_case> {};

TEST_P(bridge_gone_test, its_ports_lose_their_tpid_entries) {
  const bridge_gone_case &c = GetParam();
  bridge_with_ports(2, "0x88a8");
  join(1, {});
  join(2, {});
  sw.clear();
  if (c.vlan_protocol)
    bridge_sysfs("br0", 1, c.vlan_protocol);
  else
    bridge_sysfs_gone("br0");
  on_nl([&](synthetic_links &l) {
    if (c.ports_leave_first) {
      l.deleted(br + 1, AF_BRIDGE);
      l.deleted(br + 2, AF_BRIDGE);
    }
    l.deleted(br, AF_UNSPEC);
  });
  EXPECT_FALSE(peer->has_bridge());
  EXPECT_EQ((strings{"delete_egress_tpid(1)", "delete_egress_tpid(2)"}),
            only({"delete_egress_tpid", "set_egress_tpid"}));
}

INSTANTIATE_TEST_SUITE_P(
    tpid, bridge_gone_test,
    ::testing::Values(
        bridge_gone_case{"the kernel's order", nullptr, true},
        bridge_gone_case{"ports still cached", nullptr, false},
        bridge_gone_case{"protocol changed to 802.1Q", "0x8100", true}),
    [](const ::testing::TestParamInfo<bridge_gone_case> &i) {
      std::string name = i.param.what;
      for (char &ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
          ch = '_';
      return name;
    });

} // namespace
} // namespace quenta::test
