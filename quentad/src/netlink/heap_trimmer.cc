#include "netlink/heap_trimmer.h"

#include <malloc.h>

namespace quenta {

namespace {
constexpr uint32_t trim_timer = 0;

// The C library raises its trim threshold to twice the largest mapped
// block it gave back, up to 64 MiB, and shrinks the top of a thread's arena
// only past that threshold; malloc_trim does not shrink it at all. After a
// burst that freed one large buffer, tens of MiB at the top of the netlink
// thread's arena would stay resident for good. Fixed thresholds keep the
// tops trimmed as they are freed; blocks of a MiB and more get mappings of
// their own.
constexpr int trim_threshold = 1 << 20;
constexpr int mmap_threshold = 1 << 20;

void fix_thresholds() {
  static const bool fixed = [] {
    mallopt(M_TRIM_THRESHOLD, trim_threshold);
    mallopt(M_MMAP_THRESHOLD, mmap_threshold);
    return true;
  }();
  (void)fixed;
}

} // namespace

heap_trimmer::heap_trimmer(velt::cthread &loop, size_t burst, int64_t quiet_ms)
    : loop(loop), burst(burst), quiet_ms(quiet_ms) {
  fix_thresholds();
}

heap_trimmer::~heap_trimmer() {
  unregister_env();
  loop.drop_timer(this, trim_timer);
}

velt::ctimespec heap_trimmer::quiet_until() const {
  return last_change + velt::ctimespec(quiet_ms / 1000, quiet_ms % 1000 * 1000000);
}

void heap_trimmer::handled(size_t changes) {
  if (changes == 0)
    return;
  since_trim += changes;
  last_change = velt::ctimespec::now();
  // Armed once per burst; the timer finds out whether the burst went on.
  if (!armed && since_trim >= burst)
    armed = loop.add_timer(this, trim_timer, quiet_until());
}

void heap_trimmer::handle_timeout(velt::cthread &, uint32_t timer_id) {
  if (timer_id != trim_timer)
    return;
  armed = false;
  if (velt::ctimespec::now() < quiet_until()) {
    armed = loop.add_timer(this, trim_timer, quiet_until());
    return;
  }
  malloc_trim(0);
  since_trim = 0;
  ++done;
}

} // namespace quenta
