#pragma once
// Match fields of the OF-DPA pipeline that OpenFlow 1.3 does not define.
// They travel as experimenter OXM entries (class 0xffff), in a match or in a
// set-field action.
#include <cstdint>

#include <velt/common/openflow/cofactions.h>
#include <velt/common/openflow/coxmatch.h>
#include <velt/common/openflow/coxmatches.h>

namespace velt {
namespace openflow {
namespace ofdpa {

constexpr uint32_t EXP_ID_OFDPA = 0x00001018;
constexpr uint32_t EXP_ID_ONF = 0x4f4e4600;

// X(class name, experimenter id, field number, value type)
#define VELT_OFDPA_OXM_FIELDS(X)                              \
  X(vrf, EXP_ID_OFDPA, 1, uint16_t)                           \
  X(lmep_id, EXP_ID_OFDPA, 6, uint32_t)                       \
  X(ovid, EXP_ID_OFDPA, 10, uint16_t)                         \
  X(allow_vlan_translation, EXP_ID_OFDPA, 24, uint8_t)        \
  X(actset_output, EXP_ID_ONF, 43, uint32_t)

// Header of an unmasked experimenter entry: the length counts the
// experimenter id and the value.
constexpr uint32_t exp_oxm_id(unsigned field, unsigned value_len) {
  return 0xffff0000u | field << 9 | (4 + value_len);
}

// The value in network byte order, as the entry carries it.
cmemory exp_oxm_value(uint64_t value, size_t width);

#define VELT_OFDPA_OXM_CLASS(name, exp, field, T)                                  \
  class coxmatch_ofb_##name : public coxmatch_exp {                                \
   public:                                                                         \
    using value_type = T;                                                          \
    static constexpr uint32_t oxm_id = exp_oxm_id(field, sizeof(T));               \
    static constexpr uint32_t exp_id = exp;                                        \
    explicit coxmatch_ofb_##name(T value = 0) : coxmatch_exp(oxm_id, exp_id) {     \
      set_value(exp_oxm_value(value, sizeof(T)));                                  \
    }                                                                              \
    ~coxmatch_ofb_##name() override = default;                                     \
  };
VELT_OFDPA_OXM_FIELDS(VELT_OFDPA_OXM_CLASS)
#undef VELT_OFDPA_OXM_CLASS

// Puts a field into a match, replacing an entry of the same experimenter
// and field.
void add_exp_match(coxmatches &matches, const coxmatch_exp &field);

// Puts a field into a set-field action at the index.
void add_set_field(cofactions &actions, const cindex &index, const coxmatch_exp &field);

}  // namespace ofdpa
}  // namespace openflow
}  // namespace velt
