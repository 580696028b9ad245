/*
 * Checks the arithmetic, ordering and normalisation of ctimespec. Table-driven cases pass small
 * second and nanosecond pairs through ts() to build operands and through expect_span() to compare
 * results, covering the binary and the compound operators alike. The clock-based tests bracket
 * expire_in() between readings of now(), so they check bounds and not exact values. The rest cover
 * a rejected clock id and the default value.
 */
#include <velt/common/ctimespec.h>
#include <velt/common/exception.h>

#include <gtest/gtest.h>

namespace velt {
namespace {

struct span {
  int64_t sec, nsec;
};

// Starts from a default value and adds the span, so every operand in the tables also passes
// through operator+=.
ctimespec ts(span s) {
  ctimespec t;
  t += ctimespec(s.sec, s.nsec);
  return t;
}

void expect_span(span expected, const ctimespec &t) {
  EXPECT_EQ(expected.sec, t.get_tv_sec());
  EXPECT_EQ(expected.nsec, t.get_tv_nsec());
}

// The first row borrows: 5 s 200 ns less 3 s 500 ns is 2 s minus 300 ns, stored as 1 s 999999700
// ns. The last two rows have b later than a, and the result stops at zero instead of going
// negative.
TEST(CTimeSpec, Subtraction) {
  const struct {
    span a, b, diff;
  } cases[] = {
      {{5, 200}, {3, 500}, {1, 999999700}},
      {{5, 500}, {3, 200}, {2, 300}},
      {{3, 500}, {3, 200}, {0, 300}},
      {{3, 200}, {3, 200}, {0, 0}},
      {{3, 200}, {5, 100}, {0, 0}},
      {{3, 200}, {3, 300}, {0, 0}},
  };
  for (const auto &c : cases) {
    expect_span(c.diff, ts(c.a) - ts(c.b));
    ctimespec in_place = ts(c.a);
    in_place -= ts(c.b);
    expect_span(c.diff, in_place);
  }
}

// The first row carries: 600000000 + 400000000 ns makes one full second, giving 1 + 1 + 1 = 3 s
// and 0 ns.
TEST(CTimeSpec, Addition) {
  const struct {
    span a, b, sum;
  } cases[] = {
      {{1, 600000000}, {1, 400000000}, {3, 0}},
      {{1, 600000000}, {0, 300000000}, {1, 900000000}},
      {{0, 999999999}, {0, 1}, {1, 0}},
  };
  for (const auto &c : cases) {
    expect_span(c.sum, ts(c.a) + ts(c.b));
    ctimespec in_place = ts(c.a);
    in_place += ts(c.b);
    expect_span(c.sum, in_place);
  }
}

TEST(CTimeSpec, Comparison) {
  EXPECT_LT(ctimespec(1, 999999999), ctimespec(2, 0));
  EXPECT_GT(ctimespec(2, 0), ctimespec(1, 999999999));
  EXPECT_LE(ctimespec(2, 0), ctimespec(2, 0));
  EXPECT_GE(ctimespec(2, 1), ctimespec(2, 0));
  EXPECT_NE(ctimespec(2, 1), ctimespec(2, 0));
  // The clock takes no part in comparisons.
  ctimespec realtime(cclockid(CLOCK_REALTIME));
  ctimespec mono(realtime.get_tv_sec(), realtime.get_tv_nsec());
  EXPECT_EQ(realtime, mono);
}

TEST(CTimeSpec, ExpireInIsNormalised) {
  const struct {
    int64_t sec, nsec;
    int64_t min_ms, max_ms;
  } cases[] = {
      {0, 1500000000, 1500, 1500 + 60000},
      {60, 0, 60000, 60000 + 60000},
      {0, 0, 0, 60000},
  };
  for (const auto &c : cases) {
    // Read ahead of expire_in(), so time spent in between can only enlarge the difference. That
    // makes min_ms a firm lower bound, while the extra 60000 ms in max_ms leaves room for a slow
    // machine.
    ctimespec before = ctimespec::now();
    ctimespec t(cclockid(CLOCK_MONOTONIC));
    t.expire_in(c.sec, c.nsec);
    EXPECT_GE(t.get_tv_nsec(), 0);
    EXPECT_LT(t.get_tv_nsec(), 1000000000);
    int64_t ms = (t - before).get_ms();
    EXPECT_GE(ms, c.min_ms);
    EXPECT_LE(ms, c.max_ms);
  }
}

TEST(CTimeSpec, NegativeSpansLieInThePast) {
  const struct {
    // The last row mixes signs and still totals half a second in the past. The row with
    // -2500000000 ns has to borrow three seconds to bring its fraction back to 500000000.
    int64_t sec, nsec;
  } cases[] = {{-5, 0}, {0, -1}, {-1, -999999999}, {0, -2500000000}, {1, -1500000000}};
  for (const auto &c : cases) {
    ctimespec now = ctimespec::now();
    ctimespec t = ctimespec::now();
    t.expire_in(c.sec, c.nsec);
    EXPECT_GE(t.get_tv_nsec(), 0);
    EXPECT_LT(t.get_tv_nsec(), 1000000000);
    // The reading in now is older than the one in t, so with a span of -1 ns t may still land just
    // after now. The 100 ms covers that gap.
    EXPECT_LE(t, now + ctimespec(0, 100000000)) << c.sec << " " << c.nsec;
    EXPECT_LT(t, ctimespec::now());
  }
  // The span constructor normalises the same way.
  ctimespec s(0, -1);
  // One nanosecond below zero is held as -1 s plus 999999999 ns: the sign sits in the seconds and
  // the fraction stays within 0 to 999999999.
  EXPECT_EQ(-1, s.get_tv_sec());
  EXPECT_EQ(999999999, s.get_tv_nsec());
}

TEST(CTimeSpec, RejectedClock) {
  try {
    ctimespec t{cclockid(static_cast<clockid_t>(4711))};
    // Reached only if the constructor accepts the id. An exception of another type would pass the
    // handler below and fail the test as well.
    FAIL();
  } catch (const eTimeSpecSysCall &e) {
    EXPECT_STREQ("ctimespec::now() clockid_t is invalid", e.what());
  }
}

TEST(CTimeSpec, ZeroValueReadsNoClock) {
  ctimespec z;
  EXPECT_EQ(0, z.get_tv_sec());
  EXPECT_EQ(0, z.get_tv_nsec());
  EXPECT_EQ(CLOCK_MONOTONIC, z.get_clkid().get_clkid());
  EXPECT_EQ("0.000000000", z.str());
}

} // namespace
} // namespace velt
