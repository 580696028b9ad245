/*
 * Describes one change to a group: what to do, the group type, its id and the buckets it applies
 * to. The object owns its buckets and shares its version with them, so a caller sets the fields,
 * fills the buckets through set_buckets(), and then sizes a buffer with length() before calling
 * pack().
 */
#pragma once
// Body of a GROUP_MOD message (OpenFlow 1.2 and 1.3).
#include <cstdint>
#include <ostream>

#include <velt/common/openflow/cofbuckets.h>

namespace velt {
namespace openflow {

enum : uint8_t { OFPGT_ALL = 0, OFPGT_SELECT = 1, OFPGT_INDIRECT = 2, OFPGT_FF = 3 };
enum : uint16_t { OFPGC_ADD = 0, OFPGC_MODIFY = 1, OFPGC_DELETE = 2 };

class cofgroupmod {
 public:
  explicit cofgroupmod(uint8_t ofp_version = 0, uint16_t command = 0, uint8_t type = 0, uint32_t group_id = 0)
      : ofp_version(ofp_version), command(command), type(type), group_id(group_id), buckets(ofp_version) {}
  virtual ~cofgroupmod() = default;
  cofgroupmod(const cofgroupmod &) = default;
  cofgroupmod &operator=(const cofgroupmod &) = default;

  size_t length() const;
  void pack(uint8_t *buf, size_t buflen);
  void unpack(uint8_t *buf, size_t buflen);
  void check_prerequisites() const { buckets.check_prerequisites(); }

  uint8_t get_version() const { return ofp_version; }
  // Use this rather than touching the buckets' version through set_buckets(): length() checks only
  // the version stored here.
  void set_version(uint8_t v) {
    ofp_version = v;
    buckets.set_version(v);
  }
  uint16_t get_command() const { return command; }
  void set_command(uint16_t v) { command = v; }
  uint8_t get_type() const { return type; }
  void set_type(uint8_t v) { type = v; }
  uint32_t get_group_id() const { return group_id; }
  void set_group_id(uint32_t v) { group_id = v; }
  const cofbuckets &get_buckets() const { return buckets; }
  // Hands out the member itself, so the reference is valid only as long as this object lives.
  cofbuckets &set_buckets() { return buckets; }

 private:
  uint8_t ofp_version;
  uint16_t command;
  uint8_t type;
  uint32_t group_id;
  cofbuckets buckets;
};

std::ostream &operator<<(std::ostream &os, const cofgroupmod &gm);

}  // namespace openflow
}  // namespace velt
