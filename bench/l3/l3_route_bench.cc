// Routes from the kernel through quentad to the simulated OF-DPA switch's
// unicast routing table (table 30), against the kernel's own time for the
// same batch. Four kinds of route, each given to the kernel at once with
// iproute2's batch mode and then taken away the same way:
//
//   prefix       /24 routes over one next hop: a flow-mod and a barrier each
//   host         /32 routes over one next hop: a flow-mod each
//   prefix_ecmp  /24 routes over two next hops (the ECMP group they share)
//   host_ecmp    /32 routes over two next hops
//
// Each round gives the batch to a bare namespace first (the kernel alone,
// nobody listening), then to quentad's, and the same for the deletion, so
// the two take turns under the same load. Per round: the kernel's times,
// the time until the switch holds every route (and, after the deletion,
// none) with the resolution of that time, their ratio and routes per
// second; the overruns of quentad's netlink socket (the resynchronisations
// quentad logs after one) and the notifications the socket dropped (the
// kernel's drop counter); quentad's resident memory before the first
// round, with the routes and after their deletion. Rounds are Google
// Benchmark repetitions, so their spread comes with them (mean, median,
// standard deviation, minimum, maximum).
//
//   quenta_l3_route_bench [--routes=N] [--ecmp_routes=N] [--rounds=N]
//                         [--quentad_env=NAME=value ...] [--limits=FILE]
//                         [benchmark flags]
//
// Defaults: 100,000 single-next-hop and 10,000 ECMP routes, one round.
// --quentad_env adds to quentad's environment (a heap profiler's preload
// library, for instance). The next hops' neighbours are stale, as learned
// ones are most of the time. The socket buffer limits are those of the
// installation's sysctl drop-in (or of FILE, in its format) while the
// benchmark runs, and what they were afterwards. Needs root (namespaces).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <regex>
#include <thread>

#include "l3_rig.h"

namespace l3_test {
namespace {

struct settings {
  int routes = 100000;
  int ecmp_routes = 10000;
  int rounds = 1;
  std::vector<std::string> quentad_env;
  std::string limits = SOCKET_LIMITS_DROPIN;
};

settings &config() {
  static settings s;
  return s;
}

l3_rig &rig() {
  static l3_rig r;
  return r;
}

const char *const bare_ns = "l3bare";
long rss_idle_kib = 0;

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t) {
  return std::chrono::duration<double>(clock_type::now() - t).count();
}

// The limits of the sysctl drop-in for the run. The files are opened
// before the process leaves the machine's network namespace: from another
// one they cannot be opened for writing, but what was opened here can
// still be written.
class socket_limits {
public:
  bool raise(const std::string &dropin, std::string *why) {
    std::ifstream in(dropin);
    if (!in) {
      *why = "no " + dropin;
      return false;
    }
    const std::regex setting(R"(\s*(net\.core\.[rw]mem_max)\s*=\s*(\d+)\s*)");
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      if (!std::regex_match(line, m, setting))
        continue;
      std::string path = "/proc/sys/" + m[1].str();
      std::replace(path.begin() + 10, path.end(), '.', '/');
      const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
      char buf[32] = {};
      if (fd < 0 || ::pread(fd, buf, sizeof(buf) - 1, 0) <= 0) {
        *why = path + ": " + std::strerror(errno);
        if (fd >= 0)
          ::close(fd);
        return false;
      }
      limits.push_back(limit{fd, buf});
      if (!set(fd, m[2].str() + "\n")) {
        *why = path + ": " + std::strerror(errno);
        return false;
      }
    }
    if (limits.empty())
      *why = dropin + " sets no socket buffer limit";
    return !limits.empty();
  }
  ~socket_limits() {
    for (const limit &l : limits) {
      set(l.fd, l.was);
      ::close(l.fd);
    }
  }

private:
  struct limit {
    int fd;
    std::string was;
  };
  static bool set(int fd, const std::string &value) {
    return ::pwrite(fd, value.data(), value.size(), 0) == ssize_t(value.size());
  }
  std::vector<limit> limits;
};

struct route_kind {
  const char *name;
  int prefix_len;
  bool ecmp;
};
const route_kind kinds[] = {
    {"prefix", 24, false},
    {"host", 32, false},
    {"prefix_ecmp", 24, true},
    {"host_ecmp", 32, true},
};

// The i-th route: /24 prefixes from 20.0.0.0, /32 hosts from 30.0.0.0.
std::string destination(const route_kind &k, int i) {
  auto octets = [](int a, int b, int c, int d) {
    return std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c) + "." + std::to_string(d);
  };
  if (k.prefix_len == 24)
    return octets(20 + i / 65536, i / 256 % 256, i % 256, 0) + "/24";
  return octets(30, i / 65536, i / 256 % 256, i % 256) + "/32";
}

void write_batches(const route_kind &k, int routes, const std::string &add, const std::string &del) {
  std::ofstream a(add), d(del);
  for (int i = 0; i < routes; ++i) {
    const std::string dst = destination(k, i);
    a << "route add " << dst << " proto static"
      << (k.ecmp ? " nexthop via 10.0.1.2 nexthop via 10.0.2.2" : " via 10.0.1.2") << "\n";
    d << "route del " << dst << " proto static\n";
  }
}

// The two next hops on two interfaces, with stale neighbours.
std::string next_hops(const char *if1, const char *if2) {
  return std::string("ip link set ") + if1 + " up; ip link set " + if2 + " up\n" +
         "ip addr add 10.0.1.1/24 dev " + if1 + "; ip addr add 10.0.2.1/24 dev " + if2 + "\n" +
         "ip neigh replace 10.0.1.2 lladdr 02:aa:00:00:00:02 dev " + if1 + " nud stale\n" +
         "ip neigh replace 10.0.2.2 lladdr 02:aa:00:00:00:03 dev " + if2 + " nud stale\n";
}

bool make_bare_namespace(std::string *why) {
  command_result r = sh(std::string("ip netns add ") + bare_ns + " && ip -n " + bare_ns +
                        " link set lo up && ip -n " + bare_ns + " link add b1 type veth peer name b1p && ip -n " +
                        bare_ns + " link add b2 type veth peer name b2p && ip -n " + bare_ns +
                        " link set b1p up && ip -n " + bare_ns + " link set b2p up");
  if (r.status == 0)
    r = sh("ip netns exec " + std::string(bare_ns) + " sh -ec '" + next_hops("b1", "b2") + "'");
  if (r.status != 0)
    *why = "the bare namespace: " + r.out;
  return r.status == 0;
}

// Runs a batch; its wall time, or a negative value with the reason.
double timed_batch(const std::string &ip, const std::string &file, std::string *why) {
  auto start = clock_type::now();
  command_result r = sh(ip + " -batch " + file);
  double t = seconds_since(start);
  if (r.status != 0) {
    *why = ip + " -batch " + file + ": " + r.out.substr(0, 300);
    return -1;
  }
  return t;
}

// Waits until table 30, which held `from` entries at start, holds
// `expected`. A look shows the table as it was when asked, and costs the
// switch time, more the dearer the answer: the next look comes when the rate
// seen so far says the switch should be done, but never sooner than the
// last one took nor later than twenty times that, so that a cheap look
// gives fine steps and a dear one (a dump of 100,000 flows takes 0.4 s)
// leaves the switch to its work. Seconds from start to the look that found
// all, and in *gap_s the time since the look before, within which the
// switch got there; negative with the reason when it does not get there
// within limit_s.
double await_entries(size_t from, size_t expected, clock_type::time_point start, double limit_s,
                     double *gap_s, std::string *why) {
  using seconds = std::chrono::duration<double>;
  const double floor_s = 0.01;
  double prev_at = 0;
  size_t prev_got = from;
  for (;;) {
    const double at = seconds(clock_type::now() - start).count();
    const size_t got = rig().flows_in_table(30);
    const double took = seconds(clock_type::now() - start).count() - at;
    if (got == expected) {
      *gap_s = at - prev_at;
      return at;
    }
    if (at > limit_s) {
      *why = "the switch's table 30 holds " + std::to_string(got) + " entries after " +
             std::to_string(int(limit_s)) + " s, not " + std::to_string(expected);
      return -1;
    }
    // Entries come (or go) at the rate between the last two looks.
    const double moved = std::abs(double(got) - double(prev_got)), since = at - prev_at;
    const double left = std::abs(double(expected) - double(got));
    const double soonest = std::max(floor_s, took), latest = std::max(floor_s, 20 * took);
    const double wait = std::clamp(moved > 0 && since > 0 ? left * since / moved : latest, soonest, latest);
    prev_at = at;
    prev_got = got;
    std::this_thread::sleep_for(seconds(wait));
  }
}

struct quentad_marks {
  size_t overruns;
  uint64_t drops;
};

// An overrun makes quentad read every cache again, and it says why; the
// other reason it does so is a link that went down.
quentad_marks marks() {
  return {rig().log_count("resync_caches: resynchronising with the kernel (") -
              rig().log_count("resync_caches: resynchronising with the kernel (link down)"),
          rig().quentad_netlink_drops()};
}

double mib(long kib) { return double(kib) / 1024; }

void routes_through_quentad(benchmark::State &state, const route_kind &k, int routes) {
  const std::string add = std::string("/run/") + k.name + "-add.batch";
  const std::string del = std::string("/run/") + k.name + "-del.batch";
  write_batches(k, routes, add, del);
  const std::string bare_ip = std::string("ip -n ") + bare_ns;
  for (auto _ : state) {
    std::string why;
    const size_t base = rig().flows_in_table(30);
    quentad_marks before = marks();
    double add_gap = 0, del_gap = 0;

    double kernel_add = timed_batch(bare_ip, add, &why);
    auto start = clock_type::now();
    double ns_add = kernel_add < 0 ? -1 : timed_batch("ip", add, &why);
    double limit = std::max(120.0, 30 * kernel_add);
    double switch_add = ns_add < 0 ? -1 : await_entries(base, base + routes, start, limit, &add_gap, &why);
    long rss_routes = rig().quentad_rss_kib();

    double kernel_del = switch_add < 0 ? -1 : timed_batch(bare_ip, del, &why);
    start = clock_type::now();
    double ns_del = kernel_del < 0 ? -1 : timed_batch("ip", del, &why);
    double switch_del = ns_del < 0 ? -1 : await_entries(base + routes, base, start, limit, &del_gap, &why);
    // What quentad gives back once idle.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    long rss_deleted = rig().quentad_rss_kib();
    quentad_marks after = marks();

    if (switch_del < 0) {
      std::cerr << k.name << ": " << why << "\n" << rig().log_tail(20);
      // The next case starts from kernels without this one's routes.
      sh(bare_ip + " route flush proto static; ip route flush proto static");
      state.SkipWithError(why.c_str());
      break;
    }
    state.SetIterationTime(switch_add);
    state.counters["kernel_add_s"] = kernel_add;
    state.counters["quentad_ns_add_s"] = ns_add;
    state.counters["switch_add_s"] = switch_add;
    state.counters["add_ratio"] = switch_add / kernel_add;
    state.counters["add_routes_per_s"] = routes / switch_add;
    state.counters["kernel_del_s"] = kernel_del;
    state.counters["quentad_ns_del_s"] = ns_del;
    state.counters["switch_del_s"] = switch_del;
    state.counters["del_ratio"] = switch_del / kernel_del;
    state.counters["del_routes_per_s"] = routes / switch_del;
    state.counters["add_poll_gap_s"] = add_gap;
    state.counters["del_poll_gap_s"] = del_gap;
    state.counters["overruns"] = double(after.overruns - before.overruns);
    state.counters["dropped"] = double(after.drops - before.drops);
    state.counters["rss_idle_mib"] = mib(rss_idle_kib);
    state.counters["rss_routes_mib"] = mib(rss_routes);
    state.counters["rss_deleted_mib"] = mib(rss_deleted);
  }
}

double minimum(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }
double maximum(const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); }

void register_benchmarks() {
  const settings &s = config();
  for (const route_kind &k : kinds) {
    const int routes = k.ecmp ? s.ecmp_routes : s.routes;
    if (routes <= 0)
      continue;
    benchmark::RegisterBenchmark((std::string(k.name) + "/routes:" + std::to_string(routes)).c_str(),
                                 [&k, routes](benchmark::State &st) { routes_through_quentad(st, k, routes); })
        ->Iterations(1)
        ->Repetitions(s.rounds)
        ->ComputeStatistics("min", minimum)
        ->ComputeStatistics("max", maximum)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
  }
}

// Takes the benchmark's own flags out of the arguments; false with a
// complaint for a malformed one.
bool parse_flags(int *argc, char **argv) {
  settings &s = config();
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char *name, int *out) {
      std::string p = std::string("--") + name + "=";
      if (a.rfind(p, 0) != 0)
        return false;
      *out = std::atoi(a.c_str() + p.size());
      return true;
    };
    if (value("routes", &s.routes) || value("ecmp_routes", &s.ecmp_routes) || value("rounds", &s.rounds))
      continue;
    if (a.rfind("--quentad_env=", 0) == 0) {
      s.quentad_env.push_back(a.substr(14));
      continue;
    }
    if (a.rfind("--limits=", 0) == 0) {
      s.limits = a.substr(9);
      continue;
    }
    argv[kept++] = argv[i];
  }
  *argc = kept;
  if (s.rounds < 1 || s.routes < 0 || s.ecmp_routes < 0 || s.routes > 65536 * 200) {
    std::cerr << "--rounds must be 1 or more, --routes and --ecmp_routes 0 to 13107200\n";
    return false;
  }
  return true;
}

} // namespace
} // namespace l3_test

int main(int argc, char **argv) {
  using namespace l3_test;
  benchmark::Initialize(&argc, argv);
  if (!parse_flags(&argc, argv) || benchmark::ReportUnrecognizedArguments(argc, argv))
    return 2;

  std::string why;
  socket_limits limits;
  if (!limits.raise(config().limits, &why)) {
    std::cerr << "socket buffer limits: " << why << "\n";
    return 1;
  }
  if (!rig().start({"--logtostderr"}, &why, 0, config().quentad_env)) {
    std::cerr << "no rig: " << why << "\n";
    return 1;
  }
  command_result r = sh("set -e\n" + next_hops("port1", "port2"));
  if (r.status != 0 || !make_bare_namespace(&why)) {
    std::cerr << (r.status != 0 ? r.out : why) << "\n";
    return 1;
  }
  // Connected routes and neighbours in the switch before the clock runs.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  rss_idle_kib = rig().quentad_rss_kib();

  register_benchmarks();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::cerr << "quentad resident: " << mib(rss_idle_kib) << " MiB before the first round, "
            << mib(rig().quentad_rss_kib()) << " MiB after the last\n";
  rig().stop();
  sh(std::string("ip netns delete ") + bare_ns);
  return 0;
}
