// The dump is a function of the switch's state alone: the same entries
// programmed in another order, after detours, or on another switch give the
// same bytes; an entry that changes shows changed in the next dump; and the
// counts agree with it.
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

// The switch keeps the lines of a dump for the next one: whatever changes
// an entry since shows in the next dump, in place.
TEST_F(dump_stability, changed_entries_show_changed) {
  program(groups());
  program({d.enable_group_l3_unicast(4, 1, velt::caddress_ll("02:00:00:00:00:99"),
                                     velt::caddress_ll("02:00:00:00:00:01"), 0x000a0001, false),
           d.enable_group_l3_unicast(4, 2, velt::caddress_ll("02:00:00:00:00:99"),
                                     velt::caddress_ll("02:00:00:00:00:02"), 0x000a0002, false)});
  program(flows());
  const velt::caddress_in4 prefix("10.1.0.0"), mask("255.255.0.0"), host("10.0.0.9");
  auto line_of = [&](const std::string &what) {
    for (const auto &l : client().dump_lines({"flow"}))
      if (l.find(what) != std::string::npos)
        return l;
    return std::string();
  };
  const std::string route = "ipv4_dst=10.1.0.0/255.255.0.0 ";
  ASSERT_NE(line_of(route).find("instructions=write_actions(output(controller"), std::string::npos);
  struct {
    const char *name;
    of::cofflowmod change;
    std::string what, shows;
  } cases[] = {
      {"a strict modify", d.enable_ipv4_unicast_lpm(4, prefix, mask, 0x20000001, true, 0), route,
       "instructions=write_actions(group(0x20000001),dec_nw_ttl),goto_table(60)"},
      {"a non-strict modify", d.enable_ipv4_unicast_host(4, host, 0x20000002, true, 0), "ipv4_dst=10.0.0.9 ",
       "instructions=write_actions(dec_nw_ttl,group(0x20000002)),goto_table(60)"},
      {"an add over the entry", d.enable_ipv4_unicast_lpm(4, prefix, mask, 0x20000002, false, 0), route,
       "instructions=write_actions(group(0x20000002),dec_nw_ttl),goto_table(60)"},
      {"an add with another cookie and timeout", [&] {
         of::cofflowmod fm = velt::openflow::velt_ofdpa_fm_driver(77).enable_ipv4_unicast_lpm(4, prefix, mask, 0, false, 0);
         fm.set_cookie(0x42);
         return fm;
       }(),
       route, "cookie=0x0000000000000042 idle=77 hard=0"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = client().dump_lines();
    ctl->flow_mod(c.change);
    ASSERT_TRUE(ctl->sync());
    ASSERT_TRUE(client().refusals().empty());
    const auto after = client().dump_lines();
    EXPECT_NE(line_of(c.what).find(c.shows), std::string::npos) << line_of(c.what);
    ASSERT_EQ(after.size(), before.size());
    size_t changed = 0;
    for (size_t i = 0; i < after.size(); ++i)
      changed += after[i] != before[i];
    EXPECT_EQ(changed, 1u) << "the entry keeps its place; nothing else changes";
  }
}

// What count answers is what the dump shows, without the dump.
TEST_F(dump_stability, counts_agree_with_the_dump) {
  program(groups());
  program(flows());
  // Enough routes that the answers take many reads of the control socket.
  std::vector<mod> routes;
  for (uint32_t i = 0; i < 3000; ++i) {
    velt::caddress_in4 dst;
    dst.set_addr_hbo(0x14000000 + (i << 8));
    routes.push_back(d.enable_ipv4_unicast_lpm(4, dst, velt::caddress_in4("255.255.255.0"), 0, false, 0));
  }
  program(routes);
  const auto dump = client().dump_lines();
  auto lines = [&](const std::string &start) {
    return uint64_t(std::count_if(dump.begin(), dump.end(), [&](const std::string &l) { return l.rfind(start, 0) == 0; }));
  };
  for (int table : {0, 10, 20, 30, 50, 60, 61})
    EXPECT_EQ(client().count("flow table=" + std::to_string(table)), lines("flow table=" + std::to_string(table) + " "))
        << table;
  EXPECT_EQ(client().count("flow table=30"), 3002u);
  EXPECT_EQ(client().count("flow"), lines("flow "));
  EXPECT_EQ(client().count("group"), lines("group "));
  EXPECT_EQ(client().count("port"), lines("port "));
  for (const char *bad : {"count", "count flows", "count flow table=", "count flow table=256", "count flow 30",
                          "count group table=30", "count flow table=30 x"})
    EXPECT_THROW(client().command(bad), ofdpa_sim::sim_error) << bad;
}

} // namespace
