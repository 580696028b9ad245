#pragma once
// What an OF-DPA switch accepts, as data: its flow tables with the tables
// each may continue to, the fields each matches, the instructions and the
// group types its entries may use; and its group types with the OpenFlow
// type each must have and what its buckets may point to. The checks here
// need nothing but the request; those that need the switch's state (does
// the group or port exist) are the switch's (switch_state.h).
#include <cstdint>
#include <optional>
#include <vector>

#include "of13_wire.h"
#include "refusal.h"

namespace ofdpa_sim {

struct field_ref {
  uint16_t cls;
  uint32_t experimenter;
  uint8_t field;
  bool is(const oxm_field &f) const {
    return f.cls == cls && f.field == field && (cls != OXM_CLASS_EXPERIMENTER || f.experimenter == experimenter);
  }
};

struct table_rule {
  uint8_t id;
  const char *name;
  std::vector<uint8_t> gotos;        // goto-table is allowed where this is not empty
  std::vector<uint16_t> instructions; // the others
  bool any_basic_field; // every OpenFlow basic field besides those listed
  std::vector<field_ref> fields;
  std::vector<uint8_t> group_types; // OF-DPA types a group action may name
  bool outputs;                     // output actions allowed
};

const std::vector<table_rule> &table_rules();
const table_rule *find_table(uint8_t id);

// What the buckets of a group type point to.
enum class bucket_target { port, trunk, tunnel_port, group };

struct group_rule {
  uint8_t type; // OF-DPA type, bits 28-31 of the identifier
  uint8_t of_type;
  bucket_target target;
  bool one_bucket;
  std::vector<uint8_t> chains_to; // for bucket_target::group
  bool same_vlan;                 // members that carry a VLAN are of the group's
};

const group_rule *find_group_rule(uint32_t group_id);
// Whether the identifier carries a VLAN in bits 16-27 (types 0, 3, 4, 12).
bool group_has_vlan(uint32_t group_id);

std::optional<refusal> check_flow_mod(const flow_mod &fm);
std::optional<refusal> check_group_mod(const group_mod &gm);

// The group action of a bucket or action list, if any.
const action *find_action(const actions &list, uint16_t type);

} // namespace ofdpa_sim
