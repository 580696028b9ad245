// The base of the mirror's tests that need the kernel: each test runs in a
// network namespace of its own (its links, routes and taps are gone with it)
// and is skipped where namespaces cannot be made.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <string>

#include <gtest/gtest.h>

#include "netns.h"

namespace quenta::test {

class netns_test : public ::testing::Test {
protected:
  void SetUp() override {
    // glog has glibc read the time zone for every line, which rewrites it
    // under a lock ThreadSanitizer does not see unless TZ names it.
    setenv("TZ", ":/etc/localtime", 0);
    tzset();
    std::string why;
    if (!enter_private_netns(&why))
      GTEST_SKIP() << "no private network namespace: " << why;
    // Large enough for every burst of the tests but one, which overruns on
    // purpose; small enough for sanitizer builds.
    ASSERT_TRUE(limit_socket_buffer_sizes(128 * 1024, &why)) << why;
  }

  // Runs the commands (one per line) and fails the test on the first that
  // does not succeed.
  static ::testing::AssertionResult run(const std::string &commands) {
    std::string line;
    size_t start = 0;
    while (start <= commands.size()) {
      size_t end = commands.find('\n', start);
      if (end == std::string::npos)
        end = commands.size();
      line = commands.substr(start, end - start);
      start = end + 1;
      if (line.find_first_not_of(" \t") == std::string::npos)
        continue;
      command_result r = sh(line);
      if (r.status != 0)
        return ::testing::AssertionFailure()
               << "'" << line << "' failed (" << r.status << "): " << r.out;
    }
    return ::testing::AssertionSuccess();
  }
};

} // namespace quenta::test
