#include "l3_sim_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "prog_harness.h"
#include "sim_client.h"
#include "switch_view.h"
#include "tsan_suppressions.h"

namespace l3_test {

namespace {

constexpr const char *quentad_log_path = "/run/quentad.log";
std::unique_ptr<ofdpa_sim::sim_process> sim;
std::unique_ptr<prog_test::child_process> rpcd;
std::unique_ptr<prog_test::child_process> quentad;

const char *ports[] = {"port1", "port2", "port3", "port4"};

std::string join(const std::vector<std::string> &lines) {
  std::string out;
  for (const std::string &l : lines)
    out += "  " + l + "\n";
  return out;
}

} // namespace

std::string l3_sim::skip_reason;

command_result sh(const std::string &command) {
  command_result r{-1, {}};
  FILE *p = popen((command + " 2>&1").c_str(), "r");
  if (!p)
    return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
    r.out.append(buf, n);
  int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

void l3_sim::SetUpTestSuite() {
  if (!prog_test::isolate(&skip_reason))
    return;
  quenta_test::suppress_in_children();
  ofdpa_sim::sim_process::options o;
  o.controller_port = 6653;
  o.ports = 4;
  o.args = {"--reconnect_min_ms=100", "--reconnect_max_ms=200"};
  sim = std::make_unique<ofdpa_sim::sim_process>(o);
  rpcd = std::make_unique<prog_test::child_process>();
  if (!prog_test::start_rpcd(*rpcd, OFDPA_RPCD_BINARY, sim->socket_path())) {
    skip_reason = "ofdpa-rpcd did not come up";
    return;
  }
  quentad = std::make_unique<prog_test::child_process>();
  if (!quentad->start({QUENTAD_BINARY, "--logtostderr", "-v=2"}, {},
                      quentad_log_path)) {
    skip_reason = "quentad did not start";
    return;
  }
  // Ready: the port devices exist and the switch learned of them.
  bool ready = prog_test::wait_for(
      [] {
        for (const char *p : ports)
          if (sh(std::string("ip link show ") + p).status != 0)
            return false;
        for (const std::string &l : sim->client().dump_lines({"port-learning"}))
          if (l.rfind("port-learning 4", 0) == 0)
            return true;
        return false;
      },
      std::chrono::seconds(60));
  if (!ready) {
    ADD_FAILURE() << "quentad and the switch did not come up\n"
                  << quentad_log() << sim->log();
    skip_reason = "no switch";
  }
}

void l3_sim::TearDownTestSuite() {
  if (quentad)
    quentad->stop();
  if (rpcd)
    rpcd->stop();
  if (sim)
    sim->stop();
  quentad.reset();
  rpcd.reset();
  sim.reset();
}

void l3_sim::SetUp() {
  if (!skip_reason.empty())
    GTEST_SKIP() << skip_reason;
  for (const char *p : ports)
    ASSERT_EQ(0, sh(std::string("ip link set ") + p + " up").status);
  ASSERT_TRUE(switch_shows({})) << "left over by an earlier test";
}

void l3_sim::TearDown() {
  if (!skip_reason.empty())
    return;
  // What the tests make, in an order the kernel accepts.
  sh("ip route flush proto static; ip -6 route flush proto static;"
     "ip route flush proto boot; ip -6 route flush proto boot;"
     "ip nexthop flush; ip -6 route flush table 10; ip route flush table 10");
  for (const char *p : ports)
    // Down and up again, as after boot: its link-local address comes back.
    sh(std::string("ip addr flush dev ") + p + "; ip neigh flush dev " + p +
       " nud all; ip link set " + p + " down");
  sh("ip addr flush dev lo scope global; ip addr add 127.0.0.1/8 dev lo;"
     "ip -6 addr add ::1/128 dev lo");
  if (HasFailure()) {
    // The whole log outlives the namespace's /run.
    std::string keep = "/tmp/quenta_l3_" + std::to_string(getpid()) + ".log";
    sh(std::string("cp ") + quentad_log_path + " " + keep);
    std::cerr << "quentad (whole log in " << keep << "):\n" << quentad_log();
  }
}

void l3_sim::ip(const std::string &commands) {
  std::istringstream in(commands);
  std::string line;
  while (std::getline(in, line)) {
    line.erase(0, line.find_first_not_of(" \t"));
    if (line.empty())
      continue;
    command_result r = sh(line);
    ASSERT_EQ(0, r.status) << line << ": " << r.out;
  }
}

std::vector<std::string> l3_sim::view(bool with_link_local) {
  std::vector<std::string> v = l3_view(sim->client().dump_lines());
  if (!with_link_local)
    v.erase(std::remove_if(v.begin(), v.end(),
                           [](const std::string &l) {
                             return l.rfind("fe80::/64 ", 0) == 0;
                           }),
            v.end());
  return v;
}

::testing::AssertionResult l3_sim::switch_shows(std::vector<std::string> expected,
                                                bool with_link_local) {
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> got;
  bool equal = prog_test::wait_for(
      [&] {
        got = view(with_link_local);
        return got == expected;
      },
      std::chrono::seconds(15));
  if (equal)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "switch:\n" << join(got) << "expected:\n" << join(expected)
         << "kernel:\n" << sh("ip route; ip -6 route; ip neigh").out;
}

size_t l3_sim::groups_of(const std::string &kind) {
  size_t n = 0;
  for (const std::string &l : sim->client().dump_lines({"group"}))
    n += l.find(" " + kind + " ") != std::string::npos;
  return n;
}

std::string l3_sim::quentad_log(size_t lines) {
  std::ifstream in(quentad_log_path);
  std::vector<std::string> all;
  std::string line;
  while (std::getline(in, line))
    all.push_back(line);
  std::string out;
  for (size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size();
       ++i)
    out += all[i] + "\n";
  return out;
}

} // namespace l3_test
