/*
 * Translates table capabilities between 1.2 bitmaps and 1.3 id lists. Small helpers convert one
 * bitmap or list at a time, and two larger methods apply them to whole table sets, copying name,
 * metadata, config and size as they are. Helpers that build lists append, while those that build
 * bitmaps start from zero. The ordinary and the miss property share one bitmap: both are filled
 * from it, but only the ordinary one is read back. Next-table properties take no part in either
 * direction.
 */
#include <velt/common/openflow/coftables.h>

namespace velt {
namespace openflow {

namespace {
// OpenFlow basic fields 0 to 35: payload length and whether the masked form
// counts as the same capability.
struct oxm_bit {
  uint8_t len;
  bool maskable;
};
// The index is both the bit in the bitmap and the field number in the OXM id, so entries cannot be
// reordered or left out.
const oxm_bit oxm_bits[] = {
    {4, false},  {4, false}, {8, true},   {6, true},   {6, true},   {2, false},  {2, true},   {1, false},
    {1, false},  {1, false}, {1, false},  {4, true},   {4, true},   {2, false},  {2, false},  {2, false},
    {2, false},  {2, false}, {2, false},  {1, false},  {1, false},  {2, false},  {4, true},   {4, true},
    {6, true},   {6, true},  {16, true},  {16, true},  {4, true},   {1, false},  {1, false},  {16, false},
    {6, false},  {6, false}, {4, false},  {1, false},
};
constexpr unsigned oxm_bit_count = sizeof(oxm_bits) / sizeof(oxm_bits[0]);

// Header layout: class 0x8000 on top, field from bit 9, mask flag in bit 8, payload length in the
// low byte. Field 3 with 6 bytes gives 0x80000606; masked, the length doubles to 12 and the id is
// 0x8000070c.
uint32_t oxm_id(unsigned bit, bool masked) {
  uint32_t len = oxm_bits[bit].len * (masked ? 2u : 1u);
  return 0x80000000u | bit << 9 | (masked ? 0x100u : 0u) | len;
}

// Each number is also a bit position in a 32-bit bitmap; the highest, 25, fits.
const uint8_t action_types[] = {0, 11, 12, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25};
bool is_action_type(uint16_t t) {
  for (uint8_t a : action_types)
    if (a == t)
      return true;
  return false;
}
bool is_instruction_type(uint16_t t) { return t >= 1 && t <= 5; }

// These numbers must agree with kind_of in the property code, which decides the class that the
// casts below expect.
enum : uint16_t {
  INSTRUCTIONS = 0, INSTRUCTIONS_MISS = 1, WRITE_ACTIONS = 4, WRITE_ACTIONS_MISS = 5, APPLY_ACTIONS = 6,
  APPLY_ACTIONS_MISS = 7, MATCH = 8, WILDCARDS = 10, WRITE_SETFIELD = 12, WRITE_SETFIELD_MISS = 13,
  APPLY_SETFIELD = 14, APPLY_SETFIELD_MISS = 15,
};

// P has to be the class that belongs to type, or the reference cast throws std::bad_cast.
template <class P>
const P &prop_of(coftable_feature_props &props, uint16_t type) {
  return dynamic_cast<const P &>(props.get_tfp(type));
}
template <class P>
P &fresh_prop(coftable_feature_props &props, uint16_t type) {
  return dynamic_cast<P &>(props.set_tfp(type));
}
}  // namespace

// Bits from 36 up have no table entry and are ignored. The ids are unmasked, also for fields that
// could be masked.
void coftables::map_match_to_prop_oxm(uint64_t match, coftable_feature_prop_oxm &prop) {
  for (unsigned bit = 0; bit < oxm_bit_count; bit++)
    if (match & (uint64_t(1) << bit))
      prop.add_oxm(oxm_id(bit, false));
}

void coftables::map_prop_oxm_to_match(const coftable_feature_prop_oxm &prop, uint64_t &match) {
  match = 0;
  // The masked and the plain id of a maskable field set the same bit: 0x80000606 and 0x8000070c
  // both give bit 3. A masked id of any other field matches nothing, and experimenter ids are not
  // looked at.
  for (uint32_t id : prop.oxm_ids)
    for (unsigned bit = 0; bit < oxm_bit_count; bit++)
      if (id == oxm_id(bit, false) || (oxm_bits[bit].maskable && id == oxm_id(bit, true)))
        match |= uint64_t(1) << bit;
}

// Bitmap 0x801 has bits 0 and 11 set and yields two actions of those types, each with the bare
// 4-byte length.
void coftables::map_actions_to_prop_actions(uint32_t actions, coftable_feature_prop_actions &prop) {
  for (uint8_t t : action_types)
    if (actions & (1u << t))
      prop.add_action(t, 4);
}

void coftables::map_prop_actions_to_actions(const coftable_feature_prop_actions &prop, uint32_t &actions) {
  actions = 0;
  for (const auto &a : prop.action_ids)
    if (is_action_type(a.type))
      actions |= 1u << a.type;
}

void coftables::map_instructions_to_prop_instructions(uint32_t instructions,
                                                      coftable_feature_prop_instructions &prop) {
  // Bit 0 stands for no instruction, so types start at 1: bitmap 0x06 yields instructions 1 and 2.
  for (uint16_t t = 1; t <= 5; t++)
    if (instructions & (1u << t))
      prop.add_instruction(t, 4);
}

void coftables::map_prop_instructions_to_instructions(const coftable_feature_prop_instructions &prop,
                                                      uint32_t &instructions) {
  instructions = 0;
  // Other types, experimenter ones included, are dropped, which also keeps the shift below 32.
  for (const auto &i : prop.instruction_ids)
    if (is_instruction_type(i.type))
      instructions |= 1u << i.type;
}

void coftables::map_tables_to_tablestatsarray(coftables &tables, coftablestatsarray &stats) {
  stats.clear();
  stats.set_version(3);
  for (auto &kv : tables.tables) {
    coftable_features &t = kv.second;
    coftable_stats_reply &e = stats.add_table_stats(kv.first);
    e.set_table_id(kv.first);
    e.set_name(t.get_name());
    e.set_metadata_match(t.get_metadata_match());
    e.set_metadata_write(t.get_metadata_write());
    e.set_config(t.get_config());
    e.set_max_entries(t.get_max_entries());
    coftable_feature_props &props = t.set_properties();
    // Both variables are reused without a reset, since the map_prop functions zero their output
    // first.
    uint64_t u64;
    uint32_t u32;
    map_prop_oxm_to_match(prop_of<coftable_feature_prop_oxm>(props, MATCH), u64);
    e.set_match(u64);
    map_prop_oxm_to_match(dynamic_cast<const coftable_feature_prop_oxm &>(props.set_tfp(WILDCARDS)), u64);
    e.set_wildcards(u64);
    map_prop_actions_to_actions(prop_of<coftable_feature_prop_actions>(props, WRITE_ACTIONS), u32);
    e.set_write_actions(u32);
    map_prop_actions_to_actions(prop_of<coftable_feature_prop_actions>(props, APPLY_ACTIONS), u32);
    e.set_apply_actions(u32);
    map_prop_oxm_to_match(prop_of<coftable_feature_prop_oxm>(props, WRITE_SETFIELD), u64);
    e.set_write_setfields(u64);
    map_prop_oxm_to_match(prop_of<coftable_feature_prop_oxm>(props, APPLY_SETFIELD), u64);
    e.set_apply_setfields(u64);
    map_prop_instructions_to_instructions(prop_of<coftable_feature_prop_instructions>(props, INSTRUCTIONS), u32);
    e.set_instructions(u32);
  }
}

void coftables::map_tablestatsarray_to_tables(coftablestatsarray &stats, coftables &tables) {
  tables.clear();
  // The version has to be set before the loop, as add_table passes it to each new entry and
  // packing demands 4.
  tables.set_version(4);
  for (uint8_t id : stats.keys()) {
    const coftable_stats_reply &s = stats.get_table_stats(id);
    coftable_features &f = tables.add_table(id);
    f.set_table_id(id);
    f.set_name(s.get_name());
    f.set_metadata_match(s.get_metadata_match());
    f.set_metadata_write(s.get_metadata_write());
    f.set_config(s.get_config());
    f.set_max_entries(s.get_max_entries());
    coftable_feature_props &props = f.set_properties();
    map_match_to_prop_oxm(s.get_match(), fresh_prop<coftable_feature_prop_oxm>(props, MATCH));
    map_match_to_prop_oxm(s.get_wildcards(), fresh_prop<coftable_feature_prop_oxm>(props, WILDCARDS));
    // One 1.2 bitmap fills two properties, so the table-miss variant starts out equal to the
    // ordinary one. The same goes for the loops below.
    for (uint16_t type : {WRITE_ACTIONS, WRITE_ACTIONS_MISS})
      map_actions_to_prop_actions(s.get_write_actions(), fresh_prop<coftable_feature_prop_actions>(props, type));
    for (uint16_t type : {APPLY_ACTIONS, APPLY_ACTIONS_MISS})
      map_actions_to_prop_actions(s.get_apply_actions(), fresh_prop<coftable_feature_prop_actions>(props, type));
    for (uint16_t type : {WRITE_SETFIELD, WRITE_SETFIELD_MISS})
      map_match_to_prop_oxm(s.get_write_setfields(), fresh_prop<coftable_feature_prop_oxm>(props, type));
    for (uint16_t type : {APPLY_SETFIELD, APPLY_SETFIELD_MISS})
      map_match_to_prop_oxm(s.get_apply_setfields(), fresh_prop<coftable_feature_prop_oxm>(props, type));
    for (uint16_t type : {INSTRUCTIONS, INSTRUCTIONS_MISS})
      map_instructions_to_prop_instructions(s.get_instructions(),
                                            fresh_prop<coftable_feature_prop_instructions>(props, type));
  }
}

}  // namespace openflow
}  // namespace velt
