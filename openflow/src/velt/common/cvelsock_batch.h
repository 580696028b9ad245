#pragma once
// A batch of sends on one thread. While a batch is open, what the thread
// hands to a socket waits in the socket's transmit queues instead of being
// written at once or waking the socket's transmit thread for every
// message; the transmit thread is woken once when the batch ends, or
// earlier, as soon as enough has gathered for the peer to start on it.
// Open one around a stretch of work that sends many messages in quick
// succession, such as one read of a burst of kernel events.
//
// Nothing about the messages changes: each goes out whole, with the result
// send_message gives without a batch, and in no other order than without
// the batch. The weighted rounds of the transmit thread serve the queue
// classes in their own order, so a message of another class than the one
// held last first has what is held written out, on the sending thread, as
// it would have been already without the batch. Other threads' sends are
// not affected; a scope opened while one is open on the same thread joins
// the outer one.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace velt {

class cvelsock;

// The link between a socket and the batches that hold messages for it.
// The socket clears `sock` under `lock` before it goes; a batch calls the
// socket only under `lock` and while `sock` is set.
struct cvelsock_tx_kick {
  std::mutex lock;
  cvelsock *sock = nullptr;
};

class cvelsock_batch {
public:
  // What a batch holds for one socket before its transmit thread is asked
  // to start on it: the bytes of one write of the transmit thread, or a few
  // dozen messages.
  static constexpr size_t HOLD_BYTES = 16384;
  static constexpr uint32_t HOLD_MSGS = 32;

  cvelsock_batch();
  // Ends the batch when it is the outermost scope of its thread.
  ~cvelsock_batch();
  cvelsock_batch(const cvelsock_batch &) = delete;
  cvelsock_batch &operator=(const cvelsock_batch &) = delete;

  // Hands what the calling thread's open batch holds to the transmit
  // threads now; the batch stays open. For a thread about to wait for
  // something that may depend on the messages reaching the peer first.
  // Without an open batch it does nothing.
  static void flush();
  // The same once the first message held has waited `age`: for a batch
  // whose work between two sends may take long, called as the work goes
  // on. Costs nothing while nothing is held.
  static void flush_older(std::chrono::nanoseconds age);

private:
  friend class cvelsock;

  // What one thread's batch holds for one socket. The entry keeps the kick
  // block alive, so a batch never calls a socket that has gone and never
  // takes a new socket where a gone one was for it.
  struct held {
    static constexpr unsigned int no_queue = ~0u;
    std::shared_ptr<cvelsock_tx_kick> kick;
    unsigned int queue = no_queue; // class of the last message held
    // Held since the transmit thread was last asked.
    uint32_t msgs = 0;
    size_t bytes = 0;
  };
  struct thread_state;
  static thread_state &mine();

  // The calling thread's entry for the socket whose kick block this is,
  // made on first use; null when the thread has no batch open.
  static held *entry_for(const std::shared_ptr<cvelsock_tx_kick> &kick);
  // Counts a message of queue class q and length len held for h, sent at
  // now_ns (CLOCK_MONOTONIC); true when the socket's transmit thread is to
  // be asked to start on what is held, which the call then counts out.
  static bool hold(held &h, unsigned int q, size_t len, int64_t now_ns);
  // Asks the transmit thread of each socket that something is held for,
  // and counts the held messages out.
  static void hand_over(thread_state &s);
};

} // namespace velt
