// Churn of many kernel routes (every tenth over two next hops) against the
// simulated switch: the fixture compares the kernel's IPv4 routes with the
// switch's entries, however the routes got into the kernel. quentad runs
// without verbose logs, which would take longer than the routes.
#pragma once

#include <functional>
#include <set>
#include <string>

#include "l3_sim_fixture.h"

namespace l3_test {

// How many routes a churn run moves: 100,000, fewer in sanitizer builds
// (those given), or QUENTA_L3_CHURN_ROUTES when set.
int churn_routes(int under_asan, int under_tsan);

// The i-th route's prefix, a host under 20.0.0.0/8.
std::string churn_prefix(int i);

// The kernel's IPv4 routes of the main table through the switch ports, and
// its resolved neighbours, as the switch view should show them.
std::set<std::string> kernel_view();

// Waits until the kernel holds `total` routes under 20.0.0.0/8 of which
// `ecmp` go over several next hops; what it holds when the time is up.
::testing::AssertionResult kernel_routes_reach(size_t total, size_t ecmp,
                                               int seconds);

class l3_churn : public l3_sim {
public:
  static void SetUpTestSuite();

protected:
  // The IPv4 entries and unused groups of the switch view.
  std::set<std::string> switch_v4();

  // Waits for the switch to equal the kernel; the first lines that differ
  // when it does not.
  ::testing::AssertionResult switch_equals_kernel();

  // The two next hops of every route, resolved, as kernel_view expects:
  // 10.0.1.2 on port1 and 10.0.2.2 on port2.
  void add_next_hops();

  // Runs the lines cmd gives for from, from+step, ... below to (empty ones
  // left out) as one ip -batch.
  void batch(const std::string &name, const std::function<std::string(int)> &cmd,
             int from, int to, int step = 1);
};

} // namespace l3_test
