// gRPC, protobuf and abseil come from the distribution without
// ThreadSanitizer instrumentation: their own synchronisation is invisible to
// it and shows up as races inside them. These suppressions hide those and
// keep every report from our code. The tests take them in through
// prog_tsan_suppressions.cc; programs the tests start get them as a file.
#pragma once

namespace prog_test {

inline constexpr const char *tsan_suppressions = "race:libabsl_*\n"
                                                 "race:tzset_internal\n"
                                                 "race:libgrpc*\n"
                                                 "race:libgpr*\n"
                                                 "race:libprotobuf*\n"
                                                 "deadlock:libabsl_*\n"
                                                 "mutex:libabsl_*\n";

} // namespace prog_test
