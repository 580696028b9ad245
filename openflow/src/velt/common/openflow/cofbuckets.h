/*
 * Maps indexes to buckets and hands out references for filling them in place. New buckets take the
 * list's version, so it should be set before add_bucket, set_bucket or unpack. The index is a
 * local key that is not sent; packing follows its ascending order.
 */
#pragma once
// The numbered bucket list of a group.
#include <cstdint>
#include <map>
#include <ostream>

#include <velt/common/crwlock.h>
#include <velt/common/openflow/cofbucket.h>

namespace velt {
namespace openflow {

class cofbuckets {
 public:
  explicit cofbuckets(uint8_t ofp_version = 0) : ofp_version(ofp_version) {}
  cofbuckets(const cofbuckets &other);
  cofbuckets &operator=(const cofbuckets &other);
  virtual ~cofbuckets();
  virtual size_t length() const;

  void pack(uint8_t *buf, size_t buflen);
  void unpack(uint8_t *buf, size_t buflen);
  void pack_of13(uint8_t *buf, size_t buflen);
  void unpack_of13(uint8_t *buf, size_t buflen);
  void check_prerequisites() const;

  uint8_t get_version() const { return ofp_version; }
  void set_version(uint8_t v) { ofp_version = v; }
  void clear();
  cofbucket &add_bucket(uint32_t index);
  cofbucket &set_bucket(uint32_t index);
  const cofbucket &get_bucket(uint32_t index) const;
  bool has_bucket(uint32_t index) const;
  void drop_bucket(uint32_t index);
  size_t size() const { return buckets.size(); }
  const std::map<uint32_t, cofbucket> &get_buckets() const { return buckets; }

 private:
  uint8_t ofp_version;
  std::map<uint32_t, cofbucket> buckets;
  // Guards the map during lookups and changes, not the use of a bucket reference after the call
  // has returned.
  crwlock rwlock;
};

std::ostream &operator<<(std::ostream &os, const cofbuckets &buckets);

}  // namespace openflow
}  // namespace velt
