#pragma once
// Typed properties of a port's link. Below OpenFlow 1.4 the ethernet
// property is only where a port keeps its feature and speed words; from 1.4
// on the properties travel behind the port header.
#include <cstdint>
#include <map>
#include <ostream>

#include <velt/common/cmemory.h>
#include <velt/common/crwlock.h>
#include <velt/common/exception.h>

namespace velt {
namespace openflow {

class cofportdesc_prop {
 public:
  cofportdesc_prop(uint8_t ofp_version = 0, uint16_t type = 0) : ofp_version(ofp_version), type(type), len(4) {}
  virtual ~cofportdesc_prop() = default;
  virtual size_t length() const;
  virtual void pack(uint8_t *buf, size_t buflen);
  virtual void unpack(uint8_t *buf, size_t buflen);

  uint8_t get_version() const { return ofp_version; }
  void set_version(uint8_t v) { ofp_version = v; }
  uint16_t get_type() const { return type; }
  void set_type(uint16_t t) { type = t; }
  uint16_t get_length() const { return len; }
  void set_length(uint16_t l) { len = l; }

 protected:
  // Reads type and length and checks them against the buffer.
  void unpack_header(uint8_t *buf, size_t buflen);
  uint8_t ofp_version;
  uint16_t type;
  uint16_t len;
};

#define VELT_PORTDESC_ETHERNET_FIELDS(X) X(curr) X(advertised) X(supported) X(peer) X(curr_speed) X(max_speed)
#define VELT_PORTDESC_OPTICAL_FIELDS(X)                                                               \
  X(supported) X(tx_min_freq_lmda) X(tx_max_freq_lmda) X(tx_grid_freq_lmda) X(rx_min_freq_lmda) \
      X(rx_max_freq_lmda) X(rx_grid_freq_lmda) X(tx_pwr_min) X(tx_pwr_max)
#define VELT_PORTDESC_FIELD(name)                      \
 public:                                               \
  uint32_t get_##name() const { return name; }         \
  void set_##name(uint32_t v) { name = v; }            \
                                                       \
 private:                                              \
  uint32_t name = 0;

class cofportdesc_prop_ethernet : public cofportdesc_prop {
 public:
  explicit cofportdesc_prop_ethernet(uint8_t ofp_version = 0) : cofportdesc_prop(ofp_version, 0) {}
  size_t length() const override;
  void pack(uint8_t *buf, size_t buflen) override;
  void unpack(uint8_t *buf, size_t buflen) override;
  VELT_PORTDESC_ETHERNET_FIELDS(VELT_PORTDESC_FIELD)
};

class cofportdesc_prop_optical : public cofportdesc_prop {
 public:
  explicit cofportdesc_prop_optical(uint8_t ofp_version = 0) : cofportdesc_prop(ofp_version, 1) {}
  size_t length() const override;
  void pack(uint8_t *buf, size_t buflen) override;
  void unpack(uint8_t *buf, size_t buflen) override;
  VELT_PORTDESC_OPTICAL_FIELDS(VELT_PORTDESC_FIELD)
};
#undef VELT_PORTDESC_FIELD

class cofportdesc_prop_experimenter : public cofportdesc_prop {
 public:
  explicit cofportdesc_prop_experimenter(uint8_t ofp_version = 0) : cofportdesc_prop(ofp_version, 0xffff) {}
  size_t length() const override;
  void pack(uint8_t *buf, size_t buflen) override;
  void unpack(uint8_t *buf, size_t buflen) override;

  uint32_t get_exp_id() const { return exp_id; }
  void set_exp_id(uint32_t v) { exp_id = v; }
  uint32_t get_exp_type() const { return exp_type; }
  void set_exp_type(uint32_t v) { exp_type = v; }
  const cmemory &get_exp_body() const { return exp_body; }
  cmemory &set_exp_body() { return exp_body; }

 private:
  uint32_t exp_id = 0;
  uint32_t exp_type = 0;
  cmemory exp_body;
};

class cofportdesc_props {
 public:
  explicit cofportdesc_props(uint8_t ofp_version = 0) : ofp_version(ofp_version) {}
  cofportdesc_props(const cofportdesc_props &other) : ofp_version(other.ofp_version) { *this = other; }
  cofportdesc_props &operator=(const cofportdesc_props &other);
  virtual ~cofportdesc_props();
  virtual size_t length() const;
  virtual void unpack(uint8_t *buf, size_t buflen);
  virtual void pack(uint8_t *buf, size_t buflen);

  uint8_t get_version() const { return ofp_version; }
  // Sets the list's version and that of every property it holds.
  void set_version(uint8_t v);
  void clear();

  cofportdesc_prop_ethernet &add_port_desc_ethernet();
  cofportdesc_prop_ethernet &set_port_desc_ethernet();
  const cofportdesc_prop_ethernet &get_port_desc_ethernet() const;
  cofportdesc_prop_optical &add_port_desc_optical();
  cofportdesc_prop_optical &set_port_desc_optical();
  const cofportdesc_prop_optical &get_port_desc_optical() const;
  cofportdesc_prop_experimenter &add_port_desc_experimenter();
  cofportdesc_prop_experimenter &set_port_desc_experimenter();
  const cofportdesc_prop_experimenter &get_port_desc_experimenter() const;

  bool has_port_desc_ethernet() const;

 private:
  template <class P>
  P &add(uint16_t type);
  template <class P>
  P &set(uint16_t type);
  template <class P>
  const P &get(uint16_t type, const char *what) const;

  uint8_t ofp_version;
  crwlock rwlock;
  std::map<uint16_t, cofportdesc_prop *> props;
};

std::ostream &operator<<(std::ostream &os, const cofportdesc_prop &p);
std::ostream &operator<<(std::ostream &os, const cofportdesc_prop_ethernet &p);
std::ostream &operator<<(std::ostream &os, const cofportdesc_prop_optical &p);
std::ostream &operator<<(std::ostream &os, const cofportdesc_prop_experimenter &p);
std::ostream &operator<<(std::ostream &os, const cofportdesc_props &p);

}  // namespace openflow
}  // namespace velt
