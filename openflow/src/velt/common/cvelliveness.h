#pragma once
// Whether a peer we wait for still works: what this side observes goes in,
// keep or close comes out. Nothing here depends on how large anyone's
// buffers are, how busy the peer's machine is or which kernel runs where;
// the connection only gathers the figures and acts on the verdict.
//
// A watch starts when we begin to wait: an echo request went out (its
// reply waits behind everything we handed the peer before it), or our
// data stopped leaving (the peer's window closed). The peer is closed once
// it has shown no progress for the quiet time and the allowance is used
// up. Progress is what only a working peer makes:
// - a message from it arrived;
// - it read what its kernel holds: while the window it advertises held
//   some of our data back, the window's right edge (our acknowledged bytes
//   plus that window) moved on, which freeing room in its receive buffer
//   does and a stopped process cannot. While nothing of ours waits, the
//   edge shows nothing: a stopped peer's kernel takes data into a buffer
//   with room, and keeps the window's size as it does, rounded to its
//   scale, so that each small message moves the edge on by its length;
// - where the kernel gives no window figure: it took more of our data
//   while some of ours waited, which only its reading makes room for;
// - our own side is behind (reception off, messages or bytes not yet
//   read), so its answer may be waiting on us.
// A peer that has taken everything we sent shows none of these until it
// has worked through it; the allowance is the time that work takes at the
// slowest rate a peer may have.
#include <cstdint>

namespace velt {

class cvelliveness {
public:
  // One look at the connection. A figure the kernel does not give is -1.
  struct figures {
    int64_t now_ns = 0;      // CLOCK_MONOTONIC
    int64_t rx_ns = 0;       // arrival of the peer's latest message; 0: none counts
    bool own_backlog = false;
    int64_t acked = -1;      // our bytes the peer's kernel acknowledged
    int64_t unacked = -1;    // our bytes not yet acknowledged, unsent ones included
    int64_t window_edge = -1; // acked plus the window the peer advertises
    int64_t held_back = -1;  // our bytes not yet sent: the window (or the network) holds them back
  };

  // The time that `messages` take at `per_second` messages a second.
  static int64_t allowance_ns(uint64_t messages, uint64_t per_second);

  // Starts a watch: closed at the earliest once `quiet_ns` without progress
  // and `allowance_ns` after the start have passed, one after the other.
  void start(const figures &f, int64_t quiet_ns, int64_t allowance_ns);
  void stop() { active = false; }
  bool watching() const { return active; }

  // Takes a look; true when the peer is to be closed. Without a watch,
  // false.
  bool close_now(const figures &f);

  // When the watch would close the peer if it showed no more progress.
  int64_t deadline_ns() const;
  int64_t last_progress_ns() const { return last_progress; }

private:
  bool progressed(const figures &f) const;

  bool active = false;
  int64_t started = 0;
  int64_t quiet = 0;
  int64_t allowance = 0;
  int64_t last_progress = 0;
  figures seen;
};

} // namespace velt
