#include "netlink/tap_closer.h"

#include <pthread.h>
#include <unistd.h>

#include <glog/logging.h>

namespace quenta {

tap_closer::tap_closer(unsigned max_threads)
    : max_threads(max_threads > 0 ? max_threads : 1) {}

tap_closer::~tap_closer() {
  std::unique_lock<std::mutex> lock(mutex);
  all_finished.wait(lock, [&] { return running == 0; });
  for (auto &w : workers)
    w.thread.join();
  workers.clear();
  // Left when no thread could be started.
  drain(lock);
}

void tap_closer::drain(std::unique_lock<std::mutex> &lock) {
  while (!queue.empty()) {
    auto item = std::move(queue.front());
    queue.pop_front();
    lock.unlock();
    if (::close(item.first) != 0)
      LOG(ERROR) << "tap_closer: failed to close fd=" << item.first;
    if (item.second)
      item.second();
    lock.lock();
  }
}

void tap_closer::close(int fd, std::function<void()> done) {
  if (fd < 0)
    return;
  std::lock_guard<std::mutex> lock(mutex);
  queue.emplace_back(fd, std::move(done));
  // Finished workers are joined here, so that their number stays small.
  for (auto it = workers.begin(); it != workers.end();) {
    if (!it->finished) {
      ++it;
      continue;
    }
    it->thread.join();
    it = workers.erase(it);
  }
  if (running >= max_threads || running >= queue.size())
    return;
  workers.emplace_back();
  worker *w = &workers.back();
  ++running;
  try {
    w->thread = std::thread(&tap_closer::work, this, w);
  } catch (const std::exception &e) {
    // The descriptor stays queued for the next thread started, at the
    // latest for the destructor.
    --running;
    workers.pop_back();
    LOG(ERROR) << "tap_closer: no closer thread: " << e.what();
  }
}

void tap_closer::work(worker *self) {
  pthread_setname_np(pthread_self(), "tap_close");
  std::unique_lock<std::mutex> lock(mutex);
  drain(lock);
  self->finished = true;
  --running;
  all_finished.notify_all();
}

} // namespace quenta
