#include <velt/common/cthread.h>

#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <glog/logging.h>
#include <gtest/gtest.h>

namespace velt {
namespace {

using namespace std::chrono_literals;

// Records every callback as a line of text; tests wait for a number of them.
// Declare the loop before its recorders: a recorder drops its work from the
// loops it used when it goes, as every callback object must.
class recorder : public cthread_env {
public:
  explicit recorder(std::string name = "env") : name(std::move(name)) {}
  ~recorder() override {
    for (cthread *t : loops) {
      t->drop_fds(this);
      t->drop_timers(this);
      t->drop_wakeup(this);
    }
  }

  void use(cthread &t) { loops.push_back(&t); }

  // The note comes last: once a test sees it, the callback is done with
  // the object.
  void handle_wakeup(cthread &t) override {
    if (on_wakeup)
      on_wakeup(t);
    note("wakeup");
  }
  void handle_timeout(cthread &t, uint32_t id) override {
    if (on_timeout)
      on_timeout(t, id);
    note("timeout " + std::to_string(id));
  }
  void handle_read_event(cthread &t, int fd) override {
    if (on_read)
      on_read(t, fd);
    note("read " + std::to_string(fd));
  }
  void handle_write_event(cthread &t, int fd) override {
    if (on_write)
      on_write(t, fd);
    note("write " + std::to_string(fd));
  }

  bool wait_for(size_t n, std::chrono::seconds limit = 30s) {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, limit, [&] { return log.size() >= n; });
  }
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> l(mu);
    return log;
  }
  size_t count() {
    std::lock_guard<std::mutex> l(mu);
    return log.size();
  }

  std::function<void(cthread &)> on_wakeup;
  std::function<void(cthread &, uint32_t)> on_timeout;
  std::function<void(cthread &, int)> on_read;
  std::function<void(cthread &, int)> on_write;

private:
  void note(const std::string &what) {
    std::lock_guard<std::mutex> l(mu);
    log.push_back(name + " " + what);
    cv.notify_all();
  }

  std::string name;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> log;
  std::vector<cthread *> loops;
};

// Holds the loop thread inside a callback until released, so that work can
// pile up for the next pass.
class gate {
public:
  void hold(cthread &t) {
    blocker.on_wakeup = [this](cthread &) {
      entered.set_value();
      opened.get_future().wait();
    };
    blocker.use(t);
    t.wakeup(&blocker);
    entered.get_future().wait();
  }
  void open() { opened.set_value(); }

private:
  recorder blocker{"gate"};
  std::promise<void> entered, opened;
};

ctimespec in_ms(int64_t ms) {
  ctimespec t = ctimespec::now();
  t.expire_in(0, ms * 1000000);
  return t;
}

std::string thread_name(pthread_t t) {
  char name[32] = {};
  pthread_getname_np(t, name, sizeof(name));
  return name;
}

TEST(CThread, TimersFireInExpiryThenIdOrder) {
  cthread loop(1);
  recorder a;
  a.use(loop);
  // Every expiry from one instant: a test descheduled between two reads of
  // the clock must not change the order it expects.
  const ctimespec base = ctimespec::now();
  auto at = [&base](int64_t ms) { return base + ctimespec(0, ms * 1000000); };
  loop.add_timer(&a, 5, at(80));
  loop.add_timer(&a, 4, at(40));
  loop.add_timer(&a, 3, at(40));
  loop.add_timer(&a, 9, at(10));
  loop.add_timer(&a, 7, at(-1000)); // already due
  loop.start("order");
  ASSERT_TRUE(a.wait_for(5));
  EXPECT_EQ((std::vector<std::string>{"env timeout 7", "env timeout 9",
                                      "env timeout 3", "env timeout 4",
                                      "env timeout 5"}),
            a.events());
  EXPECT_EQ(0u, loop.timers_size());
}

TEST(CThread, RearmingReplacesTheTimer) {
  cthread loop;
  recorder a, b;
  a.use(loop);
  b.use(loop);
  loop.start("rearm");
  loop.add_timer(&a, 1, in_ms(60000));
  EXPECT_TRUE(loop.has_timer(&a, 1));
  loop.add_timer(&a, 1, in_ms(10));
  EXPECT_EQ(1u, loop.timers_size());
  ASSERT_TRUE(a.wait_for(1));
  // A later timer of another owner shows the first fired only once.
  loop.add_timer(&b, 1, in_ms(50));
  ASSERT_TRUE(b.wait_for(1));
  EXPECT_EQ(1u, a.count());
  EXPECT_FALSE(loop.has_timer(&a, 1));
}

TEST(CThread, OwnersWithSameIdAndExpiryDoNotCollide) {
  cthread loop;
  recorder a("a"), b("b");
  a.use(loop);
  b.use(loop);
  ctimespec when = in_ms(20);
  EXPECT_TRUE(loop.add_timer(&a, 1, when));
  EXPECT_TRUE(loop.add_timer(&b, 1, when));
  EXPECT_EQ(2u, loop.timers_size());
  EXPECT_TRUE(loop.has_timer(&a, 1));
  EXPECT_TRUE(loop.has_timer(&b, 1));
  EXPECT_EQ(when, loop.get_timer(&b, 1).get_expiry());
  // Dropping one owner's timer keeps the other's.
  EXPECT_TRUE(loop.drop_timer(&a, 1));
  EXPECT_FALSE(loop.drop_timer(&a, 1));
  EXPECT_TRUE(loop.add_timer(&a, 1, when));
  loop.start("collide");
  ASSERT_TRUE(a.wait_for(1));
  ASSERT_TRUE(b.wait_for(1));
  EXPECT_EQ(std::vector<std::string>{"a timeout 1"}, a.events());
  EXPECT_EQ(std::vector<std::string>{"b timeout 1"}, b.events());
}

TEST(CThread, TimerLookupAndDropAll) {
  cthread loop;
  recorder a;
  EXPECT_THROW(loop.get_timer(&a, 3), eThreadNotFound);
  loop.add_timer(&a, 3, in_ms(60000));
  loop.add_timer(&a, 4, in_ms(60000));
  EXPECT_EQ(3u, loop.get_timer(&a, 3).get_timer_id());
  EXPECT_EQ(&a, loop.get_timer(&a, 3).get_env());
  loop.drop_timers(&a);
  EXPECT_EQ(0u, loop.timers_size());
  try {
    loop.get_timer(&a, 3);
  } catch (const eThreadNotFound &e) {
    EXPECT_STREQ("cthread::get_timer() timer_id not found", e.what());
  }
}

TEST(CThread, CrossThreadTimerInterruptsTheHourWait) {
  cthread loop;
  recorder a;
  a.use(loop);
  loop.start("hour");
  // Let the idle loop settle into its one-hour wait.
  std::this_thread::sleep_for(50ms);
  auto before = std::chrono::steady_clock::now();
  loop.add_timer(&a, 1, in_ms(20));
  ASSERT_TRUE(a.wait_for(1));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 30s);

  // The same when the loop waits for a timer an hour ahead.
  loop.add_timer(&a, 2, in_ms(3600 * 1000));
  std::this_thread::sleep_for(50ms);
  loop.add_timer(&a, 3, in_ms(20));
  ASSERT_TRUE(a.wait_for(2));
  EXPECT_EQ("env timeout 3", a.events()[1]);
  EXPECT_TRUE(loop.has_timer(&a, 2));
}

TEST(CThread, CrossThreadWakeupInterruptsTheHourWait) {
  cthread loop;
  recorder a;
  a.use(loop);
  loop.start("wake");
  std::this_thread::sleep_for(50ms);
  loop.wakeup(&a);
  ASSERT_TRUE(a.wait_for(1));
  EXPECT_EQ(std::vector<std::string>{"env wakeup"}, a.events());
}

TEST(CThread, WakeupsCoalesce) {
  cthread loop;
  recorder a;
  a.use(loop);
  loop.start("coalesce");
  gate g;
  g.hold(loop);
  loop.wakeup(&a);
  loop.wakeup(&a);
  g.open();
  ASSERT_TRUE(a.wait_for(1));
  // A later timer shows no second call is on its way.
  loop.add_timer(&a, 1, in_ms(20));
  ASSERT_TRUE(a.wait_for(2));
  EXPECT_EQ((std::vector<std::string>{"env wakeup", "env timeout 1"}),
            a.events());
}

// Wakers on many threads, each waiting for its own call before it asks
// again: a wake-up lost between the loop's reading of its counter and its
// taking of the pending set leaves a waker waiting for ever.
TEST(CThread, WakeupsFromManyThreadsAreNeverLost) {
  struct counter : public cthread_env {
    std::atomic<uint64_t> calls{0};
    void handle_wakeup(cthread &) override { ++calls; }
    void handle_timeout(cthread &, uint32_t) override {}
    void handle_read_event(cthread &, int) override {}
    void handle_write_event(cthread &, int) override {}
  };
  cthread loop;
  constexpr int WAKERS = 4;
  constexpr uint64_t ROUNDS = 20000;
  std::vector<std::unique_ptr<counter>> envs;
  for (int i = 0; i < WAKERS; ++i)
    envs.push_back(std::make_unique<counter>());
  loop.start("many-wakers");
  std::atomic<int> lost{0};
  std::vector<std::thread> wakers;
  for (int i = 0; i < WAKERS; ++i)
    wakers.emplace_back([&, i] {
      counter &e = *envs[i];
      for (uint64_t n = 1; n <= ROUNDS && lost.load() == 0; ++n) {
        loop.wakeup(&e);
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (e.calls.load() < n) {
          if (std::chrono::steady_clock::now() > deadline) {
            ++lost;
            return;
          }
          std::this_thread::yield();
        }
      }
    });
  for (auto &t : wakers)
    t.join();
  loop.stop();
  for (auto &e : envs)
    loop.drop_wakeup(e.get());
  EXPECT_EQ(0, lost.load());
}

// The loop thread waking one of its own objects writes no counter: the
// call must still come, also from a timer with no descriptor ready.
TEST(CThread, WakeupFromTheLoopThreadIsRun) {
  cthread loop;
  recorder a;
  a.use(loop);
  a.on_timeout = [&](cthread &t, uint32_t) { t.wakeup(&a); };
  loop.start("self");
  loop.add_timer(&a, 1, in_ms(10));
  ASSERT_TRUE(a.wait_for(2));
  EXPECT_EQ((std::vector<std::string>{"env timeout 1", "env wakeup"}), a.events());
}

TEST(CThread, WakeupBeforeStartIsDropped) {
  cthread loop;
  recorder a;
  a.use(loop);
  loop.wakeup(&a);
  loop.start("late");
  loop.add_timer(&a, 1, in_ms(30));
  ASSERT_TRUE(a.wait_for(1));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(std::vector<std::string>{"env timeout 1"}, a.events());
}

TEST(CThread, DestroyedOwnersAreNotCalled) {
  cthread loop;
  recorder survivor;
  survivor.use(loop);
  loop.start("gone");
  gate g;
  g.hold(loop);
  {
    // No drop on destruction: the loop must notice on its own.
    auto gone = std::make_unique<recorder>("gone");
    loop.wakeup(gone.get());
    loop.add_timer(gone.get(), 1, in_ms(-1));
  }
  loop.wakeup(&survivor);
  loop.add_timer(&survivor, 2, in_ms(10));
  testing::internal::CaptureStderr();
  g.open();
  ASSERT_TRUE(survivor.wait_for(2));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ("run_loop: ERROR, caught eThreadNotFound: thread environment "
            "not found\n",
            err);
}

// An object that leaves the registry first thing in its destructor and
// drops its work only after a wait, as a connection does while it waits for
// its socket: its timer that falls due in between is the work of an object
// being destroyed, dropped without an ERROR line. (An owner the loop does
// not know at all is still an error, as above.)
TEST(CThread, TimerOfAnObjectBeingDestroyedIsDroppedQuietly) {
  cthread loop;
  loop.start("leaving");
  recorder marker("marker");
  marker.use(loop);
  std::atomic<bool> called{false};
  class leaver : public cthread_env {
  public:
    leaver(cthread &loop, recorder &marker, std::atomic<bool> &called)
        : loop(loop), marker(marker), called(called) {}
    ~leaver() override {
      unregister_env();
      // Armed after ours: once it has fired, the loop has met ours.
      marker.wait_for(1);
      loop.drop_timers(this);
    }
    void handle_wakeup(cthread &) override {}
    void handle_timeout(cthread &, uint32_t) override { called = true; }
    void handle_read_event(cthread &, int) override {}
    void handle_write_event(cthread &, int) override {}

  private:
    cthread &loop;
    recorder &marker;
    std::atomic<bool> &called;
  };
  auto gone = std::make_unique<leaver>(loop, marker, called);
  testing::internal::CaptureStderr();
  // Due well after the destructor has begun.
  loop.add_timer(gone.get(), 1, in_ms(150));
  loop.add_timer(&marker, 1, in_ms(200));
  gone.reset();
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  EXPECT_FALSE(called.load());
}

// Two recorders in address order: the loop calls the wake-ups of one pass
// lowest address first.
struct ordered_pair {
  recorder x{"x"}, y{"y"};
  recorder &first() { return &x < &y ? x : y; }
  recorder &second() { return &x < &y ? y : x; }
};

// Taking back a wake-up: also once the loop has taken it into the pass it
// is running; from another thread while that object's callback runs, the
// call returns only after the callback; from inside the callback at once.
TEST(CThread, DropWakeupTakesBackPendingAndWaitsForTheRunningCall) {
  cthread loop;
  ordered_pair p;
  p.first().use(loop);
  p.second().use(loop);
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first_done{false};
  std::atomic<int> calls{0};
  p.first().on_wakeup = [&](cthread &) {
    if (++calls > 1)
      return;
    entered.set_value();
    released.wait();
    first_done = true;
  };
  loop.start("drop-wakeup");
  gate g;
  g.hold(loop);
  loop.wakeup(&p.first());
  loop.wakeup(&p.second());
  g.open();
  // The pass now holds both and is inside the first one's call.
  entered.get_future().wait();
  loop.drop_wakeup(&p.second());
  bool first_done_at_return = false;
  std::thread dropper([&] {
    loop.drop_wakeup(&p.first());
    first_done_at_return = first_done.load();
  });
  release.set_value();
  dropper.join();
  EXPECT_TRUE(first_done_at_return) << "drop_wakeup returned while the call ran";

  // From inside its own call: no wait, and the wake-up asked for there is
  // taken back too.
  p.first().on_wakeup = [&](cthread &t) {
    t.wakeup(&p.first());
    t.drop_wakeup(&p.first());
  };
  loop.wakeup(&p.first());
  ASSERT_TRUE(p.first().wait_for(2));
  // A marker behind everything: the loop is past any call still on its way.
  loop.add_timer(&p.first(), 1, in_ms(20));
  ASSERT_TRUE(p.first().wait_for(3));
  const std::string n = &p.first() == &p.x ? "x" : "y";
  EXPECT_EQ((std::vector<std::string>{n + " wakeup", n + " wakeup", n + " timeout 1"}), p.first().events());
  EXPECT_TRUE(p.second().events().empty()) << "called after drop_wakeup";
}

// An object that keeps waking itself and is destroyed from another thread
// meanwhile: leaving the registry and dropping its wake-up is enough for no
// call to reach the object once it is gone.
class self_waker : public cthread_env {
public:
  explicit self_waker(cthread &t) : loop(t) { loop.wakeup(this); }
  ~self_waker() override {
    unregister_env();
    loop.drop_wakeup(this);
  }
  void handle_wakeup(cthread &t) override {
    calls.push_back(calls.size());
    ++count;
    t.wakeup(this);
  }
  void handle_timeout(cthread &, uint32_t) override {}
  void handle_read_event(cthread &, int) override {}
  void handle_write_event(cthread &, int) override {}

  std::atomic<int> count{0};

private:
  cthread &loop;
  std::vector<size_t> calls;
};

TEST(CThread, ObjectDestroyedWhileItsWakeupsRunIsNotCalledAfterwards) {
  cthread loop;
  loop.start("self-wake");
  for (int i = 0; i < 200; ++i) {
    auto w = std::make_unique<self_waker>(loop);
    while (w->count.load() < 1 + i % 3)
      std::this_thread::yield();
    w.reset();
  }
  // The loop still serves others.
  recorder after;
  after.use(loop);
  loop.wakeup(&after);
  EXPECT_TRUE(after.wait_for(1));
}

TEST(CThread, ThrowingCallbackDoesNotStopTheRest) {
  cthread loop;
  recorder thrower("thrower"), other("other"), later("later");
  for (recorder *r : {&thrower, &other, &later})
    r->use(loop);
  std::atomic<int> thrown{0};
  thrower.on_wakeup = [&](cthread &) {
    ++thrown;
    throw std::runtime_error("wake-up");
  };
  thrower.on_timeout = [&](cthread &, uint32_t) {
    ++thrown;
    throw eInvalid("timeout");
  };
  loop.start("throw");
  gate g;
  g.hold(loop);
  // Both pending in one pass, whichever address order they have.
  loop.wakeup(&thrower);
  loop.wakeup(&other);
  ctimespec now = in_ms(-1);
  loop.add_timer(&thrower, 1, now);
  loop.add_timer(&other, 1, now);
  testing::internal::CaptureStderr();
  g.open();
  ASSERT_TRUE(other.wait_for(2));
  // And the loop still runs afterwards.
  loop.wakeup(&later);
  ASSERT_TRUE(later.wait_for(1));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos,
            err.find("run_loop: ERROR, caught runtimer_error: wake-up\n"));
  EXPECT_NE(std::string::npos,
            err.find("run_loop: ERROR, caught runtimer_error: timeout"));
  EXPECT_EQ(2, thrown.load());
}

TEST(CThread, TimerHandlerDropsAnotherDueTimer) {
  cthread loop;
  recorder a;
  a.use(loop);
  ctimespec when = in_ms(-1);
  a.on_timeout = [&](cthread &t, uint32_t id) {
    if (id == 1)
      t.drop_timer(&a, 2);
  };
  loop.add_timer(&a, 1, when);
  loop.add_timer(&a, 2, when);
  loop.add_timer(&a, 3, in_ms(30));
  loop.start("drop");
  ASSERT_TRUE(a.wait_for(2));
  EXPECT_EQ((std::vector<std::string>{"env timeout 1", "env timeout 3"}),
            a.events());
}

struct socket_pair {
  socket_pair() {
    EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fd));
  }
  ~socket_pair() {
    for (int f : fd)
      if (f >= 0)
        close(f);
  }
  void close_end(int i) {
    close(fd[i]);
    fd[i] = -1;
  }
  int fd[2] = {-1, -1};
};

void drain(int fd) {
  char buf[256];
  while (read(fd, buf, sizeof(buf)) > 0) {
  }
}

// The kinds of work an object has on a loop, each asked for and dropped the
// way the object itself would. `fd` is a descriptor that stays readable.
struct work_kind {
  const char *name;
  void (*ask)(cthread &, recorder &, int fd);
  void (*drop)(cthread &, recorder &, int fd);
  // Whether the object still has work of this kind on the loop.
  bool (*armed)(cthread &, recorder &, int fd);
  // Makes f the object's callback of this kind.
  void (*on)(recorder &, std::function<void(cthread &)> f);
  // How the object's recorder notes that callback.
  std::string (*note)(int fd);
};

constexpr uint32_t work_timer = 7;

const std::vector<work_kind> &work_kinds() {
  static const std::vector<work_kind> kinds = {
      {"wake-up", [](cthread &t, recorder &r, int) { t.wakeup(&r); },
       [](cthread &t, recorder &r, int) { t.drop_wakeup(&r); },
       [](cthread &, recorder &, int) { return false; },
       [](recorder &r, std::function<void(cthread &)> f) {
         r.on_wakeup = std::move(f);
       },
       [](int) { return std::string("wakeup"); }},
      {"timers of the object",
       [](cthread &t, recorder &r, int) { t.add_timer(&r, work_timer, in_ms(-1)); },
       [](cthread &t, recorder &r, int) { t.drop_timers(&r); },
       [](cthread &t, recorder &r, int) { return t.has_timer(&r, work_timer); },
       [](recorder &r, std::function<void(cthread &)> f) {
         r.on_timeout = [f](cthread &t, uint32_t) { f(t); };
       },
       [](int) { return "timeout " + std::to_string(work_timer); }},
      {"one timer",
       [](cthread &t, recorder &r, int) { t.add_timer(&r, work_timer, in_ms(-1)); },
       [](cthread &t, recorder &r, int) { t.drop_timer(&r, work_timer); },
       [](cthread &t, recorder &r, int) { return t.has_timer(&r, work_timer); },
       [](recorder &r, std::function<void(cthread &)> f) {
         r.on_timeout = [f](cthread &t, uint32_t) { f(t); };
       },
       [](int) { return "timeout " + std::to_string(work_timer); }},
      {"descriptors of the object",
       [](cthread &t, recorder &r, int fd) { t.add_read_fd(&r, fd); },
       [](cthread &t, recorder &r, int) { t.drop_fds(&r); },
       [](cthread &t, recorder &, int fd) { return t.has_fd(fd); },
       [](recorder &r, std::function<void(cthread &)> f) {
         r.on_read = [f](cthread &t, int) { f(t); };
       },
       [](int fd) { return "read " + std::to_string(fd); }},
      {"one descriptor",
       [](cthread &t, recorder &r, int fd) { t.add_read_fd(&r, fd); },
       [](cthread &t, recorder &, int fd) { t.drop_fd(fd); },
       [](cthread &t, recorder &, int fd) { return t.has_fd(fd); },
       [](recorder &r, std::function<void(cthread &)> f) {
         r.on_read = [f](cthread &t, int) { f(t); };
       },
       [](int fd) { return "read " + std::to_string(fd); }},
  };
  return kinds;
}

// Watches one loop's decisions and holds a drop between the end of its wait
// and its last look until the loop has gone past the point where it would
// call the target again: it has called the target once more, or the marker.
class drop_watch : public cthread::test_hooks {
public:
  drop_watch() { cthread::set_test_hooks(this); }
  ~drop_watch() override { cthread::set_test_hooks(nullptr); }

  void watch(cthread &t, cthread_env *target_env, cthread_env *marker_env) {
    std::lock_guard<std::mutex> l(mu);
    loop = &t;
    target = target_env;
    marker = marker_env;
  }
  // The marker counts with its timeout: a timer phase comes after the
  // wake-up pass of the turn before.
  void decided(cthread &t, cthread_env *env, kind_t kind) override {
    std::lock_guard<std::mutex> l(mu);
    if (&t != loop)
      return;
    target_calls += env == target;
    marker_called = marker_called || (env == marker && kind == timeout);
    cv.notify_all();
  }
  void drop_waits(cthread &t, cthread_env *, kind_t) override {
    std::lock_guard<std::mutex> l(mu);
    drop_waiting = drop_waiting || &t == loop;
    cv.notify_all();
  }
  void drop_waited(cthread &t, cthread_env *, kind_t) override {
    std::unique_lock<std::mutex> l(mu);
    if (&t == loop)
      cv.wait_for(l, 30s, [&] { return target_calls > 1 || marker_called; });
  }
  // Until the drop waits for the callback or has returned; true when it
  // waits.
  bool drop_waits_or(const std::atomic<bool> &returned) {
    std::unique_lock<std::mutex> l(mu);
    cv.wait_for(l, 30s, [&] { return drop_waiting || returned.load(); });
    return drop_waiting;
  }
  void poke() {
    std::lock_guard<std::mutex> l(mu);
    cv.notify_all();
  }

private:
  std::mutex mu;
  std::condition_variable cv;
  cthread *loop = nullptr;
  cthread_env *target = nullptr, *marker = nullptr;
  int target_calls = 0;
  bool marker_called = false;
  bool drop_waiting = false;
};

// A drop from another thread while the loop runs a callback of the object
// it drops, of the kind dropped or another: the drop returns only after the
// callback, and what of the dropped kind that callback asked for meanwhile
// never runs.
TEST(CThread, DropFromAnotherThreadWaitsAndTakesBackWhatTheCallbackAskedFor) {
  const auto &kinds = work_kinds();
  auto kind = [&](const char *name) -> const work_kind & {
    for (const auto &k : kinds)
      if (std::string(k.name) == name)
        return k;
    throw std::logic_error(name);
  };
  std::vector<std::pair<const char *, const char *>> rows;
  for (const auto &k : kinds)
    rows.emplace_back(k.name, k.name);
  rows.insert(rows.end(), {{"timers of the object", "wake-up"},
                           {"wake-up", "timers of the object"},
                           {"descriptors of the object", "wake-up"},
                           {"descriptors of the object", "timers of the object"}});
  for (const auto &row : rows) {
    const work_kind &running = kind(row.first), &dropped = kind(row.second);
    SCOPED_TRACE(std::string(running.name) + " running, " + dropped.name + " dropped");
    drop_watch watch;
    cthread loop;
    socket_pair sp;
    ASSERT_EQ(1, write(sp.fd[1], "x", 1));
    const int fd = sp.fd[0];
    recorder marker("marker"), target("target");
    marker.use(loop);
    target.use(loop);
    watch.watch(loop, &target, &marker);
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    int calls = 0;
    running.on(target, [&](cthread &t) {
      if (calls++ != 0)
        return;
      entered.set_value();
      released.wait();
      // Read up unless watching it again is what is dropped: the watch
      // would call the object for ever.
      if (&running != &dropped)
        drain(fd);
      dropped.ask(t, target, fd);
      // The marker's timer comes after the next wake-up pass.
      t.wakeup(&marker);
    });
    marker.on_wakeup = [&](cthread &t) { t.add_timer(&marker, 1, in_ms(-1)); };
    loop.start("drop-waits");
    running.ask(loop, target, fd);
    ASSERT_EQ(std::future_status::ready, entered.get_future().wait_for(30s));
    std::atomic<bool> returned{false};
    std::thread dropper([&] {
      dropped.drop(loop, target, fd);
      returned = true;
      watch.poke();
    });
    EXPECT_TRUE(watch.drop_waits_or(returned)) << "the drop returned while the callback ran";
    release.set_value();
    dropper.join();
    ASSERT_TRUE(marker.wait_for(2));
    EXPECT_EQ((std::vector<std::string>{"target " + running.note(fd)}), target.events())
        << "what the callback asked for ran after the drop";
    EXPECT_FALSE(dropped.armed(loop, target, fd)) << "what the callback asked for stayed";
  }
}

// Work an object left behind when it went, without dropping it, never
// reaches the next object made at the same address.
TEST(CThread, WorkLeftBehindDoesNotReachTheNextObjectAtTheAddress) {
  for (const work_kind &k : work_kinds()) {
    if (std::string(k.name).rfind("one ", 0) == 0)
      continue; // the same work as the rows for the whole object
    SCOPED_TRACE(k.name);
    cthread loop;
    socket_pair sp;
    ASSERT_EQ(1, write(sp.fd[1], "x", 1));
    const int fd = sp.fd[0];
    recorder marker("marker");
    marker.use(loop);
    // Three steps that each come after a whole turn of the loop: by the
    // last one, work that was due, pending or ready before has been seen.
    marker.on_wakeup = [&](cthread &t) {
      if (marker.count() == 0)
        t.add_timer(&marker, 1, in_ms(-1));
    };
    marker.on_timeout = [&](cthread &t, uint32_t) { t.wakeup(&marker); };
    alignas(recorder) unsigned char place[sizeof(recorder)];
    loop.start("reuse");
    testing::internal::CaptureStderr();
    gate g;
    g.hold(loop);
    auto *gone = new (place) recorder("gone");
    k.ask(loop, *gone, fd);
    gone->~recorder(); // never used: leaves its work on the loop
    auto *next = new (place) recorder("next");
    next->use(loop);
    g.open();
    loop.wakeup(&marker);
    ASSERT_TRUE(marker.wait_for(3));
    EXPECT_TRUE(next->events().empty()) << next->events()[0];
    next->~recorder();
    std::string err = testing::internal::GetCapturedStderr();
    if (k.name[0] == 't')
      EXPECT_EQ("run_loop: ERROR, caught eThreadNotFound: thread environment not found\n", err);
  }
}

// An object that renews its own work in every callback of it (a wake-up,
// a timer due at once, or the watch of a descriptor that stays readable)
// and drops everything when it goes, as a connection does, without leaving
// the registry first.
class self_renewer : public cthread_env {
public:
  enum kind_t { wake, timer, watch };
  self_renewer(cthread &t, kind_t kind, int fd) : loop(t), kind(kind), fd(fd) {
    renew(loop);
  }
  ~self_renewer() override {
    loop.drop_wakeup(this);
    loop.drop_fds(this);
    loop.drop_timers(this);
  }
  void handle_wakeup(cthread &t) override { called(t); }
  void handle_timeout(cthread &t, uint32_t) override { called(t); }
  void handle_read_event(cthread &t, int) override { called(t); }
  void handle_write_event(cthread &, int) override {}

  std::atomic<int> count{0};

private:
  void called(cthread &t) {
    calls.push_back(calls.size());
    ++count;
    renew(t);
  }
  void renew(cthread &t) {
    switch (kind) {
      case wake: t.wakeup(this); break;
      case timer: t.add_timer(this, 1, ctimespec::now()); break;
      case watch: t.add_read_fd(this, fd); break;
    }
  }

  cthread &loop;
  kind_t kind;
  int fd;
  std::vector<size_t> calls;
};

TEST(CThread, ObjectsDestroyedWhileTheyRenewTheirWorkAreNotCalledAfterwards) {
  for (auto kind : {self_renewer::wake, self_renewer::timer, self_renewer::watch}) {
    SCOPED_TRACE(kind);
    cthread loop;
    socket_pair sp;
    ASSERT_EQ(1, write(sp.fd[1], "x", 1));
    loop.start("self-renew");
    for (int i = 0; i < 200; ++i) {
      auto w = std::make_unique<self_renewer>(loop, kind, sp.fd[0]);
      while (w->count.load() < 1 + i % 3)
        std::this_thread::yield();
      w.reset();
    }
    recorder after;
    after.use(loop);
    loop.wakeup(&after);
    EXPECT_TRUE(after.wait_for(1));
  }
}

TEST(CThread, ReadBeforeWriteOnOneEvent) {
  cthread loop;
  recorder a;
  a.use(loop);
  socket_pair sp;
  int fd = sp.fd[0];
  ASSERT_EQ(1, write(sp.fd[1], "x", 1));
  a.on_read = [](cthread &, int f) { drain(f); };
  a.on_write = [](cthread &t, int f) { t.drop_write_fd(f); };
  loop.add_read_fd(&a, fd);
  loop.add_write_fd(&a, fd);
  loop.start("rw");
  ASSERT_TRUE(a.wait_for(2));
  auto ev = a.events();
  EXPECT_EQ("env read " + std::to_string(fd), ev[0]);
  EXPECT_EQ("env write " + std::to_string(fd), ev[1]);
  loop.drop_fd(fd);
  EXPECT_FALSE(loop.has_fd(fd));
}

TEST(CThread, FirstOwnerOfADescriptorStays) {
  cthread loop;
  recorder a("a"), b("b");
  a.use(loop);
  b.use(loop);
  socket_pair sp;
  a.on_read = [](cthread &, int f) { drain(f); };
  EXPECT_THROW(loop.add_fd(nullptr, sp.fd[0]), eThreadInvalid);
  loop.add_fd(&a, sp.fd[0]);
  loop.add_read_fd(&b, sp.fd[0]);
  EXPECT_EQ(&a, loop.env(sp.fd[0]));
  loop.start("owner");
  ASSERT_EQ(1, write(sp.fd[1], "x", 1));
  ASSERT_TRUE(a.wait_for(1));
  EXPECT_EQ(0u, b.count());
  // Unknown descriptors are ignored by the drop operations.
  loop.drop_read_fd(12345, true);
  loop.drop_write_fd(12345, true);
  loop.drop_fd(12345, true);
  try {
    loop.env(12345);
    FAIL();
  } catch (const eThreadNotFound &e) {
    EXPECT_STREQ("file descriptor to thread environment mapping not found",
                 e.what());
  }
}

TEST(CThread, ReadHandlerDropsTheOtherDescriptorOfTheBatch) {
  cthread loop;
  recorder a;
  a.use(loop);
  socket_pair one, two;
  int fds[2] = {one.fd[0], two.fd[0]};
  a.on_read = [&](cthread &t, int f) {
    drain(f);
    t.drop_fd(f == fds[0] ? fds[1] : fds[0]);
  };
  loop.add_read_fd(&a, fds[0]);
  loop.add_read_fd(&a, fds[1]);
  ASSERT_EQ(1, write(one.fd[1], "x", 1));
  ASSERT_EQ(1, write(two.fd[1], "x", 1));
  loop.start("batch");
  ASSERT_TRUE(a.wait_for(1));
  loop.add_timer(&a, 1, in_ms(30));
  ASSERT_TRUE(a.wait_for(2));
  EXPECT_EQ("env timeout 1", a.events()[1]);
}

double thread_cpu_seconds(pthread_t t) {
  clockid_t clk;
  if (pthread_getcpuclockid(t, &clk) != 0)
    return -1;
  struct timespec ts;
  clock_gettime(clk, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

TEST(CThread, HangUpWithoutInterestDoesNotSpin) {
  cthread loop;
  recorder a;
  a.use(loop);
  socket_pair sp;
  int fd = sp.fd[0];
  loop.add_fd(&a, fd);
  loop.start("hup");
  sp.close_end(1);
  std::this_thread::sleep_for(50ms);
  double before = thread_cpu_seconds(loop.get_thread_id());
  std::this_thread::sleep_for(500ms);
  double used = thread_cpu_seconds(loop.get_thread_id()) - before;
  // A loop woken by every level-triggered report would burn the whole time.
  EXPECT_LT(used, 0.25);
  EXPECT_EQ(0u, a.count());
  EXPECT_TRUE(loop.has_fd(fd));

  // Asking for reads again brings the descriptor back; the read sees the end.
  a.on_read = [](cthread &t, int f) {
    char c;
    EXPECT_EQ(0, read(f, &c, 1));
    t.drop_fd(f);
  };
  loop.add_read_fd(&a, fd, true);
  ASSERT_TRUE(a.wait_for(1));
  EXPECT_EQ("env read " + std::to_string(fd), a.events()[0]);
}

TEST(CThread, HangUpReachesTheReadHandler) {
  cthread loop;
  recorder a;
  a.use(loop);
  int p[2];
  ASSERT_EQ(0, pipe(p));
  a.on_read = [](cthread &t, int f) { t.drop_fd(f); };
  loop.add_read_fd(&a, p[0]);
  loop.start("pipe");
  close(p[1]);
  ASSERT_TRUE(a.wait_for(1));
  close(p[0]);
}

TEST(CThread, StopFromAHandler) {
  cthread loop;
  recorder a;
  a.use(loop);
  a.on_wakeup = [](cthread &t) { t.stop(); };
  loop.start("stopper");
  loop.wakeup(&a);
  ASSERT_TRUE(a.wait_for(1));
  loop.stop(); // joins the finished thread
  EXPECT_FALSE(loop.is_running());
  // A stopped loop starts again.
  loop.start("again");
  loop.add_timer(&a, 1, in_ms(10));
  ASSERT_TRUE(a.wait_for(2));
}

TEST(CThread, ThreadNames) {
  const struct {
    std::string name;
    bool named;
  } cases[] = {
      {"", false},
      {"fifteen-chars-x", true},
      {"sixteen-chars-xy", false},
  };
  char own[32] = {};
  pthread_getname_np(pthread_self(), own, sizeof(own));
  for (const auto &c : cases) {
    cthread loop;
    loop.start(c.name);
    EXPECT_EQ(c.name, loop.get_thread_name());
    EXPECT_EQ(c.named ? c.name : std::string(own),
              thread_name(loop.get_thread_id()));
  }
}

TEST(CThread, WatchChangesAreLoggedVerbosely) {
  cthread loop(3);
  recorder a;
  a.use(loop);
  socket_pair sp;
  FLAGS_logtostderr = true;
  FLAGS_v = 7;
  testing::internal::CaptureStderr();
  loop.add_read_fd(&a, sp.fd[0], false, true);
  loop.drop_fd(sp.fd[0]);
  std::string log = testing::internal::GetCapturedStderr();
  FLAGS_v = 0;
  std::ostringstream env, self;
  env << static_cast<const void *>(&a);
  self << static_cast<const void *>(&loop);
  const std::string tail = " thread:  tid=0x0 num=3 name= ptr=" + self.str();
  const std::string fd = std::to_string(sp.fd[0]);
  for (const std::string &line :
       {"add_fd fd=" + fd + " env=" + env.str() + " edge-triggered=1" + tail,
        "add_read_fd fd=" + fd + " env=" + env.str() + " edge-triggered=1" +
            tail,
        "drop_fd fd=" + fd + tail})
    EXPECT_NE(std::string::npos, log.find(line)) << line << "\nin\n" << log;
}

TEST(CThread, StreamOutput) {
  cthread loop(7);
  std::ostringstream empty;
  empty << loop;
  EXPECT_EQ("cthread, tid: 0, num: 7, name:  \ntimers list is EMPTY\n", empty.str());

  recorder a;
  loop.add_timer(&a, 42, ctimespec::now() + ctimespec(3600, 0));
  loop.add_timer(&a, 43, ctimespec::now() + ctimespec(7200, 0));
  std::ostringstream os;
  os << loop;
  std::istringstream lines(os.str());
  std::string first, next, t1, t2, rest;
  std::getline(lines, first);
  std::getline(lines, next);
  std::getline(lines, t1);
  std::getline(lines, t2);
  EXPECT_EQ("cthread, tid: 0, num: 7, name:  ", first);
  // Milliseconds to the earliest timer: an hour at most, not much less.
  ASSERT_EQ(0u, next.find("next timeout: "));
  const long ms = std::stol(next.substr(14));
  EXPECT_LE(ms, 3600 * 1000);
  EXPECT_GT(ms, 3500 * 1000);
  EXPECT_EQ("timer: <ctimer: >", t1);
  EXPECT_EQ("timer: <ctimer: >", t2);
  EXPECT_FALSE(std::getline(lines, rest));
}

} // namespace
} // namespace velt
