// The heap trimmer of the netlink thread: changes add up to a burst across
// calls, only a burst arms the trim, it trims once the burst is over, and
// counting starts again after a trim.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <velt/common/cthread.h>

#include "netlink/heap_trimmer.h"

namespace {

using namespace std::chrono_literals;

// Runs calls on a loop thread of its own, where the trimmer lives.
class loop_runner final : public velt::cthread_env {
public:
  loop_runner() { loop.start("trim_test"); }
  ~loop_runner() override {
    unregister_env();
    loop.stop();
  }

  void run(const std::function<void()> &fn) {
    std::unique_lock<std::mutex> lock(mutex);
    job = fn;
    done = false;
    loop.wakeup(this);
    finished.wait(lock, [&] { return done; });
  }

  void handle_wakeup(velt::cthread &) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (job)
      job();
    job = nullptr;
    done = true;
    finished.notify_all();
  }
  void handle_timeout(velt::cthread &, uint32_t) override {}
  void handle_read_event(velt::cthread &, int) override {}
  void handle_write_event(velt::cthread &, int) override {}

  velt::cthread loop;

private:
  std::mutex mutex;
  std::condition_variable finished;
  std::function<void()> job;
  bool done = false;
};

TEST(heap_trimmer, trims_once_after_each_burst) {
  loop_runner runner;
  auto trimmer = std::make_unique<quenta::heap_trimmer>(runner.loop, 1000, 20);
  quenta::heap_trimmer &t = *trimmer;
  // Each step on the loop, where the trim's timer cannot fire in between.
  auto step = [&](const std::function<void()> &fn) {
    bool armed = false;
    runner.run([&] {
      fn();
      armed = runner.loop.has_timer(&t, 0);
    });
    return armed;
  };
  auto trims = [&] {
    uint64_t n = 0;
    runner.run([&] { n = t.trims(); });
    return n;
  };
  auto await_trims = [&](uint64_t n) {
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
      if (trims() == n)
        return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  };

  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_FALSE(step([&] {
      t.handled(600);
      t.handled(0);
      t.handled(399);
    })) << "armed before a burst";
    EXPECT_TRUE(step([&] { t.handled(1); }));
    ASSERT_TRUE(await_trims(uint64_t(round)));
    EXPECT_FALSE(step([] {}));
  }
  // A trimmer that goes takes its timer along.
  EXPECT_TRUE(step([&] { t.handled(5000); }));
  bool left = true;
  runner.run([&] {
    trimmer.reset();
    left = runner.loop.has_timer(&t, 0);
  });
  EXPECT_FALSE(left);
}

} // namespace
