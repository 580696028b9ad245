/*
 * Keeps the header values, traffic counts and actions of one bucket, with a version that the
 * bucket and its action list share. The constructor and set_version pass that version on to the
 * list, and pack and unpack check it before they code anything. Set the version first, then fill
 * the list through set_actions.
 */
#pragma once
// One bucket of a group: weight, liveness port and group, actions.
#include <cstdint>
#include <ostream>

#include <velt/common/cmemory.h>
#include <velt/common/openflow/cofactions.h>

namespace velt {
namespace openflow {

class cofbucket {
 public:
  explicit cofbucket(uint8_t ofp_version = 0, uint16_t weight = 0, uint32_t watch_port = 0,
                     uint32_t watch_group = 0)
      : ofp_version(ofp_version), weight(weight), watch_port(watch_port), watch_group(watch_group),
        actions(ofp_version) {}
  virtual ~cofbucket() = default;
  cofbucket(const cofbucket &) = default;
  cofbucket &operator=(const cofbucket &) = default;

  size_t length() const;
  void pack(uint8_t *buf, size_t buflen);
  void unpack(uint8_t *buf, size_t buflen);
  // Versions 1.2 and 1.3 share one layout here, so the _of12 methods just forward. Called
  // directly, the _of12 and _of13 methods bypass the version check in pack and unpack.
  void pack_of12(uint8_t *buf, size_t buflen) { pack_of13(buf, buflen); }
  void pack_of13(uint8_t *buf, size_t buflen);
  void unpack_of12(uint8_t *buf, size_t buflen) { unpack_of13(buf, buflen); }
  void unpack_of13(uint8_t *buf, size_t buflen);
  void check_prerequisites() const { actions.check_prerequisites(); }
  // Appends packet and byte count, 8 bytes each in network byte order.
  void get_bucket_stats(cmemory &body) const;

  uint8_t get_version() const { return ofp_version; }
  void set_version(uint8_t v) {
    // Both copies must change together, because pack checks the bucket's version while the list
    // gates its actions by its own.
    ofp_version = v;
    actions.set_version(v);
  }
  uint64_t get_packet_count() const { return packet_count; }
  void set_packet_count(uint64_t v) { packet_count = v; }
  uint64_t get_byte_count() const { return byte_count; }
  void set_byte_count(uint64_t v) { byte_count = v; }
  uint16_t get_weight() const { return weight; }
  void set_weight(uint16_t v) { weight = v; }
  uint32_t get_watch_port() const { return watch_port; }
  void set_watch_port(uint32_t v) { watch_port = v; }
  uint32_t get_watch_group() const { return watch_group; }
  void set_watch_group(uint32_t v) { watch_group = v; }
  const cofactions &get_actions() const { return actions; }
  // Returns the list itself for editing in place, so the reference lives no longer than the
  // bucket.
  cofactions &set_actions() { return actions; }

 private:
  uint8_t ofp_version;
  // The counts are not part of the packed bucket, so unpack leaves them unchanged.
  uint64_t packet_count = 0;
  uint64_t byte_count = 0;
  uint16_t weight;
  uint32_t watch_port;
  uint32_t watch_group;
  cofactions actions;
};

std::ostream &operator<<(std::ostream &os, const cofbucket &bucket);

}  // namespace openflow
}  // namespace velt
