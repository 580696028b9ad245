#pragma once
// Owned polymorphic elements kept in key order, built inside the container's
// own storage while they fit. A decoded match, action list or instruction
// set so costs no heap allocation, and decoding into the same container again
// reuses its room. Elements never move once built: a reference stays valid
// until its element is replaced, erased or cleared.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace velt {
namespace openflow {

// The element pointer of an entry; reads like the unique_ptr it replaces.
template <typename Base>
class slot_ptr {
 public:
  explicit slot_ptr(Base *p = nullptr) : p(p) {}
  Base *get() const { return p; }
  Base *operator->() const { return p; }
  Base &operator*() const { return *p; }
  explicit operator bool() const { return p != nullptr; }

 private:
  Base *p;
};

// An element class whose destructor does nothing declares
//   static constexpr bool slot_plain = true;
// and the store then skips the call when it takes the element down in its
// own storage. A class that inherits the mark and adds a member with a
// destructor of its own must set it back to false.
template <typename T, typename = void>
struct slot_plain : std::false_type {};
template <typename T>
struct slot_plain<T, std::enable_if_t<T::slot_plain>> : std::true_type {};

template <typename Key, typename Base, unsigned N, size_t SlotBytes>
class slot_store {
  static_assert(N > 0 && N <= 32, "the slot mask is 32 bits wide");

 public:
  // first: the key; tag: a number the owner keeps with the element; second: the element.
  struct entry {
    Key first;
    uint32_t tag;
    slot_ptr<Base> second;
  };

  static constexpr size_t slot_size = SlotBytes;

  slot_store() = default;
  slot_store(const slot_store &) = delete;
  slot_store &operator=(const slot_store &) = delete;
  ~slot_store() {
    clear();
    if (index != inline_index)
      ::operator delete[](index);
  }

  size_t size() const { return count; }
  bool empty() const { return count == 0; }
  const entry *begin() const { return index; }
  const entry *end() const { return index + count; }
  entry *begin() { return index; }
  entry *end() { return index + count; }

  const entry *find(const Key &key) const {
    const entry *e = lower_bound(key);
    return e != end() && !(key < e->first) ? e : nullptr;
  }
  entry *find(const Key &key) {
    entry *e = const_cast<entry *>(static_cast<const slot_store *>(this)->lower_bound(key));
    return e != end() && !(key < e->first) ? e : nullptr;
  }
  Base *get(const Key &key) const {
    const entry *e = find(key);
    return e ? e->second.get() : nullptr;
  }

  // Builds a T under the key; an element already there goes only once the
  // new one is complete, so a failing constructor leaves the store as it was.
  template <typename T, typename... A>
  T &emplace(const Key &key, uint32_t tag, A &&...args) {
    void *mem = take(sizeof(T), alignof(T));
    T *obj;
    if (mem) {
      try {
        obj = new (mem) T(std::forward<A>(args)...);
      } catch (...) {
        give_back(mem);
        throw;
      }
      mark_plain<T>(mem);
    } else {
      obj = new T(std::forward<A>(args)...);
    }
    put(key, tag, obj);
    return *obj;
  }

  // Room for an element of the given size in the store's own storage, or
  // null; an element built there is handed over with adopt.
  void *take(size_t bytes, size_t align = alignof(std::max_align_t)) {
    if (bytes > SlotBytes || align > alignof(std::max_align_t) || used == full_mask())
      return nullptr;
    unsigned i = static_cast<unsigned>(__builtin_ctz(~used));
    used |= 1u << i;
    return arena + i * SlotBytes;
  }
  void give_back(void *mem) {
    uint32_t bit = 1u << slot_of(mem);
    used &= ~bit;
    plain &= ~bit;
  }
  Base &adopt(const Key &key, uint32_t tag, Base *obj) {
    put(key, tag, obj);
    return *obj;
  }

  // Builds a T, lets init fill it and only then files it under the key: an
  // init that throws leaves the store as it was.
  template <typename T, typename Init, typename... A>
  T &emplace_with(const Key &key, uint32_t tag, Init &&init, A &&...args) {
    void *mem = take(sizeof(T), alignof(T));
    T *obj = nullptr;
    try {
      obj = mem ? new (mem) T(std::forward<A>(args)...) : new T(std::forward<A>(args)...);
      if (mem)
        mark_plain<T>(mem);
      init(*obj);
    } catch (...) {
      if (obj)
        destroy(obj);
      else if (mem)
        give_back(mem);
      throw;
    }
    put(key, tag, obj);
    return *obj;
  }

  bool erase(const Key &key) {
    entry *e = find(key);
    if (!e)
      return false;
    destroy(e->second.get());
    std::memmove(static_cast<void *>(e), e + 1, (end() - e - 1) * sizeof(entry));
    count--;
    return true;
  }

  void clear() {
    // Every used slot holds an entry's element, so when the entries are as
    // many as the used slots, all live here; when none of them needs its
    // destructor, the slots are simply free again.
    if (plain == used && count == bits_set(used)) {
      used = plain = 0;
      count = 0;
      return;
    }
    for (uint32_t i = 0; i < count; i++)
      destroy(index[i].second.get());
    count = 0;
  }

 private:
  static constexpr size_t slot_bytes = (SlotBytes + alignof(std::max_align_t) - 1) &
                                       ~(alignof(std::max_align_t) - 1);
  // Without a popcount instruction in the target, the builtin is a
  // library call costing more than the clear it would spare.
  static uint32_t bits_set(uint32_t x) {
    x = x - ((x >> 1) & 0x55555555u);
    x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
    x = (x + (x >> 4)) & 0x0f0f0f0fu;
    return (x * 0x01010101u) >> 24;
  }
  static constexpr uint32_t full_mask() { return N == 32 ? ~0u : (1u << N) - 1; }
  bool in_arena(const void *p) const {
    auto *c = static_cast<const unsigned char *>(p);
    return c >= arena && c < arena + N * slot_bytes;
  }
  unsigned slot_of(const void *p) const {
    return static_cast<unsigned>((static_cast<const unsigned char *>(p) - arena) / slot_bytes);
  }
  template <typename T>
  void mark_plain(void *mem) {
    if (slot_plain<T>::value)
      plain |= 1u << slot_of(mem);
  }
  void destroy(Base *p) {
    if (in_arena(p)) {
      if (!(plain & (1u << slot_of(p))))
        p->~Base();
      give_back(p);
    } else {
      delete p;
    }
  }
  const entry *lower_bound(const Key &key) const {
    // Lists are short: a linear walk beats a binary search here.
    const entry *e = begin();
    while (e != end() && e->first < key)
      ++e;
    return e;
  }
  void put(const Key &key, uint32_t tag, Base *obj) {
    // Decoders file their elements in key order: try the end first.
    entry *e = count && index[count - 1].first < key ? end() : const_cast<entry *>(lower_bound(key));
    if (e != end() && !(key < e->first)) {
      Base *old = e->second.get();
      e->tag = tag;
      e->second = slot_ptr<Base>(obj);
      destroy(old);
      return;
    }
    if (count == capacity) {
      size_t at = static_cast<size_t>(e - index);
      grow();
      e = index + at;
    }
    if (e != end())  // a decoder's append moves nothing and calls nothing
      std::memmove(static_cast<void *>(e + 1), e, (end() - e) * sizeof(entry));
    new (e) entry{key, tag, slot_ptr<Base>(obj)};
    count++;
  }
  void grow() {
    uint32_t cap = capacity * 2;
    entry *bigger = static_cast<entry *>(::operator new[](cap * sizeof(entry)));
    std::memcpy(static_cast<void *>(bigger), index, count * sizeof(entry));
    if (index != inline_index)
      ::operator delete[](index);
    index = bigger;
    capacity = cap;
  }

  alignas(std::max_align_t) unsigned char arena[N * slot_bytes];
  uint32_t used = 0;
  // Slots whose element needs no destructor call.
  uint32_t plain = 0;
  uint32_t count = 0;
  uint32_t capacity = N;
  entry inline_index[N];
  entry *index = inline_index;
};

}  // namespace openflow
}  // namespace velt
