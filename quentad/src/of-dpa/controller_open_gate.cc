#include "of-dpa/controller_open_gate.h"

#include <glog/logging.h>

#include "of-dpa/switch_work.h"

namespace quenta {

std::atomic<open_gate::test_hooks *> open_gate::hooks{nullptr};

void open_gate::set_test_hooks(test_hooks *h) { hooks = h; }

open_gate::scope::scope(open_gate &gate, uint64_t connection)
    : gate(gate), connection(connection) {
  std::lock_guard<std::mutex> lock(gate.mutex);
  gate.opening = connection;
  gate.opener = std::this_thread::get_id();
  // Whoever still waits for an earlier open has lost its connection.
  gate.ended.notify_all();
}

open_gate::scope::~scope() { gate.end(connection, accepted); }

void open_gate::scope::linux_side_told() {
  {
    // A call that waits for this open on behalf of an earlier connection's
    // work now finds that work superseded.
    std::lock_guard<std::mutex> lock(gate.mutex);
    gate.ended.notify_all();
  }
  if (test_hooks *h = hooks.load())
    h->linux_side_told();
}

void open_gate::scope::accept() {
  accepted = true;
  gate.end(connection, true);
}

void open_gate::end(uint64_t connection, bool accepts) {
  std::lock_guard<std::mutex> lock(mutex);
  if (opening != connection)
    return;
  if (accepts)
    accepting = connection;
  opening = 0;
  opener = std::thread::id();
  ended.notify_all();
}

void open_gate::close() {
  std::lock_guard<std::mutex> lock(mutex);
  accepting = 0;
  ended.notify_all();
}

bool open_gate::admit(const char *func) {
  std::unique_lock<std::mutex> lock(mutex);
  if (accepting != 0)
    return true;
  // The open's own thread would wait for itself.
  if (opening == 0 || opener == std::this_thread::get_id())
    return false;
  const uint64_t awaited = opening;
  VLOG(1) << func << ": waiting for the datapath open under way";
  if (test_hooks *h = hooks.load()) {
    lock.unlock();
    h->call_meets_open(func);
    lock.lock();
  }
  ended.wait(lock, [&] { return opening != awaited || switch_work::superseded(); });
  return accepting == awaited && !switch_work::superseded();
}

} // namespace quenta
