// What ThreadSanitizer is told to leave alone, in the test process and in
// the programs a test starts (the switch, ofdpa-rpcd, quentad).
#pragma once

namespace quenta_test {

// In a ThreadSanitizer build, adds the suppressions to the options
// (TSAN_OPTIONS) the test's child processes inherit. Call before the first
// thread or child starts.
void suppress_in_children();

} // namespace quenta_test
