#include <velt/common/crwlock.h>

#include <cerrno>
#include <csignal>
#include <unistd.h>

#include <velt/common/exception.h>

namespace velt {

namespace {

// A lock that cannot be released or destroyed leaves the process in a state
// nobody can reason about; destructors must not throw, so stop the process.
void interrupt_self() { kill(getpid(), SIGINT); }

} // namespace

crwlock::crwlock() {
  int rc = pthread_rwlock_init(&rwlock, nullptr);
  if (rc != 0) {
    errno = rc;
    throw eSysCall("pthread_rwlock_init syscall failed")
        .set_func("crwlock")
        .set_line(__LINE__);
  }
}

crwlock::~crwlock() {
  if (pthread_rwlock_destroy(&rwlock) != 0)
    interrupt_self();
}

AcquireReadLock::AcquireReadLock(const crwlock &lock) : rwlock(&lock.rwlock) {
  int rc = pthread_rwlock_rdlock(rwlock);
  if (rc != 0) {
    errno = rc;
    throw eSysCall("pthread_rwlock_rdlock syscall failed")
        .set_func("AcquireReadLock")
        .set_line(__LINE__);
  }
}

AcquireReadLock::~AcquireReadLock() {
  if (pthread_rwlock_unlock(rwlock) != 0)
    interrupt_self();
}

AcquireReadWriteLock::AcquireReadWriteLock(const crwlock &lock)
    : rwlock(&lock.rwlock) {
  int rc = pthread_rwlock_wrlock(rwlock);
  if (rc != 0) {
    errno = rc;
    throw eSysCall("pthread_rwlock_wrlock syscall failed")
        .set_func("AcquireReadWriteLock")
        .set_line(__LINE__);
  }
}

AcquireReadWriteLock::~AcquireReadWriteLock() {
  if (pthread_rwlock_unlock(rwlock) != 0)
    interrupt_self();
}

} // namespace velt
