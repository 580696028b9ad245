// The switch keeps coming back to its controller as a switch agent does:
// when the controller is not there yet, when it restarts, and after the
// switch itself was killed and started again. Its tables survive a
// controller's restart; only the controller's resets clear them.
#include <gtest/gtest.h>

#include <velt/ofdpa/velt_ofdpa_fm_driver.h>

#include "sim_fixture.h"

namespace {

using sim_test::controller_port;
using sim_test::eventually;
using sim_test::test_controller;

ofdpa_sim::sim_process::options quick_reconnect() {
  ofdpa_sim::sim_process::options o;
  o.controller_port = controller_port;
  o.ports = 2;
  o.args = {"--reconnect_min_ms=100", "--reconnect_max_ms=400"};
  return o;
}

class reconnects : public ::testing::Test {
protected:
  void SetUp() override {
    if (!sim_test::private_netns())
      GTEST_SKIP() << "no network namespace can be made here";
  }
};

TEST_F(reconnects, to_a_controller_that_comes_late_and_restarts) {
  ofdpa_sim::sim_process sim(quick_reconnect());
  std::this_thread::sleep_for(std::chrono::milliseconds(700)); // a few refused attempts
  EXPECT_FALSE(sim.client().connected());
  EXPECT_EQ(sim.client().connections(), 0u);

  auto ctl = std::make_unique<test_controller>(controller_port);
  ASSERT_TRUE(ctl->wait_open()) << sim.log();
  ASSERT_TRUE(sim.client().wait_connected(std::chrono::seconds(10)));
  const velt::openflow::velt_ofdpa_fm_driver d;
  ctl->group_mod(d.enable_group_l2_interface(4, 1, 10, false, false));
  ASSERT_TRUE(ctl->sync());
  const std::string programmed = sim.client().dump();

  ctl.reset();
  ASSERT_TRUE(eventually([&] { return !sim.client().connected(); }));
  ctl = std::make_unique<test_controller>(controller_port);
  ASSERT_TRUE(ctl->wait_open()) << sim.log();
  ASSERT_TRUE(sim.client().wait_connections(2, std::chrono::seconds(10)));
  EXPECT_EQ(sim.client().dump(), programmed);
  EXPECT_EQ(ctl->port_desc(), (std::vector<std::string>{"1:port1", "2:port2"}));
  sim_test::expect_clean_end(sim);
}

TEST_F(reconnects, after_the_switch_was_killed_and_started_again) {
  test_controller ctl(controller_port);
  ofdpa_sim::sim_process sim(quick_reconnect());
  ASSERT_TRUE(ctl.wait_open());
  ASSERT_TRUE(sim.kill_now());
  ASSERT_TRUE(eventually([&] { return ctl.closes() == 1; }));
  sim.restart();
  ASSERT_TRUE(eventually([&] { return ctl.opens() == 2 && ctl.is_open(); })) << sim.log();
  EXPECT_EQ(ctl.port_desc(), (std::vector<std::string>{"1:port1", "2:port2"}));
  // A new switch starts empty.
  EXPECT_EQ(sim.client().dump({"flow", "group"}), "");
  sim_test::expect_clean_end(sim);
}

} // namespace
