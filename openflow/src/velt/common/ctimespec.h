#pragma once

// A point in time (or a span) on the monotonic clock: timer expiries, reply
// deadlines and the wait of each event-loop turn. Wall-clock changes never
// move it.

#include <time.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace velt {

class cclockid {
public:
  explicit cclockid(clockid_t clkid = CLOCK_MONOTONIC) : clkid(clkid) {}
  clockid_t get_clkid() const { return clkid; }

private:
  clockid_t clkid;
};

class ctimespec {
public:
  static constexpr int64_t nsec_per_sec = 1000000000;

  // The zero value on the monotonic clock; reads no clock.
  ctimespec() = default;
  // The current time of the clock.
  explicit ctimespec(const cclockid &clk);
  // A value (or span) on the monotonic clock, normalised.
  ctimespec(int64_t sec, int64_t nsec);

  // The current time of the monotonic clock.
  static ctimespec now() { return ctimespec(cclockid(CLOCK_MONOTONIC)); }

  // Reads the clock into this value.
  ctimespec &get_time(const cclockid &clk);
  // Now plus the span; a negative span gives a time before now.
  ctimespec &expire_in(int64_t sec, int64_t nsec = 0);

  ctimespec &operator+=(const ctimespec &other);
  ctimespec operator+(const ctimespec &other) const;
  // The span from other to this value; never negative.
  ctimespec operator-(const ctimespec &other) const;
  ctimespec &operator-=(const ctimespec &other);

  bool operator<(const ctimespec &other) const;
  bool operator>(const ctimespec &other) const;
  bool operator==(const ctimespec &other) const;
  bool operator!=(const ctimespec &other) const { return !(*this == other); }
  bool operator<=(const ctimespec &other) const;
  bool operator>=(const ctimespec &other) const;

  int64_t get_tv_sec() const { return tv_sec; }
  int64_t get_tv_nsec() const { return tv_nsec; }
  const cclockid &get_clkid() const { return clk; }
  // Whole milliseconds of the value, truncated.
  int64_t get_ms() const { return tv_sec * 1000 + tv_nsec / 1000000; }

  std::string str() const;

private:
  void normalise();

  cclockid clk{CLOCK_MONOTONIC};
  int64_t tv_sec = 0;
  int64_t tv_nsec = 0;
};

std::ostream &operator<<(std::ostream &os, const ctimespec &ts);

} // namespace velt
