// The control plane of a switch with the scripted agents of a test: the
// identity of interfaces that are not quentad's, and the check that the
// simulated switch, connecting again, is served as after a fresh start.
#pragma once

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "scripted_agent.h"
#include "system_fixture.h"

namespace e2e {

using steady = std::chrono::steady_clock;

inline std::string read_file(const std::string &path) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  return text;
}

// What identifies an interface that is not quentad's: its index, address
// and flags must not change.
inline std::string identity(const std::string &name) {
  const std::string dir = "/sys/class/net/" + name + "/";
  return read_file(dir + "ifindex") + " " + read_file(dir + "address") + " " + read_file(dir + "tun_flags");
}

class hostile_agents : public served_system {
protected:
  void SetUp() override {
    start(system_under_test::options{}, &fresh);
    if (IsSkipped() || HasFatalFailure())
      return;
    reference = canonical_dump(sys->settled_dump());
  }

  // The agent made the port list of a connection that quentad handed over.
  bool listed(const scripted_agent &agent, size_t lists_before) {
    return eventually(
        [&] { return agent.ports_sent() && count_of(sys->quentad_log(), "ports initialized") > lists_before; },
        60s);
  }

  size_t lists() { return count_of(sys->quentad_log(), "ports initialized"); }

  // The simulated switch connects again and is served as after a fresh
  // start: its port devices and nothing else, and the same switch state.
  // `settle` bounds the wait for the daemon to catch up with the new
  // switch (the kernel's events of many devices come first).
  void switch_served_as_after_a_fresh_start(const std::set<std::string> &foreign = {},
                                            std::chrono::seconds settle = 30s) {
    ASSERT_TRUE(sys->restart_switch()) << sys->failure() << sys->logs();
    EXPECT_EQ(sys->await_canonical(fresh, settle), "") << sys->logs();
    EXPECT_EQ(sys->serving(), "") << sys->logs();
    std::set<std::string> want(foreign);
    for (const auto &p : sys->port_names())
      want.insert(p);
    EXPECT_TRUE(eventually([&] { return tap_devices() == want; }, 30s));
    EXPECT_EQ(sys->await_canonical(reference), "") << sys->logs();
    EXPECT_TRUE(sys->quentad_alive());
  }

  // The switch's state once started, and once served (ports 2 and 3 up).
  std::string fresh, reference;
};

} // namespace e2e
