// The OF-DPA experimenter fields on the wire, in a match and in a set-field
// action.
#include <gtest/gtest.h>

#include <velt/ofdpa/ofdpa_oxm.h>

#include "ofdpa_test_util.h"

using namespace velt;
using namespace velt::openflow;
using namespace velt::openflow::ofdpa;
using namespace ofdpatest;

// Pins the exact bytes of the experimenter fields: alone, inside a match next to a standard field,
// and inside set-field actions. Expected bytes are written as hex text, and both sides pass
// through to_hex() so that a failure prints readable bytes.
TEST(OfdpaOxm, FieldsPackAsExperimenterEntries) {
  struct {
    const char *name;
    coxmatch_exp field;
    // Class, field with mask bit, then length: 0xffff0206 is class 0xffff, field 0x02 >> 1 = 1, no
    // mask, and 6 bytes, 4 for the experimenter id and 2 for the value.
    uint32_t header;
    const char *wire;
  } cases[] = {
      {"vrf 5", coxmatch_ofb_vrf(5), 0xffff0206, "ff ff 02 06 00 00 10 18 00 05"},
      {"ovid 100 present", coxmatch_ofb_ovid(0x1064), 0xffff1406, "ff ff 14 06 00 00 10 18 10 64"},
      {"lmep id 0", coxmatch_ofb_lmep_id(0), 0xffff0c08, "ff ff 0c 08 00 00 10 18 00 00 00 00"},
      {"lmep id all bytes", coxmatch_ofb_lmep_id(0x01020304), 0xffff0c08, "ff ff 0c 08 00 00 10 18 01 02 03 04"},
      {"actset output 3", coxmatch_ofb_actset_output(3), 0xffff5608, "ff ff 56 08 4f 4e 46 00 00 00 00 03"},
      {"allow vlan translation 1", coxmatch_ofb_allow_vlan_translation(1), 0xffff3005,
       "ff ff 30 05 00 00 10 18 01"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.field.get_oxm_id(), c.header);
    EXPECT_EQ(to_hex(packed(c.field)), to_hex(hex(c.wire)));
  }
}

TEST(OfdpaOxm, MatchHoldsOneEntryPerExperimenterField) {
  cofmatch match(4, OFPMT_OXM);
  coxmatches &m = match.set_matches();
  add_exp_match(m, coxmatch_ofb_vrf(5));
  add_exp_match(m, coxmatch_ofb_vrf(9));  // replaces
  add_exp_match(m, coxmatch_ofb_ovid(0x1001));
  // Added last, yet expected first on the wire, so packing must not follow the order of insertion.
  m.add_ofb_in_port(2);
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m.get_exp_match(EXP_ID_OFDPA, coxmatch_ofb_vrf::oxm_id).get_u16value(), 9);
  // Padded OXM match: type 1, length 4 + 8 + 10 + 10 = 32, no padding needed.
  EXPECT_EQ(to_hex(packed(match)),
            to_hex(hex("00 01 00 20 80 00 00 04 00 00 00 02 ff ff 02 06 00 00 10 18 00 09"
                       " ff ff 14 06 00 00 10 18 10 01")));
}

TEST(OfdpaOxm, SetFieldActionCarriesTheExperimenterEntry) {
  cofactions actions(4);
  add_set_field(actions, cindex(0), coxmatch_ofb_vrf(7));
  add_set_field(actions, cindex(1), coxmatch_ofb_allow_vlan_translation(0));
  // Both actions are padded to a multiple of 8: 4 + 10 + 2 = 16 for the two-byte value and 4 + 9 +
  // 3 = 16 for the one-byte value, hence length 0x10 twice.
  EXPECT_EQ(to_hex(packed(actions)),
            to_hex(hex("00 19 00 10 ff ff 02 06 00 00 10 18 00 07 00 00"
                       " 00 19 00 10 ff ff 30 05 00 00 10 18 00 00 00 00")));
}
