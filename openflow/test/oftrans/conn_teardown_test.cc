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
  bool wait_entered() {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, 30s, [&] { return entered; });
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
    c.trigger(k);
    ASSERT_TRUE(hold.wait_entered());
    k.conn.reset();
  }
}

} // namespace
