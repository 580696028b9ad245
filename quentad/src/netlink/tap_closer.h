// quenta::tap_closer: closes tap descriptors on threads of its own, several
// at a time. Closing the descriptor of a tap device deletes its interface,
// and for each deletion the kernel waits for grace periods of tens of
// milliseconds: one after the other, the devices of a large switch take
// minutes to go, while most of that wait overlaps when they go together.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

namespace quenta {

class tap_closer {
public:
  explicit tap_closer(unsigned max_threads = default_threads);
  // Closes what is still queued, then joins the threads.
  ~tap_closer();
  tap_closer(const tap_closer &) = delete;
  tap_closer &operator=(const tap_closer &) = delete;

  // Takes the descriptor; `done`, when given, runs on a closer thread once
  // it is closed. Threads are started as the queue needs them and end when
  // it is empty.
  void close(int fd, std::function<void()> done = {});

  static constexpr unsigned default_threads = 32;

private:
  struct worker {
    std::thread thread;
    bool finished = false;
  };
  void work(worker *self);
  // Closes what is queued, each outside the lock; lock holds mutex.
  void drain(std::unique_lock<std::mutex> &lock);

  const unsigned max_threads;
  std::mutex mutex;
  std::deque<std::pair<int, std::function<void()>>> queue;
  std::list<worker> workers;
  unsigned running = 0; // workers that have not finished
  std::condition_variable all_finished;
};

} // namespace quenta
