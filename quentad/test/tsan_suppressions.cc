// The gRPC, Abseil and Protocol Buffers libraries of the system are not
// built with ThreadSanitizer: their own synchronisation is invisible to it,
// and what it reports with them on the stack is not about this code. The
// same holds for the C library's time-zone state, which it guards with a
// lock of its own when the logging library asks for the local time from
// several threads.
#include "tsan_suppressions.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

extern "C" const char *__tsan_default_suppressions() {
  return "race:*libgrpc*\n"
         "race:*libgpr.so*\n"
         "race:*libabsl_*\n"
         "race:*libprotobuf*\n"
         "race:*libupb*\n"
         "race:tzset_internal\n"
         "deadlock:*libabsl_*\n"
         "mutex:*libabsl_*\n"
         "called_from_lib:libgrpc.so\n"
         "called_from_lib:libgrpc++.so\n"
         "called_from_lib:libgpr.so\n";
}

namespace quenta_test {

namespace {
#if defined(__SANITIZE_THREAD__)
constexpr bool under_thread_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool under_thread_sanitizer = true;
#else
constexpr bool under_thread_sanitizer = false;
#endif
#else
constexpr bool under_thread_sanitizer = false;
#endif

// The file goes with the test process; the children read it when they start.
struct suppressions_file {
  std::string path;
  ~suppressions_file() {
    if (!path.empty())
      unlink(path.c_str());
  }
} written;
} // namespace

void suppress_in_children() {
  if (!under_thread_sanitizer || !written.path.empty())
    return;
  written.path = "/tmp/quenta_tsan_" + std::to_string(getpid()) + ".supp";
  std::ofstream(written.path) << __tsan_default_suppressions();
  // Also when the test runs by hand, without options of its own: the
  // children are built with ThreadSanitizer all the same.
  const char *options = std::getenv("TSAN_OPTIONS");
  std::string with = options && *options ? std::string(options) + ":" : std::string();
  setenv("TSAN_OPTIONS", (with + "suppressions=" + written.path).c_str(), 1);
}

} // namespace quenta_test
