// Argument checks hold in every build type: a violated one throws
// velt::eInvalid naming the condition, and no entry comes back.
#include "expect.h"

using namespace ofdpatest;

namespace {

// Both objects have static storage, so the lambdas in the tables below can use them without a
// capture. The driver is const, so the tests can call only its const builders.
const velt_ofdpa_fm_driver drv;
const caddress_ll mac("02:00:00:00:00:01");

// Gives a match holding nothing but VLAN_VID, with the value passed on as written: the present bit
// 0x1000 is not added here, so a caller that wants it puts it into value. The mask counts only
// when masked is true; otherwise it is dropped and the unmasked setter runs.
cofmatch vlan_match(uint16_t value, bool masked, uint16_t mask = 0) {
  cofmatch match(OF13, OFPMT_OXM);
  if (masked)
    match.set_matches().add_ofb_vlan_vid(value, mask);
  else
    match.set_matches().add_ofb_vlan_vid(value);
  return match;
}

}  // namespace

// Walks a table of calls that each break one precondition. The usual bad VLAN id is 0x1000, the
// first value that no longer fits 12 bits, so a check written with <= instead of < would be
// caught.
TEST(ArgumentChecks, ViolationsThrow) {
  // The expected strings repeat the checked expressions letter by letter; rewording a condition or
  // renaming its variable in the driver means changing them here too.
  const char *vid = "vid < 0x1000";
  // The top four bits of a group id hold its type. 0x40010000 has type 4 and 0x20000001 type 2, so
  // neither meets this condition, while the ids chained in EdgesThatPass give 0, 11, 12 and 13.
  const char *l3u =
      "0 == get_group_type(l2_interface) || 11 == get_group_type(l2_interface) || "
      "12 == get_group_type(l2_interface) || 13 == get_group_type(l2_interface)";
  struct {
    const char *name;
    std::function<void()> call;
    const char *message;
  } cases[] = {
      {"enable_port_vid_ingress", [] { drv.enable_port_vid_ingress(OF13, 1, 0x1000, 0, false); }, vid},
      {"disable_port_vid_ingress", [] { drv.disable_port_vid_ingress(OF13, 1, 0xffff, 0, true); }, vid},
      {"enable_port_pvid_ingress", [] { drv.enable_port_pvid_ingress(OF13, 1, 0x1001, 0); }, vid},
      {"disable_port_pvid_ingress checks an unused vid", [] { drv.disable_port_pvid_ingress(OF13, 1, 0x1000); }, vid},
      {"enable_port_pop_tag_ingress", [] { drv.enable_port_pop_tag_ingress(OF13, 1, 0x1000, 1, 0); }, vid},
      {"disable_port_pop_tag_ingress", [] { drv.disable_port_pop_tag_ingress(OF13, 1, 0x1000, 1, 0); }, vid},
      {"enable_tmac_ipv4_unicast_mac", [] { drv.enable_tmac_ipv4_unicast_mac(OF13, 1, 0x1000, mac); }, vid},
      {"disable_tmac_ipv4_unicast_mac", [] { drv.disable_tmac_ipv4_unicast_mac(OF13, 1, 0x1000, mac); }, vid},
      {"enable_tmac_ipv6_unicast_mac", [] { drv.enable_tmac_ipv6_unicast_mac(OF13, 1, 0x1000, mac); }, vid},
      {"disable_tmac_ipv6_unicast_mac", [] { drv.disable_tmac_ipv6_unicast_mac(OF13, 1, 0x1000, mac); }, vid},
      {"add_bridging_unicast_vlan", [] { drv.add_bridging_unicast_vlan(OF13, 1, 0x1000, mac, true, false); }, vid},
      {"remove_bridging_unicast_vlan", [] { drv.remove_bridging_unicast_vlan(OF13, 1, 0x1000, mac); }, vid},
      {"remove_bridging_unicast_vlan_all", [] { drv.remove_bridging_unicast_vlan_all(OF13, 1, 0x1000); },
       "vid < 0x1000 || (uint16_t)-1 == vid"},
      {"add_bridging_multicast_vlan", [] { drv.add_bridging_multicast_vlan(OF13, 1, 0x1000, mac); }, vid},
      {"remove_bridging_multicast_vlan", [] { drv.remove_bridging_multicast_vlan(OF13, 1, 0x1000, mac); }, vid},
      {"add_bridging_dlf_vlan", [] { drv.add_bridging_dlf_vlan(OF13, 0x1000, 0x40000000); }, vid},
      {"remove_bridging_dlf_vlan", [] { drv.remove_bridging_dlf_vlan(OF13, 0x1000); }, vid},
      {"generic acl, unmasked vlan",
       [] {
         // 0x2001 without the present bit 0x1000 is still 0x2001, which is not below 0x1000.
         drv.enable_policy_acl_generic(OF13, vlan_match(0x2001, false), false, 0, 0, 0, cofactions(OF13),
                                       cofactions(OF13));
       },
       "(matches.get_vlan_vid_value() & ~OFPVID_PRESENT) < 0x1000"},
      {"generic acl delete, masked vlan",
       [] { drv.disable_policy_acl_generic(OF13, vlan_match(0x3001, true, 0xffff), 0); },
       "(matches.get_vlan_vid() & ~OFPVID_PRESENT) < 0x1000"},
      {"send to l2 rewrite passes through the check",
       [] { drv.enable_send_to_l2_rewrite(OF13, 0x2000, mac, 0x10000001, 0); },
       "(matches.get_vlan_vid_value() & ~OFPVID_PRESENT) < 0x1000"},
      {"disable_send_to_l2_rewrite_all", [] { drv.disable_send_to_l2_rewrite_all(OF13, 0xf000, 0); },
       "(matches.get_vlan_vid_value() & ~OFPVID_PRESENT) < 0x1000"},
      {"enable_group_l2_interface", [] { drv.enable_group_l2_interface(OF13, 1, 0x1000, false, false); }, vid},
      {"disable_group_l2_interface", [] { drv.disable_group_l2_interface(OF13, 1, 0x1000); }, vid},
      {"enable_group_l2_trunk_interface", [] { drv.enable_group_l2_trunk_interface(OF13, 1, 0x1000, false, false); },
       vid},
      {"disable_group_l2_trunk_interface", [] { drv.disable_group_l2_trunk_interface(OF13, 1, 0x1000); }, vid},
      {"enable_group_l2_rewrite", [] { drv.enable_group_l2_rewrite(OF13, 1, 0x00010001, 0x1000, mac, mac); }, vid},
      {"enable_group_l2_multicast", [] { drv.enable_group_l2_multicast(OF13, 1, 0x1000, {}, false); }, vid},
      {"disable_group_l2_multicast", [] { drv.disable_group_l2_multicast(OF13, 1, 0x1000); }, vid},
      {"enable_group_l2_flood", [] { drv.enable_group_l2_flood(OF13, 0x1000, 1, {}, false); }, vid},
      {"disable_group_l2_flood", [] { drv.disable_group_l2_flood(OF13, 0x1000, 1); }, vid},
      {"l3 unicast over a flood group", [] { drv.enable_group_l3_unicast(OF13, 1, mac, mac, 0x40010000, false); }, l3u},
      {"l3 unicast over an l3 unicast group", [] { drv.enable_group_l3_unicast(OF13, 1, mac, mac, 0x20000001, false); },
       l3u},
      {"l3 interface over a flood group", [] { drv.enable_group_l3_interface(OF13, 1, mac, 0x40010000, mac); },
       "wrong l2 group in enable_group_l3_interface"},
      {"enable_group_l2_overlay_multicast", [] { drv.enable_group_l2_overlay_multicast(OF13, 0x1000, 1, {}, false); },
       "tunnel_id < 0x1000"},
      {"disable_group_l2_overlay_multicast", [] { drv.disable_group_l2_overlay_multicast(OF13, 0x1000, 1); },
       "tunnel_id < 0x1000"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Only velt::eInvalid is caught. Another exception type leaves the loop and the test body, so
    // the cases after it do not run.
    try {
      c.call();
      // Reached when the builder returned normally. The failure is non-fatal, so the loop goes on
      // to the next case.
      ADD_FAILURE() << "no exception";
    } catch (const eInvalid &e) {
      // rfind with start position 0 can match only at the very beginning, so this is a prefix
      // test: text after the condition is allowed, text before it is not.
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
      EXPECT_FALSE(e.get_key("func").empty());
    }
  }
}

// The edges that pass: the highest VLAN id, the all-VLANs marker, an
// unmasked VLAN_VID with the present bit, and the unchecked arguments.
TEST(ArgumentChecks, EdgesThatPass) {
  EXPECT_NO_THROW(drv.enable_port_vid_ingress(OF13, 1, 0xfff, 0, false));
  // 0xffff is (uint16_t)-1, the second half of that builder's condition; 0x1000 to 0xfffe remain
  // refused.
  EXPECT_NO_THROW(drv.remove_bridging_unicast_vlan_all(OF13, 1, 0xffff));
  // 0x1fff without the present bit is 0xfff, the highest id that passes.
  EXPECT_NO_THROW(drv.enable_policy_acl_generic(OF13, vlan_match(0x1fff, false), false, 0, 0, 0, cofactions(OF13),
                                                cofactions(OF13)));
  // The mask counts here: 0xffff under 0x1000 leaves 0x1000, and 0 once the present bit is
  // cleared. The bare value would give 0xefff and be refused.
  EXPECT_NO_THROW(drv.disable_policy_acl_generic(OF13, vlan_match(0xffff, true, 0x1000), 0));
  EXPECT_NO_THROW(drv.enable_port_pop_tag_ingress(OF13, 1, 1, 0xffff, 0));  // ovid is not checked
  // Tunnel id 0xffff passes for the flood group, whereas the multicast group needs one below
  // 0x1000, with 0xfff as its edge on the next line.
  EXPECT_NO_THROW(drv.enable_group_l2_overlay_flood(OF13, 0xffff, 0xffff, {}, false));
  EXPECT_NO_THROW(drv.enable_group_l2_overlay_multicast(OF13, 0xfff, 0, {}, false));
  EXPECT_NO_THROW(drv.enable_group_l3_multicast(OF13, 1, 0xffff));
  for (uint32_t chained : {0x00010001u, 0xB0000001u, 0xC0010001u, 0xD0000001u}) {
    EXPECT_NO_THROW(drv.enable_group_l3_unicast(OF13, 1, mac, mac, chained, false));
    EXPECT_NO_THROW(drv.enable_group_l3_interface(OF13, 1, mac, chained, mac));
  }
}
