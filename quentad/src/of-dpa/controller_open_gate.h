// When the switch interface takes RPC-backed calls while a datapath open is
// still under way. The open tells the Linux side that the switch is up
// before it has finished with the switch (features, description,
// subscriptions), and the work that news starts on the netlink thread calls
// the controller meanwhile. Such a call waits until the open ends: it goes
// on when the open ended with its connection taking calls, and is refused
// when the connection went. A call on the open's own thread never waits for
// it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace quenta {

class open_gate {
public:
  // Seams for tests: one is told on the open's thread once the Linux side
  // knows of the connection, the other on a caller's thread when its call
  // meets an open under way, before it waits. No lock of the gate is held.
  class test_hooks {
  public:
    virtual ~test_hooks() = default;
    virtual void linux_side_told() {}
    virtual void call_meets_open(const char *func) { (void)func; }
  };
  static void set_test_hooks(test_hooks *hooks);

  // One open, from just before it tells the Linux side until it returns;
  // it ends without its connection taking calls unless accepted.
  class scope {
  public:
    scope(open_gate &gate, uint64_t connection);
    ~scope();
    scope(const scope &) = delete;
    scope &operator=(const scope &) = delete;
    void linux_side_told();
    void accept();

  private:
    open_gate &gate;
    const uint64_t connection;
    bool accepted = false;
  };

  // The connection went: nothing takes calls until an open accepts them.
  void close();

  // For a call made while the controller is not connected: true when it
  // may go on, after the open under way on another thread (if any) ended
  // with its connection taking calls.
  bool admit(const char *func);

private:
  void end(uint64_t connection, bool accepts);

  std::mutex mutex;
  std::condition_variable ended;
  // The connection whose open is past telling the Linux side, and the
  // thread running it; 0 while none.
  uint64_t opening = 0;
  std::thread::id opener;
  // The connection that takes calls; 0 while none.
  uint64_t accepting = 0;

  static std::atomic<test_hooks *> hooks;
};

} // namespace quenta
