// Tests of quentad's L3 state against the simulated switch (l3_rig.h): one
// rig serves all tests of the process, and each test leaves the kernel as
// it found it.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "l3_rig.h"

namespace l3_test {

class l3_sim : public ::testing::Test {
public:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  // quentad's flags for the rig of this process; set before the first test.
  static std::vector<std::string> &quentad_flags();

protected:
  void SetUp() override;
  void TearDown() override;

  // Runs the commands, one per line, and fails the test when one fails.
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

  static l3_rig &rig();
  static std::string skip_reason;
  static bool rig_failed;
};

} // namespace l3_test
