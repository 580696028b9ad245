#pragma once
// Typed properties of a flow table's features: lists of instruction,
// next-table, action and OXM ids, one property per type.
#include <cstdint>
#include <vector>

#include <velt/common/cmemory.h>
#include <velt/common/exception.h>
#include <velt/common/openflow/cofproplist.h>
#include <velt/common/openflow/wire.h>

namespace velt {
namespace openflow {

struct ofp_instruction {
  uint16_t type;
  uint16_t len;
  bool operator==(const ofp_instruction &o) const { return type == o.type && len == o.len; }
};
struct ofp_action {
  uint16_t type;
  uint16_t len;
  bool operator==(const ofp_action &o) const { return type == o.type && len == o.len; }
};

class coftable_feature_prop : public cmemory {
 public:
  coftable_feature_prop() : cmemory(4), ofp_version(0) {}
  coftable_feature_prop(uint8_t ofp_version, uint16_t type, size_t size = 4);
  coftable_feature_prop(const coftable_feature_prop &other) = default;
  coftable_feature_prop &operator=(const coftable_feature_prop &other);
  ~coftable_feature_prop() override = default;

  uint8_t *assign(const uint8_t *buf, size_t buflen) override { return cmemory::assign(buf, buflen); }
  size_t length() const override { return memlen(); }
  uint8_t *resize(size_t len) override { return cmemory::resize(len); }
  void pack(uint8_t *buf, size_t buflen) override;
  void unpack(uint8_t *buf, size_t buflen) override;

  uint8_t get_version() const { return ofp_version; }
  void set_version(uint8_t v) { ofp_version = v; }
  uint16_t get_type() const;
  void set_type(uint16_t type);
  uint16_t get_length() const;
  void set_length(uint16_t len);

 protected:
  // Back to the bare header, for an id list that was emptied.
  void empty_block();
  // Header of an id-list property: block resized to its padded length,
  // length field set to the unpadded one, header copied out.
  void pack_header(uint8_t *buf, size_t buflen, size_t unpadded);
  // Checks and copies the bytes; returns the length field.
  size_t unpack_header(uint8_t *buf, size_t buflen);

  uint8_t ofp_version;
};

class coftable_feature_prop_instructions : public coftable_feature_prop {
 public:
  coftable_feature_prop_instructions(uint8_t ofp_version = 0, uint16_t type = 0)
      : coftable_feature_prop(ofp_version, type) {}
  size_t length() const override;
  uint8_t *resize(size_t len) override { return coftable_feature_prop::resize(len); }
  void pack(uint8_t *buf, size_t buflen) override;
  void unpack(uint8_t *buf, size_t buflen) override;
  void clear();
  void add_instruction(uint16_t type, uint16_t len) { instruction_ids.push_back({type, len}); }
  std::vector<ofp_instruction> instruction_ids;
};

class coftable_feature_prop_next_tables : public coftable_feature_prop, public std::vector<uint8_t> {
 public:
  coftable_feature_prop_next_tables(uint8_t ofp_version = 0, uint16_t type = 2)
      : coftable_feature_prop(ofp_version, type) {}
  size_t length() const override;
  uint8_t *resize(size_t len) override { return coftable_feature_prop::resize(len); }
  void pack(uint8_t *buf, size_t buflen) override;
  void unpack(uint8_t *buf, size_t buflen) override;
  virtual void clear();
  void add_table_id(uint8_t id) { push_back(id); }
  bool empty() const override { return coftable_feature_prop::empty(); }
};

class coftable_feature_prop_actions : public coftable_feature_prop {
 public:
  coftable_feature_prop_actions(uint8_t ofp_version = 0, uint16_t type = 4)
      : coftable_feature_prop(ofp_version, type) {}
  size_t length() const override;
  uint8_t *resize(size_t len) override { return coftable_feature_prop::resize(len); }
  void pack(uint8_t *buf, size_t buflen) override;
  void unpack(uint8_t *buf, size_t buflen) override;
  virtual void clear();
  void add_action(uint16_t type, uint16_t len) { action_ids.push_back({type, len}); }
  std::vector<ofp_action> action_ids;
};

class coftable_feature_prop_oxm : public coftable_feature_prop {
 public:
  coftable_feature_prop_oxm(uint8_t ofp_version = 0, uint16_t type = 8) : coftable_feature_prop(ofp_version, type) {}
  size_t length() const override;
  uint8_t *resize(size_t len) override { return coftable_feature_prop::resize(len); }
  void pack(uint8_t *buf, size_t buflen) override;
  void unpack(uint8_t *buf, size_t buflen) override;
  virtual void clear();
  void add_oxm(uint32_t oxm_id) { oxm_ids.push_back(oxm_id); }
  void add_oxm_exp(uint64_t oxm_id_exp) { oxm_ids_exp.push_back(oxm_id_exp); }
  // 4-byte OXM headers (every class but the experimenter class).
  std::vector<uint32_t> oxm_ids;
  // Experimenter OXM header in the high 32 bits, experimenter id in the low.
  std::vector<uint64_t> oxm_ids_exp;
};

// Properties are padded to 8 bytes; a type the list has no class for ends
// the walk with an error instead of being passed over.
struct coftable_feature_rules : cofproplist_rules<coftable_feature_rules> {
  using not_found_type = eOFTableFeaturePropsNotFound;
  static constexpr const char *list_unit = "src/velt/common/openflow/coftablefeatureprops";
  static constexpr size_t prop_min = 4;
  static size_t span(uint16_t len) { return wire::pad8(len); }
  static bool served(uint8_t) { return true; }
  // Any type gets a property: a plain block where no class reads it.
  static coftable_feature_prop *make(uint8_t version, uint16_t type, const coftable_feature_prop *src);
  static bool known(uint16_t type);
  [[noreturn]] static void unknown(uint16_t type);
  [[noreturn]] static void bad_length();
};

class coftable_feature_props : public cofproplist<coftable_feature_prop, coftable_feature_rules> {
 public:
  explicit coftable_feature_props(uint8_t ofp_version = 0) : cofproplist(ofp_version) {}

  void set_version(uint8_t v) {
    ofp_version = v;
    set_props_version(v);
  }
  coftable_feature_prop &add_tfp(uint32_t type) { return add_prop(static_cast<uint16_t>(type)); }
  coftable_feature_prop &set_tfp(uint32_t type) { return set_prop(static_cast<uint16_t>(type)); }
  const coftable_feature_prop &get_tfp(uint32_t type) const { return get_prop(static_cast<uint16_t>(type), ""); }
  void drop_tfp(uint32_t type) { drop(static_cast<uint16_t>(type)); }
  bool has_tfp(uint32_t type) const { return has(static_cast<uint16_t>(type)); }
  // Read access for holders of a snapshot; the caller keeps writers away.
  const map_type &get_props() const { return props; }
};

}  // namespace openflow
}  // namespace velt
