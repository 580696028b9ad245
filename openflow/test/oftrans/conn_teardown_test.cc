// A connection destroyed while a loop has already decided to call it or its
// socket: the destructor waits for that callback, so the callback finds the
// objects whole (and returns at once, seeing the deletion), instead of
// running on freed memory. Runs under ASan and TSan.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <velt/common/cthread.h>

#include "conn_util.h"

namespace {
using namespace oftrans_test;
using namespace std::chrono_literals;
using velt::cthread;
using velt::cthread_env;
using velt::cvelconn;

// Holds the loop that decided on the first callback of one object until a
// drop waits for it, or, where nothing waits, until a destruction that does
// not wait would long have finished.
class hold_first_call : public cthread::test_hooks {
public:
  hold_first_call() { cthread::set_test_hooks(this); }
  ~hold_first_call() override { cthread::set_test_hooks(nullptr); }

  void hold(const cthread_env *env, kind_t kind) {
    std::lock_guard<std::mutex> l(mu);
    target = env;
    target_kind = kind;
  }
  void decided(cthread &, cthread_env *env, kind_t kind) override {
    std::unique_lock<std::mutex> l(mu);
    if (env != target || kind != target_kind || entered)
      return;
    entered = true;
    cv.notify_all();
    cv.wait_for(l, 2s, [&] { return drop_waiting; });
  }
  void drop_waits(cthread &, cthread_env *env, kind_t kind) override {
    std::lock_guard<std::mutex> l(mu);
    if (env == target && kind == target_kind)
      drop_waiting = true;
    cv.notify_all();
  }
  bool wait_entered(std::chrono::milliseconds limit = 30s) {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, limit, [&] { return entered; });
  }

private:
  std::mutex mu;
  std::condition_variable cv;
  const cthread_env *target = nullptr;
  kind_t target_kind = wakeup;
  bool entered = false;
  bool drop_waiting = false;
};

// An established connection of ours, accepted from a raw controller.
struct link {
  conn_recorder env;
  std::unique_ptr<cvelconn> conn{new cvelconn(&env)};
  int peer = -1;
  link() {
    raw_listener l;
    peer = raw_connect(l.port);
    conn->set_timeout_lifecheck(1);
    conn->tcp_accept(l.accept_one(), versions({4}), cvelconn::MODE_PEER_IS_CONTROLLER);
    read_until_type(peer, 0);
    send_bytes(peer, hello_bytes(4, 1, {4}));
    env.wait_for("established");
  }
  ~link() {
    conn.reset();
    if (peer >= 0)
      ::close(peer);
  }
};

TEST(conn_teardown, a_callback_already_decided_on_is_waited_for) {
  struct {
    const char *name;
    cthread::test_hooks::kind_t kind;
    // The object whose callback is held, and what makes the loop decide on it.
    const cthread_env *(*target)(link &);
    void (*trigger)(link &);
  } cases[] = {
      {"a read of its socket", cthread::test_hooks::event,
       [](link &k) -> const cthread_env * { return &k.conn->get_socket(); },
       [](link &k) { send_bytes(k.peer, hello_bytes(4, 9, {4})); }},
      // The liveness check falls due after a second of silence.
      {"a timer of the connection", cthread::test_hooks::timeout,
       [](link &k) -> const cthread_env * { return k.conn.get(); }, [](link &) {}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    link k;
    hold_first_call hold;
    hold.hold(c.target(k), c.kind);
    // A read of the socket already under way (the one that brought the
    // connection up) may take what the peer sends in its stride, and the
    // loop then has no read left to decide on: sent again until one is held.
    for (int i = 0; i < 20; ++i) {
      c.trigger(k);
      if (hold.wait_entered(1500ms))
        break;
    }
    ASSERT_TRUE(hold.wait_entered(0ms));
    k.conn.reset();
  }
}

// Holds the loop that decided on the first callback of one object, of any
// kind, for a set time, as a busy or preempted thread would, whatever waits
// for it meanwhile.
class hold_for : public cthread::test_hooks {
public:
  hold_for(const cthread_env *env, std::chrono::milliseconds span) : target(env), span(span) {
    cthread::set_test_hooks(this);
  }
  ~hold_for() override { cthread::set_test_hooks(nullptr); }
  void decided(cthread &, cthread_env *env, kind_t) override {
    std::unique_lock<std::mutex> l(mu);
    if (env != target || entered)
      return;
    entered = true;
    cv.notify_all();
    l.unlock();
    std::this_thread::sleep_for(span);
  }
  bool wait_entered(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, limit, [&] { return entered; });
  }

private:
  std::mutex mu;
  std::condition_variable cv;
  const cthread_env *target;
  std::chrono::milliseconds span;
  bool entered = false;
};

// A timer of a connection falls due while the connection is being
// destroyed, its destructor waiting for a callback of its socket: that is
// work of an object on its way out, dropped without the ERROR line that
// operators would read as a fault.
TEST(conn_teardown, a_timer_due_during_the_teardown_writes_no_error_line) {
  const struct {
    const char *name;
    bool negotiate;
  } cases[] = {
      {"the life check of an established connection", true},
      {"the HELLO wait of a connection still negotiating", false},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    conn_recorder env;
    auto conn = std::make_unique<cvelconn>(&env);
    raw_listener l;
    const int peer = raw_connect(l.port);
    conn->set_timeout_lifecheck(1);
    conn->set_timeout_hello(1);
    conn->tcp_accept(l.accept_one(), versions({4}), cvelconn::MODE_PEER_IS_CONTROLLER);
    ASSERT_FALSE(read_until_type(peer, 0).empty());
    if (c.negotiate) {
      send_bytes(peer, hello_bytes(4, 1, {4}));
      ASSERT_TRUE(env.wait_for("established"));
    }
    // The timer falls due within a second from here; the socket's next
    // callback (the read of what the peer sends now), which the destructor
    // waits for, takes longer.
    hold_for hold(&conn->get_socket(), 1500ms);
    // A callback of the socket already under way may take it in its stride:
    // sent again until a callback is held.
    for (int i = 0; i < 20; ++i) {
      send_bytes(peer, c.negotiate ? header(4, 21, 8, 7) : hello_bytes(4, 1, {4}));
      if (hold.wait_entered(500ms))
        break;
    }
    ASSERT_TRUE(hold.wait_entered(0ms));
    testing::internal::CaptureStderr();
    conn.reset();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("ERROR"), std::string::npos) << err;
    ::close(peer);
  }
}

} // namespace
