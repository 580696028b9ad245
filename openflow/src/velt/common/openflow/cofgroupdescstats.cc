/*
 * Encodes and decodes group descriptions, each an 8-byte header followed by the group's buckets,
 * for versions 3 and 4. The array reads each header's length and group id, then lets the entry
 * decode that slice. Entries are added under their group id, not their position in the body.
 */
#include <velt/common/openflow/cofgroupdescstats.h>

#include <velt/common/openflow/wire.h>

namespace velt {
namespace openflow {

namespace {
const char *const unit = "src/velt/common/openflow/cofgroupdescstats";
const char *const array_unit = "src/velt/common/openflow/cofgroupdescstatsarray";
bool served(uint8_t v) { return v == 3 || v == 4; }
}  // namespace

size_t cofgroup_desc_stats_reply::length() const {
  if (!served(ofp_version))
    throw eBadVersion("eBadVersion", unit, "length", __LINE__);
  return 8 + buckets.length();
}

void cofgroup_desc_stats_reply::pack(uint8_t *buf, size_t buflen) {
  size_t len = length();
  if (buflen < len || !buf)
    throw eInvalid("eInvalid", unit, "pack", __LINE__);
  wire::put16(buf, static_cast<uint16_t>(len));
  wire::put8(buf + 2, type);
  wire::put32(buf + 4, group_id);
  buckets.pack(buf + 8, buckets.length());
}

void cofgroup_desc_stats_reply::unpack(uint8_t *buf, size_t buflen) {
  if (!served(ofp_version))
    throw eBadVersion("eBadVersion", unit, "unpack", __LINE__);
  // Only checks that the declared length fits; the buckets take all of buflen. The array passes
  // exactly the declared length, so both agree there.
  if (buflen < 8 || !buf || buflen < wire::get16(buf))
    throw eInvalid("eInvalid", unit, "unpack", __LINE__);
  type = wire::get8(buf + 2);
  group_id = wire::get32(buf + 4);
  buckets.set_version(ofp_version);
  buckets.unpack(buf + 8, buflen - 8);
}

void cofgroupdescstatsarray::set_version(uint8_t v) {
  AcquireReadWriteLock lock(rwlock);
  ofp_version = v;
  for (auto &kv : entries)
    kv.second.set_version(v);
}

void cofgroupdescstatsarray::pack(uint8_t *buf, size_t buflen) {
  pack_entries(buf, buflen, served(ofp_version), array_unit);
}

void cofgroupdescstatsarray::unpack(uint8_t *buf, size_t buflen) {
  // Clearing precedes the version check, so the array is empty even when that throws.
  entries.clear();
  if (!served(ofp_version))
    throw eBadRequestBadVersion("eBadRequestBadVersion", array_unit, "unpack", __LINE__);
  if (!buf)
    return;
  size_t left = buflen;
  while (left >= 8) {
    size_t b = wire::get16(buf);
    // A length below 8 could not cover the header, and zero would never advance the loop.
    if (b < 8 || b > left)
      throw eInvalid("eInvalid", array_unit, "unpack", __LINE__);
    add_group_desc_stats(wire::get32(buf + 4)).unpack(buf, b);
    buf += b;
    left -= b;
  }
}

}  // namespace openflow
}  // namespace velt
