/*
 * Defines the property classes and the list that stores them by type. Field list macros generate
 * the members and accessors of the ethernet and optical classes, and the printers expand the same
 * lists. cofportdesc_rules binds type numbers to classes for the generic list, and
 * cofportdesc_props wraps that list's calls in functions named after each kind, so callers need
 * not pass a type number.
 */
#pragma once
// Typed properties of a port's link. Below OpenFlow 1.4 the ethernet
// property is only where a port keeps its feature and speed words; from 1.4
// on the properties travel behind the port header.
#include <cstdint>
#include <ostream>

#include <velt/common/cmemory.h>
#include <velt/common/exception.h>
#include <velt/common/openflow/cofprop.h>
#include <velt/common/openflow/cofproplist.h>

namespace velt {
namespace openflow {

struct cofportdesc_wire : cofprop_wire_v5 {
  static constexpr const char *unit = "src/velt/common/openflow/cofportdescprops";
};

// Common base through which the kinds share their header fields. The length defaults to 4, the
// size of a bare type and length pair.
class cofportdesc_prop : public cofprop<cofportdesc_wire> {
 public:
  cofportdesc_prop(uint8_t ofp_version = 0, uint16_t type = 0, uint16_t len = 4) : cofprop(ofp_version, type, len) {}
};

// These lists declare the members and drive the printers, but pack() and unpack() keep their own
// tables, so a new field has to be added in both places.
#define VELT_PORTDESC_ETHERNET_FIELDS(X) X(curr) X(advertised) X(supported) X(peer) X(curr_speed) X(max_speed)
#define VELT_PORTDESC_OPTICAL_FIELDS(X)                                                               \
  X(supported) X(tx_min_freq_lmda) X(tx_max_freq_lmda) X(tx_grid_freq_lmda) X(rx_min_freq_lmda) \
      X(rx_max_freq_lmda) X(rx_grid_freq_lmda) X(tx_pwr_min) X(tx_pwr_max)
// Each expansion switches to public for the accessors and back to private for the member, so
// expansions can follow one another and the class ends in a private section. Values start at zero.
#define VELT_PORTDESC_FIELD(name)                      \
 public:                                               \
  uint32_t get_##name() const { return name; }         \
  void set_##name(uint32_t v) { name = v; }            \
                                                       \
 private:                                              \
  uint32_t name = 0;

// Property type 0. A cofport of version 1, 3 or 4 reads it when packed, so such a port has to hold
// one.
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

class cofportdesc_prop_experimenter : public cofprop_experimenter<cofportdesc_prop> {
 public:
  explicit cofportdesc_prop_experimenter(uint8_t ofp_version = 0) : cofprop_experimenter(ofp_version, 4) {}
  using cofprop_experimenter::get_exp_type;
  using cofprop_experimenter::set_exp_type;
};

// The type numbers must agree with those in VELT_PORTDESC_PROP_KINDS, since the named accessors
// pass a number and a class together and expect the two to belong to each other.
struct cofportdesc_rules : cofportdesc_wire,
                           cofproplist_rules<cofportdesc_rules>,
                           cofpropkinds<cofportdesc_prop, cofpropkind<0, cofportdesc_prop_ethernet>,
                                        cofpropkind<1, cofportdesc_prop_optical>,
                                        cofpropkind<0xffff, cofportdesc_prop_experimenter>> {
  using not_found_type = ePortDescPropNotFound;
  static constexpr const char *list_unit = unit;
  static constexpr const char *log_name = "cofportdesc_props";
  static constexpr const char *prop_name = "port description";
};

class cofportdesc_props : public cofproplist<cofportdesc_prop, cofportdesc_rules> {
 public:
  explicit cofportdesc_props(uint8_t ofp_version = 0) : cofproplist(ofp_version) {}

  // Sets the list's version and that of every property it holds.
  void set_version(uint8_t v) {
    ofp_version = v;
    set_props_version(v);
  }

// Each row yields an add, a set and a const get function; the first gives add_port_desc_ethernet()
// and its companions for type 0. A new kind needs a row here and an entry in cofportdesc_rules.
#define VELT_PORTDESC_PROP_KINDS(X) X(ethernet, 0) X(optical, 1) X(experimenter, 0xffff)
#define VELT_PORTDESC_PROP_OPS(kind, type)                                                              \
  cofportdesc_prop_##kind &add_port_desc_##kind() { return add<cofportdesc_prop_##kind>(type); }        \
  cofportdesc_prop_##kind &set_port_desc_##kind() { return set<cofportdesc_prop_##kind>(type); }        \
  const cofportdesc_prop_##kind &get_port_desc_##kind() const {                                         \
    return get<cofportdesc_prop_##kind>(type, "cofportdescprops::get_port_desc_" #kind "() not found"); \
  }
  VELT_PORTDESC_PROP_KINDS(VELT_PORTDESC_PROP_OPS)
#undef VELT_PORTDESC_PROP_OPS

  bool has_port_desc_ethernet() const { return has(0); }
};

std::ostream &operator<<(std::ostream &os, const cofportdesc_prop &p);
std::ostream &operator<<(std::ostream &os, const cofportdesc_prop_ethernet &p);
std::ostream &operator<<(std::ostream &os, const cofportdesc_prop_optical &p);
std::ostream &operator<<(std::ostream &os, const cofportdesc_prop_experimenter &p);
std::ostream &operator<<(std::ostream &os, const cofportdesc_props &p);

}  // namespace openflow
}  // namespace velt
