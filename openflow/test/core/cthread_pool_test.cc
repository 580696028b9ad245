#include <velt/common/cthread.h>

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace velt {
namespace {

// Names of this process's threads that belong to the pool.
std::vector<std::string> pool_thread_names() {
  std::vector<std::string> names;
  DIR *dir = opendir("/proc/self/task");
  if (!dir)
    return names;
  while (struct dirent *d = readdir(dir)) {
    if (d->d_name[0] == '.')
      continue;
    std::ifstream comm(std::string("/proc/self/task/") + d->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name.rfind("velt-", 0) == 0)
      names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// The pool's threads once they match `want`, or after a few seconds
// whatever they are then: a thread that was joined may stay listed in
// /proc for a moment until the kernel has reaped it.
std::vector<std::string> pool_threads_settled(const std::vector<std::string> &want) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::vector<std::string> names = pool_thread_names();
  while (names != want && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    names = pool_thread_names();
  }
  return names;
}

std::vector<std::string> expected_names(uint32_t m, uint32_t i, uint32_t a) {
  std::vector<std::string> names;
  uint32_t n = 0;
  for (; n < m; ++n)
    names.push_back("velt-mgt-(" + std::to_string(n) + ")");
  for (; n < m + i; ++n)
    names.push_back("velt-io-(" + std::to_string(n) + ")");
  for (; n < m + i + a; ++n)
    names.push_back("velt-app-(" + std::to_string(n) + ")");
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CThreadPool, SizesAndNames) {
  const struct {
    uint32_t app, io, mgt;    // as asked
    uint32_t m, i, a;         // as built
  } cases[] = {
      {0, 0, 0, 1, 2, 1},
      {16, 8, 1, 1, 8, 16},
      {4, 3, 2, 2, 4, 4},
      {1, 1, 1, 1, 2, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.app) + "," + std::to_string(c.io) + "," +
                 std::to_string(c.mgt));
    cthread::pool_initialize(c.app, c.io, c.mgt);
    EXPECT_EQ(expected_names(c.m, c.i, c.a), pool_threads_settled(expected_names(c.m, c.i, c.a)));
    for (uint32_t n = 0; n < c.m + c.i + c.a; ++n)
      EXPECT_EQ(n, cthread::thread(n).get_thread_num());
    EXPECT_EQ("velt-mgt-(0)", cthread::thread(0).get_thread_name());
    EXPECT_THROW(cthread::thread(c.m + c.i + c.a), eThreadNotFound);
    // Later calls leave a built pool as it is.
    cthread::pool_initialize(2, 2, 2);
    EXPECT_EQ(expected_names(c.m, c.i, c.a), pool_threads_settled(expected_names(c.m, c.i, c.a)));
    cthread::pool_terminate();
    EXPECT_TRUE(pool_threads_settled({}).empty());
  }
}

TEST(CThreadPool, DefaultPoolAndRoundRobin) {
  cthread::pool_terminate(); // nothing to do on an empty pool
  std::vector<uint32_t> io, hnd, mgt;
  for (int k = 0; k < 9; ++k)
    io.push_back(cthread::get_io_thread_num_from_pool());
  for (int k = 0; k < 5; ++k)
    hnd.push_back(cthread::get_hnd_thread_num_from_pool());
  for (int k = 0; k < 3; ++k)
    mgt.push_back(cthread::get_mgt_thread_num_from_pool());
  EXPECT_EQ(expected_names(1, 8, 4), pool_threads_settled(expected_names(1, 8, 4)));
  EXPECT_EQ((std::vector<uint32_t>{2, 3, 4, 5, 6, 7, 8, 1, 2}), io);
  EXPECT_EQ((std::vector<uint32_t>{10, 11, 12, 9, 10}), hnd);
  EXPECT_EQ((std::vector<uint32_t>{0, 0, 0}), mgt);
  try {
    cthread::thread(99);
    FAIL();
  } catch (const eThreadNotFound &e) {
    EXPECT_STREQ("thread number not found", e.what());
  }
  cthread::pool_terminate();
  EXPECT_TRUE(pool_threads_settled({}).empty());
  // The next lookup builds a fresh default pool.
  EXPECT_EQ("velt-app-(9)", cthread::thread(9).get_thread_name());
  cthread::pool_terminate();
}

// Each loop needs an epoll instance and an eventfd; with too few descriptors
// left the pool cannot be built whole.
TEST(CThreadPool, FailedStartLeavesNoThreads) {
  struct rlimit old;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &old));
  // New descriptors take the lowest free numbers; leave six of them free
  // below the limit.
  std::vector<int> open_fds;
  DIR *dir = opendir("/proc/self/fd");
  ASSERT_NE(nullptr, dir);
  while (struct dirent *d = readdir(dir))
    if (d->d_name[0] != '.')
      open_fds.push_back(atoi(d->d_name));
  closedir(dir);
  rlim_t limit = 0;
  for (int free_slots = 0; free_slots < 6; ++limit)
    if (std::find(open_fds.begin(), open_fds.end(), int(limit)) ==
        open_fds.end())
      ++free_slots;

  // Whatever the sanitizers need descriptors for on the first throw, let
  // them do it now.
  try {
    throw eSysCall("eSysCall", "warm-up", "", "", 0);
  } catch (const exception &e) {
    e.what();
  }

  struct rlimit tight = old;
  tight.rlim_cur = limit;
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &tight));
  bool threw = false;
  try {
    cthread::pool_initialize(4, 8, 1);
  } catch (const eSysCall &) {
    threw = true;
  }
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &old));
  EXPECT_TRUE(threw);
  EXPECT_TRUE(pool_threads_settled({}).empty());

  // Nothing half-built stays behind: the next attempt builds it whole.
  cthread::pool_initialize(4, 8, 1);
  EXPECT_EQ(expected_names(1, 8, 4), pool_threads_settled(expected_names(1, 8, 4)));
  cthread::pool_terminate();
}

} // namespace
} // namespace velt
