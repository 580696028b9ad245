/*
 * Holds meter configuration records in memory and gives them their wire coding. Each reply owns a
 * band list that is constructed with the reply's version. The array reaches replies by index
 * through the cofmeterarray template and declares the smallest record size and the position of the
 * length field.
 */
#pragma once
// Bodies of the METER_CONFIG exchange of OpenFlow 1.3: the request and the
// indexed list of meter configurations with their bands.
#include <cstdint>

#include <velt/common/openflow/cofmeterband.h>
#include <velt/common/openflow/cofmeterarray.h>

namespace velt {
namespace openflow {

struct cofmeter_config_unit {
  static const char *const unit;
};

class cofmeter_config_request : public cofmeter_id_request<cofmeter_config_unit> {
 public:
  using cofmeter_id_request::cofmeter_id_request;
};

class cofmeter_config_reply {
 public:
  // The default version 0 allows the fields to be set, but length() throws eBadVersion for it;
  // construct with 4 for a reply that is to be coded.
  explicit cofmeter_config_reply(uint8_t ofp_version = 0) : ofp_version(ofp_version), bands(ofp_version) {}
  bool operator==(const cofmeter_config_reply &o) const {
    return ofp_version == o.ofp_version && flags == o.flags && meter_id == o.meter_id && bands == o.bands;
  }
  size_t length() const;
  void pack(uint8_t *buf, size_t buflen);
  void unpack(uint8_t *buf, size_t buflen);

  uint8_t get_version() const { return ofp_version; }
  void set_version(uint8_t v) { ofp_version = v; }
  uint16_t get_flags() const { return flags; }
  void set_flags(uint16_t v) { flags = v; }
  uint32_t get_meter_id() const { return meter_id; }
  void set_meter_id(uint32_t v) { meter_id = v; }
  const cofmeter_bands &get_meter_bands() const { return bands; }
  // Sets nothing itself: it hands out the owned list, and bands added there count in length().
  cofmeter_bands &set_meter_bands() { return bands; }

 private:
  uint8_t ofp_version;
  uint16_t flags = 0;
  uint32_t meter_id = 0;
  cofmeter_bands bands;
};

class cofmeterconfigarray
    : public cofmeterarray<cofmeterconfigarray, cofmeter_config_reply, eVelMeterConfigNotFound> {
 public:
  static const char *const array_unit;
  // The same 8 bytes that cofmeter_config_reply::unpack demands. length_at is 0 because pack puts
  // the length in the first two bytes.
  static constexpr size_t record_min = 8;
  static constexpr size_t length_at = 0;

  explicit cofmeterconfigarray(uint8_t ofp_version = 0) : cofmeterarray(ofp_version) {}
  cofmeter_config_reply &add_meter_config(uint32_t index) { return add_entry(index); }
  const cofmeter_config_reply &get_meter_config(uint32_t index) const { return get_entry(index); }
};

}  // namespace openflow
}  // namespace velt
