// A switch agent with N ports (1000, 5000) connects to quentad and leaves,
// and the simulated switch connects again: the seconds until quentad has
// made the agent's port devices, until they are all gone, and until the
// switch's own devices are back and it holds what a fresh start makes.
// The control plane runs in namespaces of the benchmark's own; it needs
// root.
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "scripted_agent.h"
#include "system_bench.h"

namespace {

using steady = std::chrono::steady_clock;

e2e::system_under_test *sys = nullptr;
std::string fresh;

double seconds(steady::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_PortList(benchmark::State &state) {
  const auto count = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    e2e::scripted_agent agent(0x52, e2e::scripted_agent::numbered("q", count));
    const auto start = steady::now();
    if (!agent.connect() || !e2e::eventually([&] { return e2e::tap_devices().size() == count; }, std::chrono::seconds(600))) {
      state.SkipWithError("the port devices did not come");
      return;
    }
    const auto made = steady::now();
    agent.disconnect();
    if (!e2e::eventually([] { return e2e::tap_devices().empty(); }, std::chrono::seconds(600))) {
      state.SkipWithError("the port devices did not go");
      return;
    }
    const auto gone = steady::now();
    if (!sys->restart_switch() || !sys->await_canonical(fresh, std::chrono::seconds(600)).empty()) {
      state.SkipWithError("the switch was not served again");
      return;
    }
    const auto served = steady::now();
    state.counters["made_s"] = seconds(made - start);
    state.counters["gone_s"] = seconds(gone - made);
    state.counters["served_again_s"] = seconds(served - gone);
  }
}
BENCHMARK(BM_PortList)->Arg(1000)->Arg(5000)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv) {
  return e2e::system_bench_main(argc, argv, [](e2e::system_under_test &system) {
    sys = &system;
    fresh = e2e::canonical_dump(system.settled_dump());
  });
}
