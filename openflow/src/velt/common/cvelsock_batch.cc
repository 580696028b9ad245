/*
 * Counts, per thread, the messages held for each socket, so that one wake-up serves many of them.
 * A sender gets its socket's entry from entry_for and counts each message in with hold; when hold
 * returns true, the wake-up is left to that caller. What stays held is passed on by hand_over, run
 * when the outermost scope ends or from the two flush calls. All state but the kick block is
 * thread-local and needs no lock.
 */
#include <velt/common/cvelsock_batch.h>

#include <glog/logging.h>
#include <time.h>

#include <exception>

#include <velt/common/cvelsock.h>

namespace velt {

struct cvelsock_batch::thread_state {
  int depth = 0;
  // One entry per socket the batch sent to; rarely more than one.
  std::vector<held> entries;
  // When the oldest message still held was sent; 0 while nothing is held.
  int64_t oldest_ns = 0;
};

cvelsock_batch::thread_state &cvelsock_batch::mine() {
  thread_local thread_state state;
  return state;
}

cvelsock_batch::cvelsock_batch() { ++mine().depth; }

cvelsock_batch::~cvelsock_batch() {
  thread_state &s = mine();
  if (--s.depth != 0)
    return;
  hand_over(s);
  s.entries.clear();
}

void cvelsock_batch::flush() {
  thread_state &s = mine();
  if (s.depth != 0)
    hand_over(s);
}

void cvelsock_batch::flush_older(std::chrono::nanoseconds age) {
  thread_state &s = mine();
  if (s.depth == 0 || s.oldest_ns == 0)
    return;
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const int64_t now = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  if (now - s.oldest_ns >= age.count())
    hand_over(s);
}

cvelsock_batch::held *cvelsock_batch::entry_for(const std::shared_ptr<cvelsock_tx_kick> &kick) {
  thread_state &s = mine();
  if (s.depth == 0)
    return nullptr;
  for (held &h : s.entries)
    if (h.kick == kick)
      return &h;
  s.entries.push_back(held{});
  s.entries.back().kick = kick;
  // Points into a vector: a later call that adds another socket may move the entries, so do not
  // keep it.
  return &s.entries.back();
}

bool cvelsock_batch::hold(held &h, unsigned int q, size_t len, int64_t now_ns) {
  thread_state &s = mine();
  if (s.oldest_ns == 0)
    s.oldest_ns = now_ns;
  h.queue = q;
  ++h.msgs;
  h.bytes += len;
  if (h.msgs < HOLD_MSGS && h.bytes < HOLD_BYTES)
    return false;
  // Cleared before the scan so this entry no longer counts as held; oldest_ns then survives only
  // if another socket still has messages.
  h.msgs = 0;
  h.bytes = 0;
  bool any = false;
  for (const held &e : s.entries)
    any = any || e.msgs != 0;
  if (!any)
    s.oldest_ns = 0;
  return true;
}

void cvelsock_batch::hand_over(thread_state &s) {
  s.oldest_ns = 0;
  for (held &h : s.entries) {
    if (h.msgs == 0)
      continue;
    h.msgs = 0;
    h.bytes = 0;
    std::lock_guard<std::mutex> g(h.kick->lock);
    if (h.kick->sock == nullptr)
      continue;
    // The messages stay queued when the wake-up fails; the socket's next
    // send or write event starts on them.
    try {
      h.kick->sock->held_handed_over();
    } catch (const std::exception &e) {
      VLOG(1) << "cvelsock_batch wake-up of the TX thread failed: " << e.what();
    }
  }
}

} // namespace velt
