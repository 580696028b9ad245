// The dump is a function of the switch's state alone: the same entries
// programmed in another order, after detours, or on another switch give the
// same bytes.
#include <algorithm>
#include <random>
#include <variant>

#include <gtest/gtest.h>

#include <velt/ofdpa/velt_ofdpa_fm_driver.h>

#include "sim_fixture.h"

namespace {

namespace of = velt::openflow;
using sim_test::eventually;
using mod = std::variant<of::cofflowmod, of::cofgroupmod>;

const of::velt_ofdpa_fm_driver d(300);

// Entries of several tables; groups come first in every order, since the
// switch refuses entries naming groups it does not have.
std::vector<mod> groups() {
  return {d.enable_group_l2_interface(4, 1, 10, false, false), d.enable_group_l2_interface(4, 2, 10, true, false),
          d.enable_group_l2_interface(4, 3, 20, false, false), d.enable_group_l2_unfiltered_interface(4, 4)};
}

std::vector<mod> flows() {
  std::vector<mod> list;
  for (uint32_t port : {1u, 2u}) {
    list.push_back(d.enable_port_vid_ingress(4, port, 10, 0, false));
    list.push_back(d.enable_port_pvid_ingress(4, port, 10, 0));
  }
  for (int i = 0; i < 6; ++i)
    list.push_back(d.add_bridging_unicast_vlan(4, 1 + i % 2, 10,
                                               velt::caddress_ll("02:00:00:00:01:" + std::to_string(10 + i)), true,
                                               false));
  list.push_back(d.enable_policy_arp(4, false));
  list.push_back(d.enable_policy_udp(4, 0x0800, 67, 68));
  list.push_back(d.enable_tmac_ipv4_unicast_mac(4, 0, 0, velt::caddress_ll("02:00:00:00:00:99")));
  list.push_back(d.enable_tmac_ipv6_unicast_mac(4, 0, 0, velt::caddress_ll("02:00:00:00:00:99")));
  list.push_back(d.enable_ipv4_unicast_host(4, velt::caddress_in4("10.0.0.9"), 0, false, 0));
  list.push_back(d.enable_ipv4_unicast_lpm(4, velt::caddress_in4("10.1.0.0"), velt::caddress_in4("255.255.0.0"), 0,
                                           false, 0));
  return list;
}

class dump_stability : public sim_test::sim_fixture {
protected:
  void program(std::vector<mod> list) {
    for (const auto &m : list) {
      if (auto *f = std::get_if<of::cofflowmod>(&m))
        ctl->flow_mod(*f);
      else
        ctl->group_mod(std::get<of::cofgroupmod>(m));
    }
    ASSERT_TRUE(ctl->sync());
    ASSERT_TRUE(client().refusals().empty());
  }
  void reset() {
    ctl->resets();
    ASSERT_TRUE(ctl->sync());
  }
};

TEST_F(dump_stability, equal_states_give_equal_bytes) {
  program(groups());
  program(flows());
  const std::string first = client().dump();
  EXPECT_EQ(client().dump(), first);
  EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 4 + 4 + 16 + 2 + 1); // ports, groups, flows, objects
  client().advance(10); // time passes; nothing times out yet
  EXPECT_EQ(client().dump(), first);

  std::mt19937 shuffle(7);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    reset();
    auto g = groups(), f = flows();
    std::shuffle(g.begin(), g.end(), shuffle);
    std::shuffle(f.begin(), f.end(), shuffle);
    // A detour: entries added again and an extra one added and taken away.
    f.push_back(d.enable_policy_arp(4, false));
    f.push_back(d.enable_policy_vrrp(4));
    program(g);
    program(f);
    ctl->flow_mod([] {
      of::cofflowmod del = d.enable_policy_vrrp(4);
      del.set_command(4);
      return del;
    }());
    ASSERT_TRUE(ctl->sync());
    EXPECT_EQ(client().dump(), first);
  }

  // Another switch in the same state.
  sim.reset();
  ASSERT_TRUE(eventually([&] { return !ctl->is_open(); }));
  sim = std::make_unique<ofdpa_sim::sim_process>(sim_options());
  ASSERT_TRUE(ctl->wait_open());
  program(groups());
  program(flows());
  EXPECT_EQ(client().dump(), first);
}

} // namespace
