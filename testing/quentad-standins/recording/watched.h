// A value shared between the threads of a test and the objects it drives:
// changed and read under one lock, and waited on until a condition holds.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quenta_test {

template <class T> class watched {
public:
  // Runs f on the value under the lock and returns what f returns.
  template <class F> auto with(F &&f) {
    std::lock_guard<std::mutex> lock(mutex);
    return f(value);
  }
  // Runs f on the value under the lock and wakes the waiters.
  template <class F> void change(F &&f) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      f(value);
    }
    changed.notify_all();
  }
  // Waits until pred holds on the value; false when the time ran out.
  template <class P> bool wait(P &&pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return pred(value); });
  }

private:
  std::mutex mutex;
  std::condition_variable changed;
  T value = T();
};

} // namespace quenta_test
