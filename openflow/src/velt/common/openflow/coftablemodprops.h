/*
 * Declares the table-mod property classes and the list that holds them by type number. Callers go
 * through coftablemod_props, whose macro-generated methods pass a type number and a concrete class
 * to the cofproplist template. coftablemod_rules gives that template the same pairing of numbers
 * and classes, so the two tables have to agree.
 */
#pragma once
// The table-mod properties of OpenFlow 1.4: eviction, vacancy and
// experimenter, one per type.
#include <cstdint>

#include <velt/common/cmemory.h>
#include <velt/common/exception.h>
#include <velt/common/openflow/cofprop.h>
#include <velt/common/openflow/cofproplist.h>

namespace velt {
namespace openflow {

// Both the property base and the list rules draw on this struct, so the unit name is kept in one
// place.
struct coftablemod_wire : cofprop_wire_v5 {
  static constexpr const char *unit = "src/velt/common/openflow/coftablemodprops";
};

class coftablemod_prop : public cofprop<coftablemod_wire> {
 public:
  coftablemod_prop(uint8_t ofp_version = 0, uint16_t type = 0, uint16_t len = 4) : cofprop(ofp_version, type, len) {}
};

class coftablemod_prop_eviction : public coftablemod_prop {
 public:
  // Type 2 must match the number in coftablemod_rules and in the macro list below. The 8 bytes are
  // the 4-byte header and the 32-bit flags.
  explicit coftablemod_prop_eviction(uint8_t ofp_version = 0) : coftablemod_prop(ofp_version, 2, 8) {}
  size_t length() const override;
  void pack(uint8_t *buf, size_t buflen) override;
  void unpack(uint8_t *buf, size_t buflen) override;
  uint32_t get_flags() const { return flags; }
  void set_flags(uint32_t v) { flags = v; }

 private:
  uint32_t flags = 0;
};

class coftablemod_prop_vacancy : public coftablemod_prop {
 public:
  // Three one-byte fields follow the 4-byte header, and the size of 8 rounds the 7 bytes in use up
  // to the next multiple of eight.
  explicit coftablemod_prop_vacancy(uint8_t ofp_version = 0) : coftablemod_prop(ofp_version, 3, 8) {}
  size_t length() const override;
  void pack(uint8_t *buf, size_t buflen) override;
  void unpack(uint8_t *buf, size_t buflen) override;
  uint8_t get_vacancy_down() const { return vacancy_down; }
  void set_vacancy_down(uint8_t v) { vacancy_down = v; }
  uint8_t get_vacancy_up() const { return vacancy_up; }
  void set_vacancy_up(uint8_t v) { vacancy_up = v; }
  uint8_t get_vacancy() const { return vacancy; }
  void set_vacancy(uint8_t v) { vacancy = v; }

 private:
  uint8_t vacancy_down = 0;
  uint8_t vacancy_up = 0;
  uint8_t vacancy = 0;
};

class coftablemod_prop_experimenter : public cofprop_experimenter<coftablemod_prop> {
 public:
  explicit coftablemod_prop_experimenter(uint8_t ofp_version = 0) : cofprop_experimenter(ofp_version) {}
  using cofprop_experimenter::get_exp_type;
  using cofprop_experimenter::set_exp_type;
};

// A new kind needs an entry here and one in VELT_TABLEMOD_PROP_KINDS, with the same type number in
// both.
struct coftablemod_rules : coftablemod_wire,
                           cofproplist_rules<coftablemod_rules>,
                           cofpropkinds<coftablemod_prop, cofpropkind<2, coftablemod_prop_eviction>,
                                        cofpropkind<3, coftablemod_prop_vacancy>,
                                        cofpropkind<0xffff, coftablemod_prop_experimenter>> {
  using not_found_type = eTableModPropNotFound;
  static constexpr const char *list_unit = unit;
  static constexpr const char *log_name = "coftablemod_props";
  static constexpr const char *prop_name = "table-mod";
};

class coftablemod_props : public cofproplist<coftablemod_prop, coftablemod_rules> {
 public:
  explicit coftablemod_props(uint8_t ofp_version = 0) : cofproplist(ofp_version) {}

// Each X entry is a name suffix and its type number. The suffix is pasted into the class and
// method names, so X(vacancy, 3) yields add_table_mod_vacancy and get_table_mod_vacancy on
// coftablemod_prop_vacancy.
#define VELT_TABLEMOD_PROP_KINDS(X) X(eviction, 2) X(vacancy, 3) X(experimenter, 0xffff)
#define VELT_TABLEMOD_PROP_OPS(kind, type)                                                                \
  coftablemod_prop_##kind &add_table_mod_##kind() { return add<coftablemod_prop_##kind>(type); }          \
  const coftablemod_prop_##kind &get_table_mod_##kind() const {                                           \
    return get<coftablemod_prop_##kind>(type, "coftablemodprops::get_table_mod_" #kind "() not found"); \
  }
  VELT_TABLEMOD_PROP_KINDS(VELT_TABLEMOD_PROP_OPS)
#undef VELT_TABLEMOD_PROP_OPS
  coftablemod_prop_experimenter &set_table_mod_experimenter() { return set<coftablemod_prop_experimenter>(0xffff); }
};

}  // namespace openflow
}  // namespace velt
