#include <velt/common/cblock_pool.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

namespace velt {

namespace {

constexpr size_t CLASSES = cblock_pool::MAX_POOLED / cblock_pool::GRANULE;

size_t class_of(size_t size) { return size == 0 ? 0 : (size - 1) / cblock_pool::GRANULE; }
size_t class_size(size_t c) { return (c + 1) * cblock_pool::GRANULE; }

struct shared_stock {
  std::mutex mu;
  std::vector<void *> blocks;
};

// Never destroyed: a message may be freed while the process exits, after
// static objects are gone.
shared_stock *stocks() {
  static shared_stock *s = new shared_stock[CLASSES];
  return s;
}

// Plain data, so that it stays usable after the thread's flusher ran (a
// thread-local destructor later in the same thread may still free a
// message; it then goes to the shared stock directly).
struct thread_cache {
  void *blocks[CLASSES][cblock_pool::THREAD_CACHE];
  size_t count[CLASSES];
  bool flusher_registered;
  bool gone;
};
// The library is linked, never loaded later: its thread data sits at a fixed
// offset, reached without a call per access.
__attribute__((tls_model("initial-exec"))) thread_local thread_cache cache;

void give_back(size_t c, void *const *blocks, size_t n) {
  shared_stock &s = stocks()[c];
  size_t kept = 0;
  try {
    std::lock_guard<std::mutex> g(s.mu);
    if (s.blocks.size() < cblock_pool::SHARED_MAX) {
      kept = std::min(n, cblock_pool::SHARED_MAX - s.blocks.size());
      s.blocks.insert(s.blocks.end(), blocks, blocks + kept);
    }
  } catch (...) {
    kept = 0; // no room to keep them: they go back to the heap
  }
  for (size_t i = kept; i < n; ++i)
    ::operator delete(blocks[i]);
}

// Returns the thread's blocks to the shared stock when the thread ends.
struct flusher {
  void touch() { cache.flusher_registered = true; }
  ~flusher() {
    for (size_t c = 0; c < CLASSES; ++c) {
      give_back(c, cache.blocks[c], cache.count[c]);
      cache.count[c] = 0;
    }
    cache.gone = true;
  }
};
thread_local flusher flush_at_exit;

void register_flusher() {
  if (!cache.flusher_registered)
    flush_at_exit.touch();
}

} // namespace

void *cblock_pool::allocate(size_t size) {
  if (size > MAX_POOLED)
    return ::operator new(size);
  const size_t c = class_of(size);
  // Every pooled block has its class's full size: any of them may serve
  // the next request of the class.
  if (cache.gone)
    return ::operator new(class_size(c));
  register_flusher();
  size_t &n = cache.count[c];
  if (n == 0) {
    shared_stock &s = stocks()[c];
    std::lock_guard<std::mutex> g(s.mu);
    const size_t take = std::min(s.blocks.size(), THREAD_CACHE / 2);
    for (size_t i = 0; i < take; ++i) {
      cache.blocks[c][n++] = s.blocks.back();
      s.blocks.pop_back();
    }
  }
  if (n == 0)
    return ::operator new(class_size(c));
  return cache.blocks[c][--n];
}

void cblock_pool::release(void *p, size_t size) noexcept {
  if (p == nullptr)
    return;
  if (size > MAX_POOLED) {
    ::operator delete(p);
    return;
  }
  const size_t c = class_of(size);
  if (cache.gone) {
    give_back(c, &p, 1);
    return;
  }
  register_flusher();
  size_t &n = cache.count[c];
  if (n == THREAD_CACHE) {
    n -= THREAD_CACHE / 2;
    give_back(c, &cache.blocks[c][n], THREAD_CACHE / 2);
  }
  cache.blocks[c][n++] = p;
}

size_t cblock_pool::shared_count(size_t size) {
  shared_stock &s = stocks()[class_of(size)];
  std::lock_guard<std::mutex> g(s.mu);
  return s.blocks.size();
}

} // namespace velt
