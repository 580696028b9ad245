// The heap trimmer of the netlink thread: changes add up to a burst across
// calls, only a burst arms the trim, it trims once the burst is over, and
// counting starts again after a trim; and the top of a thread's arena goes
// back as it is freed, also after a large block was given back.
#include <gtest/gtest.h>

#include <malloc.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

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

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUENTA_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUENTA_OWN_ALLOCATOR 1
#endif
#endif

// The C library left alone keeps up to twice the largest mapped block it
// gave back at the top of a thread's arena: 16 MiB after an 8 MiB buffer.
TEST(heap_trimmer, a_threads_arena_shrinks_after_a_large_block_went) {
#ifdef QUENTA_OWN_ALLOCATOR
  GTEST_SKIP() << "the sanitizer's allocator keeps the heap";
#else
  loop_runner runner;
  quenta::heap_trimmer trimmer(runner.loop, 1000, 20);
  size_t before = 0, after = 0;
  std::thread worker([&] {
    before = mallinfo2().arena;
    void *large = malloc(8 << 20);
    static_cast<volatile char *>(large)[0] = 1;
    free(large);
    // Less than that: a larger top goes back all the same.
    std::vector<void *> blocks(12 << 10);
    for (auto &b : blocks) {
      b = malloc(1000);
      static_cast<volatile char *>(b)[0] = 1;
    }
    // In the order made: the first few stay cached for the thread, the
    // rest reach the top of the arena together.
    for (void *b : blocks)
      free(b);
    after = mallinfo2().arena;
  });
  worker.join();
  EXPECT_LT(after, before + (4 << 20)) << before << " -> " << after;
#endif
}

} // namespace
