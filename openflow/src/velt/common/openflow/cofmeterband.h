/*
 * Declares the band types and a container that holds them by value. The base class carries the
 * shared header and a raw body, and subclasses override the size and coding methods where they
 * have fields of their own. cofmeter_bands gives each kind its own map, so the same index can be
 * in use once per kind. One macro list generates the per-kind accessors here, and the source file
 * expands it again for the longer bodies.
 */
#pragma once
// Meter bands of OpenFlow 1.3 and the band list of a meter.
#include <cstdint>
#include <map>

#include <velt/common/cmemory.h>
#include <velt/common/exception.h>

namespace velt {
namespace openflow {

enum : uint16_t { OFPMBT_DROP = 1, OFPMBT_DSCP_REMARK = 2, OFPMBT_EXPERIMENTER = 0xffff };

class cofmeter_band {
 public:
  cofmeter_band(uint8_t ofp_version, size_t len);
  virtual ~cofmeter_band() = default;
  virtual size_t length() const;
  virtual void pack(uint8_t *buf, size_t buflen);
  virtual void unpack(uint8_t *buf, size_t buflen);
  // Not virtual: subclasses with more fields hide it with their own operator, so a comparison
  // through base references sees only the header and body.
  bool operator==(const cofmeter_band &o) const {
    return ofp_version == o.ofp_version && type == o.type && len == o.len && rate == o.rate &&
           burst_size == o.burst_size && body == o.body;
  }

  uint8_t get_version() const { return ofp_version; }
  void set_version(uint8_t v) { ofp_version = v; }
  uint16_t get_type() const { return type; }
  // Gives the stored len, as set by the constructor, pack or a header read. length() computes the
  // current size and can differ after body has changed.
  uint16_t get_length() const { return len; }
  uint32_t get_rate() const { return rate; }
  void set_rate(uint32_t v) { rate = v; }
  uint32_t get_burst_size() const { return burst_size; }
  void set_burst_size(uint32_t v) { burst_size = v; }
  cmemory &get_body() { return body; }
  const cmemory &get_body() const { return body; }

 protected:
  void check_version(const char *func) const;
  void write_header(uint8_t *buf);
  // Reads the common header of a band's window; throws when it does not fit.
  void read_header(const uint8_t *buf, size_t buflen);

  uint8_t ofp_version;
  uint16_t type = 0;
  uint16_t len;
  uint32_t rate = 0;
  uint32_t burst_size = 0;
  cmemory body;
};

class cofmeter_band_drop : public cofmeter_band {
 public:
  explicit cofmeter_band_drop(uint8_t ofp_version = 4);
};

class cofmeter_band_dscp_remark : public cofmeter_band {
 public:
  explicit cofmeter_band_dscp_remark(uint8_t ofp_version = 4);
  size_t length() const override;
  void pack(uint8_t *buf, size_t buflen) override;
  void unpack(uint8_t *buf, size_t buflen) override;
  bool operator==(const cofmeter_band_dscp_remark &o) const {
    return cofmeter_band::operator==(o) && prec_level == o.prec_level;
  }
  uint8_t get_prec_level() const { return prec_level; }
  void set_prec_level(uint8_t v) { prec_level = v; }

 private:
  uint8_t prec_level = 0;
};

class cofmeter_band_experimenter : public cofmeter_band {
 public:
  explicit cofmeter_band_experimenter(uint8_t ofp_version = 4);
  size_t length() const override;
  void pack(uint8_t *buf, size_t buflen) override;
  void unpack(uint8_t *buf, size_t buflen) override;
  bool operator==(const cofmeter_band_experimenter &o) const {
    return cofmeter_band::operator==(o) && exp_id == o.exp_id && exp_body == o.exp_body;
  }
  uint32_t get_exp_id() const { return exp_id; }
  void set_exp_id(uint32_t v) { exp_id = v; }
  cmemory &get_exp_body() { return exp_body; }
  const cmemory &get_exp_body() const { return exp_body; }

 private:
  uint32_t exp_id = 0;
  cmemory exp_body;
};

// A new kind needs a cofmeter_band_ class and a map member of the same name. It also needs a place
// in clear, the count, operator==, set_version, length, pack and the switch in unpack, which name
// the kinds by hand.
#define VELT_METER_BAND_KINDS(X) \
  X(drop)                        \
  X(dscp_remark)                 \
  X(experimenter)

class cofmeter_bands {
 public:
  explicit cofmeter_bands(uint8_t ofp_version = 4) : ofp_version(ofp_version) {}
  virtual ~cofmeter_bands() = default;
  cofmeter_bands(const cofmeter_bands &) = default;
  cofmeter_bands &operator=(const cofmeter_bands &) = default;
  bool operator==(const cofmeter_bands &other) const;
  virtual size_t length() const;
  virtual void pack(uint8_t *buf, size_t buflen);
  virtual void unpack(uint8_t *buf, size_t buflen);

  uint8_t get_version() const { return ofp_version; }
  void set_version(uint8_t v);
  uint32_t get_num_of_mbs() const {
    return static_cast<uint32_t>(drop.size() + dscp_remark.size() + experimenter.size());
  }
  void clear() {
    drop.clear();
    dscp_remark.clear();
    experimenter.clear();
  }

// As a prefix, drop means removing an entry; as a kind, it is a band type. So
// drop_meter_band_drop(0) removes the drop band at index 0. Removing an absent index does nothing.
#define VELT_METER_BAND_FAMILY(kind)                                         \
  cofmeter_band_##kind &add_meter_band_##kind(uint32_t index);               \
  cofmeter_band_##kind &set_meter_band_##kind(uint32_t index);               \
  const cofmeter_band_##kind &get_meter_band_##kind(uint32_t index) const;   \
  bool has_meter_band_##kind(uint32_t index) const { return kind.count(index) > 0; } \
  void drop_meter_band_##kind(uint32_t index) { kind.erase(index); }
  VELT_METER_BAND_KINDS(VELT_METER_BAND_FAMILY)
#undef VELT_METER_BAND_FAMILY

 private:
  // Handed to each band that add or set creates; set_version keeps the bands already stored in
  // step with it.
  uint8_t ofp_version;
  std::map<uint32_t, cofmeter_band_drop> drop;
  std::map<uint32_t, cofmeter_band_dscp_remark> dscp_remark;
  std::map<uint32_t, cofmeter_band_experimenter> experimenter;
};

}  // namespace openflow
}  // namespace velt
