#include "netlink/heap_trimmer.h"

#include <malloc.h>

namespace quenta {

namespace {
constexpr uint32_t trim_timer = 0;
} // namespace

heap_trimmer::heap_trimmer(velt::cthread &loop, size_t burst, int64_t quiet_ms)
    : loop(loop), burst(burst), quiet_ms(quiet_ms) {}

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
