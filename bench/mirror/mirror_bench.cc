// The kernel state mirror under load, each run in a network namespace of its
// own:
// - routes: 100,000 routes given to the kernel with `ip -batch`, and how
//   fast they pass the mirror (its route cache and its dispatch, and the
//   route entries of the recording switch interface once the L3 mirror makes
//   them), next to the time the kernel took, and the CPU time of the
//   netlink thread for them (what the mirror could take);
// - port_cycles: 10,000 tap port devices made and removed, and what the
//   process holds afterwards (descriptors, heap in use, resident memory).
#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <netlink/cache.h>

#include "cnetlink_peer.h"
#include "log_capture.h"
#include "netlink/cnetlink.h"
#include "netlink/nbi_impl.h"
#include "netlink/tap_manager.h"
#include "netns.h"
#include "recording_switch.h"

namespace {

using namespace quenta;
using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t) {
  return std::chrono::duration<double>(clock_type::now() - t).count();
}

// CPU seconds the thread of this name has used so far.
double thread_cpu_seconds(const std::string &name) {
  DIR *d = opendir("/proc/self/task");
  double total = 0;
  while (dirent *e = readdir(d)) {
    std::string task = std::string("/proc/self/task/") + e->d_name;
    std::ifstream comm(task + "/comm");
    std::string n;
    if (!(comm >> n) || n != name)
      continue;
    std::ifstream stat(task + "/stat");
    std::string field;
    // Fields 14 and 15 are user and system time in clock ticks; the name
    // (field 2) holds no blank here.
    unsigned long utime = 0, stime = 0;
    for (int i = 1; i <= 15 && stat >> field; ++i) {
      if (i == 14)
        utime = std::stoul(field);
      if (i == 15)
        stime = std::stoul(field);
    }
    total += static_cast<double>(utime + stime) / sysconf(_SC_CLK_TCK);
  }
  closedir(d);
  return total;
}

bool in_namespace(benchmark::State &state) {
  static bool entered = false;
  std::string why;
  if (!entered && !test::enter_private_netns(&why)) {
    state.SkipWithError(("no private network namespace: " + why).c_str());
    return false;
  }
  entered = true;
  setenv("TZ", ":/etc/localtime", 0);
  tzset();
  return true;
}

// The mirror as quentad runs it, with a recording switch.
struct running_mirror {
  explicit running_mirror(std::shared_ptr<port_manager> pm)
      : nl(std::make_shared<cnetlink>()), peer(*nl),
        nbi(std::make_unique<nbi_impl>(nl, std::move(pm))) {
    nbi->register_switch(&sw);
    nbi->switch_state_notification(nbi::SWITCH_STATE_UP);
    while (nl->get_state() != cnetlink::running)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~running_mirror() { nbi.reset(); }

  size_t cached_routes() {
    size_t n = 0;
    peer.run([&] { n = nl_cache_nitems(peer.cache(NL_ROUTE_CACHE)); });
    return n;
  }
  uint64_t dispatched() {
    uint64_t n = 0;
    peer.run([&] { n = peer.changes_delivered(); });
    return n;
  }

  test::recording_switch sw;
  std::shared_ptr<cnetlink> nl;
  test::cnetlink_peer peer;
  std::unique_ptr<nbi_impl> nbi;
};

void routes(benchmark::State &state) {
  if (!in_namespace(state))
    return;
  const int count = static_cast<int>(state.range(0));
  // Without duplicate address detection the link-local routes are there at
  // once, and the count of routes before the burst stays.
  test::sh("sysctl -qw net.ipv6.conf.default.accept_dad=0; "
           "ip link del bm0 2>/dev/null; "
           "ip link add bm0 type veth peer name bm0p; "
           "ip addr add 10.0.0.1/24 dev bm0; ip link set bm0 up; "
           "ip link set bm0p up");
  {
    std::ofstream add("/run/routes.add"), del("/run/routes.del");
    for (int i = 0; i < count; ++i) {
      std::string prefix = "10." + std::to_string(100 + i / 65536) + "." +
                           std::to_string((i / 256) % 256) + "." +
                           std::to_string(i % 256) + "/32";
      add << "route add " << prefix << " via 10.0.0.2\n";
      del << "route del " << prefix << "\n";
    }
  }
  for (auto _ : state) {
    test::log_capture log;
    running_mirror m(std::make_shared<tap_manager>());
    size_t base = m.cached_routes();
    uint64_t dispatched_before = m.dispatched();
    double cpu_before = thread_cpu_seconds("netlink");
    auto start = clock_type::now();
    test::command_result r = test::sh("ip -batch /run/routes.add");
    double kernel_s = seconds_since(start);
    if (r.status != 0) {
      state.SkipWithError(r.out.c_str());
      return;
    }
    while (m.cached_routes() < base + count ||
           m.dispatched() < dispatched_before + count)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    double mirror_s = seconds_since(start);
    double mirror_cpu_s = thread_cpu_seconds("netlink") - cpu_before;
    state.SetIterationTime(mirror_s);
    state.counters["kernel_s"] = kernel_s;
    state.counters["mirror_s"] = mirror_s;
    state.counters["routes_per_s"] = count / mirror_s;
    // What the mirror itself can take: routes per second of its thread.
    state.counters["mirror_cpu_s"] = mirror_cpu_s;
    state.counters["routes_per_cpu_s"] = count / mirror_cpu_s;
    state.counters["dispatched"] =
        static_cast<double>(m.dispatched() - dispatched_before);
    state.counters["switch_route_adds"] =
        static_cast<double>(m.sw.calls_of("l3_unicast_route_add").size());
    state.counters["resyncs"] = log.count("resync_caches:");
    test::sh("ip -batch /run/routes.del");
    while (m.cached_routes() > base)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}
BENCHMARK(routes)->Arg(10000)->Arg(100000)->Iterations(1)->UseManualTime()->Unit(
    benchmark::kSecond);

// Bytes the allocator has handed out and not got back: unlike the resident
// size, free lists and arenas do not count.
long heap_in_use_kb() { return static_cast<long>(mallinfo2().uordblks / 1024); }

long resident_kb() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = 0;
  while (status >> key)
    if (key == "VmRSS:" && status >> value)
      return value;
  return 0;
}

void port_cycles(benchmark::State &state) {
  if (!in_namespace(state))
    return;
  const int cycles = static_cast<int>(state.range(0));
  auto taps = std::make_shared<tap_manager>();
  running_mirror m(taps);
  auto cycle = [&] {
    std::deque<nbi::port_notification_data> add(1), del(1);
    add[0].type = nbi::PORT_EVENT_TABLE;
    add[0].port_id = 1;
    add[0].name = "bmport1";
    add[0].hwaddr = velt::caddress_ll("02:00:00:00:00:01");
    del[0] = add[0];
    del[0].type = nbi::PORT_EVENT_DEL;
    m.nbi->port_notification(add);
    m.nbi->port_notification(del);
  };
  for (int i = 0; i < 100; ++i) // warm-up: caches, allocator pools
    cycle();
  int fds = test::open_descriptors();
  long heap = heap_in_use_kb();
  long rss = resident_kb();
  long heap_half = 0;
  for (auto _ : state) {
    auto start = clock_type::now();
    for (int i = 0; i < cycles; ++i) {
      cycle();
      if (i == cycles / 2)
        heap_half = heap_in_use_kb();
    }
    // The mirror has seen the last device go.
    while (test::ifindex_of("bmport1") != 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    m.peer.run([] {});
    state.SetIterationTime(seconds_since(start));
  }
  state.counters["cycles_per_s"] = benchmark::Counter(
      cycles, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["fd_growth"] = test::open_descriptors() - fds;
  // A leak grows in both halves alike; tables that settle at their size
  // grow in the first.
  state.counters["heap_growth_kb"] =
      static_cast<double>(heap_in_use_kb() - heap);
  state.counters["heap_growth_2nd_half_kb"] =
      static_cast<double>(heap_in_use_kb() - heap_half);
  state.counters["rss_growth_kb"] = static_cast<double>(resident_kb() - rss);
}
BENCHMARK(port_cycles)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(
    benchmark::kSecond);

} // namespace
