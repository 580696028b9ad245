// The mirror's caches and the kernel's state in one canonical text form, so
// that a test can tell whether the mirror equals the kernel. The kernel side
// is read with iproute2 (kernel_state.cc), independent of libnl.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
struct nl_cache;
}

namespace quenta::test {

class cnetlink_peer;

// Kinds: "link", "addr", "route", "neigh", "nexthop", "mdb", "fdb" (the
// entries of bridges), "vlan" (the VLANs of bridges and their ports).
// Sorted.
std::vector<std::string> cache_lines(nl_cache *cache, const std::string &kind);
std::vector<std::string> kernel_lines(const std::vector<std::string> &kinds);

// The caches of the kinds, read on the netlink thread.
std::vector<std::string> mirror_lines(cnetlink_peer &peer,
                                      const std::vector<std::string> &kinds);

// Compares until both sides are equal or the time is up; the difference
// when they are not.
::testing::AssertionResult
mirror_equals_kernel(cnetlink_peer &peer, const std::vector<std::string> &kinds,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20));

// The same for a cache the test thread owns.
::testing::AssertionResult
cache_equals_kernel(nl_cache *cache, const std::string &kind);

// Lines only in a or only in b, for failure messages.
std::string line_diff(const std::vector<std::string> &mirror,
                      const std::vector<std::string> &kernel);

} // namespace quenta::test
