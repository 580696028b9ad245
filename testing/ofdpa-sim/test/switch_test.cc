// The simulated switch as a controller sees it: what it answers, what it
// sends on its own, and how its control interface moves it.
#include <algorithm>
#include <cstdio>

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <velt/ofdpa/velt_ofdpa_fm_driver.h>

#include "sim_fixture.h"

namespace {

using sim_test::eventually;
using sim_test::sim_fixture;

std::vector<uint8_t> arp_request() {
  return {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02, 0x00, 0x00, 0x00, 0x00, 0xaa, 0x08, 0x06,
          0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0xaa,
          10,   0,    0,    2,    0,    0,    0,    0,    0,    0,    10,   0,    0,    1};
}

class switch_basics : public sim_fixture {};

TEST_F(switch_basics, connects_and_describes_its_ports) {
  EXPECT_EQ(ctl->dpid(), 1u);
  EXPECT_EQ(ctl->port_desc(), (std::vector<std::string>{"1:port1", "2:port2", "3:port3", "4:port4"}));
  EXPECT_TRUE(client().connected());
  EXPECT_EQ(client().dump({"port"}),
            "port 1 name=port1 hwaddr=02:00:00:00:00:01 admin=up link=up speed=10000000 backing=-\n"
            "port 2 name=port2 hwaddr=02:00:00:00:00:02 admin=up link=up speed=10000000 backing=-\n"
            "port 3 name=port3 hwaddr=02:00:00:00:00:03 admin=up link=up speed=10000000 backing=-\n"
            "port 4 name=port4 hwaddr=02:00:00:00:00:04 admin=up link=up speed=10000000 backing=-\n");
}

TEST_F(switch_basics, port_changes_reach_the_controller) {
  client().port_add(7, "name=swp7 hwaddr=02:aa:00:00:00:07 speed=25000000");
  client().port_link(7, false);
  client().port_link(7, true);
  client().port_del(2);
  ASSERT_TRUE(eventually([&] { return ctl->port_statuses().size() == 4; }));
  const auto s = ctl->port_statuses();
  EXPECT_EQ(s[0].reason, 0);
  EXPECT_EQ(s[0].port, 7u);
  EXPECT_EQ(s[0].name, "swp7");
  EXPECT_EQ(s[1].reason, 2);
  EXPECT_EQ(s[1].state & 1, 1u); // link down
  EXPECT_EQ(s[2].state & 1, 0u);
  EXPECT_EQ(s[3].reason, 1);
  EXPECT_EQ(s[3].port, 2u);
  EXPECT_EQ(ctl->port_desc(), (std::vector<std::string>{"1:port1", "3:port3", "4:port4", "7:swp7"}));

  // What the control interface refuses changes nothing.
  const char *const refused[] = {"port add 7",       "port add 0",         "port add 70000",
                                 "port add 8 name=swp7", "port add 8 hwaddr=zz", "port del 9",
                                 "port up 9",        "port add 8 backing=no-such-if0", "port frob 1"};
  for (const char *c : refused)
    EXPECT_THROW(client().command(c), ofdpa_sim::sim_error) << c;
  EXPECT_EQ(ctl->port_desc().size(), 4u);
}

TEST_F(switch_basics, the_controller_sets_ports_down_and_up) {
  const uint32_t xid = ctl->port_mod(3, velt::caddress_ll("02:00:00:00:00:03"), false);
  const uint32_t bad_port = ctl->port_mod(9, velt::caddress_ll("02:00:00:00:00:09"), false);
  const uint32_t bad_hw = ctl->port_mod(3, velt::caddress_ll("02:00:00:00:00:04"), true);
  ASSERT_TRUE(ctl->sync());
  EXPECT_FALSE(ctl->error_for(xid));
  ASSERT_TRUE(ctl->error_for(bad_port));
  EXPECT_EQ(ctl->error_for(bad_port)->type, 7);
  EXPECT_EQ(ctl->error_for(bad_port)->code, 0);
  ASSERT_TRUE(ctl->error_for(bad_hw));
  EXPECT_EQ(ctl->error_for(bad_hw)->code, 1);
  EXPECT_EQ(client().dump({"port"})[0], 'p');
  EXPECT_NE(client().dump({"port"}).find("port 3 name=port3 hwaddr=02:00:00:00:00:03 admin=down link=up"),
            std::string::npos);
  // A port the controller set down takes no frames.
  EXPECT_THROW(client().inject(3, arp_request()), ofdpa_sim::sim_error);
}

TEST_F(switch_basics, frames_pass_both_ways_and_move_the_counters) {
  client().inject(2, arp_request());
  ASSERT_TRUE(eventually([&] { return ctl->packet_ins().size() == 1; }));
  const auto in = ctl->packet_ins()[0];
  EXPECT_EQ(in.port, 2u);
  EXPECT_EQ(in.data, arp_request());
  EXPECT_EQ(in.reason, 1);
  EXPECT_EQ(in.table, 60);

  std::vector<uint8_t> reply = arp_request();
  reply[21] = 2;
  const uint32_t xid = ctl->packet_out(2, reply);
  const uint32_t bad = ctl->packet_out(9, reply);
  // The library takes packet-outs from a receive queue of their own, which a
  // later barrier may overtake: wait for the answer rather than sync.
  ASSERT_TRUE(eventually([&] { return ctl->error_for(bad).has_value(); }));
  EXPECT_FALSE(ctl->error_for(xid));
  EXPECT_EQ(ctl->error_for(bad)->type, 2); // bad action
  EXPECT_EQ(ctl->error_for(bad)->code, 4); // bad out port
  const auto outs = client().packet_outs();
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_EQ(outs[0].port, 2u);
  EXPECT_EQ(outs[0].in_port, 0xfffffffdu);
  EXPECT_EQ(outs[0].data, reply);
  EXPECT_TRUE(client().packet_outs().empty());

  const auto c = client().counters(2);
  EXPECT_EQ(c.at("rx_packets"), 1u);
  EXPECT_EQ(c.at("rx_bytes"), arp_request().size());
  EXPECT_EQ(c.at("tx_packets"), 1u);
  EXPECT_EQ(c.at("tx_bytes"), reply.size());
  EXPECT_EQ(client().counters(1).at("rx_packets"), 0u);
  client().set_counter(2, "tx_errors", 5);
  EXPECT_EQ(client().counters(2).at("tx_errors"), 5u);
  EXPECT_EQ(ctl->port_stats(), (std::vector<std::string>{"1:0/0/0", "2:1/1/5", "3:0/0/0", "4:0/0/0"}));

  // The counters are not part of the dump: equal tables, equal dumps.
  EXPECT_EQ(client().dump().find("packets"), std::string::npos);
}

TEST_F(switch_basics, state_resend_is_sent_and_its_answer_recorded) {
  const uint32_t xid = client().send_state_resend();
  ASSERT_TRUE(eventually([&] { return client().resend_answered(xid); }));
  const auto ex = ctl->experimenters();
  ASSERT_EQ(ex.size(), 1u);
  EXPECT_EQ(ex[0].exp_id, 0xff0000b0u);
  EXPECT_EQ(ex[0].exp_type, 0u);
  EXPECT_EQ(ex[0].xid, xid);

  ctl->answer_resend(false);
  const uint32_t unanswered = client().send_state_resend();
  ASSERT_TRUE(eventually([&] { return ctl->experimenters().size() == 2; }));
  ASSERT_TRUE(ctl->sync());
  EXPECT_FALSE(client().resend_answered(unanswered));
}

TEST_F(switch_basics, malformed_commands_are_refused_and_the_switch_keeps_answering) {
  const char *const lines[] = {
      "",
      "   ",
      "frobnicate",
      "port add x",
      "port add 5 name=",
      "port add 5 name=a-name-much-too-long",
      "port add 5 speed=-1",
      "port add 5 link=sideways",
      "port add 5 =value",
      "counters 99",
      "counters set 1 rx_packets=abc",
      "counters set 1 no_such_counter=1",
      "counters set 1 rx_packets",
      "inject 1 zz",
      "inject 1 001122",
      "inject 1 0011223344556677889900112233 reason=300",
      "inject 1 0011223344556677889900112233 table=256",
      "inject 99 00112233445566778899001122330000",
      "advance -1",
      "advance nan",
      "advance 1e300",
      "packet-outs give",
      "fail ofdpaRxRateSet",
      "fail ofdpaRxRateSet x",
      "fail ofdpaRxRateSet 99999999999",
      "call",
      "call ofdpaNoSuchCall",
      "call ofdpaRxRateSet",
      "call ofdpaRxRateSet 01",
      "resend now",
  };
  for (const char *line : lines)
    EXPECT_THROW(client().command(line), ofdpa_sim::sim_error) << "'" << line << "'";

  // A line longer than the switch takes ends that session only.
  ofdpa_sim::line_socket raw = ofdpa_sim::line_socket::connect_unix(sim->socket_path());
  raw.write_all(std::string(ofdpa_sim::MAX_LINE + 4096, 'x'));
  std::string answer;
  EXPECT_FALSE(raw.read_line(&answer));
  // One that never ends costs nothing either.
  ofdpa_sim::line_socket idle = ofdpa_sim::line_socket::connect_unix(sim->socket_path());
  idle.write_all("dump");

  EXPECT_EQ(client().dump_lines({"port"}).size(), 4u);
  EXPECT_TRUE(client().connected());
}

// ofdpa-sim-ctl prints the answer and tells by its status how it went.
TEST_F(switch_basics, the_control_tool_prints_answers_and_reports_failures) {
  auto run = [&](const std::string &args, std::string *out) {
    const std::string command = std::string(OFDPA_SIM_CTL_BINARY) + " " + args + " 2>&1";
    FILE *p = popen(command.c_str(), "r");
    char buf[4096];
    out->clear();
    while (size_t n = fread(buf, 1, sizeof buf, p))
      out->append(buf, n);
    const int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  std::string out;
  EXPECT_EQ(run("--socket " + sim->socket_path() + " dump port", &out), 0);
  EXPECT_EQ(out, client().dump({"port"}));
  EXPECT_EQ(run("--socket=" + sim->socket_path() + " port del 99", &out), 1);
  EXPECT_EQ(out, "ofdpa-sim-ctl: no port 99\n");
  EXPECT_EQ(run("--socket " + sim->socket_path() + "-gone dump", &out), 2);
  EXPECT_EQ(run("--socket " + sim->socket_path(), &out), 2); // no command
  EXPECT_EQ(run("--sock " + sim->socket_path() + " dump", &out), 2);
}

// A burst that finds the switch busy is answered whole and in order, however
// far the switch's answers run ahead of what its connection has written.
TEST_F(switch_basics, a_burst_is_answered_whole_and_in_order) {
  constexpr size_t burst = 5000;
  const velt::openflow::velt_ofdpa_fm_driver d;
  const size_t before = ctl->barrier_replies().size();
  // Stopped, the switch finds all of it waiting when it goes on.
  ASSERT_EQ(::kill(sim->pid(), SIGSTOP), 0);
  std::vector<uint32_t> xids;
  for (size_t i = 0; i < burst; ++i) {
    xids.push_back(ctl->barrier());
    if (i == burst / 2) // a refused flow-mod (no such group) in the middle
      xids.push_back(ctl->flow_mod(d.enable_ipv4_unicast_host(4, velt::caddress_in4("10.0.0.1"), 0x20000009, false, 0)));
  }
  const uint32_t refused = xids[burst / 2 + 1];
  xids.erase(xids.begin() + burst / 2 + 1);
  ASSERT_EQ(::kill(sim->pid(), SIGCONT), 0);
  ASSERT_TRUE(eventually([&] { return ctl->barrier_replies().size() == before + burst; }, std::chrono::seconds(60)))
      << ctl->barrier_replies().size() - before << " of " << burst << " barrier replies";
  const auto replies = ctl->barrier_replies();
  EXPECT_TRUE(std::equal(xids.begin(), xids.end(), replies.begin() + before));
  EXPECT_TRUE(ctl->error_for(refused)) << "the refusal got lost";
  EXPECT_EQ(client().refusals().size(), 1u);
}

// Bridging entries with an idle timeout age on the switch's clock, which
// the control interface moves on; traffic from the entry's address keeps it.
TEST_F(switch_basics, idle_entries_expire_into_flow_removed) {
  const velt::openflow::velt_ofdpa_fm_driver learned(300);
  const velt::caddress_ll mac("02:00:00:00:00:aa"), other("02:00:00:00:00:bb");
  ctl->group_mod(learned.enable_group_l2_interface(4, 2, 10, false, false));
  ctl->flow_mod(learned.add_bridging_unicast_vlan(4, 2, 10, mac, true, false));
  ctl->flow_mod(learned.add_bridging_unicast_vlan(4, 2, 10, other, true, false));
  auto hard = learned.add_bridging_dlf_vlan(4, 10, 0x000a0002);
  hard.set_idle_timeout(0);
  hard.set_hard_timeout(270);
  hard.set_flags(1);
  ctl->flow_mod(hard);
  ASSERT_TRUE(ctl->sync());
  ASSERT_EQ(client().dump_lines({"flow"}).size(), 3u);

  // The clock also runs in real time: the steps leave seconds to spare.
  client().advance(200);
  std::vector<uint8_t> from_mac = arp_request();
  std::copy(mac.somem(), mac.somem() + 6, from_mac.begin() + 6);
  client().inject(2, from_mac); // keeps `mac` in use from second 200 on
  client().advance(40);
  EXPECT_EQ(client().dump_lines({"flow"}).size(), 3u);
  EXPECT_TRUE(ctl->flow_removeds().empty());
  client().advance(70); // second 310: `other` has idled out, the hard timeout ended
  ASSERT_TRUE(eventually([&] { return ctl->flow_removeds().size() == 2; }));
  auto removed = ctl->flow_removeds();
  std::sort(removed.begin(), removed.end(),
            [](const auto &a, const auto &b) { return a.reason < b.reason; });
  EXPECT_EQ(removed[0].table, 50);
  EXPECT_EQ(removed[0].reason, 0); // idle timeout
  EXPECT_EQ(removed[0].cookie, 2u); // the port
  EXPECT_EQ(removed[0].idle, 300);
  EXPECT_EQ(removed[1].reason, 1); // hard timeout
  const auto left = client().dump_lines({"flow"});
  ASSERT_EQ(left.size(), 1u);
  EXPECT_NE(left[0].find("eth_dst=02:00:00:00:00:aa"), std::string::npos);

  client().advance(200);
  ASSERT_TRUE(eventually([&] { return ctl->flow_removeds().size() == 3; }));
  EXPECT_TRUE(client().dump_lines({"flow"}).empty());

  // A deleted entry that asked for it is reported as deleted.
  ctl->flow_mod(learned.add_bridging_unicast_vlan(4, 2, 10, mac, true, false));
  ctl->flow_mod(learned.remove_bridging_unicast_vlan(4, 2, 10, mac));
  ASSERT_TRUE(eventually([&] { return ctl->flow_removeds().size() == 4; }));
  EXPECT_EQ(ctl->flow_removeds().back().reason, 2);
}

} // namespace
