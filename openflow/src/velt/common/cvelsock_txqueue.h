#pragma once
// One transmit queue of a socket: its messages in their wire form, one after
// another in one buffer. Senders append under a short lock; the socket's one
// writer takes everything gathered so far with one swap and serves from its
// own buffer without the lock. A stream of messages so costs no allocation
// per message and one lock hand-over per batch instead of two per message.
// The writer gives back the count of what it took once per batch too: a
// shared count changed for every message written would move its cache line
// between sender and writer for every message.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include <velt/common/openflow/short_rwlock.h>

namespace velt {

class cvelsock_txqueue {
 public:
  static constexpr size_t DEFAULT_MAX_SIZE = 128;
  // What an emptied buffer keeps of its room: a burst of large replies
  // must not pin its peak for the life of the connection.
  static constexpr size_t KEEP_BYTES = size_t(256) << 10;

  static size_t length_of(const uint8_t *msg) { return size_t(msg[2]) << 8 | msg[3]; }

  // Appends one packed message whose header carries its length; false when
  // the limit counts and the queue already holds that many messages.
  bool store(const uint8_t *msg, bool ignore_limit) {
    const size_t len = length_of(msg);
    std::lock_guard<openflow::short_rwlock> guard(mu);
    if (!ignore_limit && count.load() >= max_size)
      return false;
    incoming.insert(incoming.end(), msg, msg + len);
    ++count;
    return true;
  }

  // The writer's side, for one thread at a time: the oldest message, or null.
  const uint8_t *front() {
    if (pos == taken.size() && !take())
      return nullptr;
    return taken.data() + pos;
  }
  // Removes the message front() returned; counted out of the queue by
  // settle().
  void pop() {
    pos += length_of(taken.data() + pos);
    ++popped;
  }
  // The writer's side: counts the messages popped since the last call out
  // of the queue, at the latest before the writer lets go of the queue.
  void settle() {
    if (popped) {
      count.fetch_sub(popped);
      popped = 0;
    }
  }

  // Whether the writer has anything left: its own view, exact also before
  // settle().
  bool is_drained() const { return count.load() == popped; }
  // Messages in the queue, those the writer popped since its last settle()
  // included.
  size_t size() const { return count.load(); }

  // Removes every message, handing the length of each to f; by the writer,
  // or while the writer is kept out.
  template <class F>
  void drop(F &&f) {
    while (const uint8_t *msg = front()) {
      f(length_of(msg));
      pop();
    }
    settle();
  }

  size_t get_queue_max_size() const {
    std::lock_guard<openflow::short_rwlock> guard(mu);
    return max_size;
  }
  void set_queue_max_size(size_t n) {
    std::lock_guard<openflow::short_rwlock> guard(mu);
    max_size = n;
  }

 private:
  bool take() {
    taken.clear();
    pos = 0;
    if (taken.capacity() > KEEP_BYTES)
      std::vector<uint8_t>().swap(taken);
    settle();
    std::lock_guard<openflow::short_rwlock> guard(mu);
    if (incoming.empty())
      return false;
    taken.swap(incoming);
    return true;
  }

  // Held for a copy or a swap only: a sleeping lock would make every
  // hand-over between sender and writer that meets the other side a system
  // call to wake it.
  mutable openflow::short_rwlock mu;
  std::vector<uint8_t> incoming;
  size_t max_size = DEFAULT_MAX_SIZE;
  // Messages in both buffers.
  std::atomic<size_t> count{0};
  // The writer's own.
  std::vector<uint8_t> taken;
  size_t pos = 0;
  size_t popped = 0;
};

}  // namespace velt
