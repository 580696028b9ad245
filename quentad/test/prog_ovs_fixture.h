// The controller with Open vSwitch as its datapath (in a namespace of its
// own) and a recording OF-DPA RPC server on loopback.
#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include <velt/common/csockaddr.h>

#include <testing/ovs/ovs_switch.h>

#include "prog_harness.h"
#include "quentad_flags.h"
#include "rpc_recorder.h"

namespace prog_test {

// Runs a controller against a real Open vSwitch bridge and lets tests read the switch's tables
// back as text. SetUp works in a fixed order: the RPC server comes first because the controller is
// built with its port, then the switch's namespace, the listening socket inside it, and last the
// bridge that connects there. Tests call operations through ctl, wait with sync(), and compare
// flows() or groups(), which pass ovs-ofctl's output through dump_lines. reconnect() renews the
// OpenFlow connection and keeps the same controller and bridge.
inline constexpr uint16_t of_port = 6653;

// The lines of an ovs-ofctl dump without its header line, sorted.
inline std::vector<std::string> dump_lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line.rfind("OFPST_", 0) == 0 || line.rfind("NXST_", 0) == 0)
      continue;
    lines.push_back(line.substr(line.find_first_not_of(' ')));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

class prog_ovs : public ::testing::Test {
public:
  void SetUp() override {
    const std::string why = velt_test::ovs_switch::unavailable();
    // The skip returns from SetUp, so the test body does not run, but TearDown still does, with
    // ctl null.
    if (!why.empty())
      GTEST_SKIP() << why;
    FLAGS_ofdpa_rpcd_transport = "tcp";
    ASSERT_TRUE(rpcd.start("127.0.0.1:0"));
    ASSERT_TRUE(sw.start("prog_ovs")) << sw.error();
    ctl = std::make_unique<prog_controller>(nbi, static_cast<uint16_t>(rpcd.port()));
    ASSERT_TRUE(sw.in_netns([&] {
      ctl->dpt_sock_listen(velt::csockaddr(AF_INET, "127.0.0.1", of_port));
    }));
    ASSERT_TRUE(sw.add_bridge("OpenFlow13", of_port));
    for (const char *p : {"p1", "p2"})
      ASSERT_EQ(sw.run(sw.vsctl() + "add-port " + sw.get_bridge() + " " + p +
                       " -- set interface " + p + " type=internal"),
                0);
    ASSERT_TRUE(wait_for([&] { return ctl->is_connected(); }, std::chrono::seconds(20)));
    // The controller knows a port once the Linux side heard of it.
    for (const char *p : {"p1", "p2"}) {
      const uint32_t no = port_no(p);
      ASSERT_TRUE(nbi->wait([&](quenta_test::nbi_events &e) {
        for (const auto &r : e.all_records())
          if (r.port_id == no)
            return true;
        return false;
      })) << p;
    }
    ASSERT_TRUE(ctl->sync());
  }

  // The switch drops the connection and comes back: a close and an open.
  void reconnect() {
    const std::string br = sw.get_bridge();
    ASSERT_EQ(sw.run(sw.vsctl() + "del-controller " + br), 0);
    ASSERT_TRUE(wait_for([&] { return !ctl->is_connected(); }, std::chrono::seconds(20)));
    ASSERT_EQ(sw.run(sw.vsctl() + "set-controller " + br + " tcp:127.0.0.1:" + std::to_string(of_port)), 0);
    ASSERT_TRUE(wait_for([&] { return ctl->is_connected(); }, std::chrono::seconds(20)));
    ASSERT_TRUE(ctl->sync());
  }

  void TearDown() override {
    // The controller goes before the RPC server whose port it was given.
    ctl.reset();
    rpcd.stop();
  }

  std::vector<std::string> flows() {
    return dump_lines(sw.output("ovs-ofctl -O OpenFlow13 --no-stats dump-flows " + sw.get_bridge()));
  }
  std::vector<std::string> groups() {
    return dump_lines(sw.output("ovs-ofctl -O OpenFlow13 dump-groups " + sw.get_bridge()));
  }
  uint32_t port_no(const std::string &name) {
    return static_cast<uint32_t>(std::stoul(sw.output(sw.vsctl() + "get interface " + name + " ofport")));
  }

  // Restores the gflags values on destruction, so the transport set in SetUp does not leak into
  // other tests.
  gflags::FlagSaver flags;
  std::shared_ptr<quenta_test::nbi_log> nbi = std::make_shared<quenta_test::nbi_log>();
  quenta_test::rpc_server rpcd;
  velt_test::ovs_switch sw;
  std::unique_ptr<prog_controller> ctl;
};

} // namespace prog_test
