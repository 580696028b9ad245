// 100,000 routes (the first argument) put into the kernel at once with
// iproute2's batch mode, over one next hop or over two (ECMP, the second
// argument), and the time until the simulated
// switch's unicast routing table holds all of them; then the same for their
// removal. Reported: routes per second through the daemon, and the
// kernel's own time for the batch. quentad, the switch and ofdpa-rpcd run
// in a namespace of the benchmark's own, quentad without verbose logs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <thread>

#include "l3_rig.h"

namespace l3_test {
namespace {

l3_rig &rig() {
  static l3_rig r;
  return r;
}

std::string prefix(int i) {
  return "20." + std::to_string(i / 256 / 256) + "." +
         std::to_string(i / 256 % 256) + "." + std::to_string(i % 256) + "/32";
}

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t) {
  return std::chrono::duration<double>(clock_type::now() - t).count();
}

// Runs the batch and waits until table 30 holds `expected` entries; the
// kernel's time and the time until the switch had them all. Else what
// went wrong.
std::string run_batch(const std::string &file, size_t expected,
                      double *kernel_s, double *switch_s) {
  auto start = clock_type::now();
  command_result r = sh("ip -batch " + file);
  if (r.status != 0)
    return file + ": " + r.out.substr(0, 300);
  *kernel_s = seconds_since(start);
  size_t got;
  while ((got = rig().flows_in_table(30)) != expected) {
    if (seconds_since(start) > 900)
      return file + ": the switch's table 30 holds " + std::to_string(got) +
             " entries after 900 s, not " + std::to_string(expected);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  *switch_s = seconds_since(start);
  return "";
}

void write_batch(const std::string &file, int routes, bool add, bool ecmp) {
  std::ofstream out(file);
  for (int i = 0; i < routes; ++i)
    out << (add ? "route add " : "route del ") << prefix(i)
        << (!add ? "" : ecmp ? " nexthop via 10.0.1.2 nexthop via 10.0.2.2"
                             : " via 10.0.1.2")
        << "\n";
}

void routes_through_quentad(benchmark::State &state) {
  const int routes = static_cast<int>(state.range(0));
  const bool ecmp = state.range(1) != 0;
  write_batch("/run/add.batch", routes, true, ecmp);
  write_batch("/run/del.batch", routes, false, ecmp);
  size_t base = rig().flows_in_table(30);
  double add_kernel = 0, add_switch = 0, del_kernel = 0, del_switch = 0;
  for (auto _ : state) {
    std::string failed =
        run_batch("/run/add.batch", base + routes, &add_kernel, &add_switch);
    if (failed.empty())
      failed = run_batch("/run/del.batch", base, &del_kernel, &del_switch);
    if (!failed.empty()) {
      std::cerr << failed << "\n";
      // The next case starts from a kernel without this one's routes.
      sh("ip route flush root 20.0.0.0/8");
      state.SkipWithError("the switch did not reach the kernel's routes");
      break;
    }
    state.SetIterationTime(add_switch + del_switch);
  }
  state.counters["add_routes_per_s"] = routes / add_switch;
  state.counters["del_routes_per_s"] = routes / del_switch;
  state.counters["kernel_add_s"] = add_kernel;
  state.counters["kernel_del_s"] = del_kernel;
}

BENCHMARK(routes_through_quentad)
    ->ArgNames({"routes", "ecmp"})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

} // namespace
} // namespace l3_test

int main(int argc, char **argv) {
  std::string why;
  if (!l3_test::rig().start({"--logtostderr"}, &why)) {
    std::cerr << "no rig: " << why << "\n";
    return 1;
  }
  l3_test::sh(R"(
    ip link set port1 up; ip link set port2 up
    ip addr add 10.0.1.1/24 dev port1; ip addr add 10.0.2.1/24 dev port2
    ip neigh add 10.0.1.2 lladdr 02:aa:00:00:00:02 dev port1 nud permanent
    ip neigh add 10.0.2.2 lladdr 02:aa:00:00:00:03 dev port2 nud permanent
  )");
  // Connected routes and host entries in place before the clock runs.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  l3_test::rig().stop();
  return 0;
}
