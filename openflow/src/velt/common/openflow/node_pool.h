#pragma once
// Memory for the nodes of one tree taken from a few blocks instead of one
// heap allocation per node. A decoder that knows how many entries a body
// holds says so first, and the whole body then lives in one block. Freed
// nodes are kept for the next ones; the blocks go with the pool.
#include <cstddef>
#include <new>
#include <type_traits>

namespace velt {
namespace openflow {

class node_pool {
 public:
  node_pool() = default;
  node_pool(const node_pool &) = delete;
  node_pool &operator=(const node_pool &) = delete;
  ~node_pool() {
    while (blocks) {
      block *b = blocks;
      blocks = b->next;
      ::operator delete(b);
    }
  }

  // The next block, when one is needed, has room for at least n nodes.
  void expect(size_t n) { wanted = n; }

  // Room for one node of the pool's size (fixed by the first request), or
  // null for any other size.
  void *take(size_t bytes) {
    if (!node_bytes)
      node_bytes = round_up(bytes);
    if (round_up(bytes) != node_bytes)
      return nullptr;
    if (free_list) {
      free_node *n = free_list;
      free_list = n->next;
      return n;
    }
    if (bump == bump_end)
      refill();
    void *p = bump;
    bump += node_bytes;
    if (wanted)
      wanted--;
    return p;
  }
  // Whether a node of that size comes from here.
  bool serves(size_t bytes) const { return node_bytes && round_up(bytes) == node_bytes; }
  void give_back(void *p) { free_list = new (p) free_node{free_list}; }

 private:
  struct free_node {
    free_node *next;
  };
  struct alignas(std::max_align_t) block {
    block *next;
  };
  static constexpr size_t align = alignof(std::max_align_t);
  static constexpr size_t min_nodes = 4, max_grown_nodes = 256;
  static size_t round_up(size_t bytes) {
    if (bytes < sizeof(free_node))
      bytes = sizeof(free_node);
    return (bytes + align - 1) & ~(align - 1);
  }
  void refill() {
    // Without a word from the decoder, blocks double, so that entries added
    // one by one still cost few allocations.
    size_t nodes = wanted ? wanted : grown;
    if (nodes < min_nodes)
      nodes = min_nodes;
    if (!wanted && grown < max_grown_nodes)
      grown *= 2;
    void *mem = ::operator new(sizeof(block) + nodes * node_bytes);
    block *b = new (mem) block{blocks};
    blocks = b;
    bump = reinterpret_cast<unsigned char *>(b + 1);
    bump_end = bump + nodes * node_bytes;
  }

  size_t node_bytes = 0;
  size_t wanted = 0;
  size_t grown = min_nodes;
  free_node *free_list = nullptr;
  unsigned char *bump = nullptr;
  unsigned char *bump_end = nullptr;
  block *blocks = nullptr;
};

// The allocator of a tree whose nodes come from a pool. Without a pool
// (default made, or a copy of the tree made by anyone but the pool's owner)
// it is the plain heap, so a copy never outlives the pool it came from.
template <typename T>
class node_pool_allocator {
 public:
  using value_type = T;
  using propagate_on_container_copy_assignment = std::false_type;
  using propagate_on_container_move_assignment = std::false_type;
  using propagate_on_container_swap = std::false_type;

  node_pool_allocator() = default;
  explicit node_pool_allocator(node_pool *pool) : pool(pool) {}
  template <typename U>
  node_pool_allocator(const node_pool_allocator<U> &o) : pool(o.pool) {}

  node_pool_allocator select_on_container_copy_construction() const { return node_pool_allocator(); }

  T *allocate(size_t n) {
    if (pool && n == 1)
      if (void *p = pool->take(sizeof(T)))
        return static_cast<T *>(p);
    return static_cast<T *>(::operator new(n * sizeof(T)));
  }
  void deallocate(T *p, size_t n) {
    if (pool && n == 1 && pool->serves(sizeof(T)))
      pool->give_back(p);
    else
      ::operator delete(p);
  }

  template <typename U>
  bool operator==(const node_pool_allocator<U> &o) const {
    return pool == o.pool;
  }
  template <typename U>
  bool operator!=(const node_pool_allocator<U> &o) const {
    return pool != o.pool;
  }

 private:
  template <typename U>
  friend class node_pool_allocator;
  node_pool *pool = nullptr;
};

}  // namespace openflow
}  // namespace velt
