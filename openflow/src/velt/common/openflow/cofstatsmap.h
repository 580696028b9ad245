#pragma once
// The keyed container under every statistics reply array: entries of one
// kind held by value in key order behind a reader-writer lock, each entry
// made for the array's version.
#include <cstdint>
#include <list>
#include <map>
#include <memory>

#include <velt/common/crwlock.h>
#include <velt/common/exception.h>

namespace velt {
namespace openflow {

template <class Key, class Entry, class NotFound, class Alloc = std::allocator<std::pair<const Key, Entry>>>
class cofstatsmap {
 public:
  using map_type = std::map<Key, Entry, std::less<Key>, Alloc>;

  explicit cofstatsmap(uint8_t ofp_version = 0, const Alloc &alloc = Alloc())
      : ofp_version(ofp_version), entries(alloc) {}
  cofstatsmap(const cofstatsmap &other, const Alloc &alloc = Alloc())
      : ofp_version(other.ofp_version), entries(other.entries, alloc) {}
  cofstatsmap &operator=(const cofstatsmap &other) {
    if (this == &other)
      return *this;
    AcquireReadWriteLock lock(rwlock);
    ofp_version = other.ofp_version;
    entries = other.entries;
    return *this;
  }
  bool operator==(const cofstatsmap &other) const {
    return ofp_version == other.ofp_version && entries == other.entries;
  }

  uint8_t get_version() const { return ofp_version; }
  void clear() {
    AcquireReadWriteLock lock(rwlock);
    entries.clear();
  }
  std::list<Key> keys() const {
    AcquireReadLock lock(rwlock);
    std::list<Key> k;
    for (const auto &kv : entries)
      k.push_back(kv.first);
    return k;
  }
  size_t size() const {
    AcquireReadLock lock(rwlock);
    return entries.size();
  }
  size_t length() const {
    size_t len = 0;
    for (const auto &kv : entries)
      len += kv.second.length();
    return len;
  }
  // Read access for holders of a snapshot; the caller keeps writers away.
  const map_type &get_entries() const { return entries; }

 protected:
  Entry &add_entry(const Key &key) {
    AcquireReadWriteLock lock(rwlock);
    entries.erase(key);
    return entries.emplace(key, Entry(ofp_version)).first->second;
  }
  const Entry &get_entry(const Key &key) const {
    AcquireReadLock lock(rwlock);
    auto it = entries.find(key);
    if (it == entries.end())
      throw NotFound();
    return it->second;
  }
  bool has_entry(const Key &key) const {
    AcquireReadLock lock(rwlock);
    return entries.count(key) > 0;
  }
  // Entries of the other array replace those under the same key.
  void merge(const cofstatsmap &other) {
    if (this == &other)
      return;
    AcquireReadWriteLock lock(rwlock);
    for (const auto &kv : other.entries) {
      entries.erase(kv.first);
      entries.emplace(kv.first, kv.second);
    }
  }
  // Every entry back to back, each with its own length.
  void pack_entries(uint8_t *buf, size_t buflen, bool version_ok, const char *unit) {
    if (!buf || !buflen)
      return;
    if (buflen < length())
      throw eInvalid("eInvalid", unit, "pack", __LINE__);
    if (!version_ok)
      throw eBadVersion("eBadVersion", unit, "pack", __LINE__);
    for (auto &kv : entries) {
      size_t l = kv.second.length();
      kv.second.pack(buf, l);
      buf += l;
    }
  }

  uint8_t ofp_version;
  map_type entries;
  crwlock rwlock;
};

}  // namespace openflow
}  // namespace velt
