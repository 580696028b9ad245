// quenta::tap_io: the thread "tap_io", which moves frames between the tap
// port devices and the switch. It reads each frame Linux sends on a port
// device and hands it to the port's switch callback, and writes the frames
// the switch sent to the controller into the port device of their ingress
// port.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include <velt/common/cthread.h>

#include "netlink/tap_closer.h"

namespace quenta {

struct packet;
class switch_callback;

class tap_io final : public velt::cthread_env {
public:
  struct tap_io_details {
    int fd = -1;
    uint32_t port_id = 0;
    switch_callback *cb = nullptr; // not owned
    uint32_t mtu = 1500;
  };
  enum tap_io_event {
    TAP_IO_ADD = 0,
    TAP_IO_REM = 1,
    TAP_IO_DROP_CB = 2,
    TAP_IO_CLOSE = 3, // TAP_IO_REM, then close
  };

  tap_io();
  ~tap_io() override;
  tap_io(const tap_io &) = delete;
  tap_io &operator=(const tap_io &) = delete;

  // Any thread. Each request ends with a wake-up of the tap thread.
  void register_tap(tap_io_details td);
  void unregister_tap(int fd);
  // Unregisters the descriptor and has it closed once the tap thread, which
  // may be using it until then, has let it go (a closed number can come
  // back at once for another device). Returns at once; `done` runs, on
  // another thread and without any lock of this object held, when it is
  // closed.
  void close_tap(int fd, std::function<void()> done = {});
  // Takes ownership of the packet; frees it when fd is not registered.
  void enqueue(int fd, packet *pkt);
  void update_mtu(int fd, uint32_t mtu);
  // Takes the callback from every descriptor and waits until the tap thread
  // has done so: no call of it is under way on return.
  void drop_callback(switch_callback *cb);

  void handle_wakeup(velt::cthread &thread) override;
  void handle_timeout(velt::cthread &thread, uint32_t timer_id) override;
  void handle_read_event(velt::cthread &thread, int fd) override;
  void handle_write_event(velt::cthread &thread, int fd) override;

private:
  struct tx_entry {
    int fd;
    uint32_t port_id; // the registration the frame was queued for
    packet *pkt;
  };
  struct event {
    tap_io_event kind;
    tap_io_details details;
    std::function<void()> closed; // TAP_IO_CLOSE
  };

  void handle_events();
  // Wakes the tap thread and waits until it has handled the events queued
  // so far; lock holds events_mutex.
  void wait_for_event_pass(std::unique_lock<std::mutex> &lock);
  void tx();
  // The registration of a descriptor; events_mutex held.
  tap_io_details *entry_locked(int fd);
  bool lookup(int fd, tap_io_details *td);
  // Drops the watch and the registration; events_mutex held.
  void forget_locked(int fd);

  // Before the thread: descriptors handed to it are closed when the thread
  // has stopped.
  tap_closer closer;
  velt::cthread thread;
  std::mutex tx_mutex;
  std::deque<tx_entry> tx_queue;
  // Guards events and the descriptor table; only the tap thread changes
  // which descriptors the table holds.
  std::mutex events_mutex;
  std::deque<event> events;
  // Indexed by descriptor, one entry for every descriptor the process may
  // have (the hard limit of RLIMIT_NOFILE); fd is -1 in an empty entry.
  std::vector<tap_io_details> fd_table;
  // Counts the event passes, for drop_callback to wait on.
  std::condition_variable events_done;
  uint64_t event_passes = 0;
};

} // namespace quenta
