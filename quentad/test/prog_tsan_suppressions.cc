// Linked into each test program itself: the sanitizer runtime looks the
// hook up by name, so it must not sit in a library nothing else pulls in.
#include "prog_tsan.h"

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
extern "C" const char *__tsan_default_suppressions() {
  return prog_test::tsan_suppressions;
}
#endif
#endif
