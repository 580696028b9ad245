// quentad as it runs on a switch, against the simulated OF-DPA switch: the
// switch connects to quentad on 127.0.0.1:6653, ofdpa-rpcd hands its
// library calls to the switch, and quentad's port devices (tap devices
// port1 to port4) are configured with iproute2 as an operator would. The
// test process, the three programs and the kernel state live in a network
// and mount namespace of the test's own; one set of programs serves all
// tests of the process, and each test leaves the kernel as it found it.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ofdpa_sim {
class sim_process;
}

namespace l3_test {

struct command_result {
  int status;
  std::string out;
};
// Runs a command with /bin/sh in the test's namespace.
command_result sh(const std::string &command);

class l3_sim : public ::testing::Test {
public:
  static void SetUpTestSuite();
  static void TearDownTestSuite();

protected:
  void SetUp() override;
  void TearDown() override;

  // Runs the commands (one per line, with iproute2's -batch syntax where
  // they begin with "ip ") and fails the test when one fails.
  void ip(const std::string &commands);

  // The switch's L3 view (switch_view.h), without the kernel's own
  // fe80::/64 prefix routes unless asked for.
  std::vector<std::string> view(bool with_link_local = false);

  // Waits until the switch's L3 view equals the expected lines (in any
  // order).
  ::testing::AssertionResult
  switch_shows(std::vector<std::string> expected, bool with_link_local = false);

  // The number of groups of an OF-DPA type ("l3_ecmp") on the switch.
  size_t groups_of(const std::string &kind);

  // The tail of quentad's log, for failure messages.
  static std::string quentad_log(size_t lines = 60);

  static std::string skip_reason;
};

} // namespace l3_test
