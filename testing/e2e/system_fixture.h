// The three programs of the control plane as on a switch, in the test
// process's own network and mount namespaces (an empty tmpfs on /run, where
// quentad finds ofdpa-rpcd's socket at its fixed path): the simulated OF-DPA
// switch, ofdpa-rpcd over the client stand-in that hands its calls to the
// switch, and the quentad program with tap port devices. The test reaches
// the kernel with ip and bridge, the switch through its control socket, and
// quentad through its ports and its log.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim_client.h"
#include "stats_process.h"
#include "test_process.h"

namespace e2e {

using namespace std::chrono_literals;

// How often `what` stands in `text`, without overlaps.
size_t count_of(const std::string &text, const std::string &what);

// Polls `cond` until it holds (true) or the time is up (false).
bool eventually(const std::function<bool()> &cond, std::chrono::milliseconds limit);

// The tap devices of the namespace (the interfaces with a tun_flags file).
std::set<std::string> tap_devices();

// Runs a shell command; true when it succeeded. Its output goes to *out
// when given.
bool sh(const std::string &cmd, std::string *out = nullptr);

// How the tests start a simulated switch: quick to connect again, and as
// patient with a controller that is busy connecting (its RPC calls run
// before it answers echo requests) as quentad is with the switch.
std::vector<std::string> sim_args();

// A switch dump in a form that two switches holding the same state share,
// whatever ids they gave their groups: every group named in a flow or a
// bucket is written out in place of its id, and the groups themselves are
// listed without ids, sorted.
std::string canonical_dump(const std::string &dump);

class system_under_test {
public:
  struct options {
    int ports = 4;
    std::string wire;                       // ofdpa-sim --wire
    std::vector<std::string> quentad_args;  // beyond --logtostderr
    std::vector<std::string> sim_args;      // beyond sim_args()
  };

  // Moves the test process into namespaces of its own, once; empty, or why
  // it cannot.
  static std::string isolate();

  explicit system_under_test(options o);
  ~system_under_test();

  // Starts the three programs and waits until the switch is connected and
  // the port devices exist; false (with the why in failure()) otherwise.
  bool start();
  // The switch killed outright (SIGKILL) and started again with the same
  // ports; returns once it is connected again and the port devices exist.
  // ofdpa-rpcd starts again with it: its OF-DPA library session is with the
  // agent it started with, and only its start switches source-MAC learning
  // on in the switch.
  bool restart_switch();
  // The same for ofdpa-rpcd; quentad's next RPC call finds the new one.
  bool restart_rpcd();
  // Everything ended and started anew: a fresh quentad, switch and
  // ofdpa-rpcd, as after a reboot.
  bool restart_all();
  // Waits until the switch has made its n-th connection and quentad has
  // made every port device of it.
  bool await_ports(uint64_t connections, std::chrono::milliseconds timeout = 60s);

  ofdpa_sim::sim_client &sim() { return sim_->client(); }
  ofdpa_sim::sim_process &sim_process() { return *sim_; }
  pid_t quentad_pid() const { return quentad_->pid(); }
  bool quentad_alive();
  std::string quentad_log() const { return quentad_->output(); }
  // The port devices' names, "port1" ... .
  std::vector<std::string> port_names() const;

  // The switch's dump once it stopped changing for a while.
  std::string settled_dump(std::chrono::milliseconds quiet = 3s,
                           std::chrono::milliseconds limit = 60s);
  // Waits until the switch's canonical dump equals `want`; "" then, or the
  // last dump.
  std::string await_canonical(const std::string &want, std::chrono::milliseconds limit = 30s);

  // Whether quentad still serves: a frame injected at a switch port comes
  // out of its port device, a frame sent on a port device leaves the switch
  // as a packet-out, and the statistics API lists every port. "" or what
  // failed.
  std::string serving();

  // The statistics API's answer as stats-show.py prints it, or "".
  std::string statistics();

  std::string failure() const { return why_; }
  // Everything the test should see when it fails: the programs' output.
  std::string logs() const;

private:
  bool fail(const std::string &why);
  bool start_rpcd();
  void stop_all();

  options opts_;
  std::unique_ptr<ofdpa_sim::sim_process> sim_;
  std::unique_ptr<stats_test::child_process> rpcd_;
  std::unique_ptr<quenta_test::test_process> quentad_;
  std::string why_;
  unsigned frame_seq_ = 0;
};

// A test of the control plane, started in the test's namespaces and serving
// (skipped without root).
class served_system : public ::testing::Test {
protected:
  void SetUp() override { start(system_under_test::options{}); }
  // With `before_serving`, the switch's canonical dump once started, before
  // the check that it serves sets ports 2 and 3 up.
  void start(system_under_test::options o, std::string *before_serving = nullptr);

  std::unique_ptr<system_under_test> sys;
};

} // namespace e2e
