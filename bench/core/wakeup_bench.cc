// Cross-thread wake-up round trips through the event loop.

#include <velt/common/cthread.h>

#include <sched.h>

#include <atomic>
#include <mutex>

#include <benchmark/benchmark.h>

namespace {

// Counts its wake-ups; optionally wakes a partner on another loop.
class counter : public velt::cthread_env {
public:
  ~counter() override {
    if (home)
      home->drop_wakeup(this);
  }
  void handle_wakeup(velt::cthread &) override {
    if (partner && remaining.load(std::memory_order_relaxed) > 0) {
      remaining.fetch_sub(1, std::memory_order_relaxed);
      partner_loop->wakeup(partner);
      return;
    }
    count.fetch_add(1, std::memory_order_release);
  }
  void handle_timeout(velt::cthread &, uint32_t) override {}
  void handle_read_event(velt::cthread &, int) override {}
  void handle_write_event(velt::cthread &, int) override {}

  std::atomic<uint64_t> count{0};
  std::atomic<int64_t> remaining{0};
  velt::cthread *home = nullptr;
  velt::cthread *partner_loop = nullptr;
  counter *partner = nullptr;
};

// The caller wakes an object on a loop and waits until its handler ran.
void BM_WakeupRoundTrip(benchmark::State &state) {
  velt::cthread loop(1);
  counter c;
  c.home = &loop;
  loop.start("bench-loop");
  uint64_t expected = 0;
  for (auto _ : state) {
    loop.wakeup(&c);
    ++expected;
    while (c.count.load(std::memory_order_acquire) < expected)
      sched_yield();
  }
  loop.stop();
}
BENCHMARK(BM_WakeupRoundTrip)->UseRealTime();

// Two loops wake each other back and forth; one iteration is one round trip
// between them.
void BM_LoopToLoopPingPong(benchmark::State &state) {
  const int64_t batch = 1000;
  velt::cthread a(1), b(2);
  counter ping, pong;
  ping.home = &a;
  pong.home = &b;
  ping.partner_loop = &b;
  ping.partner = &pong;
  pong.partner_loop = &a;
  pong.partner = &ping;
  a.start("bench-ping");
  b.start("bench-pong");
  uint64_t rounds = 0;
  for (auto _ : state) {
    // 2 * batch hops make `batch` round trips; the last hop lands in count.
    ping.remaining = batch;
    pong.remaining = batch - 1;
    uint64_t before = ping.count.load() + pong.count.load();
    a.wakeup(&ping);
    while (ping.count.load(std::memory_order_acquire) +
               pong.count.load(std::memory_order_acquire) ==
           before)
      sched_yield();
    rounds += batch;
  }
  state.counters["round_trips/s"] =
      benchmark::Counter(static_cast<double>(rounds), benchmark::Counter::kIsRate);
  a.stop();
  b.stop();
}
BENCHMARK(BM_LoopToLoopPingPong)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
