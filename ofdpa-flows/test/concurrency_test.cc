// One driver shared by several threads: every builder gives each thread the
// same bytes it gives a single caller.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ofdpa_test_util.h"
#include "every_builder.h"

using namespace ofdpatest;

namespace {

std::vector<bytes> build_all(const velt_ofdpa_fm_driver &d) {
  std::vector<bytes> out;
  for (auto &c : every_flow_builder(d, 4))
    out.push_back(packed(c.second));
  for (auto &c : every_group_builder(d, 4))
    out.push_back(packed(c.second));
  return out;
}

}  // namespace

TEST(OfdpaConcurrency, SharedDriverBuildsTheSameEntries) {
  const velt_ofdpa_fm_driver driver(30, 512);
  const std::vector<bytes> reference = build_all(driver);
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([&] {
      for (int round = 0; round < 20; round++)
        if (build_all(driver) != reference)
          mismatches++;
    });
  for (auto &t : threads)
    t.join();
  EXPECT_EQ(mismatches.load(), 0);
}
