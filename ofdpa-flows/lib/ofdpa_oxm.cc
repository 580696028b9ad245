/*
 * Encodes experimenter field values and places the fields in matches or set-field actions.
 */
#include <velt/ofdpa/ofdpa_oxm.h>

namespace velt {
namespace openflow {
namespace ofdpa {

cmemory exp_oxm_value(uint64_t value, size_t width) {
  cmemory bytes(width);
  // Filled from the last byte back: 0x1018 at width 4 becomes 00 00 10 18. Higher bytes that do
  // not fit are dropped.
  for (size_t i = width; i > 0; i--) {
    bytes[i - 1] = static_cast<uint8_t>(value);
    value >>= 8;
  }
  return bytes;
}

void add_exp_match(coxmatches &matches, const coxmatch_exp &field) {
  coxmatch_exp &entry = matches.set_exp_match(field.get_exp_id(), field.get_oxm_id());
  // Skips copying an entry onto itself when the field passed in is the one already stored.
  if (&entry != &field)
    entry = field;
}

void add_set_field(cofactions &actions, const cindex &index, const coxmatch_exp &field) {
  actions.add_action_set_field(index).set_oxm(field);
}

}  // namespace ofdpa
}  // namespace openflow
}  // namespace velt
