// The switch goes away and comes back while Linux's routes and neighbours
// change: the simulated switch killed outright and started again, ofdpa-rpcd
// restarted, the switch's state-resend request. After each, once the port
// devices are back and a network manager has applied their configuration
// again, the switch holds what a freshly started system makes of the same
// kernel state: nothing missing, nothing stale.
//
// E2E_CYCLES (default 2) sets the number of cycles of each kind;
// bench/system/reconnect-cycles.sh runs 100.
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "system_fixture.h"

namespace e2e {
namespace {

int cycles() {
  const char *v = std::getenv("E2E_CYCLES");
  return v && std::atoi(v) > 0 ? std::atoi(v) : 2;
}

// What a network manager configures on the port devices, as ip -batch
// lines.
std::string base_config() {
  std::string b;
  for (int p = 1; p <= 4; ++p)
    b += "addr replace 10.0." + std::to_string(p) + ".1/24 dev port" + std::to_string(p) + "\n" +
         "link set port" + std::to_string(p) + " up\n";
  return b;
}

// Two sets of neighbours and routes, one ECMP route in each; a cycle moves
// from one to the other.
const char *const configs[] = {
    "neigh replace 10.0.1.2 lladdr 02:00:00:aa:01:02 dev port1 nud permanent\n"
    "neigh replace 10.0.2.2 lladdr 02:00:00:aa:02:02 dev port2 nud permanent\n"
    "route replace 10.10.0.0/16 via 10.0.1.2 proto static\n"
    "route replace 10.11.0.0/16 proto static nexthop via 10.0.1.2 nexthop via 10.0.2.2\n",
    "neigh replace 10.0.2.2 lladdr 02:00:00:bb:02:02 dev port2 nud permanent\n"
    "neigh replace 10.0.3.2 lladdr 02:00:00:bb:03:02 dev port3 nud permanent\n"
    "route replace 10.12.0.0/16 via 10.0.3.2 proto static\n"
    "route replace 10.13.0.0/24 via 10.0.2.2 proto static\n"
    "route replace 10.11.0.0/16 proto static nexthop via 10.0.2.2 nexthop via 10.0.3.2\n",
};

const char clear_config[] = "route flush proto static\nneigh flush nud permanent\n";

bool ip_batch(const std::string &lines) {
  std::string out;
  const bool ok = sh("printf '%s' '" + lines + "' | ip -force -batch -", &out);
  if (!ok)
    ADD_FAILURE() << "ip -batch: " << out;
  return ok;
}

class reconnects : public ::testing::Test {
protected:
  void SetUp() override {
    const std::string why = system_under_test::isolate();
    if (!why.empty())
      GTEST_SKIP() << why;
    sys = std::make_unique<system_under_test>(system_under_test::options{});
    ASSERT_TRUE(sys->start()) << sys->failure() << sys->logs();
    // What a freshly started system makes of each configuration; the
    // first one again to see that a fresh start always makes the same.
    for (int c : {1, 0}) {
      ASSERT_TRUE(ip_batch(base_config() + configs[c]));
      reference[c] = canonical_dump(sys->settled_dump());
      ASSERT_TRUE(sys->restart_all()) << sys->failure() << sys->logs();
    }
    ASSERT_TRUE(ip_batch(base_config() + configs[1]));
    ASSERT_EQ(sys->await_canonical(reference[1]), "") << "a fresh start made something else";
    current = 1;
  }

  // The configuration moved on to the other set; its index.
  int next_config() { return current = 1 - current; }

  ::testing::AssertionResult holds_reference(const std::string &after) {
    const std::string now = sys->await_canonical(reference[current]);
    if (now.empty())
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << after << ": the switch holds\n"
                                         << now << "\nwhere a fresh start holds\n"
                                         << reference[current];
  }

  std::unique_ptr<system_under_test> sys;
  std::map<int, std::string> reference;
  int current = 0;
};

TEST_F(reconnects, SwitchKilledAndRestarted) {
  for (int i = 0; i < cycles(); ++i) {
    SCOPED_TRACE("cycle " + std::to_string(i));
    const int previous = current;
    const int c = next_config();
    ASSERT_TRUE(sys->restart_switch()) << sys->failure() << sys->logs();
    // The network manager applies what it knew, then what changed
    // meanwhile, while quentad replays its state into the new switch.
    ASSERT_TRUE(ip_batch(base_config() + configs[previous]));
    ASSERT_TRUE(ip_batch(clear_config + base_config() + configs[c]));
    ASSERT_TRUE(holds_reference("after restarting the switch"));
  }
  EXPECT_EQ(sys->serving(), "") << sys->logs();
}

TEST_F(reconnects, RpcdRestarted) {
  for (int i = 0; i < cycles(); ++i) {
    SCOPED_TRACE("cycle " + std::to_string(i));
    const int c = next_config();
    // Routes and neighbours change while ofdpa-rpcd is away and comes back.
    ASSERT_TRUE(ip_batch(clear_config + base_config() + configs[c]));
    ASSERT_TRUE(sys->restart_rpcd()) << sys->failure() << sys->logs();
    ASSERT_TRUE(holds_reference("after restarting ofdpa-rpcd"));
  }
  EXPECT_EQ(sys->serving(), "") << sys->logs();
}

// The switch asks for the state while routes and neighbours change: none of
// the changes may be lost between the mirror's stop and its restart.
TEST_F(reconnects, StateResendRequested) {
  for (int i = 0; i < cycles(); ++i) {
    SCOPED_TRACE("cycle " + std::to_string(i));
    const int c = next_config();
    const uint32_t xid = sys->sim().send_state_resend();
    // The change races with the replay the request starts.
    ASSERT_TRUE(ip_batch(clear_config + base_config() + configs[c]));
    ASSERT_TRUE(sys->sim().resend_answered(xid) || (sys->settled_dump(), sys->sim().resend_answered(xid)));
    ASSERT_TRUE(holds_reference("after the state-resend request"));
  }
  EXPECT_EQ(sys->serving(), "") << sys->logs();
}

} // namespace
} // namespace e2e
