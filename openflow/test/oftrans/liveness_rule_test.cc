// The liveness rule alone: sequences of what the connection observes of a
// peer, looked at once a second, and the second at which the peer is to be
// closed (or never, within the sequence).
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include <velt/common/cvelliveness.h>

namespace {
using velt::cvelliveness;

constexpr int64_t s = 1000000000;

// What changes at one look; the rest stays as it was.
struct look {
  int64_t at;                 // seconds after the watch started
  int64_t rx = -1;            // a message arrived at this second
  int64_t acked = -2;         // -2: unchanged
  int64_t unacked = -2;
  int64_t edge = -2;
  bool backlog = false;
  int64_t held = -2;
};

struct rule_case {
  const char *name;
  int64_t quiet;     // seconds
  int64_t allowance; // seconds
  cvelliveness::figures first;
  std::vector<look> looks;
  int64_t closed_at; // -1: kept to the end
};

cvelliveness::figures known(int64_t acked, int64_t unacked, int64_t edge, int64_t held = -1) {
  cvelliveness::figures f;
  f.acked = acked;
  f.unacked = unacked;
  f.window_edge = edge;
  f.held_back = held;
  return f;
}

std::vector<look> quiet_looks(int64_t from, int64_t to) {
  std::vector<look> v;
  for (int64_t t = from; t <= to; ++t)
    v.push_back({t});
  return v;
}

std::vector<look> operator+(std::vector<look> a, const std::vector<look> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(liveness_rule, observation_sequences) {
  const auto none = cvelliveness::figures();
  const auto k = known(1000, 0, 5000);
  // Some of ours waits behind the window.
  const auto held = known(1000, 400, 5000, 300);
  // The window's edge moves on at every look until second 20 while some
  // of ours waits for it: the peer reads what its kernel holds.
  std::vector<look> reading;
  for (int64_t t = 1; t <= 20; ++t)
    reading.push_back({t, -1, 1000 + t * 100, 400, 5000 + t * 100});
  // A stopped peer's kernel takes a small message of ours now and then
  // into a buffer with room; the window keeps its size, so its edge moves
  // on by what it took.
  std::vector<look> creeping;
  for (int64_t t = 1; t <= 30; ++t)
    creeping.push_back({t, -1, 1000 + t * 24, 0, 5000 + t * 24, false, 0});
  // The same, without the figure of what is held back.
  std::vector<look> creeping_unknown_held;
  for (int64_t t = 1; t <= 30; ++t)
    creeping_unknown_held.push_back({t, -1, 1000 + t * 24, 0, 5000 + t * 24});
  // Ours waited, then the edge moved on once and everything went out.
  const std::vector<look> drained = {{1, -1, 1400, 0, 5400, false, 0}};
  // Our data is taken while some still waits, and the kernel gives no
  // window.
  std::vector<look> taking_no_window;
  for (int64_t t = 1; t <= 10; ++t)
    taking_no_window.push_back({t, -1, 1000 + t * 100, 50});
  // A peer's kernel fills its buffer with our data, the peer reads none.
  std::vector<look> filling;
  for (int64_t t = 1; t <= 10; ++t)
    filling.push_back({t, -1, 1000 + t * 100, 0, 5000});
  std::vector<look> filling_no_window;
  for (int64_t t = 1; t <= 10; ++t)
    filling_no_window.push_back({t, -1, 1000 + t * 100, 0});

  const rule_case cases[] = {
      {"silent peer, nothing ahead: closed after the quiet time", 6, 0, k, quiet_looks(1, 30), 6},
      {"silent peer, nothing known of the kernel", 6, 0, none, quiet_looks(1, 30), 6},
      {"what was ahead gives its time on top of the quiet time", 6, 20, k, quiet_looks(1, 60), 26},
      {"a message keeps it; quiet counts from its arrival", 6, 0, k,
       quiet_looks(1, 3) + std::vector<look>{{4, 4}} + quiet_looks(5, 30), 10},
      {"a message does not shorten the allowance", 6, 20, k,
       quiet_looks(1, 3) + std::vector<look>{{4, 4}} + quiet_looks(5, 60), 26},
      {"reading moves the window's edge: kept while it reads", 6, 0, held, reading + quiet_looks(21, 40), 26},
      {"an edge moved on while nothing of ours waited shows no reading", 6, 0, known(1000, 0, 5000, 0), creeping, 6},
      {"without the held-back figure, all unacknowledged stands in", 6, 0, k, creeping_unknown_held, 6},
      {"room made for what waited is progress once, then quiet", 6, 0, held, drained + quiet_looks(2, 30), 7},
      {"taking our data while some waits counts without a window figure", 6, 0, known(1000, 50, -1),
       taking_no_window + quiet_looks(11, 30), 16},
      {"a kernel filling its buffer shows no reading", 6, 0, k, filling + quiet_looks(11, 30), 6},
      {"without a window, data taken with nothing left waiting shows no reading", 6, 0, known(1000, 0, -1),
       filling_no_window + quiet_looks(11, 30), 6},
      {"our own backlog keeps it", 6, 0, k,
       std::vector<look>{{1, -1, -2, -2, -2, true}, {2, -1, -2, -2, -2, true}, {3, -1, -2, -2, -2, true}} +
           quiet_looks(4, 30),
       9},
      {"a window edge that goes back is no progress", 6, 0, held,
       std::vector<look>{{1, -1, -2, -2, 4000}, {2, -1, -2, -2, 4500}} + quiet_looks(3, 30), 6},
      {"a figure that becomes unknown is no progress", 6, 0, held,
       std::vector<look>{{1, -1, -1, -1, -1}, {2, -1, 9000, 10, 20000}} + quiet_looks(3, 30), 6},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    cvelliveness rule;
    const int64_t t0 = 1000 * s;
    cvelliveness::figures f = c.first;
    f.now_ns = t0;
    rule.start(f, c.quiet * s, c.allowance * s);
    int64_t closed = -1;
    for (const look &l : c.looks) {
      f.now_ns = t0 + l.at * s;
      if (l.rx >= 0)
        f.rx_ns = t0 + l.rx * s;
      if (l.acked != -2)
        f.acked = l.acked;
      if (l.unacked != -2)
        f.unacked = l.unacked;
      if (l.edge != -2)
        f.window_edge = l.edge;
      if (l.held != -2)
        f.held_back = l.held;
      f.own_backlog = l.backlog;
      if (rule.close_now(f)) {
        closed = l.at;
        break;
      }
    }
    EXPECT_EQ(closed, c.closed_at);
  }
}

TEST(liveness_rule, allowance_and_idle_watch) {
  EXPECT_EQ(cvelliveness::allowance_ns(0, 1000), 0);
  EXPECT_EQ(cvelliveness::allowance_ns(1500, 1000), 1500000000);
  EXPECT_EQ(cvelliveness::allowance_ns(1, 3), 333333333);
  // A rate of 0 and counts past any clock give a bound, not an overflow.
  EXPECT_GT(cvelliveness::allowance_ns(10, 0), int64_t(1) << 60);
  EXPECT_GT(cvelliveness::allowance_ns(std::numeric_limits<uint64_t>::max(), 1), int64_t(1) << 60);
  // Without a watch nothing is closed; a stopped watch closes nothing.
  cvelliveness rule;
  cvelliveness::figures f;
  f.now_ns = 100 * s;
  EXPECT_FALSE(rule.close_now(f));
  rule.start(f, s, 0);
  rule.stop();
  f.now_ns = 200 * s;
  EXPECT_FALSE(rule.close_now(f));
  EXPECT_FALSE(rule.watching());
}

} // namespace
