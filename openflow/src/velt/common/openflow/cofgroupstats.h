/*
 * Models the request for group counters, the per-group reply, the array of such replies and the
 * reply on group features. The request names a group by id, and the array stores each reply under
 * its group id. Each body knows its protocol version, and length() depends on it, so the version
 * has to be set before a body is measured, packed or unpacked. Setters only store values; size and
 * version are checked when the body is converted.
 */
#pragma once
// Bodies of the GROUP and GROUP_FEATURES multipart exchanges (1.2 and 1.3).
#include <cstdint>
#include <vector>

#include <velt/common/openflow/cofbucketcounter.h>
#include <velt/common/openflow/cofstatsmap.h>

namespace velt {
namespace openflow {

class cofgroup_stats_request {
 public:
  explicit cofgroup_stats_request(uint8_t ofp_version = 0, uint32_t group_id = 0xfffffffc)
      : ofp_version(ofp_version), group_id(group_id) {}
  size_t length() const;
  void pack(uint8_t *buf, size_t buflen) const;
  void unpack(uint8_t *buf, size_t buflen);
  // Two requests for the same group differ if their versions differ.
  bool operator==(const cofgroup_stats_request &o) const {
    return ofp_version == o.ofp_version && group_id == o.group_id;
  }

  uint8_t get_version() const { return ofp_version; }
  void set_version(uint8_t v) { ofp_version = v; }
  uint32_t get_group_id() const { return group_id; }
  void set_group_id(uint32_t v) { group_id = v; }

 private:
  uint8_t ofp_version;
  uint32_t group_id;
};

class cofgroup_stats_reply {
 public:
  explicit cofgroup_stats_reply(uint8_t ofp_version = 0) : ofp_version(ofp_version), bucket_counters(ofp_version) {}
  bool operator==(const cofgroup_stats_reply &o) const;
  size_t length() const;
  void pack(uint8_t *buf, size_t buflen);
  void unpack(uint8_t *buf, size_t buflen);

  uint8_t get_version() const { return ofp_version; }
  // Passed on to the counters, so that the fixed part and the counters behind it are encoded for
  // the same version.
  void set_version(uint8_t v) {
    ofp_version = v;
    bucket_counters.set_version(v);
  }
  uint32_t get_group_id() const { return group_id; }
  void set_group_id(uint32_t v) { group_id = v; }
  uint32_t get_ref_count() const { return ref_count; }
  void set_ref_count(uint32_t v) { ref_count = v; }
  uint64_t get_packet_count() const { return packet_count; }
  void set_packet_count(uint64_t v) { packet_count = v; }
  uint64_t get_byte_count() const { return byte_count; }
  void set_byte_count(uint64_t v) { byte_count = v; }
  uint32_t get_duration_sec() const { return duration_sec; }
  void set_duration_sec(uint32_t v) { duration_sec = v; }
  uint32_t get_duration_nsec() const { return duration_nsec; }
  void set_duration_nsec(uint32_t v) { duration_nsec = v; }
  const cofbucket_counters &get_bucket_counters() const { return bucket_counters; }
  // Counters added through this reference lengthen the record, so call length() again before
  // sizing a buffer.
  cofbucket_counters &set_bucket_counters() { return bucket_counters; }

 private:
  uint8_t ofp_version;
  uint32_t group_id = 0xfffffffc;
  uint32_t ref_count = 0;
  uint64_t packet_count = 0;
  uint64_t byte_count = 0;
  // The two duration fields travel only in version 4. Unpacking a version 3 record leaves them as
  // they were, yet operator== still compares them.
  uint32_t duration_sec = 0;
  uint32_t duration_nsec = 0;
  cofbucket_counters bucket_counters;
};

// Maps group ids to replies. The shared map supplies storage, lookup and merging, while this class
// adds the record walk that turns a body into entries.
class cofgroupstatsarray : public cofstatsmap<uint32_t, cofgroup_stats_reply, eGroupStatsNotFound> {
 public:
  explicit cofgroupstatsarray(uint8_t ofp_version = 0) : cofstatsmap(ofp_version) {}
  // Updates the entries already stored as well as the array, since each entry measures itself by
  // its own version.
  void set_version(uint8_t v);
  cofgroup_stats_reply &add_group_stats(uint32_t group_id) { return add_entry(group_id); }
  const cofgroup_stats_reply &get_group_stats(uint32_t group_id) const { return get_entry(group_id); }
  bool has_group_stats(uint32_t group_id) const { return has_entry(group_id); }
  cofgroupstatsarray &operator+=(const cofgroupstatsarray &other) {
    merge(other);
    return *this;
  }
  void pack(uint8_t *buf, size_t buflen);
  void unpack(uint8_t *buf, size_t buflen);
};

// Holds limits and supported actions for four group types. Its size does not vary with the
// content: length() is 40 for both supported versions.
class cofgroup_features_stats_reply {
 public:
  explicit cofgroup_features_stats_reply(uint8_t ofp_version = 0)
      : ofp_version(ofp_version), max_groups(4, 0), actions(4, 0) {}
  virtual ~cofgroup_features_stats_reply() = default;
  bool operator==(const cofgroup_features_stats_reply &o) const {
    return ofp_version == o.ofp_version && types == o.types && capabilities == o.capabilities &&
           max_groups == o.max_groups && actions == o.actions;
  }
  size_t length() const;
  void pack(uint8_t *buf, size_t buflen) const;
  void unpack(uint8_t *buf, size_t buflen);

  uint8_t get_version() const { return ofp_version; }
  void set_version(uint8_t v) { ofp_version = v; }
  uint32_t get_types() const { return types; }
  void set_types(uint32_t v) { types = v; }
  uint32_t get_capabilities() const { return capabilities; }
  void set_capabilities(uint32_t v) { capabilities = v; }
  const std::vector<uint32_t> &get_max_groups() const { return max_groups; }
  // Exactly four words, indexed by group type; a caller's vector is cut or
  // zero-filled to that.
  void set_max_groups(const std::vector<uint32_t> &v);
  const std::vector<uint32_t> &get_actions() const { return actions; }
  // Applies the same cut or zero-fill: a vector of {7, 9} is stored as {7, 9, 0, 0}.
  void set_actions(const std::vector<uint32_t> &v);

 private:
  uint8_t ofp_version;
  uint32_t types = 0;
  uint32_t capabilities = 0;
  // Both vectors hold four words at all times: the constructor, the setters and unpack() each
  // ensure it, and pack() indexes them on that basis.
  std::vector<uint32_t> max_groups;
  std::vector<uint32_t> actions;
};

}  // namespace openflow
}  // namespace velt
