#pragma once
// A reader-writer lock for containers whose every critical section is short
// and bounded (a decode, a copy, a lookup). Taking it uncontended is one
// atomic instruction, where the pthread lock costs a library call each way;
// a decode of a flow-mod takes such a lock per match, so that cost showed.
// A waiter spins briefly, then yields its core to whoever holds the lock.
// Meets the standard Lockable and SharedLockable requirements, so the usual
// std::lock_guard and std::shared_lock take it.
#include <atomic>
#include <cstdint>
#include <thread>

namespace velt {
namespace openflow {

class short_rwlock {
 public:
  short_rwlock() = default;
  // A copied object gets a lock of its own, free; locks are never shared.
  short_rwlock(const short_rwlock &) {}
  short_rwlock &operator=(const short_rwlock &) { return *this; }

  void lock() {
    for (unsigned spins = 0;; backoff(spins)) {
      int32_t expected = 0;
      if (state.compare_exchange_weak(expected, writer, std::memory_order_acquire, std::memory_order_relaxed))
        return;
    }
  }
  void unlock() { state.store(0, std::memory_order_release); }

  void lock_shared() {
    int32_t s = state.load(std::memory_order_relaxed);
    for (unsigned spins = 0;;) {
      if (s != writer &&
          state.compare_exchange_weak(s, s + 1, std::memory_order_acquire, std::memory_order_relaxed))
        return;
      if (s == writer) {
        backoff(spins);
        s = state.load(std::memory_order_relaxed);
      }
    }
  }
  void unlock_shared() { state.fetch_sub(1, std::memory_order_release); }

 private:
  static constexpr int32_t writer = -1;
  static void backoff(unsigned &spins) {
    if (++spins < 64) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
      return;
    }
    std::this_thread::yield();
  }

  // 0 free, writer held for writing, else the number of readers.
  std::atomic<int32_t> state{0};
};

}  // namespace openflow
}  // namespace velt
