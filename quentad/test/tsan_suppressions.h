// What ThreadSanitizer is told to leave alone, in the test process and in
// the programs a test starts (the switch, ofdpa-rpcd, quentad).
#pragma once

namespace quenta_test {

// Under ThreadSanitizer (TSAN_OPTIONS set), adds the suppressions to the
// options the test's child processes inherit. Call before the first
// thread or child starts.
void suppress_in_children();

} // namespace quenta_test
