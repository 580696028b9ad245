/*
 * Packs and parses table-features entries and manages the map that holds them by table id.
 * coftables walks its tables and lets each coftable_features handle its own 64-byte fixed part,
 * which in turn leaves the bytes after it to the property list. Entry lengths drive both
 * directions, and an entry's length, pack and unpack throw eBadVersion unless its version is 4.
 */
#include <velt/common/openflow/coftables.h>

#include <cstring>

#include <velt/common/openflow/wire.h>

namespace velt {
namespace openflow {

namespace {
const char *const entry_unit = "src/velt/common/openflow/coftablefeatures";
const char *const list_unit = "src/velt/common/openflow/coftables";
// Size of an entry before its properties. The last fixed field, max_entries, takes bytes 60 to 63.
constexpr size_t fixed = 64;
}  // namespace

size_t coftable_features::length() const {
  if (ofp_version != 4)
    throw eBadVersion("eBadVersion", entry_unit, "length", __LINE__);
  return fixed + properties.length();
}

void coftable_features::pack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  if (ofp_version != 4)
    throw eBadVersion("eBadVersion", entry_unit, "pack", __LINE__);
  size_t len = length();
  if (buflen < len)
    throw eInvalid("eInvalid", entry_unit, "pack", __LINE__);
  wire::put16(buf, static_cast<uint16_t>(len));
  wire::put8(buf + 2, table_id);
  size_t n = std::min<size_t>(name.size(), 31);
  std::memcpy(buf + 8, name.data(), n);
  std::memset(buf + 8 + n, 0, 31 - n);
  if (name.size() > 31)
    buf[39] = 0;
  wire::put64(buf + 40, metadata_match);
  wire::put64(buf + 48, metadata_write);
  wire::put32(buf + 56, config);
  wire::put32(buf + 60, max_entries);
  // The subtraction cannot wrap: buflen was checked against len, which is at least 64.
  properties.pack(buf + fixed, buflen - fixed);
}

// The name ends at its first zero byte, so a table called "classifier"
// reads back as that and not as 32 characters with trailing zeros.
void coftable_features::unpack(uint8_t *buf, size_t buflen) {
  if (ofp_version != 4)
    throw eBadVersion("eBadVersion", entry_unit, "unpack", __LINE__);
  if (buflen < fixed || !buf)
    throw eInvalid("eInvalid", entry_unit, "unpack", __LINE__);
  table_id = wire::get8(buf + 2);
  size_t n = 0;
  // A name without a zero byte takes the whole 32-byte field, one character more than pack copies.
  while (n < 32 && buf[8 + n])
    n++;
  name.assign(reinterpret_cast<const char *>(buf + 8), n);
  metadata_match = wire::get64(buf + 40);
  metadata_write = wire::get64(buf + 48);
  config = wire::get32(buf + 56);
  max_entries = wire::get32(buf + 60);
  size_t len = wire::get16(buf);
  size_t props = std::min(len - fixed, buflen - fixed);  // a length below 64 wraps: the rest of the buffer
  if (props)
    properties.unpack(buf + fixed, props);
}

// The lock is not part of the copy; each object keeps its own.
coftables &coftables::operator=(const coftables &other) {
  if (this == &other)
    return *this;
  ofp_version = other.ofp_version;
  tables = other.tables;
  return *this;
}

void coftables::clear() {
  AcquireReadWriteLock lock(rwlock);
  tables.clear();
}

void coftables::set_version(uint8_t v) {
  ofp_version = v;
  AcquireReadLock lock(rwlock);
  for (auto &kv : tables)
    kv.second.set_version(v);
}

std::list<uint8_t> coftables::keys() const {
  AcquireReadLock lock(rwlock);
  std::list<uint8_t> k;
  for (const auto &kv : tables)
    k.push_back(kv.first);
  return k;
}

size_t coftables::size() const {
  AcquireReadLock lock(rwlock);
  return tables.size();
}

coftable_features &coftables::add_table(uint8_t table_id) {
  AcquireReadWriteLock lock(rwlock);
  // emplace leaves an existing key alone, so the old entry has to go first for the table to start
  // out empty.
  tables.erase(table_id);
  coftable_features &t = tables.emplace(table_id, coftable_features(ofp_version)).first->second;
  t.set_table_id(table_id);
  return t;
}

// Unlike add_table, this keeps a table that is already there. The inner block ends before
// add_table is called because that takes the write lock itself.
coftable_features &coftables::set_table(uint8_t table_id) {
  {
    AcquireReadWriteLock lock(rwlock);
    auto it = tables.find(table_id);
    if (it != tables.end())
      return it->second;
  }
  return add_table(table_id);
}

const coftable_features &coftables::get_table(uint8_t table_id) const {
  AcquireReadLock lock(rwlock);
  auto it = tables.find(table_id);
  if (it == tables.end())
    throw eTablesNotFound();
  return it->second;
}

bool coftables::has_table(uint8_t table_id) const {
  AcquireReadLock lock(rwlock);
  return tables.count(table_id) > 0;
}

size_t coftables::length() const {
  size_t len = 0;
  for (const auto &kv : tables)
    len += kv.second.length();
  return len;
}

void coftables::pack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  if (buflen < length())
    throw eInvalid("eInvalid", list_unit, "pack", __LINE__);
  for (auto &kv : tables) {
    size_t len = kv.second.length();
    // The entry is given exactly its own length, so its properties cannot run into the next
    // entry's space.
    kv.second.pack(buf, len);
    buf += len;
  }
}

void coftables::unpack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  // The old tables go before anything is checked. If a later entry is rejected, the entries
  // decoded before it stay in the map.
  tables.clear();
  size_t left = buflen;
  for (;;) {
    size_t len = left >= fixed ? wire::get16(buf) : 0;
    // Entries have to fill the buffer exactly. With 160 bytes, lengths of 64 and 96 pass; 64 and
    // 88 leave 8 bytes, which are too few for another entry and throw.
    if (left < fixed || len < fixed || len > left)
      throw eTableFeaturesReqBadLen("eTableFeaturesReqBadLen", list_unit, "unpack", __LINE__);
    // A new object for each entry matters because coftable_features::unpack leaves the properties
    // untouched when the length is just 64.
    coftable_features t(ofp_version);
    t.unpack(buf, len);
    uint8_t id = wire::get8(buf + 2);
    // A table id that occurs twice keeps its last entry.
    tables.erase(id);
    tables.emplace(id, std::move(t));
    // Leaving here is needed: another round with nothing left would count as a short entry and
    // throw.
    if (len == left)
      return;
    buf += len;
    left -= len;
  }
}

}  // namespace openflow
}  // namespace velt
