#pragma once
// A simulated switch process connected to a test controller, both in the
// test process's own network namespace, so that the controller takes the
// standard port 6653 without meeting another test.
#include <memory>

#include <gtest/gtest.h>

#include "sim_client.h"
#include "test_controller.h"

namespace sim_test {

constexpr uint16_t controller_port = 6653;

// A switch that ends on request with status 0 found nothing wrong in itself
// (a sanitizer build would end it otherwise).
inline void expect_clean_end(ofdpa_sim::sim_process &p) {
  EXPECT_TRUE(p.stop());
  EXPECT_EQ(p.exit_status(), 0) << p.log();
}

class sim_fixture : public ::testing::Test {
protected:
  void SetUp() override {
    if (!private_netns())
      GTEST_SKIP() << "no network namespace can be made here";
    ctl = std::make_unique<test_controller>(controller_port);
    sim = std::make_unique<ofdpa_sim::sim_process>(sim_options());
    ASSERT_TRUE(ctl->wait_open()) << sim->log();
  }
  void TearDown() override {
    if (sim)
      expect_clean_end(*sim);
    sim.reset();
    ctl.reset();
  }

  virtual ofdpa_sim::sim_process::options sim_options() {
    ofdpa_sim::sim_process::options o;
    o.controller_port = controller_port;
    o.args = {"--reconnect_min_ms=200", "--reconnect_max_ms=400"};
    return o;
  }
  ofdpa_sim::sim_client &client() { return sim->client(); }

  std::unique_ptr<test_controller> ctl;
  std::unique_ptr<ofdpa_sim::sim_process> sim;
};

} // namespace sim_test
