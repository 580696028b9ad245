/*
 * Holds the statistics of one table and a collection of such records keyed by table id. A single
 * macro list generates the numeric members, their accessors and their part of the comparison,
 * while the wire code handles each field by hand. Records are filled through the setters or
 * unpack(), and the version stored in each selects its layout.
 */
#pragma once
// Per-table counters, with the capability bitmaps that OpenFlow 1.2 carries
// in the same record.
#include <cstdint>
#include <string>

#include <velt/common/openflow/cofstatsmap.h>

namespace velt {
namespace openflow {

// A field added here gets a member, accessors and a place in operator==, but is not sent or read
// until pack() and unpack() name it too.
#define VELT_TABLE_STATS_FIELDS(X)                                                                     \
  X(uint64_t, match) X(uint64_t, wildcards) X(uint32_t, write_actions) X(uint32_t, apply_actions)     \
  X(uint64_t, write_setfields) X(uint64_t, apply_setfields) X(uint64_t, metadata_match)               \
  X(uint64_t, metadata_write) X(uint32_t, instructions) X(uint32_t, config) X(uint32_t, max_entries) \
  X(uint32_t, active_count) X(uint64_t, lookup_count) X(uint64_t, matched_count)

class coftable_stats_reply {
 public:
  // Version 0 has no layout, so a default-built record throws from length(), pack() and unpack()
  // until set_version() is called.
  explicit coftable_stats_reply(uint8_t ofp_version = 0) : ofp_version(ofp_version) {}
  bool operator==(const coftable_stats_reply &o) const;
  size_t length() const;
  void pack(uint8_t *buf, size_t buflen) const;
  void unpack(uint8_t *buf, size_t buflen);

  uint8_t get_version() const { return ofp_version; }
  void set_version(uint8_t v) { ofp_version = v; }
  uint8_t get_table_id() const { return table_id; }
  void set_table_id(uint8_t v) { table_id = v; }
  const std::string &get_name() const { return name; }
  void set_name(const std::string &v) { name = v; }
#define VELT_TABLE_STATS_ACCESSORS(type, name) \
  type get_##name() const { return name; }     \
  void set_##name(type v) { name = v; }
  VELT_TABLE_STATS_FIELDS(VELT_TABLE_STATS_ACCESSORS)
#undef VELT_TABLE_STATS_ACCESSORS

 private:
  uint8_t ofp_version;
  uint8_t table_id = 0xff;
  std::string name;
#define VELT_TABLE_STATS_MEMBER(type, name) type name = 0;
  // The zero defaults matter for comparison, which also covers fields that the version does not
  // carry.
  VELT_TABLE_STATS_FIELDS(VELT_TABLE_STATS_MEMBER)
#undef VELT_TABLE_STATS_MEMBER
};

class coftablestatsarray : public cofstatsmap<uint8_t, coftable_stats_reply, eTableStatsNotFound> {
 public:
  explicit coftablestatsarray(uint8_t ofp_version = 0) : cofstatsmap(ofp_version) {}
  void set_version(uint8_t v);
  // Returns the record by reference so that it can be filled in place, as the array's unpack()
  // does.
  coftable_stats_reply &add_table_stats(uint8_t table_id) { return add_entry(table_id); }
  const coftable_stats_reply &get_table_stats(uint8_t table_id) const { return get_entry(table_id); }
  bool has_table_stats(uint8_t table_id) const { return has_entry(table_id); }
  coftablestatsarray &operator+=(const coftablestatsarray &other) {
    merge(other);
    return *this;
  }
  void pack(uint8_t *buf, size_t buflen);
  void unpack(uint8_t *buf, size_t buflen);
};

}  // namespace openflow
}  // namespace velt
