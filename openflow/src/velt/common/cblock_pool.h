#pragma once
// Blocks of a few fixed sizes, kept for reuse instead of going back to the
// heap. A received message is allocated on the socket's thread and freed on
// the application's; with the C library's allocator every such pair takes
// the allocating thread's arena lock on both threads. Here each thread keeps
// a small cache per size and trades half of it with a shared stock at once,
// so the two threads meet on a lock once per several dozen messages.
#include <cstddef>

namespace velt {

class cblock_pool {
public:
  // Blocks up to this size are pooled; larger ones come from the heap.
  static constexpr size_t MAX_POOLED = 2048;
  static constexpr size_t GRANULE = 64;
  // Blocks one thread keeps per size, and the shared stock's bound per
  // size: past it a freed block goes back to the heap, so a burst does not
  // pin its peak for the life of the process.
  static constexpr size_t THREAD_CACHE = 64;
  static constexpr size_t SHARED_MAX = 4096;

  static void *allocate(size_t size);
  static void release(void *p, size_t size) noexcept;

  // Blocks in the shared stock of the size class of `size` (for tests).
  static size_t shared_count(size_t size);
};

}  // namespace velt
