// A switch agent at a hardware switch's pace, which reads whatever quentad
// sends into a queue of its own and works through it in order, behind a
// burst of host routes (no barriers: nothing comes back while it works).
// quentad, with its default echo and life-check times, keeps it until it is
// through, however long the echo reply waits behind the burst; and closes it
// once it stopped, within the time the burst takes at the slowest rate kept,
// then programs the whole state again when it comes back.
#include <signal.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "system_fixture.h"

namespace e2e {
namespace {

constexpr int routes = 60000;
constexpr int switch_rate = 1500;

class slow_switch : public ::testing::Test {
protected:
  void SetUp() override {
    const std::string why = system_under_test::isolate();
    if (!why.empty())
      GTEST_SKIP() << why;
    system_under_test::options o;
    o.sim_args = {"--mod_rate=" + std::to_string(switch_rate), "--input_queue"};
    if (getenv("SLOW_SWITCH_VMODULE"))
      o.quentad_args = {std::string("--vmodule=") + getenv("SLOW_SWITCH_VMODULE")};
    sys = std::make_unique<system_under_test>(o);
    ASSERT_TRUE(sys->start()) << sys->failure() << sys->logs();
    configure_port();
    ASSERT_TRUE(wait_routes(0, 30s)) << sys->logs();
  }

  // What a network manager configures on the port device, also when the
  // device comes anew with the switch's next connection.
  void configure_port() {
    ASSERT_TRUE(sh("ip addr replace 10.0.1.1/24 dev port1 && ip link set port1 up && "
                   "ip neigh replace 10.0.1.2 lladdr 02:00:00:aa:01:02 dev port1 nud permanent"));
  }

  // Every host route via the neighbour, in one batch.
  void add_routes() {
    std::ostringstream batch;
    for (int i = 0; i < routes; ++i)
      batch << "route replace 10." << 100 + i / 65536 << '.' << (i / 256) % 256 << '.' << i % 256
            << "/32 via 10.0.1.2 proto static\n";
    const std::string file = "/run/e2e-host-routes.batch";
    FILE *f = fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(batch.str().c_str(), f);
    fclose(f);
    std::string out;
    ASSERT_TRUE(sh("ip -force -batch " + file, &out)) << out;
  }

  // The switch's host routes of the burst.
  size_t held_routes() { return count_of(sys->sim().dump({"flow"}), "ipv4_dst=10.1"); }

  // Waits until the switch holds n routes of the burst and has nothing
  // left to work through; the switch is asked for its flows only while it
  // has nothing to do.
  bool wait_routes(size_t n, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (input("waiting") == 0) {
        if (held_routes() == n)
          return true;
        std::this_thread::sleep_for(2s);
      } else {
        std::this_thread::sleep_for(500ms);
      }
    }
    return false;
  }

  // A figure of the switch's input: messages read and not yet worked
  // through ("waiting"), the most that waited at once ("most_waiting"),
  // messages worked through ("handled"); -1 when not shown.
  long input(const std::string &figure) {
    for (const auto &line : sys->sim().command("status")) {
      const auto at = line.find(" " + figure + "=");
      if (line.rfind("input ", 0) == 0 && at != std::string::npos)
        return std::stol(line.substr(at + figure.size() + 2));
    }
    return -1;
  }

  std::unique_ptr<system_under_test> sys;
};

TEST_F(slow_switch, KeptThroughABurstOfHostRoutes) {
  add_routes();
  // About 20 s of the switch's work; the echo replies wait behind it.
  ASSERT_TRUE(wait_routes(routes, 180s)) << "the switch holds " << held_routes() << " routes\n" << sys->logs();
  EXPECT_EQ(sys->sim().connections(), 1u) << sys->logs();
  EXPECT_EQ(count_of(sys->quentad_log(), "closing connection to dptid"), 0u) << sys->logs();
  EXPECT_TRUE(sys->quentad_alive());
  RecordProperty("most_waiting", std::to_string(input("most_waiting")));
}

TEST_F(slow_switch, StoppedInTheMiddleIsClosedAndProgrammedAgain) {
  add_routes();
  // The switch hangs a few seconds into the burst.
  const auto hang_by = std::chrono::steady_clock::now() + 60s;
  while (input("handled") < switch_rate * 3 && std::chrono::steady_clock::now() < hang_by)
    std::this_thread::sleep_for(200ms);
  const pid_t sim = sys->sim_process().pid();
  ASSERT_EQ(::kill(sim, SIGSTOP), 0);
  const auto stopped = std::chrono::steady_clock::now();
  // The life check, then the burst at the slowest rate kept (1,000
  // messages a second; the burst and what came with it) and an echo time,
  // looked at once a second; and room for a loaded machine.
  const auto allowance = 10s + std::chrono::seconds((routes + 2000) / 1000) + 6s + 2s + 15s;
  bool closed = false;
  while (!closed && std::chrono::steady_clock::now() - stopped < allowance + 60s) {
    closed = count_of(sys->quentad_log(), "closing connection to dptid") > 0;
    if (!closed)
      std::this_thread::sleep_for(500ms);
  }
  const auto took = std::chrono::steady_clock::now() - stopped;
  ::kill(sim, SIGCONT);
  ASSERT_TRUE(closed) << "quentad kept a switch that stopped\n" << sys->logs();
  EXPECT_LT(took, allowance);
  // Back, it gets the whole state again: the port devices are new, and
  // the network manager configures them and their routes again.
  ASSERT_TRUE(sys->await_ports(2, 120s)) << sys->failure() << sys->logs();
  configure_port();
  add_routes();
  ASSERT_TRUE(wait_routes(routes, 180s)) << "the switch holds " << held_routes() << " routes\n" << sys->logs();
  EXPECT_TRUE(sys->quentad_alive());
}

} // namespace
} // namespace e2e
