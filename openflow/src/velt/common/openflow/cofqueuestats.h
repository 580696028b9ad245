/*
 * Holds per-queue statistics as plain values and converts them to and from the wire. A request
 * selects a port and queue, a reply record carries that queue's transmit counters, and the array
 * stores records under the pair of both numbers. New records take the array's version, which
 * decides their size and layout when they are packed or parsed. The array's base class supplies
 * the ordering, locking and merging.
 */
#pragma once
// Per-queue counters: the QUEUE statistics request and the reply body keyed
// by port number, then queue id.
#include <cstdint>
#include <utility>

#include <velt/common/openflow/cofstatsmap.h>

namespace velt {
namespace openflow {

class cofqueue_stats_request {
 public:
  // Version 0 is not a supported one, so length(), pack() and unpack() throw eBadVersion until a
  // version of 1, 3 or 4 is set.
  explicit cofqueue_stats_request(uint8_t ofp_version = 0, uint32_t port_no = 0, uint32_t queue_id = 0)
      : ofp_version(ofp_version), port_no(port_no), queue_id(queue_id) {}
  bool operator==(const cofqueue_stats_request &o) const {
    return ofp_version == o.ofp_version && port_no == o.port_no && queue_id == o.queue_id;
  }
  size_t length() const;
  void pack(uint8_t *buf, size_t buflen) const;
  void unpack(uint8_t *buf, size_t buflen);

  uint8_t get_version() const { return ofp_version; }
  void set_version(uint8_t v) { ofp_version = v; }
  uint32_t get_port_no() const { return port_no; }
  void set_port_no(uint32_t v) { port_no = v; }
  uint32_t get_queue_id() const { return queue_id; }
  void set_queue_id(uint32_t v) { queue_id = v; }

 private:
  uint8_t ofp_version;
  uint32_t port_no;
  uint32_t queue_id;
};

class cofqueue_stats_reply {
 public:
  explicit cofqueue_stats_reply(uint8_t ofp_version = 0) : ofp_version(ofp_version) {}
  bool operator==(const cofqueue_stats_reply &o) const {
    // The version takes part, so records with equal counters but different versions compare
    // unequal.
    return ofp_version == o.ofp_version && port_no == o.port_no && queue_id == o.queue_id &&
           tx_bytes == o.tx_bytes && tx_packets == o.tx_packets && tx_errors == o.tx_errors &&
           duration_sec == o.duration_sec && duration_nsec == o.duration_nsec;
  }
  // Gives 32 bytes for versions 1 and 3 and 40 for version 4; other versions throw eBadVersion.
  size_t length() const;
  void pack(uint8_t *buf, size_t buflen) const;
  void unpack(uint8_t *buf, size_t buflen);

  uint8_t get_version() const { return ofp_version; }
  void set_version(uint8_t v) { ofp_version = v; }
  uint32_t get_port_no() const { return port_no; }
  void set_port_no(uint32_t v) { port_no = v; }
  uint32_t get_queue_id() const { return queue_id; }
  void set_queue_id(uint32_t v) { queue_id = v; }
  uint64_t get_tx_bytes() const { return tx_bytes; }
  void set_tx_bytes(uint64_t v) { tx_bytes = v; }
  uint64_t get_tx_packets() const { return tx_packets; }
  void set_tx_packets(uint64_t v) { tx_packets = v; }
  uint64_t get_tx_errors() const { return tx_errors; }
  void set_tx_errors(uint64_t v) { tx_errors = v; }
  uint32_t get_duration_sec() const { return duration_sec; }
  void set_duration_sec(uint32_t v) { duration_sec = v; }
  uint32_t get_duration_nsec() const { return duration_nsec; }
  void set_duration_nsec(uint32_t v) { duration_nsec = v; }

 private:
  uint8_t ofp_version;
  uint32_t port_no = 0;
  uint32_t queue_id = 0;
  uint64_t tx_bytes = 0;
  uint64_t tx_packets = 0;
  uint64_t tx_errors = 0;
  // Travels only in version 4. Parsing an older version leaves both duration fields as they were,
  // which is zero in a new record.
  uint32_t duration_sec = 0;
  uint32_t duration_nsec = 0;
};

// Keyed by (port number, queue id): ports ascending, queues ascending within a port.
class cofqueuestatsarray
    : public cofstatsmap<std::pair<uint32_t, uint32_t>, cofqueue_stats_reply, eQueueStatsNotFound> {
 public:
  explicit cofqueuestatsarray(uint8_t ofp_version = 0) : cofstatsmap(ofp_version) {}
  // The records keep their own versions.
  void set_version(uint8_t v) { ofp_version = v; }
  cofqueue_stats_reply &add_queue_stats(uint32_t port_no, uint32_t queue_id) {
    // Replaces any record under the same pair, so earlier references to it become invalid. The
    // pair is used as the key only; the new record's own port and queue numbers stay 0 until set
    // or unpacked.
    return add_entry({port_no, queue_id});
  }
  const cofqueue_stats_reply &get_queue_stats(uint32_t port_no, uint32_t queue_id) const {
    // Throws eQueueStatsNotFound when the pair is absent. The reference outlives the lock taken
    // for the lookup, so the record must not be replaced or cleared while it is in use.
    return get_entry({port_no, queue_id});
  }
  bool has_queue_stats(uint32_t port_no, uint32_t queue_id) const { return has_entry({port_no, queue_id}); }
  cofqueuestatsarray &operator+=(const cofqueuestatsarray &other) {
    // Records under the same pair are overwritten by copies from the other array, and merging an
    // array with itself does nothing.
    merge(other);
    return *this;
  }
  // Does nothing for a null or zero-length buffer, and throws eInvalid when the records do not
  // fit.
  void pack(uint8_t *buf, size_t buflen);
  void unpack(uint8_t *buf, size_t buflen);
};

}  // namespace openflow
}  // namespace velt
