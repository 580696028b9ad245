/*
 * Reads a clock and does the arithmetic and comparisons for times and spans held as seconds plus
 * nanoseconds. The nanoseconds are kept from 0 to 999999999, also for negative values, where only
 * the seconds carry the sign. Addition, subtraction and ordering all rely on this.
 */
#include <velt/common/ctimespec.h>

#include <cerrno>
#include <cstdio>

#include <velt/common/exception.h>

namespace velt {

ctimespec::ctimespec(const cclockid &clk) : clk(clk) { get_time(clk); }

ctimespec::ctimespec(int64_t sec, int64_t nsec) : tv_sec(sec), tv_nsec(nsec) {
  normalise();
}

// Division truncates towards zero, so a negative remainder borrows one second: 1 s and -1500000000
// ns become 0 s and -500000000 ns, then -1 s and 500000000 ns, which is half a second before zero.
void ctimespec::normalise() {
  tv_sec += tv_nsec / nsec_per_sec;
  tv_nsec %= nsec_per_sec;
  if (tv_nsec < 0) {
    tv_nsec += nsec_per_sec;
    tv_sec -= 1;
  }
}

ctimespec &ctimespec::get_time(const cclockid &clk) {
  struct timespec ts;
  if (clock_gettime(clk.get_clkid(), &ts) == -1) {
    switch (errno) {
    case EFAULT:
      throw eTimeSpecSysCall("ctimespec::now() invalid struct timespec");
    case EINVAL:
      throw eTimeSpecSysCall("ctimespec::now() clockid_t is invalid");
    default:
      throw eTimeSpecSysCall(
          "ctimespec::now() unknown internal error on syscall clock_gettime()");
    }
  }
  // Reached only when the read succeeded; a throw above leaves the old value in place.
  tv_sec = ts.tv_sec;
  tv_nsec = ts.tv_nsec;
  return *this;
}

ctimespec &ctimespec::expire_in(int64_t sec, int64_t nsec) {
  get_time(clk);
  tv_sec += sec;
  tv_nsec += nsec;
  // Spans may be negative (a deadline already past); keep the nanoseconds
  // within one second either way.
  normalise();
  return *this;
}

ctimespec &ctimespec::operator+=(const ctimespec &other) {
  tv_sec += other.tv_sec;
  tv_nsec += other.tv_nsec;
  // Two normalised parts add up to less than two seconds, so one carry is enough.
  if (tv_nsec >= nsec_per_sec) {
    tv_nsec -= nsec_per_sec;
    tv_sec += 1;
  }
  return *this;
}

ctimespec ctimespec::operator+(const ctimespec &other) const {
  ctimespec result(tv_sec, 0);
  result.tv_nsec = tv_nsec;
  result += other;
  return result;
}

// Stops at zero when other is later or equal. Otherwise it borrows a second where needed: 5.2 s
// minus 3.7 s gives 5 - 3 - 1 = 1 s and 200 - 700 + 1000 = 500 ms.
ctimespec ctimespec::operator-(const ctimespec &other) const {
  ctimespec result;
  if (tv_sec > other.tv_sec) {
    if (other.tv_nsec > tv_nsec) {
      result.tv_sec = tv_sec - other.tv_sec - 1;
      result.tv_nsec = tv_nsec - other.tv_nsec + nsec_per_sec;
    } else {
      result.tv_sec = tv_sec - other.tv_sec;
      result.tv_nsec = tv_nsec - other.tv_nsec;
    }
  } else if (tv_sec == other.tv_sec && tv_nsec > other.tv_nsec) {
    result.tv_nsec = tv_nsec - other.tv_nsec;
  }
  return result;
}

ctimespec &ctimespec::operator-=(const ctimespec &other) {
  ctimespec diff = *this - other;
  tv_sec = diff.tv_sec;
  tv_nsec = diff.tv_nsec;
  return *this;
}

// Comparing seconds first is right only because both sides are normalised.
bool ctimespec::operator<(const ctimespec &other) const {
  return tv_sec < other.tv_sec ||
         (tv_sec == other.tv_sec && tv_nsec < other.tv_nsec);
}

bool ctimespec::operator>(const ctimespec &other) const {
  return other < *this;
}

bool ctimespec::operator==(const ctimespec &other) const {
  return tv_sec == other.tv_sec && tv_nsec == other.tv_nsec;
}

bool ctimespec::operator<=(const ctimespec &other) const {
  return *this < other || *this == other;
}

bool ctimespec::operator>=(const ctimespec &other) const {
  return *this > other || *this == other;
}

std::string ctimespec::str() const {
  char buf[64];
  // Padded to nine digits, so that 1 s and 5 ns reads 1.000000005 and not 1.5.
  snprintf(buf, sizeof(buf), "%lld.%09lld", static_cast<long long>(tv_sec),
           static_cast<long long>(tv_nsec));
  return buf;
}

std::ostream &operator<<(std::ostream &os, const ctimespec &ts) {
  return os << "<ctimespec " << ts.str() << " >" << std::endl;
}

} // namespace velt
