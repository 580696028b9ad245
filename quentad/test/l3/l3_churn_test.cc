// Route churn: 100,000 routes (every tenth over two next hops; fewer in
// sanitizer builds, QUENTA_L3_CHURN_ROUTES to choose) go into the kernel at
// once, half of them go again, a tenth change their next hops,
// and then all go; after each round the switch holds exactly the kernel's
// routes with the kernel's next hops, none left and none missing.
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "l3_sim_fixture.h"
#include "prog_harness.h"
#include "switch_view.h"

namespace l3_test {
namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr int default_routes = 10000;
#else
constexpr int default_routes = 100000;
#endif
#else
constexpr int default_routes = 100000;
#endif

const int routes = [] {
  const char *n = std::getenv("QUENTA_L3_CHURN_ROUTES");
  return n && std::atoi(n) > 0 ? std::atoi(n) : default_routes;
}();

const bool quiet = [] {
  l3_sim::quentad_flags() = {"--logtostderr"};
  return true;
}();

std::string prefix(int i) {
  return "20." + std::to_string(i / 256 / 256) + "." +
         std::to_string(i / 256 % 256) + "." + std::to_string(i % 256) + "/32";
}

// The kernel's IPv4 routes of the main table and its resolved neighbours as
// the switch view should show them.
std::set<std::string> kernel_view() {
  const std::map<std::string, std::string> egress = {
      {"10.0.1.2", "p1/v1/02:aa:00:00:00:02"},
      {"10.0.2.2", "p2/v1/02:aa:00:00:00:03"}};
  std::set<std::string> out;
  std::istringstream routes_in(sh("ip -o -4 route show table main").out);
  std::string line;
  while (std::getline(routes_in, line)) {
    std::istringstream words(line);
    std::string dst, w;
    words >> dst;
    if (dst == "default")
      dst = "0.0.0.0/0";
    if (dst.find('/') == std::string::npos)
      dst += "/32";
    std::set<std::string> hops;
    while (words >> w)
      if (w == "via" && words >> w)
        hops.insert(egress.count(w) ? egress.at(w) : "?" + w);
    std::string target = "controller";
    if (hops.size() == 1) {
      target = *hops.begin();
    } else if (hops.size() > 1) {
      target = "ecmp[";
      for (auto it = hops.begin(); it != hops.end(); ++it)
        target += (it == hops.begin() ? "" : ",") + *it;
      target += "]";
    }
    out.insert(dst + " -> " + target);
  }
  for (const auto &e : egress)
    out.insert(e.first + "/32 -> " + e.second);
  return out;
}

// The switch takes a burst far more slowly than quentad sends it: the
// connection must hold while the switch works through its backlog, and the
// switch must take each flow-mod in time that does not grow with its tables.
class l3_churn : public l3_sim {
protected:
  // The IPv4 entries and unused groups of the switch view.
  std::set<std::string> switch_v4() {
    std::set<std::string> out;
    for (const std::string &l : view()) {
      std::string first = l.substr(0, l.find(' '));
      if (first == "unused" || first.find(':') == std::string::npos)
        out.insert(l);
    }
    return out;
  }

  // Waits for the switch to equal the kernel; the first lines that differ
  // when it does not.
  ::testing::AssertionResult switch_equals_kernel() {
    std::set<std::string> k, s;
    // Each look reads the whole switch: not too often, or the switch does
    // little else.
    bool equal = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(400);
    while (!equal && std::chrono::steady_clock::now() < deadline) {
      k = kernel_view();
      s = switch_v4();
      equal = k == s;
      if (!equal)
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (equal)
      return ::testing::AssertionSuccess();
    std::string diff;
    int shown = 0;
    for (const auto &l : k)
      if (!s.count(l) && shown++ < 10)
        diff += "  missing on the switch: " + l + "\n";
    for (const auto &l : s)
      if (!k.count(l) && shown++ < 20)
        diff += "  only on the switch: " + l + "\n";
    return ::testing::AssertionFailure()
           << k.size() << " kernel, " << s.size() << " switch\n" << diff;
  }

  // The two next hops of every route, resolved, as kernel_view expects.
  void add_next_hops() {
    ip(R"(
      ip addr add 10.0.1.1/24 dev port1
      ip addr add 10.0.2.1/24 dev port2
      ip neigh add 10.0.1.2 lladdr 02:aa:00:00:00:02 dev port1 nud permanent
      ip neigh add 10.0.2.2 lladdr 02:aa:00:00:00:03 dev port2 nud permanent
    )");
  }

  void batch(const std::string &name, const std::function<std::string(int)> &cmd,
             int from, int to, int step = 1) {
    std::string file = "/run/" + name + ".batch";
    {
      std::ofstream out(file);
      for (int i = from; i < to; i += step) {
        std::string line = cmd(i);
        if (!line.empty())
          out << line << "\n";
      }
    }
    command_result r = sh("ip -batch " + file);
    ASSERT_EQ(0, r.status) << r.out.substr(0, 500);
  }
};

TEST_F(l3_churn, routes_in_and_out_at_once) {
  add_next_hops();
  auto add = [](int i) {
    return "route add " + prefix(i) +
           (i % 10 ? " via 10.0.1.2"
                   : " nexthop via 10.0.1.2 nexthop via 10.0.2.2");
  };
  batch("add", add, 0, routes);
  EXPECT_TRUE(switch_equals_kernel()) << "after adding";

  batch("del_half", [](int i) { return "route del " + prefix(i); }, 0, routes, 2);
  batch("change", [](int i) {
    return "route replace " + prefix(i) +
           (i % 6 == 1 ? " via 10.0.2.2"
                       : " nexthop via 10.0.1.2 nexthop via 10.0.2.2");
  }, 1, routes, 5);
  EXPECT_TRUE(switch_equals_kernel()) << "after deleting half and changing";

  // The rest: the odd ones, and the even ones the replace put back.
  batch("del_rest", [](int i) {
    return i % 2 || i % 5 == 1 ? "route del " + prefix(i) : "";
  }, 0, routes);
  EXPECT_EQ("", sh("ip -4 route show table main root 20.0.0.0/8").out);
  EXPECT_TRUE(switch_equals_kernel()) << "after deleting all";
  EXPECT_EQ(0u, groups_of("l3_ecmp"));
}

// FRR's zebra and staticd in the test's namespace, every file of theirs
// (configuration, pid files, sockets) in a directory of their own; each is
// stopped by the pid it wrote.
class frr_daemons {
public:
  static constexpr const char *bin = "/usr/lib/frr/";
  static constexpr const char *dir = "/run/frr-churn";

  static bool installed() {
    return ::access((std::string(bin) + "zebra").c_str(), X_OK) == 0 &&
           ::access((std::string(bin) + "staticd").c_str(), X_OK) == 0;
  }

  frr_daemons() { sh(std::string("rm -rf ") + dir + "; mkdir -p " + dir + "; chown frr:frr " + dir); }
  ~frr_daemons() {
    stop("staticd");
    stop("zebra");
    sh(std::string("rm -rf ") + dir);
  }

  // Starts the daemon with this configuration; the output when it failed.
  std::string start(const std::string &daemon, const std::string &config) {
    const std::string base = std::string(dir) + "/" + daemon;
    std::ofstream(base + ".conf") << config;
    command_result r = sh(std::string(bin) + daemon + " -d -u frr -g frr -P 0 -f " + base + ".conf -i " +
                          base + ".pid -z " + dir + "/zserv.api --vty_socket " + dir + " --log file:" + base +
                          ".log");
    return r.status == 0 ? "" : r.out;
  }

  // SIGTERM, and SIGKILL when it has not gone within ten seconds.
  void stop(const std::string &daemon) {
    std::ifstream in(std::string(dir) + "/" + daemon + ".pid");
    pid_t pid = 0;
    if (!(in >> pid) || pid <= 1)
      return;
    ::kill(pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (::kill(pid, 0) == 0)
      ::kill(pid, SIGKILL);
    std::remove((std::string(dir) + "/" + daemon + ".pid").c_str());
  }

  static std::string log(const std::string &daemon) {
    std::ifstream in(std::string(dir) + "/" + daemon + ".log");
    std::stringstream s;
    s << in.rdbuf();
    std::string all = s.str();
    return all.size() > 3000 ? all.substr(all.size() - 3000) : all;
  }
};

// The number of kernel routes under 20.0.0.0/8 once it holds `want` of
// them, or what it holds when the time is up.
size_t kernel_routes_reach(size_t want, int seconds) {
  size_t n = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  do {
    std::istringstream in(sh("ip -o -4 route show table main root 20.0.0.0/8").out);
    std::string line;
    n = 0;
    while (std::getline(in, line))
      ++n;
    if (n == want)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  } while (std::chrono::steady_clock::now() < deadline);
  return n;
}

// A routing daemon installs the routes (every tenth over two next hops) and
// withdraws them again when it stops. Disabled: staticd of FRR 8.4 takes a
// configuration of thousands of routes so slowly (2,000 routes: none in the
// kernel after a minute, and it does not stop on SIGTERM meanwhile) that it
// cannot feed the churn; two routes come within a second. What is left:
// another source of routes in FRR (bgpd fed by a peer). Run it with
// --gtest_also_run_disabled_tests.
TEST_F(l3_churn, DISABLED_routes_from_a_routing_daemon) {
  if (!frr_daemons::installed())
    GTEST_SKIP() << "FRR (zebra, staticd in /usr/lib/frr) is not installed";
  add_next_hops();
  std::string statics = "hostname staticd\n";
  for (int i = 0; i < routes; ++i) {
    statics += "ip route " + prefix(i) + " 10.0.1.2\n";
    if (i % 10 == 0)
      statics += "ip route " + prefix(i) + " 10.0.2.2\n";
  }
  frr_daemons frr;
  std::string failed = frr.start("zebra", "hostname zebra\n");
  ASSERT_EQ("", failed) << "zebra did not start";
  failed = frr.start("staticd", statics);
  ASSERT_EQ("", failed) << "staticd did not start";
  ASSERT_EQ(size_t(routes), kernel_routes_reach(routes, 300))
      << frr_daemons::log("zebra") << frr_daemons::log("staticd");
  EXPECT_TRUE(switch_equals_kernel()) << "after the daemon installed its routes";

  frr.stop("staticd");
  ASSERT_EQ(0u, kernel_routes_reach(0, 300)) << frr_daemons::log("zebra");
  EXPECT_TRUE(switch_equals_kernel()) << "after the daemon withdrew its routes";
  frr.stop("zebra");
  EXPECT_TRUE(switch_equals_kernel()) << "after zebra stopped";
  EXPECT_EQ(0u, groups_of("l3_ecmp"));
}

} // namespace
} // namespace l3_test
