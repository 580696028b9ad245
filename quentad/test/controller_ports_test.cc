// Ports and port statistics: the port list and port-status changes as the
// Linux side gets them, the statistics cache behind get_statistics, and
// ports set up or down.
#include <velt/common/openflow/messages/cofmsg_port_desc_stats.h>

#include "controller_fixture.h"

namespace quenta_test {
namespace {

using quenta::nbi;
using quenta::switch_interface;
namespace of = velt::openflow;

class ports : public controller_fixture {};

TEST_F(ports, PortListDeletesLagsSkipsTunnelsAndKeepsPortOrder) {
  connect_switch(0x1234, {port(0x20001), port(2), port(0x10001), port(1)});
  const auto records = nbi->with([](nbi_events &e) { return e.all_records(); });
  ASSERT_EQ(2u, records.size());
  EXPECT_EQ(1u, records[0].port_id);
  EXPECT_EQ(2u, records[1].port_id);
  const auto deleted =
      rpcd.recorder.log.with([](rpc_calls &l) { return l.requests<ofdpa::PortNum>("ofdpaTrunkDelete"); });
  ASSERT_EQ(1u, deleted.size());
  EXPECT_EQ(0x20001u, deleted[0].port_num());
}

TEST_F(ports, EmptyPortListIsStillHandedOver) {
  connect_switch(0x1234, {});
  nbi->with([](nbi_events &e) {
    ASSERT_EQ(1u, e.port_calls.size());
    EXPECT_TRUE(e.port_calls[0].empty());
  });
}

TEST_F(ports, RecordTakesStatusSpeedAndDuplexFromThePort) {
  struct port_case {
    uint32_t config, state, curr, speed;
    bool status, duplex;
  } cases[] = {
      {0, 0, 0x20, 1000000, true, true},       // 1 Gb/s full duplex
      {0, 0, 0x10, 1000000, true, false},      // 1 Gb/s half duplex
      {0, 0, 0x1, 10000, true, false},         // 10 Mb/s half duplex
      {0, 0, 0x4, 100000, true, false},        // 100 Mb/s half duplex
      {0, 0, 0x800, 10000000, true, true},     // 10 Gb/s
      {1, 0, 0x800, 10000000, false, true},    // administratively down, link up
      {0, 1, 0x800, 10000000, false, true},    // link down
      {1, 1, 0x800, 0, false, true},
  };
  std::vector<of::cofport> list;
  for (uint32_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    list.push_back(fake_switch::make_port(i + 1, "p" + std::to_string(i + 1), "02:00:00:00:01:0" + std::to_string(i),
                                          cases[i].config, cases[i].state, cases[i].curr, cases[i].speed));
  connect_switch(0x1234, list);
  const auto records = nbi->with([](nbi_events &e) { return e.all_records(); });
  ASSERT_EQ(list.size(), records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(nbi::PORT_EVENT_TABLE, records[i].type);
    EXPECT_EQ("p" + std::to_string(i + 1), records[i].name);
    EXPECT_EQ(list[i].get_hwaddr(), records[i].hwaddr);
    EXPECT_EQ(cases[i].status, records[i].status);
    EXPECT_EQ(cases[i].speed, records[i].speed);
    EXPECT_EQ(cases[i].duplex, records[i].duplex);
  }
}

// A port without its Ethernet description cannot be described to the Linux
// side; the ports around it still can.
TEST_F(ports, MalformedPortIsSkippedAndTheOthersKept) {
  // The port list is handed over once per connection, and the wire cannot
  // carry this port: the switch leaves the request unanswered and the
  // reply is handed to the controller directly.
  auto sw = std::make_unique<fake_switch>(0x1234);
  sw->leave_port_desc_unanswered(1000);
  ASSERT_TRUE(sw->connect(of_port));
  ASSERT_TRUE(sw->wait_up());
  switches.push_back(std::move(sw));
  ASSERT_TRUE(eventually([&] { return ctl->is_connected(); }));
  of::cofports list(4);
  list.add_port(1) = port(1);
  of::cofport bare(4);
  bare.set_port_no(2);
  bare.set_name("bare");
  bare.set_properties().clear();
  list.add_port(2) = bare;
  list.add_port(3) = port(3);
  of::cofmsg_port_desc_stats_reply reply(4, 99, 0, list);
  log_capture log;
  ctl->handle_port_desc_stats_reply(ctl->get_dpt(0), velt::cauxid(0), reply);
  EXPECT_TRUE(log.saw("handle_port_desc_stats_reply: skipping port 2"));
  nbi->with([](nbi_events &e) {
    ASSERT_EQ(1u, e.port_calls.size());
    ASSERT_EQ(2u, e.port_calls[0].size());
    EXPECT_EQ(1u, e.port_calls[0][0].port_id);
    EXPECT_EQ(3u, e.port_calls[0][1].port_id);
  });
}

TEST_F(ports, PortStatusPassesItsReasonForEveryKindOfPort) {
  fake_switch &sw = connect_switch(0x1234, {port(1)});
  sw.send_port_status(0, port(5));
  sw.send_port_status(2, port(0x20001));
  sw.send_port_status(1, port(5));
  ASSERT_TRUE(nbi->wait([](nbi_events &e) { return e.port_calls.size() == 4; }));
  nbi->with([](nbi_events &e) {
    const std::pair<int, uint32_t> expected[] = {
        {nbi::PORT_EVENT_ADD, 5}, {nbi::PORT_EVENT_MODIFY, 0x20001}, {nbi::PORT_EVENT_DEL, 5}};
    for (size_t i = 0; i < 3; ++i) {
      ASSERT_EQ(1u, e.port_calls[i + 1].size());
      EXPECT_EQ(expected[i].first, e.port_calls[i + 1][0].type);
      EXPECT_EQ(expected[i].second, e.port_calls[i + 1][0].port_id);
    }
  });
}

// Agents that connect one after the other: each port list first removes the
// devices an earlier connection's list made, a close that comes after
// another agent took over removes nothing, and port-status messages of an
// agent that is not the current one are dropped.
TEST_F(ports, DevicesFollowThePortListOfTheCurrentConnection) {
  using record = std::pair<int, std::string>; // type, name
  const auto calls_from = [&](size_t first) {
    return nbi->with([&](nbi_events &e) {
      std::vector<std::vector<record>> calls;
      for (size_t i = first; i < e.port_calls.size(); ++i) {
        calls.emplace_back();
        for (const auto &r : e.port_calls[i])
          calls.back().emplace_back(r.type, r.name);
      }
      return calls;
    });
  };
  const auto named = [](uint32_t no, const std::string &name) {
    return fake_switch::make_port(no, name, "02:00:00:00:00:0" + std::to_string(no));
  };
  const int T = nbi::PORT_EVENT_TABLE, D = nbi::PORT_EVENT_DEL;

  fake_switch &x = connect_switch(1, {named(1, "x1"), named(2, "x2")});
  fake_switch &y = connect_switch(2, {named(1, "y1")});
  EXPECT_EQ(calls_from(0), (std::vector<std::vector<record>>{{{T, "x1"}, {T, "x2"}},
                                                             {{D, "x1"}, {D, "x2"}, {T, "y1"}}}));
  x.send_port_status(1, named(2, "x2"));
  y.send_port_status(2, named(1, "y1"));
  ASSERT_TRUE(nbi->wait([](nbi_events &e) { return e.port_calls.size() == 3; }));
  log_capture log;
  x.disconnect();
  EXPECT_TRUE(log.saw("nothing to tear down", 10s));
  disconnect(y, 1);
  connect_switch(3, {named(1, "port1"), named(2, "port2")});
  EXPECT_EQ(calls_from(2), (std::vector<std::vector<record>>{{{nbi::PORT_EVENT_MODIFY, "y1"}},
                                                             {{D, "y1"}},
                                                             {{T, "port1"}, {T, "port2"}}}));
}

// The current agent goes first, then the earlier one: once the current
// connection is torn down no connection is current, and the earlier one's
// close (of handle 0, the number dptid is reset to) removes nothing.
TEST_F(ports, ACloseAfterTheCurrentOneWasTornDownRemovesNothing) {
  fake_switch &x = connect_switch(1, {port(1)});
  fake_switch &y = connect_switch(2, {port(2)});
  disconnect(y, 1);
  const size_t calls = nbi->with([](nbi_events &e) { return e.port_calls.size(); });
  log_capture log;
  x.disconnect();
  EXPECT_TRUE(log.saw("nothing to tear down", 10s));
  nbi->with([&](nbi_events &e) {
    EXPECT_EQ(calls, e.port_calls.size());
    EXPECT_EQ((std::vector<nbi::switch_state>{nbi::SWITCH_STATE_UP, nbi::SWITCH_STATE_UP, nbi::SWITCH_STATE_DOWN}),
              e.states);
  });
}

TEST_F(ports, StatisticsAnswerFromTheLastReply) {
  of::cofportstatsarray stats(4);
  auto &s = stats.add_port_stats(1);
  s.set_port_no(1);
  s.set_rx_packets(1);
  s.set_tx_packets(2);
  s.set_rx_bytes(3);
  s.set_tx_bytes(4);
  s.set_rx_dropped(5);
  s.set_tx_dropped(6);
  s.set_rx_errors(7);
  s.set_tx_errors(8);
  s.set_rx_frame_err(9);
  s.set_rx_over_err(10);
  s.set_rx_crc_err(11);
  s.set_collisions(12);
  std::vector<of::cofport> ports{port(1)};
  auto sw = std::make_unique<fake_switch>(0x1234);
  sw->set_port_stats(stats);
  switches.push_back(std::move(sw));
  fake_switch &fs = *switches.back();
  of::cofports list(4);
  list.add_port(1) = port(1);
  fs.set_ports(list);
  ASSERT_TRUE(fs.connect(of_port));

  // Before the first reply nothing is known.
  const switch_interface::sai_port_stat_t one_id[] = {switch_interface::SAI_PORT_STAT_RX_PACKETS};
  uint64_t one = 99;
  EXPECT_EQ(-1, ctl->get_statistics(1, 1, one_id, &one));
  EXPECT_EQ(99u, one);

  ASSERT_TRUE(eventually([&] { return ctl->get_statistics(1, 1, one_id, &one) == 0; }));
  // Every id in order, then ids nobody knows: their slots read 0.
  std::vector<switch_interface::sai_port_stat_t> ids;
  for (uint32_t id = 0; id < 14; ++id)
    ids.push_back(static_cast<switch_interface::sai_port_stat_t>(id));
  std::vector<uint64_t> results(ids.size(), 77);
  ASSERT_EQ(0, ctl->get_statistics(1, uint32_t(ids.size()), ids.data(), results.data()));
  for (uint32_t id = 0; id < 12; ++id)
    EXPECT_EQ(id + 1, results[id]) << "id " << id;
  EXPECT_EQ(0u, results[12]);
  EXPECT_EQ(0u, results[13]);

  struct refused_case {
    uint64_t port;
    const switch_interface::sai_port_stat_t *ids;
    uint64_t *results;
  } refused[] = {{0, one_id, &one}, {2, one_id, &one}, {1, nullptr, &one}, {1, one_id, nullptr}};
  for (const auto &r : refused) {
    one = 55;
    EXPECT_EQ(-1, ctl->get_statistics(r.port, 1, r.ids, r.results));
    EXPECT_EQ(55u, one);
  }
  EXPECT_EQ(0, ctl->get_statistics(1, 0, one_id, &one));

  // A reply without the port takes its entry away; a disconnect does not.
  fs.set_port_stats(of::cofportstatsarray(4));
  EXPECT_TRUE(eventually([&] { return ctl->get_statistics(1, 1, one_id, &one) == -1; }));
  fs.set_port_stats(stats);
  EXPECT_TRUE(eventually([&] { return ctl->get_statistics(1, 1, one_id, &one) == 0; }));
  disconnect(fs, 1);
  EXPECT_EQ(0, ctl->get_statistics(1, 1, one_id, &one));
  EXPECT_EQ(1u, one);
}

TEST_F(ports, PortSetConfigSendsAPortModOfTheDownBitOnly) {
  velt::caddress_ll mac;
  mac.str2addr("02:00:00:00:00:05");
  // No datapath handle yet.
  EXPECT_EQ(-EINVAL, ctl->port_set_config(5, mac, false));
  fake_switch &sw = connect_switch(0x1234, {port(5)});
  EXPECT_EQ(0, ctl->port_set_config(5, mac, false));
  EXPECT_EQ(0, ctl->port_set_config(5, mac, true));
  ASSERT_TRUE(sw.events.wait([](switch_events &e) { return e.port_mods.size() == 2; }));
  sw.events.with([](switch_events &e) {
    const uint32_t configs[] = {1, 0};
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(5u, e.port_mods[i].port_no);
      EXPECT_EQ(configs[i], e.port_mods[i].config);
      EXPECT_EQ(1u, e.port_mods[i].mask);
      EXPECT_EQ(0u, e.port_mods[i].advertise);
      EXPECT_EQ("02:00:00:00:00:05", e.port_mods[i].hwaddr);
    }
  });
}

} // namespace
} // namespace quenta_test
