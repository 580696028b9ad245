// The connection against Open vSwitch as an independent datapath: a private
// ovsdb-server and ovs-vswitchd with a userspace (netdev) bridge connect to
// our listening endpoint on the loopback of the switch's namespace.
#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <thread>

#include <testing/ovs/ovs_switch.h>

#include "conn_util.h"

namespace {
using namespace oftrans_test;
using velt::cvelconn;

class ovs : public ::testing::Test {
protected:
  velt_test::ovs_switch sw;
  std::unique_ptr<raw_listener> made;

  void SetUp() override {
    const std::string why = velt_test::ovs_switch::unavailable();
    if (!why.empty())
      GTEST_SKIP() << why;
    ASSERT_TRUE(sw.start("oftrans_ovs")) << sw.error();
    // The switch reaches the controller on the loopback of its own namespace.
    ASSERT_TRUE(sw.in_netns([&] { made = std::make_unique<raw_listener>(); }));
  }

  raw_listener &listener() { return *made; }

  void add_bridge(const char *protocols) {
    ASSERT_TRUE(sw.add_bridge(protocols, listener().port, false));
  }
};

TEST_F(ovs, openflow13_negotiated_and_datapath_id_learnt_then_stopped_switch_detected) {
  add_bridge("OpenFlow13");
  conn_recorder env;
  cvelconn conn(&env);
  ASSERT_NO_FATAL_FAILURE(accept_datapath(listener(), conn, {4}));
  ASSERT_TRUE(env.wait_for("established", 1, 10000ms));
  EXPECT_EQ(env.version.load(), 4);
  EXPECT_EQ(conn.get_dpid(), 0xabcdefull);
  EXPECT_EQ(conn.get_auxid().get_id(), 0);

  // Live switch: echoes answered, the connection stays.
  std::this_thread::sleep_for(3000ms);
  EXPECT_TRUE(conn.is_established());

  pid_t p = sw.vswitchd_pid();
  ASSERT_GT(p, 0);
  ASSERT_EQ(kill(p, SIGSTOP), 0);
  auto stopped = std::chrono::steady_clock::now();
  bool closed = env.wait_for("closed", 1, 10000ms);
  auto took = std::chrono::steady_clock::now() - stopped;
  kill(p, SIGCONT);
  ASSERT_TRUE(closed) << "a stopped switch is detected";
  // Life check after 1 s of silence, echo reply awaited 3 s.
  EXPECT_LT(took, 5500ms);
}

TEST_F(ovs, openflow10_only_switch_fails_negotiation) {
  add_bridge("OpenFlow10");
  conn_recorder env;
  cvelconn conn(&env);
  ASSERT_NO_FATAL_FAILURE(accept_datapath(listener(), conn, {4}));
  ASSERT_TRUE(env.wait_for("closed", 1, 10000ms));
  EXPECT_EQ(env.snapshot(), (std::vector<std::string>{"negotiation_failed", "closed"}));
  EXPECT_EQ(env.count("established"), 0u);
}

} // namespace
