#pragma once
// A locked first-in first-out queue of OpenFlow message pointers with a size
// limit: the hand-over point between the threads of the transport. The queue
// owns what it holds and deletes it on clear() and destruction.
//
// Every message received on a connection passes through one: a node
// allocated per message and a sleeping lock, whose waiter the other thread
// must wake with a system call, would cost more than decoding the message.
// So the pointers sit in blocks of a deque, and the lock, held for a push
// or a pop only, spins briefly before it yields.

#include <algorithm>
#include <cstddef>
#include <deque>
#include <mutex>
#include <shared_mutex>

#include <velt/common/exception.h>
#include <velt/common/openflow/short_rwlock.h>

namespace velt {

namespace openflow {
class cofmsg;
}

// The element type is a parameter only so that the queue does not depend on
// the message classes; the library uses it as cvelqueue (of cofmsg).
template <class T> class cvelqueue_of {
public:
  static constexpr size_t DEFAULT_MAX_SIZE = 128;

  cvelqueue_of() = default;
  cvelqueue_of(const cvelqueue_of &) = delete;
  cvelqueue_of &operator=(const cvelqueue_of &) = delete;
  // Held in vectors built once; moving an empty queue is all they need.
  cvelqueue_of(cvelqueue_of &&other) noexcept : queue_max_size(other.queue_max_size) {}
  ~cvelqueue_of() { clear(); }

  // Appends msg; when the limit counts and is reached, throws eVelQueueFull
  // and the caller keeps msg. Returns the room left, as capacity() would
  // right after: a second lock hold per message is a second trip of the
  // lock's cache line between the storing and the taking thread.
  size_t store(T *msg, bool ignore_limit = false) {
    std::lock_guard<openflow::short_rwlock> guard(lock);
    if (!ignore_limit && queue.size() >= queue_max_size)
      throw eVelQueueFull("cvelqueue::store() queue max size exceeded",
                          "src/velt/common/cvelqueue", "store", __LINE__);
    queue.push_back(msg);
    return room();
  }

  // Appends msgs[0..n) in order in one lock hold, past the limit if need
  // be, and returns the room left: a thread that hands over a stream passes
  // the lock's cache line to the taker once per batch, not per message.
  size_t store_all(T *const *msgs, size_t n) {
    std::lock_guard<openflow::short_rwlock> guard(lock);
    queue.insert(queue.end(), msgs, msgs + n);
    return room();
  }

  // The oldest message, or null; the caller owns it.
  T *pop() {
    std::lock_guard<openflow::short_rwlock> guard(lock);
    if (queue.empty())
      return nullptr;
    T *msg = queue.front();
    queue.pop_front();
    return msg;
  }

  // Takes up to max of the oldest messages into out in one lock hold and
  // returns how many; the caller owns them.
  size_t take(T **out, size_t max) {
    std::lock_guard<openflow::short_rwlock> guard(lock);
    const size_t n = std::min(max, queue.size());
    std::copy_n(queue.begin(), n, out);
    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
  }

  // Gives back, ahead of everything queued, messages taken and not handled,
  // in their order; the queue owns them again.
  void put_back(T *const *msgs, size_t n) {
    std::lock_guard<openflow::short_rwlock> guard(lock);
    queue.insert(queue.begin(), msgs, msgs + n);
  }

  // The oldest message without taking it, or null. Only for the one thread
  // that takes messages out: nobody else may pop it meanwhile.
  T *front() const {
    std::shared_lock<openflow::short_rwlock> guard(lock);
    return queue.empty() ? nullptr : queue.front();
  }

  bool is_empty() const {
    std::shared_lock<openflow::short_rwlock> guard(lock);
    return queue.empty();
  }

  size_t size() const {
    std::shared_lock<openflow::short_rwlock> guard(lock);
    return queue.size();
  }

  // Room left before the limit; 0 also when stores ignoring the limit have
  // pushed the queue past it.
  size_t capacity() const {
    std::shared_lock<openflow::short_rwlock> guard(lock);
    return room();
  }

  size_t get_queue_max_size() const { return queue_max_size; }
  void set_queue_max_size(size_t n) {
    std::lock_guard<openflow::short_rwlock> guard(lock);
    queue_max_size = n;
  }

  // Deletes every message, one lock hold per message and outside the lock,
  // so a destructor that sends or logs cannot deadlock on the queue.
  void clear() {
    for (;;) {
      T *msg = nullptr;
      {
        std::lock_guard<openflow::short_rwlock> guard(lock);
        if (queue.empty())
          return;
        msg = queue.front();
        queue.pop_front();
      }
      delete msg;
    }
  }

private:
  // Under the lock.
  size_t room() const { return queue.size() < queue_max_size ? queue_max_size - queue.size() : 0; }

  std::deque<T *> queue;
  mutable openflow::short_rwlock lock;
  size_t queue_max_size = DEFAULT_MAX_SIZE;
};

using cvelqueue = cvelqueue_of<openflow::cofmsg>;

} // namespace velt
