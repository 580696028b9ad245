/*
 * Keeps group descriptions keyed by group id, so that a multipart body can be filled entry by
 * entry and queried later by id. The array class puts group-specific names over the keyed map it
 * inherits, and each entry carries one version for itself and its buckets. Callers fill an entry
 * through the reference that add_group_desc_stats() returns, then read it through the const
 * getters.
 */
#pragma once
// The body of the GROUP_DESC multipart reply: each group's type and buckets.
#include <cstdint>

#include <velt/common/openflow/cofbuckets.h>
#include <velt/common/openflow/cofstatsmap.h>

namespace velt {
namespace openflow {

class cofgroup_desc_stats_reply {
 public:
  explicit cofgroup_desc_stats_reply(uint8_t ofp_version = 0) : ofp_version(ofp_version), buckets(ofp_version) {}
  virtual ~cofgroup_desc_stats_reply() = default;
  size_t length() const;
  void pack(uint8_t *buf, size_t buflen);
  void unpack(uint8_t *buf, size_t buflen);

  uint8_t get_version() const { return ofp_version; }
  // The buckets hold a version of their own, so both change here together; otherwise the fixed
  // fields and the buckets would be encoded under different versions.
  void set_version(uint8_t v) {
    ofp_version = v;
    buckets.set_version(v);
  }
  uint8_t get_type() const { return type; }
  void set_type(uint8_t v) { type = v; }
  uint32_t get_group_id() const { return group_id; }
  void set_group_id(uint32_t v) { group_id = v; }
  const cofbuckets &get_buckets() const { return buckets; }
  cofbuckets &set_buckets() { return buckets; }

 private:
  uint8_t ofp_version;
  uint8_t type = 0;
  uint32_t group_id = 0;
  cofbuckets buckets;
};

class cofgroupdescstatsarray
    : public cofstatsmap<uint32_t, cofgroup_desc_stats_reply, eGroupDescStatsNotFound> {
 public:
  explicit cofgroupdescstatsarray(uint8_t ofp_version = 0) : cofstatsmap(ofp_version) {}
  virtual ~cofgroupdescstatsarray() = default;
  void set_version(uint8_t v);
  cofgroup_desc_stats_reply &add_group_desc_stats(uint32_t group_id) { return add_entry(group_id); }
  const cofgroup_desc_stats_reply &get_group_desc_stats(uint32_t group_id) const { return get_entry(group_id); }
  bool has_group_desc_stats(uint32_t group_id) const { return has_entry(group_id); }
  cofgroupdescstatsarray &operator+=(const cofgroupdescstatsarray &other) {
    merge(other);
    return *this;
  }
  void pack(uint8_t *buf, size_t buflen);
  void unpack(uint8_t *buf, size_t buflen);
};

}  // namespace openflow
}  // namespace velt
