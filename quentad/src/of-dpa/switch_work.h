// Which switch connection the Linux side's work on a thread is for. The
// Linux side takes up every new switch connection on its thread (it forgets
// what the old switch held and replays the kernel state), counting the
// connections it was told of, before it looks at the next kernel change.
// Until that thread has taken up the newest one, what it still does (the rest
// of an earlier connection's replay, the change in hand when the news came)
// belongs to an earlier switch: made on the new one, it would come ahead of
// that connection's own replay, which carries all of it, and clash with it
// (the same tunnel, group and LAG ids handed out twice). The switch interface
// refuses such work at once. Threads that never take up a connection do work
// for whichever switch is there.
#pragma once

#include <atomic>
#include <cstdint>

namespace quenta {

class switch_work {
public:
  // From now on the calling thread works for connection `taken_up` of the
  // count `newest`, which outlives the thread's work.
  static void take_up(const std::atomic<uint32_t> &newest, uint32_t taken_up) {
    count = &newest;
    connection = taken_up;
  }
  // Whether a connection newer than the calling thread's has been told of.
  static bool superseded() {
    return count != nullptr && count->load() != connection;
  }

private:
  static inline thread_local const std::atomic<uint32_t> *count = nullptr;
  static inline thread_local uint32_t connection = 0;
};

} // namespace quenta
