/*
 * Models one instruction of a flow entry as a small class hierarchy: a base holding the protocol
 * version and the type code, and a subclass per kind that adds its own payload. The subclass
 * constructors fix the type code, so even a default-built object knows its kind. Code holding a
 * base reference reaches the right encoding through the virtual length(), pack() and unpack(),
 * whereas the stream operators are picked by static type. The three kinds that carry an action
 * list share one intermediate class and differ in nothing but their code.
 */
#pragma once
// Instructions of an OpenFlow 1.2/1.3 flow entry.
#include <cstdint>
#include <ostream>

#include <velt/common/cmemory.h>
#include <velt/common/openflow/cofactions.h>

namespace velt {
namespace openflow {

enum : uint16_t {
  OFPIT_GOTO_TABLE = 1,
  OFPIT_WRITE_METADATA = 2,
  OFPIT_WRITE_ACTIONS = 3,
  OFPIT_APPLY_ACTIONS = 4,
  OFPIT_CLEAR_ACTIONS = 5,
  OFPIT_METER = 6,
  // The highest 16-bit value, so in a set ordered by type the experimenter instruction comes last.
  OFPIT_EXPERIMENTER = 0xffff,
};

class cofinstruction {
 public:
  // Also built directly by cofinstructions for type codes that have no subclass; such an object
  // carries a version and a type and nothing more.
  explicit cofinstruction(uint8_t ofp_version = 0, uint16_t type = 0) : ofp_version(ofp_version), type(type) {}
  virtual ~cofinstruction() = default;
  virtual size_t length() const;
  virtual void pack(uint8_t *buf, size_t buflen);
  virtual void unpack(uint8_t *buf, size_t buflen);
  // Passes by default, so a kind without a rule of its own needs no override.
  virtual void check_prerequisites() const {}
  bool operator==(const cofinstruction &other) const {
    return ofp_version == other.ofp_version && type == other.type;
  }

  uint8_t get_version() const { return ofp_version; }
  void set_version(uint8_t v) { ofp_version = v; }
  uint16_t get_type() const { return type; }
  // cofinstructions files an object under a key of its own, so changing the type of a stored
  // instruction does not move it to another key.
  void set_type(uint16_t t) { type = t; }

 protected:
  // Length of a fixed-size kind after the version check.
  size_t checked_length(size_t fixed, bool v13_only = false) const;
  // Steps every subclass pack and unpack share; 0 or false when there is
  // nothing to do, else begin_pack gives the length it wrote.
  size_t begin_pack(uint8_t *buf, size_t buflen);
  bool begin_unpack(uint8_t *buf, size_t buflen);

  // The version number as it stands on the wire: 3 for OpenFlow 1.2, 4 for 1.3.
  uint8_t ofp_version;
  uint16_t type;
};

class cofinstruction_goto_table : public cofinstruction {
 public:
  // The kinds that set this flag hold nothing but integers; those that own an action list or a
  // memory block leave it out.
  static constexpr bool slot_plain = true;  // see slot_store.h
  explicit cofinstruction_goto_table(uint8_t ofp_version = 0, uint8_t table_id = 0)
      : cofinstruction(ofp_version, OFPIT_GOTO_TABLE), table_id(table_id) {}
  // Type and length take 4 bytes, the table id 1 and padding 3.
  size_t length() const override { return checked_length(8); }
  void pack(uint8_t *buf, size_t buflen) override;
  void unpack(uint8_t *buf, size_t buflen) override;
  void check_prerequisites() const override;
  uint8_t get_table_id() const { return table_id; }
  void set_table_id(uint8_t v) { table_id = v; }

 private:
  uint8_t table_id;
};

class cofinstruction_write_metadata : public cofinstruction {
 public:
  static constexpr bool slot_plain = true;
  // A zero mask selects no bits, so a default-built instruction changes no metadata until a mask
  // is set. With mask 0xff and metadata 0x12, just the low byte is replaced by 0x12.
  explicit cofinstruction_write_metadata(uint8_t ofp_version = 0, uint64_t metadata = 0, uint64_t metadata_mask = 0)
      : cofinstruction(ofp_version, OFPIT_WRITE_METADATA), metadata(metadata), metadata_mask(metadata_mask) {}
  // The 4-byte header, 4 bytes of padding that align the 64-bit values, then two values of 8
  // bytes.
  size_t length() const override { return checked_length(24); }
  void pack(uint8_t *buf, size_t buflen) override;
  void unpack(uint8_t *buf, size_t buflen) override;
  uint64_t get_metadata() const { return metadata; }
  void set_metadata(uint64_t v) { metadata = v; }
  uint64_t get_metadata_mask() const { return metadata_mask; }
  void set_metadata_mask(uint64_t v) { metadata_mask = v; }

 private:
  uint64_t metadata;
  uint64_t metadata_mask;
};

class cofinstruction_actions : public cofinstruction {
 public:
  // An empty list, without building and copying an empty list first.
  cofinstruction_actions(uint8_t ofp_version, uint16_t type) : cofinstruction(ofp_version, type), actions(ofp_version) {}
  cofinstruction_actions(uint8_t ofp_version, uint16_t type, const cofactions &actions);
  size_t length() const override;
  void pack(uint8_t *buf, size_t buflen) override;
  void unpack(uint8_t *buf, size_t buflen) override;
  void check_prerequisites() const override { actions.check_prerequisites(); }
  const cofactions &get_actions() const { return actions; }
  cofactions &set_actions() { return actions; }

 private:
  // Held by value: a reference from get_actions() or set_actions() is good no longer than the
  // instruction itself.
  cofactions actions;
};

// The generated classes add constructors but no fields, so each is as large as
// cofinstruction_actions. The slot size in cofinstructions.h is taken from one of them and depends
// on this.
#define VELT_INSTRUCTION_ACTIONS_CLASS(kind, TYPE)                                         \
  class cofinstruction_##kind : public cofinstruction_actions {                            \
   public:                                                                                 \
    explicit cofinstruction_##kind(uint8_t ofp_version = 0) : cofinstruction_actions(ofp_version, TYPE) {} \
    cofinstruction_##kind(uint8_t ofp_version, const cofactions &actions)                  \
        : cofinstruction_actions(ofp_version, TYPE, actions) {}                            \
  };
VELT_INSTRUCTION_ACTIONS_CLASS(write_actions, OFPIT_WRITE_ACTIONS)
VELT_INSTRUCTION_ACTIONS_CLASS(apply_actions, OFPIT_APPLY_ACTIONS)
VELT_INSTRUCTION_ACTIONS_CLASS(clear_actions, OFPIT_CLEAR_ACTIONS)
#undef VELT_INSTRUCTION_ACTIONS_CLASS

class cofinstruction_meter : public cofinstruction {
 public:
  static constexpr bool slot_plain = true;
  explicit cofinstruction_meter(uint8_t ofp_version = 0, uint32_t meter_id = 0)
      : cofinstruction(ofp_version, OFPIT_METER), meter_id(meter_id) {}
  // The 4-byte header plus the 32-bit meter id. The flag limits the kind to version 1.3, which
  // introduced meters.
  size_t length() const override { return checked_length(8, true); }
  void pack(uint8_t *buf, size_t buflen) override;
  void unpack(uint8_t *buf, size_t buflen) override;
  uint32_t get_meter_id() const { return meter_id; }
  void set_meter_id(uint32_t v) { meter_id = v; }

 private:
  uint32_t meter_id;
};

// The body has no fixed size, so length() cannot be a constant passed to checked_length() as in
// the integer kinds.
class cofinstruction_experimenter : public cofinstruction {
 public:
  explicit cofinstruction_experimenter(uint8_t ofp_version = 0, uint32_t exp_id = 0, const cmemory &body = cmemory())
      : cofinstruction(ofp_version, OFPIT_EXPERIMENTER), exp_id(exp_id), exp_body(body) {}
  size_t length() const override;
  void pack(uint8_t *buf, size_t buflen) override;
  void unpack(uint8_t *buf, size_t buflen) override;
  uint32_t get_exp_id() const { return exp_id; }
  void set_exp_id(uint32_t v) { exp_id = v; }
  const cmemory &get_exp_body() const { return exp_body; }
  cmemory &set_exp_body() { return exp_body; }

 private:
  uint32_t exp_id;
  cmemory exp_body;
};

// Chosen whenever the static type is the base, even if the object is a subclass. A caller that
// wants the payload printed has to pass a reference of the concrete type.
std::ostream &operator<<(std::ostream &os, const cofinstruction &inst);
std::ostream &operator<<(std::ostream &os, const cofinstruction_goto_table &inst);
std::ostream &operator<<(std::ostream &os, const cofinstruction_write_metadata &inst);
std::ostream &operator<<(std::ostream &os, const cofinstruction_write_actions &inst);
std::ostream &operator<<(std::ostream &os, const cofinstruction_apply_actions &inst);
std::ostream &operator<<(std::ostream &os, const cofinstruction_clear_actions &inst);
std::ostream &operator<<(std::ostream &os, const cofinstruction_meter &inst);
std::ostream &operator<<(std::ostream &os, const cofinstruction_experimenter &inst);

}  // namespace openflow
}  // namespace velt
