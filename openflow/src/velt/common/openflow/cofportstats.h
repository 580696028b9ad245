/*
 * Holds per-port statistics as plain values between callers and the wire format: a request names
 * one port, a reply record carries one port's counters and duration, and the array maps port
 * numbers to such records. The array constructs its records itself, with its own version, and
 * hands out references through which they are filled. Locking and key handling come from the map
 * base class; what is added here is the port-specific naming and the wire conversion.
 */
#pragma once
// Per-port counters: the PORT statistics request, one record per port and
// the reply body keyed by port number.
#include <cstdint>
#include <ostream>

#include <velt/common/openflow/cofstatsmap.h>

namespace velt {
namespace openflow {

class cofport_stats_request {
 public:
  explicit cofport_stats_request(uint8_t ofp_version = 0, uint32_t port_no = 0xffffffff)
      : ofp_version(ofp_version), port_no(port_no) {}
  size_t length() const;
  void pack(uint8_t *buf, size_t buflen) const;
  void unpack(uint8_t *buf, size_t buflen);
  bool operator==(const cofport_stats_request &o) const {
    return ofp_version == o.ofp_version && port_no == o.port_no;
  }

  uint8_t get_version() const { return ofp_version; }
  void set_version(uint8_t v) { ofp_version = v; }
  uint32_t get_port_no() const { return port_no; }
  void set_port_no(uint32_t v) { port_no = v; }

 private:
  uint8_t ofp_version;
  uint32_t port_no;
};

// Applies X(name, label) once per counter, so that a counter added here gains its field and its
// accessors together. The macro stays defined after this header, so code including it can expand
// the same list.
#define VELT_PORT_STATS_COUNTERS(X)                                                                   \
  X(rx_packets, "rx-packets") X(tx_packets, "tx-packets") X(rx_bytes, "rx-bytes") X(tx_bytes, "tx-bytes") \
  X(rx_dropped, "rx-dropped") X(tx_dropped, "tx-dropped") X(rx_errors, "rx-errors")                     \
  X(tx_errors, "tx-errors") X(rx_frame_err, "rx-frame-err") X(rx_over_err, "rx-over-err")                \
  X(rx_crc_err, "rx-crc-err") X(collisions, "collisions")

class cofport_stats_reply {
 public:
  explicit cofport_stats_reply(uint8_t ofp_version = 0) : ofp_version(ofp_version) {}
  size_t length() const;
  void pack(uint8_t *buf, size_t buflen) const;
  void unpack(uint8_t *buf, size_t buflen);
  bool operator==(const cofport_stats_reply &o) const;

  uint8_t get_version() const { return ofp_version; }
  void set_version(uint8_t v) { ofp_version = v; }
  uint32_t get_port_no() const { return port_no; }
  void set_port_no(uint32_t v) { port_no = v; }
  uint32_t get_duration_sec() const { return duration_sec; }
  void set_duration_sec(uint32_t v) { duration_sec = v; }
  uint32_t get_duration_nsec() const { return duration_nsec; }
  void set_duration_nsec(uint32_t v) { duration_nsec = v; }
// For rx_packets this yields get_rx_packets() and set_rx_packets(); the label goes unused.
#define VELT_COUNTER_ACCESSORS(name, label)        \
  uint64_t get_##name() const { return name; }     \
  void set_##name(uint64_t v) { name = v; }
  VELT_PORT_STATS_COUNTERS(VELT_COUNTER_ACCESSORS)
#undef VELT_COUNTER_ACCESSORS

 private:
  uint8_t ofp_version;
  uint32_t port_no = 0;
#define VELT_COUNTER_FIELD(name, label) uint64_t name = 0;
  VELT_PORT_STATS_COUNTERS(VELT_COUNTER_FIELD)
#undef VELT_COUNTER_FIELD
  uint32_t duration_sec = 0;
  uint32_t duration_nsec = 0;
};

class cofportstatsarray : public cofstatsmap<uint32_t, cofport_stats_reply, ePortStatsNotFound> {
 public:
  explicit cofportstatsarray(uint8_t ofp_version = 0) : cofstatsmap(ofp_version) {}
  cofportstatsarray &operator+=(const cofportstatsarray &other) {
    // Copies the other array's records, replacing those for the same port; this array keeps its
    // own version.
    merge(other);
    return *this;
  }
  void pack(uint8_t *buf, size_t buflen);
  void unpack(uint8_t *buf, size_t buflen);

  // The records keep their own versions.
  void set_version(uint8_t v) {
    // add_entry() reads the version under the same lock, so a record being added sees either the
    // old version or the new one.
    AcquireReadWriteLock lock(rwlock);
    ofp_version = v;
  }
  // A record already held for the port is erased first, which invalidates references to it. The
  // port number becomes the map key only: the new record's own get_port_no() reads 0 until it is
  // set.
  cofport_stats_reply &add_port_stats(uint32_t port_no) { return add_entry(port_no); }
  // Throws ePortStatsNotFound for an absent port, so test with has_port_stats() first where
  // absence is normal.
  const cofport_stats_reply &get_port_stats(uint32_t port_no) const { return get_entry(port_no); }
  bool has_port_stats(uint32_t port_no) const { return has_entry(port_no); }
};

std::ostream &operator<<(std::ostream &os, const cofport_stats_reply &r);
std::ostream &operator<<(std::ostream &os, const cofportstatsarray &a);

}  // namespace openflow
}  // namespace velt
