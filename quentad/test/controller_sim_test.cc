// The controller with the simulated OF-DPA switch and the real ofdpa-rpcd
// handing its calls to that switch, all in a network and mount namespace of
// the test's own (so that the switch finds the controller on 127.0.0.1:6653
// and the controller finds ofdpa-rpcd on unix:/run/ofdpa-rpcd.sock, as on a
// switch). The switch's state is checked in its dump.
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>

#include <cstring>
#include <iostream>

#include <velt/ofdpa/velt_ofdpa_fm_driver.h>

#include "controller_fixture.h"
#include "netlink/packet.h"
#include "sim_client.h"
#include "test_process.h"
#include "tsan_suppressions.h"

namespace quenta_test {
namespace {

using quenta::nbi;
namespace of = velt::openflow;

// The test process moves into network and mount namespaces of its own,
// with loopback up and an empty /run.
bool private_namespaces() {
  static const bool made = [] {
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
      return false;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/run", "tmpfs", 0, "size=1m") != 0)
      return false;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::strcpy(ifr.ifr_name, "lo");
    ifr.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
    const bool up = fd >= 0 && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    if (fd >= 0)
      ::close(fd);
    return up;
  }();
  return made;
}

class with_sim : public ::testing::Test {
protected:
  void SetUp() override {
    if (!private_namespaces())
      GTEST_SKIP() << "no namespaces can be made here";
    suppress_in_children();
    FLAGS_logtostderr = true;
    // Tap devices, as in a switch without KNET.
    FLAGS_use_knet = false;
    ofdpa_sim::sim_process::options o;
    o.controller_port = 6653;
    o.ports = 4;
    o.args = {"--reconnect_min_ms=200", "--reconnect_max_ms=400", "-v=1"};
    sim = std::make_unique<ofdpa_sim::sim_process>(o);
    // ofdpa-rpcd first, so that the switch finds it when it connects.
    if (start_rpcd_at_once)
      start_rpcd();
    velt::openflow::cofhello_elem_versionbitmap versions;
    versions.add_ofp_version(4);
    ctl = std::make_shared<quenta::controller>(std::make_unique<recording_nbi>(nbi), versions, 50051);
    ctl->dpt_sock_listen(velt::csockaddr(AF_INET, "0.0.0.0", 6653));
  }
  void TearDown() override {
    if (HasFailure())
      std::cerr << "ofdpa-rpcd:\n" << rpcd.output() << "ofdpa-sim:\n" << sim->log();
    sim.reset();
    ctl.reset();
    rpcd.stop();
  }

  void start_rpcd() {
    test_process::options o;
    o.binary = OFDPA_RPCD_BINARY;
    o.args = {"--listen=unix:/run/ofdpa-rpcd.sock", "--logtostderr"};
    o.env = {"OFDPA_SIM_SOCKET=" + sim->socket_path()};
    for (const char *keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
      if (const char *v = getenv(keep))
        o.env.push_back(std::string(keep) + "=" + v);
    o.own_namespaces = false;
    ASSERT_TRUE(rpcd.start(o));
    ASSERT_TRUE(rpcd.wait_output("Server listening on", 60s)) << rpcd.output();
    warm_up_rpc_client_at("unix:/run/ofdpa-rpcd.sock");
  }

  ofdpa_sim::sim_client &client() { return sim->client(); }

  // Waits until the controller has handed over a port list with n ports.
  bool port_list(size_t lists, size_t ports = 4) {
    return nbi->wait(
        [&](nbi_events &e) {
          size_t seen = 0;
          for (const auto &call : e.port_calls)
            seen += !call.empty() && call[0].type == nbi::PORT_EVENT_TABLE && call.size() == ports;
          return seen >= lists;
        },
        40s);
  }

  bool saw_record(int type, uint32_t port, bool status) {
    return nbi->wait([&](nbi_events &e) {
      for (const auto &r : e.all_records())
        if (r.type == type && r.port_id == port && r.status == status)
          return true;
      return false;
    });
  }

  bool start_rpcd_at_once = true;
  gflags::FlagSaver flags;
  std::shared_ptr<nbi_log> nbi = std::make_shared<nbi_log>();
  std::shared_ptr<quenta::controller> ctl;
  std::unique_ptr<ofdpa_sim::sim_process> sim;
  test_process rpcd;
};

TEST_F(with_sim, ConnectClearsTheSwitchSetsTheRateAndHandsOverThePorts) {
  ASSERT_TRUE(port_list(1)) << sim->log();
  EXPECT_TRUE(ctl->is_connected());
  // Something programmed over both paths: a flow and a group over
  // OpenFlow, a trunk and a tenant over the RPC server.
  of::velt_ofdpa_fm_driver fm;
  velt::cveldpt &dpt = ctl->get_dpt(0);
  dpt.send_group_mod_message(velt::cauxid(0), fm.enable_group_l2_interface(4, 1, 10, true, false));
  dpt.send_flow_mod_message(velt::cauxid(0), fm.enable_port_vid_ingress(4, 1, 10, 0, false));
  const std::string rx_rate_before = client().dump({"rx-rate"});
  EXPECT_EQ("rx-rate 1024\n", rx_rate_before);
  ASSERT_TRUE(eventually([&] { return !client().dump({"group"}).empty() && client().dump({"flow"}).find("table=10 ") != std::string::npos; }))
      << client().dump();

  // The switch's next connection starts from nothing of it: what is there
  // afterwards is only the traffic subscriptions every connect sends.
  dpt.get_channel().get_conn(velt::cauxid(0)).close();
  ASSERT_TRUE(port_list(2)) << sim->log();
  EXPECT_TRUE(eventually([&] {
    return client().dump({"group"}).empty() && client().dump({"flow"}).find("table=10 ") == std::string::npos;
  })) << client().dump();
  EXPECT_EQ("rx-rate 1024\n", client().dump({"rx-rate"}));
  const auto records = nbi->with([](nbi_events &e) { return e.port_calls.back(); });
  ASSERT_EQ(4u, records.size());
  const std::string ports = client().dump({"port"});
  for (const auto &r : records)
    EXPECT_NE(std::string::npos,
              ports.find("port " + std::to_string(r.port_id) + " name=" + r.name + " hwaddr=" + r.hwaddr.addr2str()))
        << ports;
}

TEST_F(with_sim, StateResendIsAnsweredAndReplaysTheLinuxState) {
  ASSERT_TRUE(port_list(1)) << sim->log();
  const uint32_t xid = client().send_state_resend();
  // The switch's log, not its status: its status may record the request
  // after the answer has come and forget the answer.
  EXPECT_TRUE(eventually([&] {
    return sim->log().find("state-resend answered, xid=" + std::to_string(xid)) != std::string::npos;
  })) << sim->log();
  EXPECT_TRUE(nbi->wait([](nbi_events &e) { return e.resends == 1; }));
}

TEST_F(with_sim, PortsComeGoAndChange) {
  ASSERT_TRUE(port_list(1)) << sim->log();
  client().port_add(5, "name=port5");
  EXPECT_TRUE(saw_record(nbi::PORT_EVENT_ADD, 5, true));
  client().port_link(5, false);
  EXPECT_TRUE(saw_record(nbi::PORT_EVENT_MODIFY, 5, false));
  client().port_del(5);
  EXPECT_TRUE(saw_record(nbi::PORT_EVENT_DEL, 5, false) || saw_record(nbi::PORT_EVENT_DEL, 5, true));
}

TEST_F(with_sim, FramesBothWays) {
  ASSERT_TRUE(port_list(1)) << sim->log();
  const auto in = frame_of(64, 3);
  client().inject(2, in);
  ASSERT_TRUE(nbi->wait([](nbi_events &e) { return !e.frames.empty(); }));
  nbi->with([&](nbi_events &e) {
    EXPECT_EQ(2u, e.frames[0].port_id);
    EXPECT_EQ(in, e.frames[0].bytes);
  });

  const auto out = frame_of(60, 7);
  quenta::packet *pkt = quenta::packet_alloc(out.size());
  pkt->len = out.size();
  std::memcpy(pkt->data, out.data(), out.size());
  EXPECT_EQ(0, ctl->enqueue(3, pkt));
  const auto outs = client().wait_packet_outs(1, 10s);
  ASSERT_EQ(1u, outs.size());
  EXPECT_EQ(3u, outs[0].port);
  EXPECT_EQ(0xfffffffdu, outs[0].in_port);
  EXPECT_EQ(out, outs[0].data);
}

TEST_F(with_sim, StatisticsAreTheSwitchCounters) {
  ASSERT_TRUE(port_list(1)) << sim->log();
  client().set_counter(1, "rx_packets", 11);
  client().set_counter(1, "tx_errors", 3);
  client().set_counter(1, "collisions", 2);
  using sw = quenta::switch_interface;
  const sw::sai_port_stat_t ids[] = {sw::SAI_PORT_STAT_RX_PACKETS, sw::SAI_PORT_STAT_TX_ERRORS,
                                     sw::SAI_PORT_STAT_COLLISIONS};
  uint64_t values[3] = {};
  EXPECT_TRUE(eventually([&] {
    return ctl->get_statistics(1, 3, ids, values) == 0 && values[0] == 11 && values[1] == 3 && values[2] == 2;
  })) << values[0] << " " << values[1] << " " << values[2];
}

TEST_F(with_sim, SwitchKilledAndRestartedIsTakenBackInFull) {
  ASSERT_TRUE(port_list(1)) << sim->log();
  ASSERT_TRUE(sim->kill_now());
  EXPECT_TRUE(nbi->wait([](nbi_events &e) { return !e.states.empty() && e.states.back() == nbi::SWITCH_STATE_DOWN; },
                        30s));
  EXPECT_FALSE(ctl->is_connected());
  nbi->with([](nbi_events &e) {
    const auto &removed = e.port_calls.back();
    ASSERT_EQ(4u, removed.size());
    for (const auto &r : removed)
      EXPECT_EQ(nbi::PORT_EVENT_DEL, r.type);
  });
  sim->restart();
  ASSERT_TRUE(port_list(2)) << sim->log();
  EXPECT_TRUE(ctl->is_connected());
  EXPECT_EQ("rx-rate 1024\n", client().dump({"rx-rate"}));
}

class sim_without_rpcd : public with_sim {
protected:
  void SetUp() override {
    start_rpcd_at_once = false;
    with_sim::SetUp();
  }
};

// Without ofdpa-rpcd the controller sends the switch away; the switch comes
// again and again, and once ofdpa-rpcd is there the connection is set up in
// full.
TEST_F(sim_without_rpcd, SwitchComesAgainUntilOfdpaRpcdIsThere) {
  log_capture log;
  ASSERT_TRUE(client().wait_connections(2, 30s)) << sim->log();
  // The switch may come again before the first open has given up waiting.
  EXPECT_TRUE(log.saw("ofdpa-rpcd not reachable at unix:/run/ofdpa-rpcd.sock", 30s));
  EXPECT_FALSE(ctl->is_connected());
  EXPECT_TRUE(nbi->with([](nbi_events &e) {
    for (const auto &call : e.port_calls)
      if (!call.empty())
        return false;
    return true;
  }));
  start_rpcd();
  ASSERT_TRUE(port_list(1)) << sim->log() << rpcd.output();
  EXPECT_TRUE(ctl->is_connected());
  EXPECT_EQ("rx-rate 1024\n", client().dump({"rx-rate"}));
}

} // namespace
} // namespace quenta_test
