#pragma once

// The reader-writer lock that guards every shared container of the library.
// It is taken only through the scoped guards below, never by hand.

#include <pthread.h>

namespace velt {

class crwlock {
public:
  crwlock();
  // A copied object gets a lock of its own; locks are never shared.
  crwlock(const crwlock &) : crwlock() {}
  crwlock &operator=(const crwlock &) { return *this; }
  ~crwlock();

private:
  friend class AcquireReadLock;
  friend class AcquireReadWriteLock;
  mutable pthread_rwlock_t rwlock;
};

class AcquireReadLock {
public:
  explicit AcquireReadLock(const crwlock &lock);
  ~AcquireReadLock();
  AcquireReadLock(const AcquireReadLock &) = delete;
  AcquireReadLock &operator=(const AcquireReadLock &) = delete;

private:
  pthread_rwlock_t *rwlock;
};

class AcquireReadWriteLock {
public:
  explicit AcquireReadWriteLock(const crwlock &lock);
  ~AcquireReadWriteLock();
  AcquireReadWriteLock(const AcquireReadWriteLock &) = delete;
  AcquireReadWriteLock &operator=(const AcquireReadWriteLock &) = delete;

private:
  pthread_rwlock_t *rwlock;
};

} // namespace velt
