/*
 * Holds meter counters in memory, with the band counters nested inside each meter record. A reply
 * owns a band array, the band array owns its entries in a map by index, and the reply array
 * reaches replies by index through the cofmeterarray template. Constructors pass the version down
 * to what they create. The default version 0 lets values be set and read, while coding needs
 * version 4.
 */
#pragma once
// Bodies of the METER statistics exchange of OpenFlow 1.3: the request, one
// record per meter with its per-band counters, and the reply array.
#include <cstdint>
#include <map>

#include <velt/common/openflow/cofmeterarray.h>

namespace velt {
namespace openflow {

// Packet and byte counters of one band, 16 bytes on the wire.
class cofmeter_band_stats {
 public:
  explicit cofmeter_band_stats(uint8_t ofp_version = 0) : ofp_version(ofp_version) {}
  // The version is left out, so entries with equal counters match whatever version they hold.
  bool operator==(const cofmeter_band_stats &o) const {
    return packet_band_count == o.packet_band_count && byte_band_count == o.byte_band_count;
  }
  size_t length() const;
  void pack(uint8_t *buf, size_t buflen) const;
  void unpack(uint8_t *buf, size_t buflen);

  uint8_t get_version() const { return ofp_version; }
  void set_version(uint8_t v) { ofp_version = v; }
  uint64_t get_packet_band_count() const { return packet_band_count; }
  void set_packet_band_count(uint64_t v) { packet_band_count = v; }
  uint64_t get_byte_band_count() const { return byte_band_count; }
  void set_byte_band_count(uint64_t v) { byte_band_count = v; }

 private:
  uint8_t ofp_version;
  uint64_t packet_band_count = 0;
  uint64_t byte_band_count = 0;
};

// Band counters by index. The index itself is not written: pack sends entries in ascending order,
// so entries at 2 and 7 come back from unpack as 0 and 1.
class cofmeter_band_stats_array {
 public:
  explicit cofmeter_band_stats_array(uint8_t ofp_version = 0) : ofp_version(ofp_version) {}
  bool operator==(const cofmeter_band_stats_array &o) const;
  size_t length() const;
  void pack(uint8_t *buf, size_t buflen) const;
  void unpack(uint8_t *buf, size_t buflen);

  uint8_t get_version() const { return ofp_version; }
  // Also updates the stored entries, since each one checks its own version when it is sized or
  // coded.
  void set_version(uint8_t v);
  void clear() { mbstats.clear(); }
  size_t size() const { return mbstats.size(); }
  cofmeter_band_stats &add_mbstats(uint32_t index);
  // Returns the entry at index and creates a zeroed one if there is none. add_mbstats replaces an
  // existing entry instead, and get_mbstats throws when the index is absent.
  cofmeter_band_stats &set_mbstats(uint32_t index);
  const cofmeter_band_stats &get_mbstats(uint32_t index) const;
  void drop_mbstats(uint32_t index) { mbstats.erase(index); }
  bool has_mbstats(uint32_t index) const { return mbstats.count(index) > 0; }

 private:
  uint8_t ofp_version;
  std::map<uint32_t, cofmeter_band_stats> mbstats;
};

struct cofmeter_stats_unit {
  static const char *const unit;
};

class cofmeter_stats_request : public cofmeter_id_request<cofmeter_stats_unit> {
 public:
  using cofmeter_id_request::cofmeter_id_request;
};

// Counters of one meter. The wire length is not stored but computed from the band entries on each
// pack, so adding or removing entries needs no further update.
class cofmeter_stats_reply {
 public:
  explicit cofmeter_stats_reply(uint8_t ofp_version = 0) : ofp_version(ofp_version), mbstats(ofp_version) {}
  bool operator==(const cofmeter_stats_reply &o) const;
  size_t length() const;
  void pack(uint8_t *buf, size_t buflen) const;
  void unpack(uint8_t *buf, size_t buflen);

  uint8_t get_version() const { return ofp_version; }
  void set_version(uint8_t v) { ofp_version = v; }
  uint32_t get_meter_id() const { return meter_id; }
  void set_meter_id(uint32_t v) { meter_id = v; }
  uint32_t get_flow_count() const { return flow_count; }
  void set_flow_count(uint32_t v) { flow_count = v; }
  uint64_t get_packet_in_count() const { return packet_in_count; }
  void set_packet_in_count(uint64_t v) { packet_in_count = v; }
  uint64_t get_byte_in_count() const { return byte_in_count; }
  void set_byte_in_count(uint64_t v) { byte_in_count = v; }
  uint32_t get_duration_sec() const { return duration_sec; }
  void set_duration_sec(uint32_t v) { duration_sec = v; }
  uint32_t get_duration_nsec() const { return duration_nsec; }
  void set_duration_nsec(uint32_t v) { duration_nsec = v; }
  const cofmeter_band_stats_array &get_meter_band_stats() const { return mbstats; }
  // Takes no value: it gives out the owned array for changes in place.
  cofmeter_band_stats_array &set_meter_band_stats() { return mbstats; }

 private:
  uint8_t ofp_version;
  uint32_t meter_id = 0;
  uint32_t flow_count = 0;
  uint64_t packet_in_count = 0;
  uint64_t byte_in_count = 0;
  uint32_t duration_sec = 0;
  uint32_t duration_nsec = 0;
  cofmeter_band_stats_array mbstats;
};

class cofmeterstatsarray : public cofmeterarray<cofmeterstatsarray, cofmeter_stats_reply, eVelMeterStatsNotFound> {
 public:
  static const char *const array_unit;
  // The source file also uses this as the size of the reply's fixed part, so changing it moves the
  // point where the band counters start.
  static constexpr size_t record_min = 40;
  // The length field follows the 4-byte meter id.
  static constexpr size_t length_at = 4;

  explicit cofmeterstatsarray(uint8_t ofp_version = 0) : cofmeterarray(ofp_version) {}
  cofmeter_stats_reply &add_meter_stats(uint32_t index) { return add_entry(index); }
  const cofmeter_stats_reply &get_meter_stats(uint32_t index) const { return get_entry(index); }
};

}  // namespace openflow
}  // namespace velt
