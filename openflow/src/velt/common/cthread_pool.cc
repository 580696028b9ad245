// The process-wide pool of event loops: management, I/O and application
// loops, numbered in that order and handed out round robin within a kind.

#include <velt/common/cthread.h>

#include <unistd.h>

#include <glog/logging.h>
#include <openssl/conf.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

namespace velt {

// Builds the loops on first use, finds them by number and tears them down again. Lookups and
// round-robin picks start the pool themselves while the flag is unset, so a caller can pick a
// number and later pass it to thread(). The map, the counts and the turn positions are shared by
// the whole process and change only with pool_lock held for writing. After teardown the next
// lookup builds a new pool.
std::map<uint32_t, cthread *> cthread::pool;
crwlock cthread::pool_lock;
uint32_t cthread::pool_num_mgt_threads = 0;
uint32_t cthread::pool_num_io_threads = 0;
uint32_t cthread::pool_num_hnd_threads = 0;
uint32_t cthread::pool_mgt_loop_index = 0;
uint32_t cthread::pool_io_loop_index = 0;
uint32_t cthread::pool_hnd_loop_index = 0;
std::atomic<bool> cthread::pool_initialized{false};

void cthread::pool_initialize(uint32_t num_hnd_threads, uint32_t num_io_threads,
                              uint32_t num_mgt_threads) {
  AcquireReadWriteLock lock(pool_lock);
  // Callers test the flag without the lock, so two threads may both arrive here; the second must
  // not build another pool.
  if (pool_initialized)
    return;

  openssl_initialize();

  // Zero asks for a fallback, not for no loops: one for management and application, two for I/O.
  // An odd I/O count is rounded up, so 5 becomes 6. next_in_turn needs every count to be at least
  // one.
  uint32_t m = num_mgt_threads ? num_mgt_threads : 1;
  uint32_t a = num_hnd_threads ? num_hnd_threads : 1;
  uint32_t i = num_io_threads ? num_io_threads : 2;
  if (i % 2)
    ++i;
  pool_num_mgt_threads = m;
  pool_num_io_threads = i;
  pool_num_hnd_threads = a;
  pool_mgt_loop_index = 0;
  pool_io_loop_index = m;
  pool_hnd_loop_index = m + i;

  // With 1 management, 8 I/O and 4 application loops the numbers are 0, 1 to 8 and 9 to 12.
  const struct {
    uint32_t first, count;
    const char *prefix;
  } kinds[] = {
      {0, m, "velt-mgt-("},
      {m, i, "velt-io-("},
      {m + i, a, "velt-app-("},
  };
  try {
    for (const auto &kind : kinds) {
      for (uint32_t n = kind.first; n < kind.first + kind.count; ++n) {
        auto *loop = new cthread(n);
        // Entered before start(), so that the catch block also finds a loop whose start threw.
        pool[n] = loop;
        loop->start(kind.prefix + std::to_string(n) + ")");
      }
    }
  } catch (...) {
    // A pool that could not be built whole is not built at all: no loop
    // keeps running unreachable, and the next lookup tries again.
    for (auto &entry : pool) {
      entry.second->stop();
      delete entry.second;
    }
    pool.clear();
    throw;
  }
  pool_initialized = true;
  VLOG(2) << "pool_initialize mgt=" << m << " io=" << i << " app=" << a;
}

cthread &cthread::thread(uint32_t thread_num) {
  if (!pool_initialized)
    pool_initialize(4, 8, 1);
  AcquireReadLock lock(pool_lock);
  auto it = pool.find(thread_num);
  if (it == pool.end())
    throw eThreadNotFound("thread number not found");
  // The reference outlives the read lock, but not pool_terminate, which deletes the loop.
  return *it->second;
}

namespace {

// Steps first, then returns: with I/O loops 1 to 8 the index starts at 1, so the picks run 2 to 8
// and then 1. The caller holds pool_lock for writing, as index is shared.
uint32_t next_in_turn(uint32_t &index, uint32_t first, uint32_t count) {
  index = (index < first + count - 1) ? index + 1 : first;
  return index;
}

} // namespace

uint32_t cthread::get_mgt_thread_num_from_pool() {
  if (!pool_initialized)
    pool_initialize(4, 8, 1);
  AcquireReadWriteLock lock(pool_lock);
  return next_in_turn(pool_mgt_loop_index, 0, pool_num_mgt_threads);
}

uint32_t cthread::get_io_thread_num_from_pool() {
  if (!pool_initialized)
    pool_initialize(4, 8, 1);
  AcquireReadWriteLock lock(pool_lock);
  return next_in_turn(pool_io_loop_index, pool_num_mgt_threads,
                      pool_num_io_threads);
}

uint32_t cthread::get_hnd_thread_num_from_pool() {
  if (!pool_initialized)
    pool_initialize(4, 8, 1);
  AcquireReadWriteLock lock(pool_lock);
  return next_in_turn(pool_hnd_loop_index,
                      pool_num_mgt_threads + pool_num_io_threads,
                      pool_num_hnd_threads);
}

void cthread::pool_stop_all_threads() {
  AcquireReadLock lock(pool_lock);
  // Numbers run from 0 without gaps, so counting up to the size meets every loop.
  for (uint32_t n = 0; n < pool.size(); ++n) {
    auto it = pool.find(n);
    if (it != pool.end())
      it->second->stop();
  }
}

void cthread::pool_terminate() {
  if (!pool_initialized)
    return;
  pool_stop_all_threads();
  // Let peers of the stopped loops notice before the loops go away.
  sleep(2);
  {
    AcquireReadWriteLock lock(pool_lock);
    for (uint32_t n = 0; n < pool.size(); ++n) {
      auto it = pool.find(n);
      if (it != pool.end())
        delete it->second;
    }
    pool.clear();
    pool_initialized = false;
  }
  openssl_terminate();
  VLOG(2) << "pool_terminate";
}

void cthread::openssl_initialize() {
  OPENSSL_init_ssl(0, nullptr);
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS |
                       OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                   nullptr);
  OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS |
                          OPENSSL_INIT_ADD_ALL_DIGESTS,
                      nullptr);
  OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS, nullptr);
  OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
}

void cthread::openssl_terminate() {
  EVP_default_properties_enable_fips(nullptr, 0);
  // The argument 1 unloads the built-in configuration modules too.
  CONF_modules_unload(1);
}

} // namespace velt
