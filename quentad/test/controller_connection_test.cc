// The life cycle of the datapath connection: what the controller sends and
// calls when a switch connects, closes, reconnects or asks for the Linux
// state again, and what it does while the OF-DPA RPC server is not there.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <velt/common/cveldpt_text.h>

#include "controller_fixture.h"
#include "of-dpa/controller_open_gate.h"
#include "of-dpa/switch_work.h"

namespace quenta_test {
namespace {

using quenta::nbi;
namespace of = velt::openflow;

class connection : public controller_fixture {};

TEST_F(connection, OpenResetsTheSwitchSetsTheRateAndAsksForFeaturesDescriptionAndPorts) {
  fake_switch &sw = connect_switch(0x1234, {port(1), port(2)});
  EXPECT_TRUE(ctl->is_connected());

  // The first features request is the library's own, during negotiation.
  // The ten entries of the subscription the Linux side made at registration
  // follow the description request.
  auto order = sw.events.with([](switch_events &e) { return e.order; });
  const std::vector<std::string> reset = {"features", "flow_mod", "barrier", "group_mod", "barrier"};
  ASSERT_GE(order.size(), reset.size());
  EXPECT_EQ(reset, std::vector<std::string>(order.begin(), order.begin() + reset.size()));
  // Behind the reset, the features request, the description and port
  // requests and the ten flow entries of the subscription the Linux side
  // made at registration. Both libraries keep the order only within a
  // class of messages: they send and hand over requests and flow mods from
  // separate weighted queues. The two multipart requests share one.
  order.erase(order.begin(), order.begin() + reset.size());
  ASSERT_GE(order.size(), 13u);
  std::vector<std::string> next(order.begin(), order.begin() + 13);
  std::map<std::string, int> counts;
  for (const auto &e : next)
    ++counts[e];
  EXPECT_EQ((std::map<std::string, int>{{"desc", 1}, {"features", 1}, {"flow_mod", 10}, {"port_desc", 1}}), counts)
      << ::testing::PrintToString(next);
  EXPECT_LT(std::find(next.begin(), next.end(), "desc"), std::find(next.begin(), next.end(), "port_desc"));
  sw.events.with([](switch_events &e) {
    // Every flow of every table, every group.
    const of::cofflowmod &flows = e.flow_mods.at(0);
    EXPECT_EQ(3, flows.get_command()); // DELETE
    EXPECT_EQ(0xff, flows.get_table_id());
    EXPECT_EQ(0xfffffffcu, e.group_mods.at(0).get_group_id());
    EXPECT_EQ(2, e.group_mods.at(0).get_command());
  });

  const auto methods = rpcd.recorder.log.with([](rpc_calls &l) { return l.methods(); });
  EXPECT_EQ((std::vector<std::string>{"ofdpaTunnelReset", "ofdpaStgReset", "ofdpaRxRateSet"}), methods);

  nbi->with([&](nbi_events &e) {
    EXPECT_EQ(ctl.get(), e.registered);
    EXPECT_EQ(std::vector<nbi::switch_state>{nbi::SWITCH_STATE_UP}, e.states);
    ASSERT_EQ(1u, e.port_calls.size());
    ASSERT_EQ(2u, e.port_calls[0].size());
    EXPECT_EQ(1u, e.port_calls[0][0].port_id);
    EXPECT_EQ(2u, e.port_calls[0][1].port_id);
    EXPECT_EQ(nbi::PORT_EVENT_TABLE, e.port_calls[0][0].type);
  });
}

TEST_F(connection, ReceiveRateFollowsTheFlagAndThePortManagerInUse) {
  struct rate_case {
    int32_t limit;
    bool use_knet;
    int32_t expected;
  } cases[] = {{-1, true, 0}, {-1, false, 1024}, {0, false, 0}, {5000, true, 5000}, {5000, false, 5000}};
  size_t n = 0;
  for (const auto &c : cases) {
    FLAGS_rx_rate_limit = c.limit;
    FLAGS_use_knet = c.use_knet;
    // A switch sent away by a slow set-up comes again and is set up again:
    // what counts is a rate set for this case, not how many.
    const size_t before = rpcd.recorder.log.with([](rpc_calls &l) { return l.count("ofdpaRxRateSet"); });
    fake_switch &sw = connect_switch(0x10 + n, {port(1)});
    ++n;
    ASSERT_TRUE(rpcd.recorder.log.wait([&](rpc_calls &l) { return l.count("ofdpaRxRateSet") > before; }));
    const auto rates = rpcd.recorder.log.with([](rpc_calls &l) { return l.requests<ofdpa::Pps>("ofdpaRxRateSet"); });
    EXPECT_EQ(c.expected, rates.back().pps()) << c.limit << " " << c.use_knet;
    disconnect(sw, n);
  }
}

TEST_F(connection, WithoutClearingNoResetGoesOutButTheRateIsSet) {
  FLAGS_clear_switch_configuration = false;
  fake_switch &sw = connect_switch(0x1234, {port(1)});
  sw.events.with([](switch_events &e) {
    // Only the subscription's entries: additions, no reset.
    EXPECT_EQ(10u, e.count("flow_mod"));
    for (const auto &fm : e.flow_mods)
      EXPECT_EQ(0, fm.get_command());
    EXPECT_EQ(0u, e.count("group_mod"));
    EXPECT_EQ(0u, e.count("barrier"));
  });
  EXPECT_EQ(std::vector<std::string>{"ofdpaRxRateSet"},
            rpcd.recorder.log.with([](rpc_calls &l) { return l.methods(); }));
}

TEST_F(connection, CloseRemovesEveryPortAndReportsTheSwitchDown) {
  fake_switch &sw = connect_switch(0x1234, {port(3), port(1), port(2)});
  disconnect(sw, 1);
  EXPECT_FALSE(ctl->is_connected());
  nbi->with([](nbi_events &e) {
    EXPECT_EQ((std::vector<nbi::switch_state>{nbi::SWITCH_STATE_UP, nbi::SWITCH_STATE_DOWN}), e.states);
    ASSERT_EQ(2u, e.port_calls.size());
    const auto &removed = e.port_calls[1];
    ASSERT_EQ(3u, removed.size());
    for (uint32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(nbi::PORT_EVENT_DEL, removed[i].type);
      EXPECT_EQ(i + 1, removed[i].port_id);
      EXPECT_EQ("port" + std::to_string(i + 1), removed[i].name);
      EXPECT_EQ(port(i + 1).get_hwaddr(), removed[i].hwaddr);
      EXPECT_FALSE(removed[i].status);
      EXPECT_EQ(0u, removed[i].speed);
    }
  });
}

TEST_F(connection, ReconnectMakesANewClientAndResetsAgain) {
  fake_switch &first = connect_switch(0x1234, {port(1)});
  disconnect(first, 1);
  fake_switch &second = connect_switch(0x1234, {port(1)});
  EXPECT_TRUE(ctl->is_connected());
  EXPECT_EQ(2u, rpc_count("ofdpaTunnelReset"));
  EXPECT_EQ(2u, rpc_count("ofdpaRxRateSet"));
  EXPECT_EQ(1u, second.events.with([](switch_events &e) { return e.count("group_mod"); }));
}

// What the Linux side starts when told that the switch is up (the netlink
// thread's replay) reaches the RPC-backed operations before the open has
// finished with the switch. Held there until such a call has met it, the
// open goes on; the call then reaches the server, and none on the open's
// own thread waits for the open.
class open_held_for_a_call : public quenta::open_gate::test_hooks {
public:
  explicit open_held_for_a_call(quenta::controller &ctl) : ctl(ctl) { quenta::open_gate::set_test_hooks(this); }
  ~open_held_for_a_call() override {
    quenta::open_gate::set_test_hooks(nullptr);
    if (replay.valid())
      replay.wait();
  }
  void linux_side_told() override {
    own_thread = ctl.ofdpa_stg_state_port_set(1, 10, 3);
    replay = std::async(std::launch::async, [this] { return ctl.tunnel_tenant_create(10, 1000); });
    std::unique_lock<std::mutex> lock(mutex);
    met_in_time = changed.wait_for(lock, 10s, [&] { return !met.empty(); });
  }
  void call_meets_open(const char *func) override {
    std::lock_guard<std::mutex> lock(mutex);
    met.push_back(func);
    changed.notify_all();
  }

  quenta::controller &ctl;
  int own_thread = 1;
  std::future<int> replay;
  bool met_in_time = false;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> met;
};

TEST_F(connection, RpcCallsMadeWhileTheOpenFinishesWaitForItAndReachTheServer) {
  open_held_for_a_call held(*ctl);
  connect_switch(0x1234, {port(1)});
  EXPECT_TRUE(held.met_in_time);
  EXPECT_EQ(std::vector<std::string>{"tunnel_tenant_create"}, held.met);
  ASSERT_TRUE(held.replay.valid());
  ASSERT_EQ(std::future_status::ready, held.replay.wait_for(10s));
  EXPECT_EQ(0, held.replay.get());
  EXPECT_EQ(1u, rpc_count("ofdpaTunnelTenantCreate"));
  EXPECT_EQ(-EAGAIN, held.own_thread);
  EXPECT_EQ(0u, rpc_count("ofdpaStgStatePortSet"));
}

// The Linux side took up a switch connection on its thread, and a newer one
// has been told of since: what that thread still does for the earlier one
// reaches neither the server nor the switch, and once it took up the newer
// one its calls go through again.
TEST_F(connection, WorkForAnEarlierSwitchConnectionReachesNoSwitch) {
  fake_switch &sw = connect_switch(0x1234, {port(1)});
  auto flow_mods = [&] { return sw.events.with([](switch_events &e) { return e.count("flow_mod"); }); };
  const velt::caddress_ll mac("02:00:00:00:00:42");
  std::atomic<uint32_t> told{2};
  const size_t before = flow_mods();
  std::async(std::launch::async, [&] {
    quenta::switch_work::take_up(told, 1);
    EXPECT_EQ(-EAGAIN, ctl->tunnel_tenant_create(10, 1000));
    EXPECT_EQ(-ENOTCONN, ctl->l2_addr_add(1, 10, mac, false, true, false));
    quenta::switch_work::take_up(told, 2);
    EXPECT_EQ(0, ctl->tunnel_tenant_create(10, 1000));
    EXPECT_EQ(0, ctl->l2_addr_add(1, 10, mac, false, true, false));
  }).get();
  EXPECT_EQ(1u, rpc_count("ofdpaTunnelTenantCreate"));
  // In order on the wire: the refused entry would have come first.
  ASSERT_TRUE(eventually([&] { return flow_mods() > before; }));
  EXPECT_EQ(before + 1, flow_mods());
}

// Two switches: the first one's close arrives after the second one opened.
// The controller keeps serving the second.
TEST_F(connection, CloseOfAnEarlierConnectionLeavesTheCurrentOne) {
  fake_switch &first = connect_switch(0x1, {port(1)});
  fake_switch &second = connect_switch(0x2, {port(1), port(2)});
  // (The second's port list removes the first's devices before it makes
  // its own.)
  const size_t calls = nbi->with([](nbi_events &e) { return e.port_calls.size(); });
  first.disconnect();
  ASSERT_TRUE(first.wait_up(false));
  // The close has gone through once the controller logs it; give it time.
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(ctl->is_connected());
  nbi->with([&](nbi_events &e) {
    for (auto s : e.states)
      EXPECT_NE(nbi::SWITCH_STATE_DOWN, s);
    EXPECT_EQ(calls, e.port_calls.size());
  });
  velt::caddress_ll mac;
  mac.str2addr("02:00:00:00:00:02");
  EXPECT_EQ(0, ctl->port_set_config(2, mac, false));
  EXPECT_TRUE(second.events.wait([](switch_events &e) { return e.port_mods.size() == 1; }));
}

// A restarted switch that connects again before its old connection is seen
// to close: the old connection's ports go as after a close, then the new one
// opens; the old connection's own close, when it comes, changes nothing.
TEST_F(connection, SwitchBackBeforeItsOldConnectionClosedReplacesTheOldState) {
  fake_switch &first = connect_switch(0x1234, {port(1), port(2)});
  fake_switch &second = connect_switch(0x1234, {port(1)});
  ASSERT_TRUE(nbi->wait([](nbi_events &e) { return e.port_calls.size() == 3; }));
  EXPECT_TRUE(ctl->is_connected());
  first.disconnect();
  ASSERT_TRUE(first.wait_up(false));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(ctl->is_connected());
  nbi->with([](nbi_events &e) {
    EXPECT_EQ((std::vector<nbi::switch_state>{nbi::SWITCH_STATE_UP, nbi::SWITCH_STATE_DOWN,
                                              nbi::SWITCH_STATE_UP}),
              e.states);
    ASSERT_EQ(3u, e.port_calls.size());
    std::vector<std::pair<int, uint32_t>> removed, added;
    for (const auto &r : e.port_calls[1])
      removed.emplace_back(r.type, r.port_id);
    for (const auto &r : e.port_calls[2])
      added.emplace_back(r.type, r.port_id);
    EXPECT_EQ((std::vector<std::pair<int, uint32_t>>{{nbi::PORT_EVENT_DEL, 1},
                                                                  {nbi::PORT_EVENT_DEL, 2}}),
              removed);
    EXPECT_EQ((std::vector<std::pair<int, uint32_t>>{{nbi::PORT_EVENT_TABLE, 1}}), added);
  });
  velt::caddress_ll mac;
  mac.str2addr("02:00:00:00:00:01");
  EXPECT_EQ(0, ctl->port_set_config(1, mac, false));
  EXPECT_TRUE(second.events.wait([](switch_events &e) { return e.port_mods.size() == 1; }));
}

// A switch busy with a backlog does not answer the port-description request
// in time: it is asked again, and its ports come.
TEST_F(connection, PortListIsAskedForAgainUntilTheSwitchAnswers) {
  auto sw = std::make_unique<fake_switch>(0x1234);
  velt::openflow::cofports list(4);
  list.add_port(1) = port(1);
  sw->set_ports(list);
  sw->leave_port_desc_unanswered(1);
  ASSERT_TRUE(sw->connect(of_port));
  ASSERT_TRUE(sw->wait_up());
  EXPECT_TRUE(nbi->wait([](nbi_events &e) { return e.port_calls.size() == 1; }));
  EXPECT_EQ(2u, sw->events.with([](switch_events &e) { return e.count("port_desc"); }));
  switches.push_back(std::move(sw));
}

// Nor does it answer the description request: its ports come all the same.
TEST_F(connection, PortListIsAskedForWithoutTheDescription) {
  auto sw = std::make_unique<fake_switch>(0x1234);
  velt::openflow::cofports list(4);
  list.add_port(1) = port(1);
  sw->set_ports(list);
  sw->answer_desc(false);
  ASSERT_TRUE(sw->connect(of_port));
  ASSERT_TRUE(sw->wait_up());
  EXPECT_TRUE(nbi->wait([](nbi_events &e) { return e.port_calls.size() == 1; }));
  switches.push_back(std::move(sw));
}

TEST_F(connection, StateResendRequestIsAnsweredAndReplaysTheLinuxState) {
  fake_switch &sw = connect_switch(0x1234, {port(1)});
  sw.send_experimenter(77, 0xff0000b0, 0);
  ASSERT_TRUE(sw.events.wait([](switch_events &e) { return e.experimenters.size() == 1; }));
  sw.events.with([](switch_events &e) {
    EXPECT_EQ(77u, e.experimenters[0].xid);
    EXPECT_EQ(0xff0000b0u, e.experimenters[0].exp_id);
    EXPECT_EQ(1u, e.experimenters[0].exp_type);
  });
  EXPECT_TRUE(nbi->wait([](nbi_events &e) { return e.resends == 1; }));
  // Neither a reply nor another experimenter's message asks for anything;
  // the request after them shows that they have been handled.
  sw.send_experimenter(78, 0xff0000b0, 1);
  sw.send_experimenter(79, 0x1234, 0);
  sw.send_experimenter(80, 0xff0000b0, 0);
  ASSERT_TRUE(sw.events.wait([](switch_events &e) { return e.experimenters.size() == 2; }));
  EXPECT_EQ(80u, sw.events.with([](switch_events &e) { return e.experimenters[1].xid; }));
  EXPECT_TRUE(nbi->wait([](nbi_events &e) { return e.resends == 2; }));
}

TEST_F(connection, ErrorMessageIsLoggedWithTypeAndCode) {
  log_capture log;
  fake_switch &sw = connect_switch(0x1234, {port(1)});
  sw.send_error(2, 4);
  EXPECT_TRUE(log.saw("handle_error_message: 131076"));
}

TEST_F(connection, ReadinessIsReportedOnceThePortsAreHandedOver) {
  char dir[] = "/tmp/quenta_notify_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir));
  const std::string path = std::string(dir) + "/notify";
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof(a.sun_path), "%s", path.c_str());
  ASSERT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)));
  setenv("NOTIFY_SOCKET", path.c_str(), 1);
  connect_switch(0x1234, {port(1)});
  char buf[256] = {};
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  const ssize_t n = ::recv(fd, buf, sizeof(buf) - 1, 0);
  unsetenv("NOTIFY_SOCKET");
  ::close(fd);
  unlink(path.c_str());
  rmdir(dir);
  ASSERT_GT(n, 0);
  EXPECT_EQ("READY=1\nSTATUS=Active", std::string(buf, size_t(n)));
}

TEST_F(connection, PortStatisticsArePolledOnlyWhileConnected) {
  fake_switch &sw = connect_switch(0x1234, {port(1)});
  EXPECT_TRUE(sw.events.wait([](switch_events &e) { return e.count("port_stats") >= 1; }, 5s));
  disconnect(sw, 1);
  const size_t polls = sw.events.with([](switch_events &e) { return e.count("port_stats"); });
  std::this_thread::sleep_for(4500ms);
  EXPECT_EQ(polls, sw.events.with([](switch_events &e) { return e.count("port_stats"); }));
}

TEST_F(connection, DatapathTextShowsTheEstablishedMainConnection) {
  connect_switch(0x1234, {port(1)});
  std::ostringstream os;
  os << ctl->get_dpt(0);
  EXPECT_EQ("<cveldpt >0<cvelchan established:1 ofp-version: 4 >\n"
            "<cvelconn ofp-version: 4 openflow-connection-established: 1 transport-connection-established: 1 >\n"
            "<cauxid id:0 >\n"
            "<state: -ESTABLISHED- >\n",
            os.str());
}

class verbose_connection : public connection {
  int verbosity() const override { return 3; }
};

// Every handler writes its verbose lines, message forms included.
TEST_F(verbose_connection, VerboseLoggingOfEveryHandler) {
  log_capture log;
  fake_switch &sw = connect_switch(0x1234, {port(1), port(2)});
  of::cofmatch match(4);
  match.set_matches().add_ofb_in_port(1);
  sw.send_packet_in(match, std::vector<uint8_t>(40, 0xab));
  sw.send_port_status(2, port(2));
  sw.send_flow_removed(match, 60, 0, 1);
  sw.send_error(5, 9);
  sw.send_experimenter(1, 0xff0000b0, 0);
  EXPECT_TRUE(sw.events.wait([](switch_events &e) { return e.count("port_stats") >= 1; }, 5s));
  EXPECT_TRUE(log.saw("handle_port_stats_reply: dpid=4660 pkt received"));
  EXPECT_TRUE(log.saw("<cofmsg_packet_in >"));
  EXPECT_TRUE(log.saw("<err-code:9 >"));
  EXPECT_TRUE(log.saw("<cofmsg_flow_removed >"));
  EXPECT_TRUE(log.saw("<exp-id:-16777040 >"));
  EXPECT_TRUE(log.saw("<cofmsg_port_desc_stats_reply >"));
  EXPECT_TRUE(log.saw("<cofdesc_stats_reply ofp-version:4 >"));
  EXPECT_TRUE(log.saw("<cofmsg_features_reply dpid:4660 #buffers:256 #tables:255 capabilities:0x4f auxid:0 >"));
}

class absent_rpc_server : public controller_fixture {
protected:
  void SetUp() override {
    FLAGS_ofdpa_rpcd_transport = "tcp";
    rpc_port = rpc_hold.port();
    make_controller(rpc_port);
  }
  // Held while the server is to be absent: a server of another test that
  // took the port would be found there.
  held_tcp_port rpc_hold;
  uint16_t rpc_port = 0;
};

// Without the RPC server the switch is sent away (its connection closed)
// and comes again; once the server is there, the connection is set up in
// full.
TEST_F(absent_rpc_server, SwitchIsSentAwayUntilTheServerIsThere) {
  log_capture log;
  auto first = std::make_unique<fake_switch>(0x1234);
  ASSERT_TRUE(first->connect(of_port));
  EXPECT_TRUE(first->wait_up(false));
  ASSERT_TRUE(nbi->wait([](nbi_events &e) { return !e.states.empty(); }));
  EXPECT_EQ(std::vector<nbi::switch_state>{nbi::SWITCH_STATE_DOWN}, nbi->with([](nbi_events &e) { return e.states; }));
  EXPECT_TRUE(log.saw("ofdpa-rpcd not reachable at 127.0.0.1:" + std::to_string(rpc_port)));
  EXPECT_FALSE(ctl->is_connected());
  EXPECT_EQ(0u, first->events.with([](switch_events &e) { return e.count("desc"); }));
  switches.push_back(std::move(first));

  rpc_hold.release();
  ASSERT_TRUE(rpcd.start("127.0.0.1:" + std::to_string(rpc_port)));
  connect_switch(0x1234, {port(1)});
  EXPECT_TRUE(ctl->is_connected());
  EXPECT_EQ((std::vector<std::string>{"ofdpaTunnelReset", "ofdpaStgReset", "ofdpaRxRateSet"}),
            rpcd.recorder.log.with([](rpc_calls &l) { return l.methods(); }));
  EXPECT_EQ(1u, nbi->with([](nbi_events &e) { return e.port_calls.back().size(); }));
}

// A TCP relay in front of the RPC server that holds each connection for a
// while before it passes bytes on: a server that is there but slow to
// answer, as on a heavily loaded machine.
class stalling_relay {
public:
  stalling_relay(uint16_t target, std::chrono::milliseconds hold) : target_(target), hold_(hold) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof(a);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0 && ::listen(listen_fd_, 8) == 0 &&
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~stalling_relay() {
    stop_ = true;
    acceptor_.join();
    for (auto &t : relays_)
      t.join();
    ::close(listen_fd_);
  }
  uint16_t port() const { return port_; }

private:
  static sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
  }
  // Waits for input on the descriptors, in steps that see the stop.
  bool readable(std::vector<pollfd> &fds) {
    while (!stop_) {
      for (auto &f : fds)
        f.revents = 0;
      if (::poll(fds.data(), fds.size(), 50) > 0)
        return true;
    }
    return false;
  }
  void accept_loop() {
    std::vector<pollfd> fds{{listen_fd_, POLLIN, 0}};
    while (readable(fds)) {
      const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0)
        relays_.emplace_back([this, client] { relay(client); });
    }
  }
  void relay(int client) {
    const auto until = std::chrono::steady_clock::now() + hold_;
    while (!stop_ && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(20ms);
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(target_);
    if (!stop_ && ::connect(server, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0) {
      std::vector<pollfd> fds{{client, POLLIN, 0}, {server, POLLIN, 0}};
      char buf[16384];
      bool open = true;
      while (open && readable(fds))
        for (size_t i = 0; i < 2 && open; ++i)
          if (fds[i].revents) {
            const ssize_t n = ::read(fds[i].fd, buf, sizeof(buf));
            open = n > 0 && ::send(fds[1 - i].fd, buf, size_t(n), MSG_NOSIGNAL) == n;
          }
    }
    ::close(server);
    ::close(client);
  }

  uint16_t target_;
  std::chrono::milliseconds hold_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::vector<std::thread> relays_; // the acceptor's alone until the stop
};

// An RPC server that is there but slow to answer the channel's handshake is
// waited for, within the connection's life check: the switch is not sent
// away.
TEST_F(connection, SlowRpcServerIsWaitedForNotTakenForAbsent) {
  log_capture log;
  stalling_relay relay(static_cast<uint16_t>(rpcd.port()), 5s);
  ctl.reset();
  make_controller(relay.port());
  auto sw = std::make_unique<fake_switch>(0x1234);
  velt::openflow::cofports list(4);
  list.add_port(1) = port(1);
  sw->set_ports(list);
  ASSERT_TRUE(sw->connect(of_port));
  EXPECT_TRUE(nbi->wait([](nbi_events &e) { return !e.port_calls.empty(); }, 30s));
  EXPECT_TRUE(ctl->is_connected());
  EXPECT_FALSE(log.saw("ofdpa-rpcd not reachable", 0ms));
  EXPECT_EQ((std::vector<std::string>{"ofdpaTunnelReset", "ofdpaStgReset", "ofdpaRxRateSet"}),
            rpcd.recorder.log.with([](rpc_calls &l) { return l.methods(); }));
  switches.push_back(std::move(sw));
}

} // namespace
} // namespace quenta_test
