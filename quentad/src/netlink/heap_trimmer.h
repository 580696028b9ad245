#pragma once
// Freed heap handed back to the system once a burst of kernel changes is
// over.
//
// 100,000 routes grow the netlink thread's heap arena by tens of MiB, and
// deleting them frees it; but the C library gives memory back only from
// the top of an arena, so a few objects still in use above the freed routes
// (made later in the burst, or after it) keep all of it resident. A resync
// after an overrun does the same on a larger scale: it holds a second copy
// of every cache for a while. malloc_trim gives every free page of every
// arena back. It takes each arena's lock in turn and costs milliseconds
// when much is free, so it runs after a burst, once the kernel has been
// quiet for a while, not during one.
#include <cstddef>
#include <cstdint>

#include <velt/common/cthread.h>

namespace quenta {

class heap_trimmer final : public velt::cthread_env {
public:
  // Trims on the loop after at least `burst` changes, `quiet_ms` after the
  // last of them. The first one made fixes the C library's thresholds for
  // the whole process.
  heap_trimmer(velt::cthread &loop, size_t burst, int64_t quiet_ms);
  ~heap_trimmer() override;
  heap_trimmer(const heap_trimmer &) = delete;
  heap_trimmer &operator=(const heap_trimmer &) = delete;

  // `changes` kernel changes were handled just now; on the loop's thread.
  void handled(size_t changes);
  // Trims done so far.
  uint64_t trims() const { return done; }

  void handle_timeout(velt::cthread &thread, uint32_t timer_id) override;
  void handle_wakeup(velt::cthread &) override {}
  void handle_read_event(velt::cthread &, int) override {}
  void handle_write_event(velt::cthread &, int) override {}

private:
  velt::ctimespec quiet_until() const;

  velt::cthread &loop;
  const size_t burst;
  const int64_t quiet_ms;
  size_t since_trim = 0;
  velt::ctimespec last_change;
  bool armed = false;
  uint64_t done = 0;
};

} // namespace quenta
