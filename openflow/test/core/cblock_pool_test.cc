// The block pool under the messages: blocks move between threads, each
// block serves any request of its size class, and nothing is lost or kept
// without bound when threads end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <velt/common/cblock_pool.h>

using velt::cblock_pool;

namespace {

// Each test uses a size class of its own: the shared stock is per process.
constexpr size_t HANDOFF = 1000, CLASS_WIDE = 1100, BOUND = 1300, LATE = 1900, PINGPONG = 700;

TEST(cblock_pool, blocks_freed_on_another_thread_come_back_through_the_shared_stock) {
  const size_t before = cblock_pool::shared_count(HANDOFF);
  std::vector<void *> blocks;
  for (int i = 0; i < 100; ++i) {
    blocks.push_back(cblock_pool::allocate(HANDOFF));
    std::memset(blocks.back(), i, HANDOFF);
  }
  std::thread([&] {
    for (void *p : blocks)
      cblock_pool::release(p, HANDOFF);
  }).join();
  // The freeing thread kept none of them past its end.
  EXPECT_EQ(cblock_pool::shared_count(HANDOFF), before + 100);
  void *again = cblock_pool::allocate(HANDOFF);
  EXPECT_NE(std::find(blocks.begin(), blocks.end(), again), blocks.end());
  cblock_pool::release(again, HANDOFF);
}

// A block first asked for with a small size is reused for the largest size
// of its class; it must have been that large from the start.
TEST(cblock_pool, a_block_serves_every_size_of_its_class) {
  const size_t lo = CLASS_WIDE - CLASS_WIDE % cblock_pool::GRANULE + 1;
  const size_t hi = lo + cblock_pool::GRANULE - 1;
  void *small = cblock_pool::allocate(lo);
  cblock_pool::release(small, lo);
  void *large = cblock_pool::allocate(hi);
  EXPECT_EQ(large, small);
  std::memset(large, 0xab, hi);
  cblock_pool::release(large, hi);
}

TEST(cblock_pool, sizes_past_the_largest_class_bypass_the_pool) {
  const size_t big = cblock_pool::MAX_POOLED + 1;
  const size_t before = cblock_pool::shared_count(cblock_pool::MAX_POOLED);
  std::thread([&] {
    void *p = cblock_pool::allocate(big);
    std::memset(p, 1, big);
    cblock_pool::release(p, big);
  }).join();
  EXPECT_EQ(cblock_pool::shared_count(cblock_pool::MAX_POOLED), before);
}

TEST(cblock_pool, the_shared_stock_keeps_a_bounded_number_of_blocks) {
  const size_t n = cblock_pool::SHARED_MAX + 3 * cblock_pool::THREAD_CACHE;
  std::vector<void *> blocks(n);
  for (auto &p : blocks)
    p = cblock_pool::allocate(BOUND);
  std::thread([&] {
    for (void *p : blocks)
      cblock_pool::release(p, BOUND);
  }).join();
  EXPECT_EQ(cblock_pool::shared_count(BOUND), cblock_pool::SHARED_MAX);
  // What it holds is handed out again; the rest went back to the heap.
  std::vector<void *> again(cblock_pool::SHARED_MAX);
  for (auto &p : again)
    p = cblock_pool::allocate(BOUND);
  for (void *p : again)
    cblock_pool::release(p, BOUND);
}

// A thread-local object destroyed after the pool's own per-thread state
// (constructed before the thread first used the pool) may still free a
// message; the block then goes to the shared stock.
struct frees_late {
  void *block = nullptr;
  ~frees_late() { cblock_pool::release(block, LATE); }
};
thread_local frees_late late;

TEST(cblock_pool, a_block_freed_after_the_thread_cache_is_gone_is_kept) {
  ASSERT_EQ(cblock_pool::shared_count(LATE), 0u);
  std::thread([] {
    late.block = nullptr; // constructs it before the pool's state
    late.block = cblock_pool::allocate(LATE);
  }).join();
  EXPECT_EQ(cblock_pool::shared_count(LATE), 1u);
}

// Two threads pass blocks back and forth, each writing the whole block and
// checking what the other wrote: no block is handed to two owners.
TEST(cblock_pool, blocks_passed_between_threads_keep_one_owner) {
  std::mutex mu;
  std::vector<unsigned char *> to_b, to_a;
  auto worker = [&](std::vector<unsigned char *> &in, std::vector<unsigned char *> &out, unsigned char mark) {
    for (int round = 0; round < 2000; ++round) {
      std::vector<unsigned char *> mine;
      {
        std::lock_guard<std::mutex> g(mu);
        mine.swap(in);
      }
      for (auto *p : mine) {
        for (size_t i = 0; i < PINGPONG; ++i)
          ASSERT_EQ(p[i], static_cast<unsigned char>(mark ^ 0xff));
        cblock_pool::release(p, PINGPONG);
      }
      std::vector<unsigned char *> made;
      for (int i = 0; i < 8; ++i) {
        auto *p = static_cast<unsigned char *>(cblock_pool::allocate(PINGPONG));
        std::memset(p, mark, PINGPONG);
        made.push_back(p);
      }
      std::lock_guard<std::mutex> g(mu);
      out.insert(out.end(), made.begin(), made.end());
    }
  };
  std::thread a(worker, std::ref(to_a), std::ref(to_b), 0x0f);
  std::thread b(worker, std::ref(to_b), std::ref(to_a), 0xf0);
  a.join();
  b.join();
  for (auto *p : to_a)
    cblock_pool::release(p, PINGPONG);
  for (auto *p : to_b)
    cblock_pool::release(p, PINGPONG);
}

} // namespace
