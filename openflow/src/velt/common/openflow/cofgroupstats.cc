/*
 * Encodes and decodes group statistics and group features for protocol versions 3 and 4. A
 * statistics record is a fixed part whose size depends on the version, followed by 16-byte bucket
 * counters, and its leading length field lets the array step from record to record. The array
 * reads that length and group id first, then hands exactly that many bytes to the entry's own
 * unpack(). The features reply has one fixed 40-byte layout.
 */
#include <velt/common/openflow/cofgroupstats.h>

#include <velt/common/openflow/wire.h>

namespace velt {
namespace openflow {

namespace {
const char *const unit = "src/velt/common/openflow/cofgroupstats";
const char *const array_unit = "src/velt/common/openflow/cofgroupstatsarray";
const char *const features_unit = "src/velt/common/openflow/cofgroupfeaturesstats";
bool served(uint8_t v) { return v == 3 || v == 4; }
// Version 4 appends two 32-bit duration words at offsets 32 and 36, which makes 40 bytes instead
// of 32.
size_t fixed_part(uint8_t v) { return v == 3 ? 32 : 40; }
}  // namespace

size_t cofgroup_stats_request::length() const {
  if (!served(ofp_version))
    throw eBadVersion("eBadVersion", unit, "length", __LINE__);
  return 8;
}

void cofgroup_stats_request::pack(uint8_t *buf, size_t buflen) const {
  // length() is evaluated first, so an unsupported version throws eBadVersion even when the buffer
  // is null or too short.
  if (buflen < length() || !buf)
    throw eInvalid("eInvalid", unit, "pack", __LINE__);
  wire::put32(buf, group_id);
}

void cofgroup_stats_request::unpack(uint8_t *buf, size_t buflen) {
  if (buflen < length() || !buf)
    throw eInvalid("eInvalid", unit, "unpack", __LINE__);
  group_id = wire::get32(buf);
}

bool cofgroup_stats_reply::operator==(const cofgroup_stats_reply &o) const {
  if (!(ofp_version == o.ofp_version && group_id == o.group_id && ref_count == o.ref_count &&
        packet_count == o.packet_count && byte_count == o.byte_count && duration_sec == o.duration_sec &&
        duration_nsec == o.duration_nsec))
    return false;
  return bucket_counters.get_bucket_counters() == o.bucket_counters.get_bucket_counters();
}

size_t cofgroup_stats_reply::length() const {
  if (!served(ofp_version))
    throw eBadVersion("eBadVersion", unit, "length", __LINE__);
  return fixed_part(ofp_version) + bucket_counters.length();
}

void cofgroup_stats_reply::pack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  size_t len = length();
  if (buflen < len)
    throw eInvalid("eInvalid", unit, "pack", __LINE__);
  // The length field covers the fixed part and the counters. In version 4 with two counters of 16
  // bytes it is 40 + 32 = 72.
  wire::put16(buf, static_cast<uint16_t>(len));
  wire::put32(buf + 4, group_id);
  wire::put32(buf + 8, ref_count);
  wire::put64(buf + 16, packet_count);
  wire::put64(buf + 24, byte_count);
  if (ofp_version == 4) {
    wire::put32(buf + 32, duration_sec);
    wire::put32(buf + 36, duration_nsec);
  }
  size_t f = fixed_part(ofp_version);
  bucket_counters.pack(buf + f, bucket_counters.length());
}

void cofgroup_stats_reply::unpack(uint8_t *buf, size_t buflen) {
  // Counters are dropped before any check, so a call that throws does not leave counters of an
  // earlier record behind.
  bucket_counters.clear();
  if (!served(ofp_version))
    throw eBadVersion("eBadVersion", unit, "unpack", __LINE__);
  size_t f = fixed_part(ofp_version);
  if (buflen < f || !buf)
    throw eInvalid("eInvalid", unit, "unpack", __LINE__);
  size_t b = wire::get16(buf);
  if (buflen < b)
    throw eInvalid("eInvalid", unit, "unpack", __LINE__);
  group_id = wire::get32(buf + 4);
  ref_count = wire::get32(buf + 8);
  packet_count = wire::get64(buf + 16);
  byte_count = wire::get64(buf + 24);
  if (ofp_version == 4) {
    duration_sec = wire::get32(buf + 32);
    duration_nsec = wire::get32(buf + 36);
  }
  bucket_counters.set_version(ofp_version);
  // The first test keeps b - f from wrapping when the length field is smaller than the fixed part.
  // In version 3 a length of 64 gives (64 - 32) / 16 = 2 counters, numbered 0 and 1 by position; a
  // remainder under 16 bytes is ignored.
  for (size_t i = 0; b >= f + 16 && i < (b - f) / 16; i++)
    bucket_counters.add_bucket_counter(static_cast<uint32_t>(i)).unpack(buf + f + 16 * i, 16);
}

void cofgroupstatsarray::set_version(uint8_t v) {
  // The lock is held until the method returns, so the array's version and that of its entries
  // change under one write.
  AcquireReadWriteLock lock(rwlock);
  ofp_version = v;
  for (auto &kv : entries)
    kv.second.set_version(v);
}

void cofgroupstatsarray::pack(uint8_t *buf, size_t buflen) {
  pack_entries(buf, buflen, served(ofp_version), array_unit);
}

// A record whose length field reaches past the body ends the parse like a
// record that is too short: nothing behind the body is read.
void cofgroupstatsarray::unpack(uint8_t *buf, size_t buflen) {
  // Emptied before the version check, so the array is empty after a throw or a null buffer.
  entries.clear();
  if (!served(ofp_version))
    throw eBadRequestBadVersion("eBadRequestBadVersion", array_unit, "unpack", __LINE__);
  if (!buf)
    return;
  size_t min = fixed_part(ofp_version);
  size_t left = buflen;
  while (left >= min) {
    size_t b = wire::get16(buf);
    // Refusing lengths below the fixed part also guarantees progress: a length of zero would
    // otherwise repeat the loop on the same record forever.
    if (b < min || b > left)
      return;
    add_group_stats(wire::get32(buf + 4)).unpack(buf, b);
    buf += b;
    left -= b;
  }
}

size_t cofgroup_features_stats_reply::length() const {
  if (!served(ofp_version))
    throw eBadVersion("eBadVersion", features_unit, "length", __LINE__);
  return 40;
}

void cofgroup_features_stats_reply::set_max_groups(const std::vector<uint32_t> &v) {
  max_groups = v;
  // pack() reads four words without checking the vector's size, so the size must be forced here.
  max_groups.resize(4, 0);
}

void cofgroup_features_stats_reply::set_actions(const std::vector<uint32_t> &v) {
  actions = v;
  actions.resize(4, 0);
}

void cofgroup_features_stats_reply::pack(uint8_t *buf, size_t buflen) const {
  if (buflen < length() || !buf)
    throw eInvalid("eInvalid", features_unit, "pack", __LINE__);
  wire::put32(buf, types);
  wire::put32(buf + 4, capabilities);
  for (size_t i = 0; i < 4; i++) {
    // The group limits fill bytes 8 to 23 and the action words bytes 24 to 39, which completes the
    // 40 bytes.
    wire::put32(buf + 8 + 4 * i, max_groups[i]);
    wire::put32(buf + 24 + 4 * i, actions[i]);
  }
}

void cofgroup_features_stats_reply::unpack(uint8_t *buf, size_t buflen) {
  if (buflen < length() || !buf)
    throw eInvalid("eInvalid", features_unit, "unpack", __LINE__);
  types = wire::get32(buf);
  capabilities = wire::get32(buf + 4);
  max_groups.assign(4, 0);
  actions.assign(4, 0);
  for (size_t i = 0; i < 4; i++) {
    max_groups[i] = wire::get32(buf + 8 + 4 * i);
    actions[i] = wire::get32(buf + 24 + 4 * i);
  }
}

}  // namespace openflow
}  // namespace velt
