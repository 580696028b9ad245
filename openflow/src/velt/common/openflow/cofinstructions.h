#pragma once
// The instructions of a flow entry: at most one per type, packed by ascending type.
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>

#include <velt/common/openflow/cofinstruction.h>
#include <velt/common/openflow/slot_store.h>

namespace velt {
namespace openflow {

// X(kind, type)
#define VELT_INSTRUCTION_KINDS(X)           \
  X(goto_table, OFPIT_GOTO_TABLE)           \
  X(write_metadata, OFPIT_WRITE_METADATA)   \
  X(write_actions, OFPIT_WRITE_ACTIONS)     \
  X(apply_actions, OFPIT_APPLY_ACTIONS)     \
  X(clear_actions, OFPIT_CLEAR_ACTIONS)     \
  X(meter, OFPIT_METER)                     \
  X(experimenter, OFPIT_EXPERIMENTER)

class cofinstructions {
 public:
  // Two instructions of any kind but the experimenter's live in the set's
  // own storage (a flow usually carries goto-table and an action list).
  using store_type = slot_store<uint16_t, cofinstruction, 2, sizeof(cofinstruction_apply_actions)>;

  explicit cofinstructions(uint8_t ofp_version = 0) : ofp_version(ofp_version) {}
  cofinstructions(const cofinstructions &other);
  cofinstructions &operator=(const cofinstructions &other);
  virtual ~cofinstructions() { clear(); }
  bool operator==(const cofinstructions &other) const;
  bool operator!=(const cofinstructions &other) const { return !(*this == other); }

  void clear() { instructions.clear(); }
  uint8_t get_version() const { return ofp_version; }
  void set_version(uint8_t v);
  size_t length() const;
  void pack(uint8_t *buf, size_t buflen);
  void unpack(uint8_t *buf, size_t buflen);
  void check_prerequisites() const;

  size_t size() const { return instructions.size(); }
  // The (type, instruction) pairs in ascending type order.
  const store_type &get_instructions() const { return instructions; }

#define VELT_INSTRUCTION_FAMILY(kind, TYPE)                  \
  cofinstruction_##kind &add_inst_##kind();                  \
  cofinstruction_##kind &set_inst_##kind();                  \
  const cofinstruction_##kind &get_inst_##kind() const;      \
  bool has_inst_##kind() const { return instructions.find(TYPE) != nullptr; } \
  void drop_inst_##kind() { instructions.erase(TYPE); }
  VELT_INSTRUCTION_KINDS(VELT_INSTRUCTION_FAMILY)
#undef VELT_INSTRUCTION_FAMILY

  cofinstruction &add_inst(uint16_t type);
  cofinstruction &set_inst(uint16_t type);
  const cofinstruction &get_inst(uint16_t type) const;
  bool has_inst(uint16_t type) const { return instructions.find(type) != nullptr; }
  void drop_inst(uint16_t type) { instructions.erase(type); }

 private:
  uint8_t ofp_version;
  store_type instructions;
};

std::ostream &operator<<(std::ostream &os, const cofinstructions &insts);

}  // namespace openflow
}  // namespace velt
