/*
 * Manages a group's buckets by index and codes them as consecutive variable-length records. pack
 * and unpack check the version and pass on to the _of13 pair, which lets each cofbucket code
 * itself. Decoding goes through clear and add_bucket, which take the write lock themselves, and
 * numbers the buckets from 0 in wire order.
 */
#include <velt/common/openflow/cofbuckets.h>

#include <velt/common/openflow/wire.h>

namespace velt {
namespace openflow {

namespace {
const char *const file_key = "src/velt/common/openflow/cofbuckets";
}

cofbuckets::cofbuckets(const cofbuckets &other) : ofp_version(other.ofp_version) { *this = other; }

cofbuckets &cofbuckets::operator=(const cofbuckets &other) {
  if (this == &other)
    return *this;
  std::map<uint32_t, cofbucket> copy;
  {
    // The source's read lock ends with this block, before the target's write lock is taken, so two
    // lists assigned to each other at once cannot deadlock.
    AcquireReadLock lock(other.rwlock);
    copy = other.buckets;
  }
  AcquireReadWriteLock lock(rwlock);
  ofp_version = other.ofp_version;
  // The old buckets move into copy, which outlives the lock, so they are destroyed after it is
  // released.
  buckets.swap(copy);
  return *this;
}

cofbuckets::~cofbuckets() {
  AcquireReadWriteLock lock(rwlock);
  buckets.clear();
}

void cofbuckets::clear() {
  AcquireReadWriteLock lock(rwlock);
  buckets.clear();
}

size_t cofbuckets::length() const {
  size_t len = 0;
  for (const auto &kv : buckets)
    len += kv.second.length();
  return len;
}

void cofbuckets::check_prerequisites() const {
  for (const auto &kv : buckets)
    kv.second.check_prerequisites();
}

cofbucket &cofbuckets::add_bucket(uint32_t index) {
  AcquireReadWriteLock lock(rwlock);
  // Erasing first makes this a replacement: a bucket already at the index is lost and a blank one
  // takes its place. Use set_bucket to keep it.
  buckets.erase(index);
  return buckets.emplace(index, cofbucket(ofp_version)).first->second;
}

cofbucket &cofbuckets::set_bucket(uint32_t index) {
  AcquireReadWriteLock lock(rwlock);
  auto it = buckets.find(index);
  // An existing bucket is returned with its contents; a blank one is made just when the index is
  // free. The reference holds until that bucket is dropped or replaced, or the list is cleared or
  // assigned.
  if (it == buckets.end())
    it = buckets.emplace(index, cofbucket(ofp_version)).first;
  return it->second;
}

const cofbucket &cofbuckets::get_bucket(uint32_t index) const {
  AcquireReadLock lock(rwlock);
  auto it = buckets.find(index);
  if (it == buckets.end())
    throw eBucketsInval("cofbuckets::get_bucket() not found");
  return it->second;
}

bool cofbuckets::has_bucket(uint32_t index) const {
  AcquireReadLock lock(rwlock);
  return buckets.count(index) > 0;
}

void cofbuckets::drop_bucket(uint32_t index) {
  AcquireReadWriteLock lock(rwlock);
  buckets.erase(index);
}

void cofbuckets::pack(uint8_t *buf, size_t buflen) {
  if (ofp_version != 3 && ofp_version != 4)
    throw eBadVersion("eBadVersion", file_key, "pack", __LINE__);
  pack_of13(buf, buflen);
}

void cofbuckets::unpack(uint8_t *buf, size_t buflen) {
  if (ofp_version != 3 && ofp_version != 4)
    throw eBadVersion("eBadVersion", file_key, "unpack", __LINE__);
  unpack_of13(buf, buflen);
}

void cofbuckets::pack_of13(uint8_t *buf, size_t buflen) {
  // An empty list writes nothing, so even a null buffer is accepted here.
  if (buckets.empty())
    return;
  if (!buf || buflen < length())
    throw eBucketsInval("");
  for (auto &kv : buckets) {
    size_t len = kv.second.length();
    kv.second.pack(buf, len);
    buf += len;
  }
}

void cofbuckets::unpack_of13(uint8_t *buf, size_t buflen) {
  clear();
  if (!buf)
    return;
  uint32_t index = 0;
  // With 48 bytes and length fields of 32 and 16, this makes buckets 0 and 1 and ends with buflen
  // 0. A tail shorter than 16 bytes is ignored.
  while (buflen >= 16) {
    size_t len = wire::get16(buf);
    // A length below the header size, such as 0, would not move the loop past a bucket, so
    // decoding stops and keeps the buckets read so far.
    if (len < 16)
      break;
    // A bucket never reaches past the bytes the group was given.
    if (len > buflen)
      throw eBucketBadLen("cofbuckets::unpack() bucket length beyond buffer");
    // The bucket gets exactly its own len bytes, so its actions cannot run into the next bucket.
    // The check above also keeps buflen from wrapping below zero.
    add_bucket(index++).unpack(buf, len);
    buf += len;
    buflen -= len;
  }
}

std::ostream &operator<<(std::ostream &os, const cofbuckets &buckets) {
  os << "<cofbuckets ofp-version:" << static_cast<unsigned>(buckets.get_version())
     << " #buckets:" << buckets.size() << " >" << std::endl;
  for (const auto &kv : buckets.get_buckets())
    os << kv.second;
  return os;
}

}  // namespace openflow
}  // namespace velt
