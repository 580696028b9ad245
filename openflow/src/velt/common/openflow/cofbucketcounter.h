/*
 * Stores pairs of packet and byte counts and a map that numbers them. A cofbucket_counter is a
 * plain value with its own version; cofbucket_counters creates counters under the list's version
 * and pushes later version changes down to them. Callers fill a counter through the reference from
 * add_bucket_counter, or let unpack build the whole list.
 */
#pragma once
// Per-bucket packet and byte counters of group statistics, and their numbered list.
#include <cstdint>
#include <map>
#include <ostream>

#include <velt/common/crwlock.h>
#include <velt/common/exception.h>

namespace velt {
namespace openflow {

class cofbucket_counter {
 public:
  explicit cofbucket_counter(uint8_t ofp_version = 0, uint64_t packet_count = 0, uint64_t byte_count = 0)
      : ofp_version(ofp_version), packet_count(packet_count), byte_count(byte_count) {}
  virtual ~cofbucket_counter() = default;
  virtual size_t length() const;
  virtual void pack(uint8_t *buf, size_t buflen);
  virtual void unpack(uint8_t *buf, size_t buflen);
  // Equality compares the counts alone, so counters of different versions can be equal.
  bool operator==(const cofbucket_counter &o) const {
    return packet_count == o.packet_count && byte_count == o.byte_count;
  }

  uint8_t get_version() const { return ofp_version; }
  void set_version(uint8_t v) { ofp_version = v; }
  uint64_t get_packet_count() const { return packet_count; }
  void set_packet_count(uint64_t v) { packet_count = v; }
  uint64_t get_byte_count() const { return byte_count; }
  void set_byte_count(uint64_t v) { byte_count = v; }

 private:
  uint8_t ofp_version;
  uint64_t packet_count;
  uint64_t byte_count;
};

class cofbucket_counters {
 public:
  explicit cofbucket_counters(uint8_t ofp_version = 0) : ofp_version(ofp_version) {}
  cofbucket_counters(const cofbucket_counters &other);
  cofbucket_counters &operator=(const cofbucket_counters &other);
  virtual ~cofbucket_counters() { clear(); }
  virtual size_t length() const;
  virtual void pack(uint8_t *buf, size_t buflen);
  virtual void unpack(uint8_t *buf, size_t buflen);

  uint8_t get_version() const { return ofp_version; }
  void set_version(uint8_t v);
  void clear();
  cofbucket_counter &add_bucket_counter(uint32_t index);
  size_t size() const { return bucket_counters.size(); }
  // This is the live map, not a snapshot, so later adds and clears show through the reference.
  const std::map<uint32_t, cofbucket_counter> &get_bucket_counters() const { return bucket_counters; }

 private:
  uint8_t ofp_version;
  std::map<uint32_t, cofbucket_counter> bucket_counters;
  // Taken for writing by set_version, clear, add_bucket_counter and the target of an assignment,
  // and for reading on the source of an assignment. Each of those calls takes and releases it, so
  // unpack locks once per counter.
  crwlock rwlock;
};

std::ostream &operator<<(std::ostream &os, const cofbucket_counter &c);
std::ostream &operator<<(std::ostream &os, const cofbucket_counters &c);

}  // namespace openflow
}  // namespace velt
