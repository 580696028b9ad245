#pragma once
// Bodies of the FLOW and AGGREGATE multipart exchanges: the selecting
// requests, one record per flow entry with its match and actions or
// instructions, the reply array and the aggregate counters.
#include <cstdint>
#include <vector>

#include <velt/common/openflow/cofactions.h>
#include <velt/common/openflow/cofinstructions.h>
#include <velt/common/openflow/cofmatch.h>
#include <velt/common/openflow/cofstatsmap.h>
#include <velt/common/openflow/node_pool.h>

namespace velt {
namespace openflow {

// The selection shared by both requests; only the defaults and the
// handling of version 0 differ.
class cofflow_selection {
 public:
  virtual ~cofflow_selection() = default;
  size_t length() const;
  void pack(uint8_t *buf, size_t buflen);
  void unpack(uint8_t *buf, size_t buflen);

  uint8_t get_version() const { return ofp_version; }
  void set_version(uint8_t v) {
    ofp_version = v;
    match.set_version(v);
  }
  const cofmatch &get_match() const { return match; }
  cofmatch &set_match() { return match; }
  void set_match(const cofmatch &m) { match = m; }
  uint8_t get_table_id() const { return table_id; }
  void set_table_id(uint8_t v) { table_id = v; }
  uint32_t get_out_port() const { return out_port; }
  void set_out_port(uint32_t v) { out_port = v; }
  uint32_t get_out_group() const { return out_group; }
  void set_out_group(uint32_t v) { out_group = v; }
  uint64_t get_cookie() const { return cookie; }
  void set_cookie(uint64_t v) { cookie = v; }
  uint64_t get_cookie_mask() const { return cookie_mask; }
  void set_cookie_mask(uint64_t v) { cookie_mask = v; }

 protected:
  cofflow_selection(uint8_t ofp_version, uint8_t table_id, uint32_t port_and_group, bool version0_silent,
                    const char *unit)
      : ofp_version(ofp_version), match(ofp_version), table_id(table_id), out_port(port_and_group),
        out_group(port_and_group), version0_silent(version0_silent), unit(unit) {}

  uint8_t ofp_version;
  cofmatch match;
  uint8_t table_id;
  uint32_t out_port;
  uint32_t out_group;
  uint64_t cookie = 0;
  uint64_t cookie_mask = 0;

 private:
  bool version0_silent;
  const char *unit;
};

class cofflow_stats_request : public cofflow_selection {
 public:
  explicit cofflow_stats_request(uint8_t ofp_version = 0)
      : cofflow_selection(ofp_version, 0xff, 0xffffffff, true, "src/velt/common/openflow/cofflowstats") {}
};

class cofaggr_stats_request : public cofflow_selection {
 public:
  explicit cofaggr_stats_request(uint8_t ofp_version = 0)
      : cofflow_selection(ofp_version, 0, 0, false, "src/velt/common/openflow/cofaggrstats") {}
};

class cofflow_stats_reply {
 public:
  explicit cofflow_stats_reply(uint8_t ofp_version = 0)
      : ofp_version(ofp_version), match(ofp_version), actions(ofp_version), instructions(ofp_version) {}
  virtual ~cofflow_stats_reply() = default;
  bool operator==(const cofflow_stats_reply &o) const;
  size_t length() const;
  void pack(uint8_t *buf, size_t buflen);
  void unpack(uint8_t *buf, size_t buflen);

  uint8_t get_version() const { return ofp_version; }
  // The entry, its match and both lists take the version.
  void set_version(uint8_t v);
  // Back to a fresh entry of the version; the lists keep their storage.
  void recycle(uint8_t v);
  uint8_t get_table_id() const { return table_id; }
  void set_table_id(uint8_t v) { table_id = v; }
  uint32_t get_duration_sec() const { return duration_sec; }
  void set_duration_sec(uint32_t v) { duration_sec = v; }
  uint32_t get_duration_nsec() const { return duration_nsec; }
  void set_duration_nsec(uint32_t v) { duration_nsec = v; }
  uint16_t get_priority() const { return priority; }
  void set_priority(uint16_t v) { priority = v; }
  uint16_t get_idle_timeout() const { return idle_timeout; }
  void set_idle_timeout(uint16_t v) { idle_timeout = v; }
  uint16_t get_hard_timeout() const { return hard_timeout; }
  void set_hard_timeout(uint16_t v) { hard_timeout = v; }
  uint16_t get_flags() const { return flags; }
  void set_flags(uint16_t v) { flags = v; }
  uint64_t get_cookie() const { return cookie; }
  void set_cookie(uint64_t v) { cookie = v; }
  uint64_t get_packet_count() const { return packet_count; }
  void set_packet_count(uint64_t v) { packet_count = v; }
  uint64_t get_byte_count() const { return byte_count; }
  void set_byte_count(uint64_t v) { byte_count = v; }
  const cofmatch &get_match() const { return match; }
  cofmatch &set_match() { return match; }
  const cofactions &get_actions() const { return actions; }
  cofactions &set_actions() { return actions; }
  const cofinstructions &get_instructions() const { return instructions; }
  cofinstructions &set_instructions() { return instructions; }

 private:
  uint8_t ofp_version;
  uint8_t table_id = 0;
  uint32_t duration_sec = 0;
  uint32_t duration_nsec = 0;
  uint16_t priority = 0;
  uint16_t idle_timeout = 0;
  uint16_t hard_timeout = 0;
  uint16_t flags = 0;
  uint64_t cookie = 0;
  uint64_t packet_count = 0;
  uint64_t byte_count = 0;
  cofmatch match;
  cofactions actions;
  cofinstructions instructions;
};

namespace flowstats_detail {
// The pool comes first among the bases, so that it is made before the
// entries' trees and outlives them.
struct pool_holder {
  pool_holder() = default;
  // A copy knows how many nodes it will take: one block for all of them.
  explicit pool_holder(size_t nodes) { pool.expect(nodes); }
  node_pool pool;
};
using entry_allocator = node_pool_allocator<std::pair<const uint32_t, cofflow_stats_reply>>;
}  // namespace flowstats_detail

// The entries' nodes come from blocks of the array's own: a decoded reply
// costs one allocation for all its entries, not one per entry.
class cofflowstatsarray
    : private flowstats_detail::pool_holder,
      public cofstatsmap<uint32_t, cofflow_stats_reply, eFlowStatsNotFound, flowstats_detail::entry_allocator> {
 public:
  explicit cofflowstatsarray(uint8_t ofp_version = 0)
      : cofstatsmap(ofp_version, flowstats_detail::entry_allocator(&pool)),
        set_aside(flowstats_detail::entry_allocator(&pool)) {}
  cofflowstatsarray(const cofflowstatsarray &other)
      : pool_holder(other.entries.size()),
        cofstatsmap(other, flowstats_detail::entry_allocator(&pool)),
        set_aside(flowstats_detail::entry_allocator(&pool)) {}
  cofflowstatsarray &operator=(const cofflowstatsarray &other) {
    cofstatsmap::operator=(other);
    return *this;
  }
  // Empties the array; the entries' storage stays for the next unpack.
  void clear();
  void set_version(uint8_t v);
  cofflow_stats_reply &add_flow_stats(uint32_t index) { return add_entry(index); }
  const cofflow_stats_reply &get_flow_stats(uint32_t index) const { return get_entry(index); }
  bool has_flow_stats(uint32_t index) const { return has_entry(index); }
  // Appends the other array's entries behind the highest index present.
  cofflowstatsarray &operator+=(const cofflowstatsarray &other);
  void pack(uint8_t *buf, size_t buflen);
  void unpack(uint8_t *buf, size_t buflen);

 private:
  // Moves every entry to the spares; the caller holds the write lock.
  void retire_entries();
  // A fresh entry under the index, from the spares when there are any; the
  // caller holds the write lock.
  cofflow_stats_reply &next_entry(uint32_t index);

  std::vector<map_type::node_type> spare;
  // The tree of the entries before the last clear(), numbered from 0, which
  // the next unpack refills in place.
  map_type set_aside;
};

class cofaggr_stats_reply {
 public:
  explicit cofaggr_stats_reply(uint8_t ofp_version = 0) : ofp_version(ofp_version) {}
  virtual ~cofaggr_stats_reply() = default;
  bool operator==(const cofaggr_stats_reply &o) const {
    return ofp_version == o.ofp_version && packet_count == o.packet_count && byte_count == o.byte_count &&
           flow_count == o.flow_count;
  }
  size_t length() const;
  void pack(uint8_t *buf, size_t buflen) const;
  void unpack(uint8_t *buf, size_t buflen);

  uint8_t get_version() const { return ofp_version; }
  void set_version(uint8_t v) { ofp_version = v; }
  uint64_t get_packet_count() const { return packet_count; }
  void set_packet_count(uint64_t v) { packet_count = v; }
  uint64_t get_byte_count() const { return byte_count; }
  void set_byte_count(uint64_t v) { byte_count = v; }
  uint32_t get_flow_count() const { return flow_count; }
  void set_flow_count(uint32_t v) { flow_count = v; }

 private:
  uint8_t ofp_version;
  uint64_t packet_count = 0;
  uint64_t byte_count = 0;
  uint32_t flow_count = 0;
};

}  // namespace openflow
}  // namespace velt
