// Lock failures are provoked by taking a lock twice on one thread; the thread
// sanitizer would report that on purpose, so these run only in the other
// builds.

#include <velt/common/crwlock.h>
#include <velt/common/exception.h>

#include <gtest/gtest.h>

namespace velt {
namespace {

TEST(CRwLockFailure, FailedAcquisitionThrowsAndHoldsNothing) {
  struct attempt {
    const char *name;
    const char *func;
    bool write;
  };
  const attempt attempts[] = {
      {"pthread_rwlock_wrlock syscall failed", "AcquireReadWriteLock", true},
      {"pthread_rwlock_rdlock syscall failed", "AcquireReadLock", false},
  };
  for (const auto &a : attempts) {
    crwlock lock;
    {
      AcquireReadWriteLock held(lock);
      try {
        if (a.write)
          AcquireReadWriteLock again(lock);
        else
          AcquireReadLock again(lock);
        FAIL() << "a second lock on the same thread succeeded";
      } catch (const eSysCall &e) {
        EXPECT_EQ(a.name, e.get_key("exception"));
        EXPECT_EQ(a.func, e.get_key("func"));
        EXPECT_NE("0", e.get_key("line"));
        EXPECT_EQ("", e.get_key("file"));
        EXPECT_NE(0, e.get_errnum());
      }
    }
    // The failed guard released nothing: the lock is free again now.
    AcquireReadWriteLock after(lock);
  }
}

} // namespace
} // namespace velt
