/*
 * Converts per-table statistics between memory and OpenFlow wire bytes, with one fixed layout for
 * each of versions 1, 3 and 4. The record size found from the version drives the work: length()
 * rejects a version without one, pack() and unpack() check the buffer against it, and the array
 * steps through a reply by it. The version must therefore be set before these calls.
 */
#include <velt/common/openflow/coftablestats.h>

#include <cstring>

#include <velt/common/openflow/wire.h>

namespace velt {
namespace openflow {

namespace {
const char *const unit = "src/velt/common/openflow/coftablestats";
const char *const array_unit = "src/velt/common/openflow/coftablestatsarray";

// Zero stands for a version without a layout, and the callers test for it before they use the
// size.
size_t record_size(uint8_t v) { return v == 1 ? 64 : v == 3 ? 128 : v == 4 ? 24 : 0; }

// A long name is cut so that the terminator still fits: 40 characters become 31 bytes and a zero
// in field[31]. Bytes behind the terminator are not touched.
void write_name(uint8_t *field, const std::string &name) {
  size_t n = std::min<size_t>(name.size(), 31);
  std::memcpy(field, name.data(), n);
  field[n] = 0;
}
// The bound comes before the byte test, so a field without a zero ends after 32 characters and
// nothing behind it is read.
std::string read_name(const uint8_t *field) {
  size_t n = 0;
  while (n < 32 && field[n])
    n++;
  return std::string(reinterpret_cast<const char *>(field), n);
}
}  // namespace

bool coftable_stats_reply::operator==(const coftable_stats_reply &o) const {
  return ofp_version == o.ofp_version && table_id == o.table_id && name == o.name &&
#define VELT_TABLE_STATS_EQ(type, f) f == o.f &&
         VELT_TABLE_STATS_FIELDS(VELT_TABLE_STATS_EQ)
#undef VELT_TABLE_STATS_EQ
         true;
}

size_t coftable_stats_reply::length() const {
  size_t n = record_size(ofp_version);
  if (!n)
    throw eBadVersion("eBadVersion", unit, "length", __LINE__);
  return n;
}

// length() is evaluated first, so an unknown version throws eBadVersion even when the buffer is
// null.
void coftable_stats_reply::pack(uint8_t *buf, size_t buflen) const {
  if (buflen < length() || !buf)
    throw eInvalid("eInvalid", unit, "pack", __LINE__);
  wire::put8(buf, table_id);
  switch (ofp_version) {
  case 1:
    write_name(buf + 4, name);
    // Version 1 has 32 bits for the wildcards, so the upper half of the 64-bit member is dropped.
    wire::put32(buf + 36, static_cast<uint32_t>(wildcards));
    wire::put32(buf + 40, max_entries);
    wire::put32(buf + 44, active_count);
    wire::put64(buf + 48, lookup_count);
    wire::put64(buf + 56, matched_count);
    break;
  case 3:
    write_name(buf + 8, name);
    wire::put64(buf + 40, match);
    wire::put64(buf + 48, wildcards);
    wire::put32(buf + 56, write_actions);
    wire::put32(buf + 60, apply_actions);
    wire::put64(buf + 64, write_setfields);
    wire::put64(buf + 72, apply_setfields);
    wire::put64(buf + 80, metadata_match);
    wire::put64(buf + 88, metadata_write);
    wire::put32(buf + 96, instructions);
    wire::put32(buf + 100, config);
    wire::put32(buf + 104, max_entries);
    wire::put32(buf + 108, active_count);
    wire::put64(buf + 112, lookup_count);
    wire::put64(buf + 120, matched_count);
    break;
  case 4:
    wire::put32(buf + 4, active_count);
    wire::put64(buf + 8, lookup_count);
    wire::put64(buf + 16, matched_count);
    break;
  }
}

// Members that the version's record does not carry keep their values: with version 4, name and
// max_entries stay as they were.
void coftable_stats_reply::unpack(uint8_t *buf, size_t buflen) {
  if (buflen < length() || !buf)
    throw eInvalid("eInvalid", unit, "unpack", __LINE__);
  table_id = wire::get8(buf);
  switch (ofp_version) {
  case 1:
    name = read_name(buf + 4);
    wildcards = wire::get32(buf + 36);
    max_entries = wire::get32(buf + 40);
    active_count = wire::get32(buf + 44);
    lookup_count = wire::get64(buf + 48);
    matched_count = wire::get64(buf + 56);
    break;
  case 3:
    name = read_name(buf + 8);
    match = wire::get64(buf + 40);
    wildcards = wire::get64(buf + 48);
    write_actions = wire::get32(buf + 56);
    apply_actions = wire::get32(buf + 60);
    write_setfields = wire::get64(buf + 64);
    apply_setfields = wire::get64(buf + 72);
    metadata_match = wire::get64(buf + 80);
    metadata_write = wire::get64(buf + 88);
    instructions = wire::get32(buf + 96);
    config = wire::get32(buf + 100);
    max_entries = wire::get32(buf + 104);
    active_count = wire::get32(buf + 108);
    lookup_count = wire::get64(buf + 112);
    matched_count = wire::get64(buf + 120);
    break;
  case 4:
    active_count = wire::get32(buf + 4);
    lookup_count = wire::get64(buf + 8);
    matched_count = wire::get64(buf + 16);
    break;
  }
}

// Each record picks its layout by its own version, so a new version has to reach the entries as
// well as the container.
void coftablestatsarray::set_version(uint8_t v) {
  ofp_version = v;
  AcquireReadLock lock(rwlock);
  for (auto &kv : entries)
    kv.second.set_version(v);
}

void coftablestatsarray::pack(uint8_t *buf, size_t buflen) {
  pack_entries(buf, buflen, record_size(ofp_version) != 0, array_unit);
}

void coftablestatsarray::unpack(uint8_t *buf, size_t buflen) {
  // Cleared ahead of the checks, so an unknown version or a null buffer leaves the array empty.
  entries.clear();
  size_t rec = record_size(ofp_version);
  if (!rec)
    throw eBadRequestBadVersion("eBadRequestBadVersion", array_unit, "unpack", __LINE__);
  if (!buf)
    return;
  // A step is taken when a full record is left, so off cannot pass buflen and the subtraction
  // cannot wrap. With version 4 and 50 bytes, records are read at 0 and 24 and the last 2 bytes
  // are ignored. The first byte of a record is its table id, hence the key.
  for (size_t off = 0; buflen - off >= rec; off += rec)
    add_table_stats(buf[off]).unpack(buf + off, rec);
}

}  // namespace openflow
}  // namespace velt
