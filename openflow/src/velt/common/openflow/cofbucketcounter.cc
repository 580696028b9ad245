/*
 * Codes packet and byte counters as 16-byte records, singly or as a list that is laid end to end.
 * The list delegates each record to cofbucket_counter, which checks its own version, so list and
 * counters have to agree on it. Methods that change the list's map take its write lock one call at
 * a time, and unpack builds the list through clear and add_bucket_counter.
 */
#include <velt/common/openflow/cofbucketcounter.h>

#include <velt/common/openflow/wire.h>

namespace velt {
namespace openflow {

namespace {
const char *const counter_file = "src/velt/common/openflow/cofbucketcounter";
const char *const counters_file = "src/velt/common/openflow/cofbucketcounters";
bool version_ok(uint8_t v) { return v == 3 || v == 4; }
}  // namespace

size_t cofbucket_counter::length() const {
  if (!version_ok(ofp_version))
    throw eBadVersion("eBadVersion", counter_file, "length", __LINE__);
  return 16;
}

void cofbucket_counter::pack(uint8_t *buf, size_t buflen) {
  // A missing or empty buffer makes this a no-op under any version, whereas unpack throws for it.
  if (!buf || !buflen)
    return;
  if (!version_ok(ofp_version))
    throw eBadVersion("eBadVersion", counter_file, "pack", __LINE__);
  if (buflen < length())
    throw eInvalid("eInvalid", counter_file, "pack", __LINE__);
  wire::put64(buf, packet_count);
  wire::put64(buf + 8, byte_count);
}

void cofbucket_counter::unpack(uint8_t *buf, size_t buflen) {
  if (!version_ok(ofp_version))
    throw eBadVersion("eBadVersion", counter_file, "unpack", __LINE__);
  if (!buf || buflen < length())
    throw eInvalid("eInvalid", counter_file, "unpack", __LINE__);
  packet_count = wire::get64(buf);
  byte_count = wire::get64(buf + 8);
}

// The lock is not copied: the new object starts with its own, and the assignment then fills the
// map.
cofbucket_counters::cofbucket_counters(const cofbucket_counters &other) : ofp_version(other.ofp_version) {
  *this = other;
}

cofbucket_counters &cofbucket_counters::operator=(const cofbucket_counters &other) {
  if (this == &other)
    return *this;
  std::map<uint32_t, cofbucket_counter> copy;
  {
    // The source is copied under its read lock, which is released before the target's lock is
    // taken. Holding one lock at a time keeps a = b and b = a in two threads from deadlocking.
    AcquireReadLock lock(other.rwlock);
    copy = other.bucket_counters;
  }
  AcquireReadWriteLock lock(rwlock);
  ofp_version = other.ofp_version;
  // After the swap, copy holds the old counters. It was declared before the lock, so they are
  // freed once the lock is released.
  bucket_counters.swap(copy);
  return *this;
}

void cofbucket_counters::set_version(uint8_t v) {
  AcquireReadWriteLock lock(rwlock);
  ofp_version = v;
  // Counters check their own version when packed, so the ones already stored need the new value
  // too.
  for (auto &kv : bucket_counters)
    kv.second.set_version(v);
}

void cofbucket_counters::clear() {
  AcquireReadWriteLock lock(rwlock);
  bucket_counters.clear();
}

cofbucket_counter &cofbucket_counters::add_bucket_counter(uint32_t index) {
  AcquireReadWriteLock lock(rwlock);
  // emplace would keep an existing entry, so it is erased first and the counter starts again from
  // zero. Map nodes do not move, so the returned reference holds until this index is added again
  // or the map is cleared or assigned.
  bucket_counters.erase(index);
  return bucket_counters.emplace(index, cofbucket_counter(ofp_version)).first->second;
}

size_t cofbucket_counters::length() const {
  size_t len = 0;
  for (const auto &kv : bucket_counters)
    len += kv.second.length();
  return len;
}

void cofbucket_counters::pack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  if (!version_ok(ofp_version))
    throw eBadVersion("eBadVersion", counters_file, "pack", __LINE__);
  if (buflen < length())
    throw eInvalid("eInvalid", counters_file, "pack", __LINE__);
  // Records go out in ascending index order without the index itself, so counters 5 and 9 are read
  // back as 0 and 1.
  for (auto &kv : bucket_counters) {
    kv.second.pack(buf, 16);
    buf += 16;
  }
}

void cofbucket_counters::unpack(uint8_t *buf, size_t buflen) {
  // The old counters go before the checks, so a bad version or a null buffer leaves the list
  // empty.
  clear();
  if (!version_ok(ofp_version))
    throw eBadVersion("eBadVersion", counters_file, "unpack", __LINE__);
  if (!buf)
    return;
  // Only whole records count: 40 bytes give counters 0 and 1, and the last 8 bytes are ignored.
  for (size_t i = 0; i < buflen / 16; i++)
    add_bucket_counter(static_cast<uint32_t>(i)).unpack(buf + 16 * i, 16);
}

std::ostream &operator<<(std::ostream &os, const cofbucket_counter &c) {
  os << "<cofbucket_counter ofp-version:" << static_cast<unsigned>(c.get_version())
     << " packet-count:" << c.get_packet_count() << " byte-count:" << c.get_byte_count() << " >" << std::endl;
  return os;
}

std::ostream &operator<<(std::ostream &os, const cofbucket_counters &c) {
  os << "<cofbucket_counters #counters:" << c.size() << " >" << std::endl;
  for (const auto &kv : c.get_bucket_counters())
    os << kv.second;
  return os;
}

}  // namespace openflow
}  // namespace velt
