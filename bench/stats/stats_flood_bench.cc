// quentad's statistics API under floods of misbehaving clients: calls whose
// answers are never read (10 connections with 1,000 calls each), calls
// reset as soon as they are opened, and header blocks that never end. For
// each: quentad's threads and resident memory before, at the peak of the
// flood and once the flood is over, and how long a good client (a fresh
// connection and one call) waits for its answer meanwhile. The whole
// control plane (simulated switch, ofdpa-rpcd, quentad) runs in namespaces
// of the benchmark's own; it needs root.
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <benchmark/benchmark.h>

#include "h2_peer.h"
#include "stats_test_client.h"
#include "system_bench.h"

namespace {

using steady = std::chrono::steady_clock;
using stats_test::figures_of;
using stats_test::h2_peer;

e2e::system_under_test *sys = nullptr;

struct flood {
  int connections;
  std::function<bool(h2_peer &)> round; // false once the peer is done
};

// Milliseconds until a good client, on a connection of its own, has its
// answer; -1 when it gets none within 10 s.
double good_client_ms() {
  const auto start = steady::now();
  const stats_test::answer a = stats_test::get_statistics(stats_test::channel_to("127.0.0.1:5000"));
  if (!a.status.ok() || a.reply.interface_size() == 0)
    return -1;
  return std::chrono::duration<double, std::milli>(steady::now() - start).count();
}

void BM_StatsFlood(benchmark::State &state, const flood &f) {
  const pid_t pid = sys->quentad_pid();
  for (auto _ : state) {
    const stats_test::process_figures before = figures_of(pid);
    auto flood = std::make_unique<stats_test::h2_flood>(f.connections, f.round);
    // The peak: sampled while the flood goes on, and a good client's call
    // at its middle.
    stats_test::process_figures peak = before;
    double answered_ms = -1;
    const auto end = steady::now() + std::chrono::seconds(6);
    for (int sample = 0; steady::now() < end; ++sample) {
      if (sample == 20)
        answered_ms = good_client_ms();
      const stats_test::process_figures now = figures_of(pid);
      peak.threads = std::max(peak.threads, now.threads);
      peak.rss_kb = std::max(peak.rss_kb, now.rss_kb);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    flood.reset();
    // What is left once the connections are closed.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const stats_test::process_figures after = figures_of(pid);
    state.counters["threads_before"] = before.threads;
    state.counters["threads_peak"] = peak.threads;
    state.counters["rss_before_MB"] = before.rss_kb / 1024.0;
    state.counters["rss_peak_MB"] = peak.rss_kb / 1024.0;
    state.counters["rss_after_MB"] = after.rss_kb / 1024.0;
    state.counters["good_client_ms"] = answered_ms;
    state.counters["good_client_after_ms"] = good_client_ms();
    if (!sys->quentad_alive())
      state.SkipWithError("quentad ended");
  }
}

const flood unread{10, [](h2_peer &p) {
                     p.unread_calls(1000);
                     return false;
                   }};
const flood resets{4, [](h2_peer &p) { return p.rapid_resets(500); }};
const flood headers{4, [](h2_peer &p) { return p.endless_headers(100, 1024); }};

BENCHMARK_CAPTURE(BM_StatsFlood, unread_calls_10x1000, unread)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_StatsFlood, rapid_resets, resets)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_StatsFlood, endless_headers, headers)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv) {
  return e2e::system_bench_main(argc, argv, [](e2e::system_under_test &system) {
    sys = &system;
  });
}
