// Conversions and range checks shared by the handlers.
#include <gtest/gtest.h>

#include "ofdpa_convert.h"

namespace ofdpa_rpcd {
namespace {

TEST(ofdpa_rpcd_convert, s2s_maps_library_results) {
  // Zero and the codes from -33 to -20 pass through, and everything else becomes -30. The rows -19
  // and -34 lie just outside the range, and the last two are the limits of int; the smallest is
  // written as a subtraction because 2147483648 does not fit an int literal.
  const struct {
    int rv, status;
  } table[] = {{0, 0},     {-20, -20}, {-25, -25}, {-33, -33}, {-19, -30}, {-1, -30},
               {1, -30},   {-34, -30}, {-30, -30}, {2147483647, -30}, {-2147483647 - 1, -30}};
  for (const auto& c : table)
    EXPECT_EQ(s2s(c.rv), c.status) << "rv " << c.rv;
  for (int rv = -33; rv <= -20; ++rv)
    EXPECT_EQ(s2s(rv), rv);
}

TEST(ofdpa_rpcd_convert, set_ofdpa_mac_takes_the_low_48_bits_msb_first) {
  ofdpaMacAddr_t mac{};
  // The upper 16 bits are set on purpose, to show that they are dropped and do not shift into the
  // first byte.
  set_ofdpa_mac(mac, 0xffff'a1b2c3d4e5f6ull);
  const uint8_t want[6] = {0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6};
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(mac.addr[i], want[i]) << i;
}

// Each limit is tested on both sides where it matters: VLAN ids run from 1 to 4095 inclusive,
// ports from 1 to 65535, and the first refused MAC is 2 to the power of 48.
TEST(ofdpa_rpcd_convert, range_checks) {
  EXPECT_FALSE(vlan_id_valid(0));
  EXPECT_TRUE(vlan_id_valid(1));
  EXPECT_TRUE(vlan_id_valid(4095));
  EXPECT_FALSE(vlan_id_valid(4096));
  EXPECT_FALSE(port_valid(0));
  EXPECT_TRUE(port_valid(65535));
  EXPECT_FALSE(port_valid(65536));
  EXPECT_TRUE(src_mac_valid(0xffffffffffffull));
  EXPECT_FALSE(src_mac_valid(0x1000000000000ull));
}

TEST(ofdpa_rpcd_convert, lag_type_psc) {
  const struct {
    int lag_type;
    bool supported;
    uint32_t psc;
  } table[] = {{0, true, 14}, {1, true, 3}, {4, true, 3}, {2, false, 0}, {3, false, 0},
               {5, false, 0}, {6, false, 0}, {7, false, 0}, {-1, false, 0}};
  for (const auto& c : table) {
    uint32_t psc = 0;
    EXPECT_EQ(lag_type_psc(c.lag_type, &psc), c.supported) << c.lag_type;
    // The criterion is compared for supported types only, so the test does not fix what a refusal
    // leaves in psc.
    if (c.supported) {
      EXPECT_EQ(psc, c.psc) << c.lag_type;
    }
  }
}

TEST(ofdpa_rpcd_convert, next_hop_refusal_leaves_the_record_untouched) {
  ofdpa::OfdpaTunnelNextHopConfig in;
  // The MAC is one above the 48-bit limit while the VLAN id is valid, so the MAC alone causes the
  // refusal. The 77 serves as a marker that would reveal an overwritten record.
  in.set_src_mac_addr(0x1000000000000ull);
  in.set_vlan_id(10);
  ofdpaTunnelNextHopConfig_t out{};
  out.physicalPortNum = 77;
  EXPECT_EQ(parse_tunnel_next_hop_config(in, out), OFDPA_E_PARAM);
  EXPECT_EQ(out.physicalPortNum, 77u);
}

} // namespace
} // namespace ofdpa_rpcd
