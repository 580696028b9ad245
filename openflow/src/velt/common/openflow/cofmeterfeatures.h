/*
 * Holds a switch's meter limits as plain values together with their wire coding. An object is
 * built from values or from a buffer, or starts at zero and is filled by setters. Construction
 * from values accepts any version; the check for version 4 comes when the object is sized or
 * coded.
 */
#pragma once
// The METER_FEATURES reply body of OpenFlow 1.3: a switch's meter limits.
#include <cstdint>

#include <velt/common/exception.h>

namespace velt {
namespace openflow {

class cofmeter_features_reply {
 public:
  // With the default version 0 the limits can be set and read, but coding has to wait for
  // set_version(4).
  explicit cofmeter_features_reply(uint8_t ofp_version = 0, uint32_t max_meter = 0, uint32_t band_types = 0,
                                   uint32_t capabilities = 0, uint8_t max_bands = 0, uint8_t max_color = 0)
      : ofp_version(ofp_version), max_meter(max_meter), band_types(band_types), capabilities(capabilities),
        max_bands(max_bands), max_color(max_color) {}
  // Decodes at once, so it can throw eBadVersion or eInvalid. With a null or empty buffer it skips
  // decoding and throws neither.
  cofmeter_features_reply(uint8_t ofp_version, uint8_t *buf, size_t buflen);
  virtual ~cofmeter_features_reply() = default;
  bool operator==(const cofmeter_features_reply &o) const {
    return ofp_version == o.ofp_version && max_meter == o.max_meter && band_types == o.band_types &&
           capabilities == o.capabilities && max_bands == o.max_bands && max_color == o.max_color;
  }
  // Keeps ofp_version, so the same object can be unpacked into again. The chained value passes
  // through the 8-bit fields first, which works because it is 0.
  void clear() { max_meter = band_types = capabilities = max_bands = max_color = 0; }
  size_t length() const;
  void pack(uint8_t *buf, size_t buflen) const;
  void unpack(uint8_t *buf, size_t buflen);

  uint8_t get_version() const { return ofp_version; }
  void set_version(uint8_t v) { ofp_version = v; }
  uint32_t get_max_meter() const { return max_meter; }
  void set_max_meter(uint32_t v) { max_meter = v; }
  uint32_t get_band_types() const { return band_types; }
  void set_band_types(uint32_t v) { band_types = v; }
  uint32_t get_capabilities() const { return capabilities; }
  void set_capabilities(uint32_t v) { capabilities = v; }
  uint8_t get_max_bands() const { return max_bands; }
  void set_max_bands(uint8_t v) { max_bands = v; }
  uint8_t get_max_color() const { return max_color; }
  void set_max_color(uint8_t v) { max_color = v; }

 private:
  uint8_t ofp_version;
  uint32_t max_meter;
  uint32_t band_types;
  uint32_t capabilities;
  uint8_t max_bands;
  uint8_t max_color;
};

}  // namespace openflow
}  // namespace velt
