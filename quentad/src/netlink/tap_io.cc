/*
 * Moves frames between tap descriptors and the switch on one loop thread, which other threads
 * reach by queueing work and waking it. Requests to add, remove or close a descriptor go through
 * events, frames bound for Linux through tx_queue; a wake-up handles the events first and then
 * writes the frames. A frame read from a descriptor ends in the callback of its registration. Both
 * directions look the descriptor up in fd_table and work on a copy of the entry, so no lock is
 * held during a read, a write or a callback. events_mutex and tx_mutex are not nested anywhere.
 */
#include "netlink/tap_io.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <glog/logging.h>

#include "netlink/packet.h"
#include "netlink/switch_callback.h"

namespace quenta {

namespace {

void wake(velt::cthread &thread, velt::cthread_env *env) {
  // The request is queued: the next wake-up serves it.
  try {
    thread.wakeup(env);
  } catch (const std::exception &e) {
    LOG(ERROR) << "tap_io: wake-up failed: " << e.what();
  }
}

// Room beyond the MTU: the Ethernet header, two VLAN tags and four spare.
constexpr uint32_t frame_overhead = 22;

} // namespace

tap_io::tap_io() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
    LOG(FATAL) << "tap_io: could not retrive RLIMIT_NOFILE errno=" << errno;
  VLOG(2) << "tap_io: RLIMIT_NOFILE soft=" << limit.rlim_cur
          << " hard=" << limit.rlim_max;
  // Sized once, before the thread starts, and not resized later. With a hard limit of 4096 the
  // valid indexes are 0 to 4095, and a registration of 4096 is refused in handle_events.
  fd_table.resize(limit.rlim_max, tap_io_details{});
  thread.start("tap_io");
}

tap_io::~tap_io() {
  // The loop has to stand still first: after that nothing reads or writes the descriptors, and
  // both queues can be emptied here without their mutexes. Close requests the thread did not get
  // to still go to the closer, so their completions run; frames left over are freed unsent.
  thread.stop();
  thread.drop_fds(this);
  for (auto &ev : events)
    if (ev.kind == TAP_IO_CLOSE)
      closer.close(ev.details.fd, std::move(ev.closed));
  for (auto &e : tx_queue)
    packet_free(e.pkt);
}

void tap_io::register_tap(tap_io_details td) {
  {
    std::lock_guard<std::mutex> lock(events_mutex);
    events.push_back(event{TAP_IO_ADD, td, {}});
  }
  wake(thread, this);
}

void tap_io::unregister_tap(int fd) {
  {
    std::lock_guard<std::mutex> lock(events_mutex);
    events.push_back(event{TAP_IO_REM, tap_io_details{fd, 0, nullptr, 1500}, {}});
  }
  wake(thread, this);
}

void tap_io::close_tap(int fd, std::function<void()> done) {
  if (fd < 0)
    return;
  // On the tap thread itself no other read or write of the descriptor can be under way, so it is
  // forgotten at once instead of through the queue. The closer is called after the lock is
  // released, as in handle_events.
  if (thread.is_loop_thread()) {
    {
      std::lock_guard<std::mutex> lock(events_mutex);
      forget_locked(fd);
    }
    closer.close(fd, std::move(done));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(events_mutex);
    events.push_back(event{TAP_IO_CLOSE, tap_io_details{fd, 0, nullptr, 1500},
                           std::move(done)});
  }
  wake(thread, this);
}

void tap_io::wait_for_event_pass(std::unique_lock<std::mutex> &lock) {
  // The count is read under the same lock that covered queueing the event, so any later change of
  // it means a pass that included the event. A pass that runs between the unlock and the wait is
  // not missed: the count already differs and the wait ends at once.
  uint64_t pass = event_passes;
  lock.unlock();
  wake(thread, this);
  lock.lock();
  events_done.wait(lock, [&] { return event_passes != pass; });
}

tap_io::tap_io_details *tap_io::entry_locked(int fd) {
  // An empty entry holds fd -1, which equals no index, so the comparison rejects unregistered
  // descriptors. The pointer is good only while events_mutex is held.
  if (fd < 0 || static_cast<size_t>(fd) >= fd_table.size() ||
      fd_table[fd].fd != fd)
    return nullptr;
  return &fd_table[fd];
}

bool tap_io::lookup(int fd, tap_io_details *td) {
  std::lock_guard<std::mutex> lock(events_mutex);
  const tap_io_details *entry = entry_locked(fd);
  if (!entry)
    return false;
  *td = *entry;
  return true;
}

void tap_io::forget_locked(int fd) {
  // events_mutex is held, which the read handler takes: not waited for.
  thread.drop_fd(fd, false, velt::cthread::drop_mode::no_wait);
  if (fd >= 0 && static_cast<size_t>(fd) < fd_table.size())
    fd_table[fd] = tap_io_details{};
}

void tap_io::enqueue(int fd, packet *pkt) {
  tap_io_details td;
  // A registration still waiting in events does not count yet: frames for it are dropped until the
  // tap thread has taken it.
  if (fd < 0 || !lookup(fd, &td)) {
    packet_free(pkt);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(tx_mutex);
    // The port id is kept with the frame so that tx can tell a reused number: a frame queued for
    // fd 12 as port 3 is freed if fd 12 belongs to port 7 when its turn comes.
    tx_queue.push_back(tx_entry{fd, td.port_id, pkt});
  }
  wake(thread, this);
}

void tap_io::update_mtu(int fd, uint32_t mtu) {
  std::lock_guard<std::mutex> lock(events_mutex);
  if (fd < 0 || static_cast<size_t>(fd) >= fd_table.size()) {
    LOG(ERROR) << __FUNCTION__ << ": invalid fd=" << fd;
    return;
  }
  VLOG(4) << __FUNCTION__ << ": of fd=" << fd << ", mtu=" << mtu;
  // Setting the table alone would not last if a TAP_IO_ADD is pending, because that event
  // overwrites the whole entry: an MTU of 9000 would fall back to the 1500 it was queued with.
  fd_table[fd].mtu = mtu;
  // A registration the tap thread has not taken yet gets the MTU too.
  for (auto &ev : events)
    if (ev.kind == TAP_IO_ADD && ev.details.fd == fd)
      ev.details.mtu = mtu;
}

void tap_io::drop_callback(switch_callback *cb) {
  std::unique_lock<std::mutex> lock(events_mutex);
  if (thread.is_loop_thread()) {
    for (auto &entry : fd_table)
      if (entry.cb == cb)
        entry.cb = nullptr;
  }
  for (auto &ev : events)
    if (ev.details.cb == cb)
      ev.details.cb = nullptr;
  if (thread.is_loop_thread())
    return;
  events.push_back(event{TAP_IO_DROP_CB, tap_io_details{-1, 0, cb, 0}, {}});
  // The tap thread handles events between frames, so once it has handled
  // this one no frame of the callback is on its way.
  wait_for_event_pass(lock);
}

void tap_io::handle_events() {
  // Closed once the lock is released: a closer thread may run the caller's
  // completion at once.
  std::vector<event> to_close;
  {
    std::lock_guard<std::mutex> lock(events_mutex);
    // Handled in the order queued, so a removal followed by a new registration of the same number
    // leaves it registered.
    for (auto &ev : events) {
      const tap_io_details &td = ev.details;
      switch (ev.kind) {
      case TAP_IO_DROP_CB:
        for (auto &entry : fd_table)
          if (entry.cb == td.cb)
            entry.cb = nullptr;
        break;
      case TAP_IO_ADD:
        if (td.fd < 0 || static_cast<size_t>(td.fd) >= fd_table.size()) {
          LOG(ERROR) << __FUNCTION__ << ": cannot register fd=" << td.fd
                     << " beyond the descriptor table of "
                     << fd_table.size();
          break;
        }
        fd_table[td.fd] = td;
        VLOG(3) << __FUNCTION__ << ": register fd=" << td.fd
                << ", mtu=" << td.mtu << ", port_id=" << td.port_id;
        // When the watch fails the entry stays: nothing is read from the descriptor, but frames
        // for it are still written.
        try {
          thread.add_read_fd(this, td.fd, true, false);
        } catch (const std::exception &e) {
          LOG(ERROR) << __FUNCTION__ << ": cannot watch fd=" << td.fd << ": "
                     << e.what();
        }
        break;
      case TAP_IO_REM:
        forget_locked(td.fd);
        break;
      case TAP_IO_CLOSE:
        forget_locked(td.fd);
        to_close.push_back(std::move(ev));
        break;
      }
    }
    events.clear();
    // Counted while the lock is still held and also when no event was queued; waiters only look
    // for a changed value.
    ++event_passes;
    events_done.notify_all();
  }
  for (auto &ev : to_close)
    closer.close(ev.details.fd, std::move(ev.closed));
}

void tap_io::handle_wakeup(velt::cthread &) {
  // Events go first, so that frames for a descriptor removed in this pass are freed by tx rather
  // than written.
  handle_events();
  tx();
}

void tap_io::handle_timeout(velt::cthread &, uint32_t) {}

void tap_io::handle_read_event(velt::cthread &t, int fd) {
  VLOG(3) << __FUNCTION__ << ": thread=" << t << ", fd=" << fd;
  tap_io_details td;
  if (!lookup(fd, &td)) {
    LOG(ERROR) << __FUNCTION__ << ": failed to read from fd=" << fd;
    thread.drop_fd(fd, false);
    return;
  }
  // For the default MTU of 1500 this gives 1522 bytes.
  uint32_t capacity = td.mtu + frame_overhead;
  VLOG(4) << __FUNCTION__ << ": read on fd=" << fd
          << ", max_len=" << capacity + sizeof(packet::len);
  packet *pkt = packet_alloc(capacity);
  if (!pkt) {
    LOG(ERROR) << __FUNCTION__ << ": no mem left";
    return;
  }
  ssize_t n = read(fd, pkt->data, capacity);
  // Saved at once, since freeing the packet or logging may change errno before it is tested.
  int err = errno;
  if (n > 0) {
    pkt->len = static_cast<uint64_t>(n);
    VLOG(3) << __FUNCTION__ << ": read " << n << " bytes from fd=" << fd
            << " into pkt=" << static_cast<void *>(pkt)
            << " tid=" << pthread_self();
    // Called without a lock, yet drop_callback can rely on it: its event is handled on this same
    // thread, so not before this call has returned. From here the packet belongs to the callback.
    if (td.cb)
      td.cb->enqueue_to_switch(td.port_id, pkt);
    else
      packet_free(pkt);
    return;
  }
  packet_free(pkt);
  if (n < 0 && err == EAGAIN) {
    LOG(ERROR) << __FUNCTION__
               << ": EAGAIN XXX not implemented packet is dropped";
  } else if (n < 0 && err == EBADFD) {
    // The interface was deleted under the descriptor: it stays readable
    // with this error for ever. The port manager unregisters it.
    LOG(ERROR) << __FUNCTION__ << ": fd=" << fd
               << " lost its interface, not watched any more";
    // Only the read watch goes; the table entry stays until unregister_tap or close_tap removes
    // it.
    thread.drop_read_fd(fd, false);
  } else {
    LOG(ERROR) << __FUNCTION__ << ": unknown error occured";
  }
}

void tap_io::handle_write_event(velt::cthread &, int fd) {
  // Dropped before tx, which adds the watch again if a write would still block; the other way
  // round the new watch would be lost.
  thread.drop_write_fd(fd, true);
  tx();
}

void tap_io::tx() {
  std::deque<tx_entry> local;
  {
    std::lock_guard<std::mutex> lock(tx_mutex);
    // Taken over in one step, so that enqueue is not held up by the writes.
    local.swap(tx_queue);
  }
  while (!local.empty()) {
    tx_entry e = local.front();
    tap_io_details td;
    // Queued for a registration that is gone: the descriptor number may
    // belong to another port by now.
    if (!lookup(e.fd, &td) || td.port_id != e.port_id) {
      packet_free(e.pkt);
      local.pop_front();
      continue;
    }
    ssize_t rc = write(e.fd, e.pkt->data, e.pkt->len);
    int err = errno;
    if (rc < 0 && err == EAGAIN) {
      VLOG(1) << __FUNCTION__ << ": EAGAIN";
      {
        std::lock_guard<std::mutex> lock(tx_mutex);
        // The unsent rest goes in front of frames queued meanwhile, which keeps the order: with A
        // sent, B blocked, C left and D newly queued, the queue becomes B, C, D.
        tx_queue.insert(tx_queue.begin(), local.begin(), local.end());
      }
      thread.add_write_fd(this, e.fd, true, false);
      return;
    }
    // Sent, or failed for this port alone: the frame goes, the frames for
    // other ports are written.
    if (rc < 0) {
      // A tap interface that is not up answers writes with EIO, an ordinary state, hence only a
      // verbose log line.
      if (err == EIO)
        VLOG(1) << __FUNCTION__ << ": EIO";
      else
        LOG(ERROR) << __FUNCTION__ << ": unknown error occurred rc=" << rc
                   << " errno=" << err << " '" << std::strerror(err);
    }
    packet_free(e.pkt);
    local.pop_front();
  }
}

} // namespace quenta
