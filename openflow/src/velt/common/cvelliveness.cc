#include <velt/common/cvelliveness.h>

#include <algorithm>
#include <limits>

namespace velt {

int64_t cvelliveness::allowance_ns(uint64_t messages, uint64_t per_second) {
  if (per_second == 0)
    return std::numeric_limits<int64_t>::max() / 4;
  const uint64_t whole = messages / per_second;
  const uint64_t part = messages % per_second;
  const uint64_t cap = uint64_t(std::numeric_limits<int64_t>::max() / 4) / 1000000000;
  if (whole >= cap)
    return std::numeric_limits<int64_t>::max() / 4;
  return int64_t(whole) * 1000000000 + int64_t(part * 1000000000 / per_second);
}

void cvelliveness::start(const figures &f, int64_t quiet_ns, int64_t allowance_ns_) {
  active = true;
  started = f.now_ns;
  quiet = quiet_ns;
  allowance = allowance_ns_;
  last_progress = f.now_ns;
  seen = f;
}

bool cvelliveness::progressed(const figures &f) const {
  if (f.own_backlog)
    return true;
  // Only room made for data of ours that waited for it shows reading: data
  // taken into a buffer with room shows nothing. Without the figure of
  // what is held back, all that was not yet acknowledged stands in.
  const bool waited = seen.held_back >= 0 ? seen.held_back > 0 : seen.unacked > 0;
  if (!waited)
    return false;
  if (f.window_edge >= 0 && seen.window_edge >= 0)
    return f.window_edge > seen.window_edge;
  return f.acked >= 0 && seen.acked >= 0 && f.acked > seen.acked;
}

bool cvelliveness::close_now(const figures &f) {
  if (!active)
    return false;
  if (f.rx_ns > seen.rx_ns)
    last_progress = std::max(last_progress, f.rx_ns);
  if (progressed(f))
    last_progress = std::max(last_progress, f.now_ns);
  // The furthest a figure got is what the next look has to pass; one the
  // kernel stopped giving starts afresh once it gives it again.
  const figures before = seen;
  seen = f;
  if (before.acked >= 0 && f.acked >= 0)
    seen.acked = std::max(before.acked, f.acked);
  if (before.window_edge >= 0 && f.window_edge >= 0)
    seen.window_edge = std::max(before.window_edge, f.window_edge);
  seen.rx_ns = std::max(before.rx_ns, f.rx_ns);
  return f.now_ns >= deadline_ns();
}

int64_t cvelliveness::deadline_ns() const {
  return std::max(last_progress + quiet, started + allowance + quiet);
}

} // namespace velt
