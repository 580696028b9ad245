/*
 * Exercises crwlock through its two scoped guards: readers share, a writer waits for them, an
 * exception unwinding a block gives the lock back, and a copied lock starts out independent. A
 * guard takes the lock when constructed and releases it when destroyed, so the braces decide what
 * is held at each check.
 */
#include <velt/common/crwlock.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace velt {
namespace {

using namespace std::chrono_literals;

TEST(CRwLock, ReadersShareWritersWait) {
  crwlock lock;
  std::promise<void> second_reader_in;
  std::atomic<bool> writer_in{false};
  std::thread writer;
  {
    AcquireReadLock first(lock);
    std::thread reader([&] {
      AcquireReadLock second(lock);
      second_reader_in.set_value();
    });
    // The second reader gets in while the first one holds the lock.
    ASSERT_EQ(std::future_status::ready,
              second_reader_in.get_future().wait_for(30s));
    reader.join();
    writer = std::thread([&] {
      AcquireReadWriteLock w(lock);
      writer_in = true;
    });
    // The pause gives the writer time to reach the lock; it can get in only after first goes at
    // the closing brace.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(writer_in.load());
  }
  writer.join();
  EXPECT_TRUE(writer_in.load());
}

TEST(CRwLock, ExceptionReleasesTheLock) {
  crwlock lock;
  try {
    AcquireReadWriteLock guard(lock);
    throw std::runtime_error("leave the block");
  } catch (const std::runtime_error &) {
  }
  std::thread other([&] { AcquireReadWriteLock guard(lock); });
  other.join();
  AcquireReadLock again(lock);
}

TEST(CRwLock, CopiedHolderGetsItsOwnLock) {
  struct holder {
    crwlock lock;
    int value = 7;
  };
  holder a;
  AcquireReadWriteLock held(a.lock);
  holder b(a);
  holder c;
  c = a;
  // held still owns a.lock, so a copy that carried over the locked state could not be taken here.
  AcquireReadWriteLock also(b.lock);
  AcquireReadWriteLock and_this(c.lock);
  EXPECT_EQ(7, b.value);
  EXPECT_EQ(7, c.value);
}

} // namespace
} // namespace velt
