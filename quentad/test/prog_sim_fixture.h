// The controller wired as on a switch, against the simulated OF-DPA switch:
// the switch connects to the controller on 127.0.0.1:6653, ofdpa-rpcd
// serves the RPC socket /run/ofdpa-rpcd.sock and hands its library calls to
// the switch, so the switch's dump shows what OpenFlow and the RPC calls
// made. Everything runs in a network and mount namespace of the test's own.
#pragma once

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include <velt/common/csockaddr.h>

#include "prog_harness.h"
#include "quentad_flags.h"
#include "sim_client.h"
#include "tsan_suppressions.h"

namespace prog_test {

inline constexpr uint16_t sim_of_port = 6653;

// One namespace per test process: a namespace cannot be left again.
inline bool isolated(std::string *why) {
  static std::string reason;
  static const bool ok = isolate(&reason) && (quenta_test::suppress_in_children(), true);
  *why = reason;
  return ok;
}

class prog_sim : public ::testing::Test {
public:
  void SetUp() override {
    std::string why;
    if (!isolated(&why))
      GTEST_SKIP() << "no namespaces of our own: " << why;
    ASSERT_NO_FATAL_FAILURE(start_switch());
    ctl = std::make_unique<prog_controller>(nbi, 50051);
    ctl->dpt_sock_listen(velt::csockaddr(AF_INET, "127.0.0.1", sim_of_port));
    ASSERT_NO_FATAL_FAILURE(wait_ready(1));
  }

  void TearDown() override {
    // Whatever the switch still sends (port-status of a LAG just made, say)
    // is handled before the controller and its handles go.
    if (ctl && ctl->is_connected())
      ctl->sync();
    ctl.reset();
    // Peers of the test: they need no orderly end.
    rpcd.kill();
    if (sim)
      sim->kill_now();
    sim.reset();
  }

  // The switch (ports 1 to 4) and ofdpa-rpcd handing its calls to it.
  void start_switch() {
    ofdpa_sim::sim_process::options o;
    o.controller_port = sim_of_port;
    o.ports = 4;
    o.args = {"--reconnect_min_ms=100", "--reconnect_max_ms=200"};
    sim = std::make_unique<ofdpa_sim::sim_process>(o);
    restart_rpcd();
  }

  void restart_rpcd() {
    rpcd.kill();
    ASSERT_TRUE(start_rpcd(rpcd, OFDPA_RPCD_BINARY, sim->socket_path())) << "ofdpa-rpcd did not come up";
  }

  // The switch agent is killed, and ofdpa-rpcd goes with it, as its unit is
  // part of the agent's. Left running, the old ofdpa-rpcd could still take
  // the controller's new RPC channel when the switch connects again, and
  // then die under the first call.
  void kill_switch() {
    ASSERT_TRUE(sim->kill_now());
    rpcd.kill();
  }
  void start_switch_again() {
    sim->restart();
    ASSERT_NO_FATAL_FAILURE(restart_rpcd());
  }

  // Waits for the n-th connection of the switch to be complete: the
  // controller connected and the port list handed over.
  void wait_ready(size_t n) {
    ASSERT_TRUE(nbi->wait(
        [&](quenta_test::nbi_events &e) {
          size_t lists = 0;
          for (const auto &call : e.port_calls)
            lists += !call.empty() && call.front().type == quenta::nbi::PORT_EVENT_TABLE;
          return lists >= n;
        },
        std::chrono::seconds(30)))
        << sim->log();
    ASSERT_TRUE(ctl->is_connected());
    ASSERT_TRUE(ctl->sync());
  }

  ofdpa_sim::sim_client &client() { return sim->client(); }

  // The dump lines that begin with one of the words (all lines without).
  std::vector<std::string> dump(const std::vector<std::string> &only = {}) {
    EXPECT_TRUE(ctl->sync());
    return client().dump_lines(only);
  }

  gflags::FlagSaver flags;
  std::shared_ptr<quenta_test::nbi_log> nbi = std::make_shared<quenta_test::nbi_log>();
  std::unique_ptr<ofdpa_sim::sim_process> sim;
  child_process rpcd;
  std::unique_ptr<prog_controller> ctl;
};

} // namespace prog_test
