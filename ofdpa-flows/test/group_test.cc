// Group identifiers and one table of cases per OF-DPA group type.
#include "expect.h"

using namespace ofdpatest;
using namespace velt::openflow::ofdpa;

namespace {

// At namespace scope, so the captureless lambdas in the tables below can use the driver and the
// addresses without capturing them. It is const, and every enable and disable call in this file is
// made through it.
const velt_ofdpa_fm_driver drv;
const caddress_ll src("00:00:00:00:00:0a");
const caddress_ll dst("00:00:00:00:00:0b");
// Marks an address that is not to be rewritten: the cases passing it expect no set-field for that
// address, rather than one that writes zeros.
const caddress_ll zero("00:00:00:00:00:00");

// Fills in the one bucket, number 0, that the l2 interface style groups are expected to carry. The
// allow value is 0 in the filtered cases and 1 in the unfiltered ones. The port is written in
// full, so lag port 0x00020005 is still the output port although the group id holds only its low
// 16 bits.
void l2_bucket(cofbuckets &b, uint32_t port, bool untagged, uint8_t allow) {
  cofactions &a = b.add_bucket(0).set_actions();
  // Running action index, so positions stay without gaps whether or not the pop is present: pop,
  // set-field, output take 0, 1, 2 when untagged, while set-field and output take 0 and 1 when
  // tagged.
  uint32_t n = 0;
  if (untagged)
    a.add_action_pop_vlan(cindex(n++));
  set_field(a, n++, coxmatch_ofb_allow_vlan_translation(allow));
  output(a, n, port);
}

}  // namespace

// Every field of every layout at its extremes, so a field that spills into
// its neighbour or loses its top bit shows.
TEST(GroupId, BitLayoutOfEveryType) {
  // Inputs are often wider than their field, to show that the surplus is cut and does not reach
  // the type nibble. For the overlay flood, tunnel 0x1234 is shifted by 12 and index 0x555 is cut
  // to ten bits, 0x155, giving 0x81234155. Overlay multicast differs by bit 10: 0x80000000 +
  // 0x5000 + 0x400 + 3 = 0x80005403. L2 multicast takes the index before the vlan and l2 flood the
  // vlan before the index, so swapped arguments show up.
  struct {
    const char *name;
    // The type is the top four bits of the id, written in decimal here, so 0xB0000007 goes with
    // 11.
    uint32_t id, expected, type;
  } cases[] = {
      {"l2 interface", group_id_l2_interface(0xabcd1234, 0xfff), 0x0fff1234, 0},
      {"l2 interface lag", group_id_l2_interface(0x00020005, 10), 0x000a0005, 0},
      {"l2 rewrite", group_id_l2_rewrite(0xffffffff), 0x1fffffff, 1},
      {"l3 unicast", group_id_l3_unicast(0x12345678), 0x22345678, 2},
      {"l2 multicast", group_id_l2_multicast(0xffff, 0xfff), 0x3fffffff, 3},
      {"l2 multicast fields", group_id_l2_multicast(5, 100), 0x30640005, 3},
      {"l2 flood", group_id_l2_flood(100, 7), 0x40640007, 4},
      {"l3 interface", group_id_l3_interface(0xf0000001), 0x50000001, 5},
      {"l3 multicast cuts the vlan", group_id_l3_multicast(0x20003, 0x2005), 0x60050003, 6},
      {"l3 ecmp", group_id_l3_ecmp(0x0fffffff), 0x7fffffff, 7},
      {"l2 overlay flood", group_id_l2_overlay_flood(0x1234, 0x555), 0x81234155, 8},
      {"l2 overlay flood widest tunnel", group_id_l2_overlay_flood(0xffff, 0x3ff), 0x8ffff3ff, 8},
      {"l2 overlay multicast", group_id_l2_overlay_multicast(5, 3), 0x80005403, 8},
      {"l2 unfiltered interface", group_id_l2_unfiltered_interface(0xffff0007), 0xB0000007, 11},
      {"l2 trunk interface", group_id_l2_trunk_interface(0x20005, 10), 0xC00A0005, 12},
      {"l2 trunk unfiltered interface", group_id_l2_trunk_unfiltered_interface(0x20002), 0xD0000002, 13},
  };
  for (auto &c : cases) {
    // Adds the case name to any failure in this iteration. EXPECT_EQ does not abort the test, so
    // the remaining rows still run after a mismatch.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.id, c.expected) << std::hex << c.id;
    EXPECT_EQ(get_group_type(c.id), c.type);
  }
  // The vlan sits in bits 16 to 27, below the type nibble; all twelve bits set must come back
  // whole.
  EXPECT_EQ(get_group_vid(0x0fff1234), 0xfff);
}

// Each row pairs a driver call with the expected command, group type, group id and buckets. The
// call sits in a lambda, so building the table builds no message. Rows that expect no buckets,
// such as the deletes, leave the last member empty. Port 0x00020005 in vlan 10 gives id
// 0x000A0005, with the lag bit gone from the id but kept in the output action.
TEST(L2Groups, Interface) {
  std::vector<group_expect> cases = {
      {"l2 interface of a lag port, untagged, update",
       [] { return drv.enable_group_l2_interface(OF13, 0x00020005, 10, true, true); }, OFPGC_MODIFY, OFPGT_INDIRECT,
       0x000A0005, [](cofbuckets &b) { l2_bucket(b, 0x00020005, true, 0); }},
      {"l2 interface tagged", [] { return drv.enable_group_l2_interface(OF13, 3, 0xfff, false, false); }, OFPGC_ADD,
       OFPGT_INDIRECT, 0x0fff0003, [](cofbuckets &b) { l2_bucket(b, 3, false, 0); }},
      {"disable l2 interface", [] { return drv.disable_group_l2_interface(OF13, 3, 0xfff); }, OFPGC_DELETE,
       OFPGT_INDIRECT, 0x0fff0003, {}},
      {"l2 trunk interface", [] { return drv.enable_group_l2_trunk_interface(OF13, 0x00020005, 10, false, false); },
       OFPGC_ADD, OFPGT_INDIRECT, 0xC00A0005, [](cofbuckets &b) { l2_bucket(b, 0x00020005, false, 0); }},
      {"disable l2 trunk interface", [] { return drv.disable_group_l2_trunk_interface(OF13, 0x00020005, 10); },
       OFPGC_DELETE, OFPGT_INDIRECT, 0xC00A0005, {}},
      {"l2 unfiltered interface", [] { return drv.enable_group_l2_unfiltered_interface(OF13, 7); }, OFPGC_ADD,
       OFPGT_INDIRECT, 0xB0000007, [](cofbuckets &b) { l2_bucket(b, 7, false, 1); }},
      {"disable l2 unfiltered interface", [] { return drv.disable_group_l2_unfiltered_interface(OF13, 7); },
       OFPGC_DELETE, OFPGT_INDIRECT, 0xB0000007, {}},
      {"l2 trunk unfiltered interface", [] { return drv.enable_group_l2_trunk_unfiltered_interface(OF13, 0x20002); },
       OFPGC_ADD, OFPGT_INDIRECT, 0xD0000002, [](cofbuckets &b) { l2_bucket(b, 0x20002, false, 1); }},
      {"disable l2 trunk unfiltered interface",
       [] { return drv.disable_group_l2_trunk_unfiltered_interface(OF13, 0x20002); }, OFPGC_DELETE, OFPGT_INDIRECT,
       0xD0000002, {}},
  };
  for (auto &c : cases)
    check_group(c);
}

// The id argument is cut to 28 bits before type 1 is put on top, so 0x10000004 and a plain 1 are
// both accepted, and deleting 0xf0000002 addresses 0x10000002. Vlan 0 and a zero address each drop
// their set-field.
TEST(L2Groups, Rewrite) {
  std::vector<group_expect> cases = {
      {"every rewrite", [] { return drv.enable_group_l2_rewrite(OF13, 0x10000004, 0x000a0003, 20, src, dst); },
       OFPGC_ADD, OFPGT_INDIRECT, 0x10000004,
       [](cofbuckets &b) {
         cofactions &a = b.add_bucket(0).set_actions();
         // Vlan 20 is 0x14, and the OpenFlow present bit 0x1000 is added to it.
         set_field(a, 0, coxmatch_ofb_vlan_vid(0x1014));
         set_field(a, 1, coxmatch_ofb_eth_src(src));
         set_field(a, 2, coxmatch_ofb_eth_dst(dst));
         to_group(a, 3, 0x000a0003);
       }},
      {"destination only", [] { return drv.enable_group_l2_rewrite(OF13, 1, 0x000a0003, 0, zero, dst); }, OFPGC_ADD,
       OFPGT_INDIRECT, 0x10000001,
       [](cofbuckets &b) {
         cofactions &a = b.add_bucket(0).set_actions();
         // With vlan and source left out, the destination moves up to index 0 and the group action
         // follows at 1, so skipped fields leave no hole in the numbering.
         set_field(a, 0, coxmatch_ofb_eth_dst(dst));
         to_group(a, 1, 0x000a0003);
       }},
      {"nothing to rewrite", [] { return drv.enable_group_l2_rewrite(OF13, 2, 0x40010000, 0, zero, zero); }, OFPGC_ADD,
       OFPGT_INDIRECT, 0x10000002, [](cofbuckets &b) { to_group(b.add_bucket(0).set_actions(), 0, 0x40010000); }},
      {"disable l2 rewrite", [] { return drv.disable_group_l2_rewrite(OF13, 0xf0000002); }, OFPGC_DELETE,
       OFPGT_INDIRECT, 0x10000002, {}},
  };
  for (auto &c : cases)
    check_group(c);
}

// Flood takes the vlan first and multicast the index first, so vlan 100 (0x64) lands in the same
// bits of 0x40640002 and 0x30640005. An update without members is still sent, as a modify with no
// buckets.
TEST(L2Groups, MulticastAndFlood) {
  std::vector<group_expect> cases = {
      {"flood in ascending member order",
       [] { return drv.enable_group_l2_flood(OF13, 100, 0, {0x00640003, 0x00640001}, false); }, OFPGC_ADD, OFPGT_ALL,
       0x40640000,
       [](cofbuckets &b) {
         // The members are passed as 3 then 1, yet the buckets are expected in ascending order and
         // numbered from 0, which makes the message independent of the caller's order.
         to_group(b.add_bucket(0).set_actions(), 0, 0x00640001);
         to_group(b.add_bucket(1).set_actions(), 0, 0x00640003);
       }},
      {"flood update without members", [] { return drv.enable_group_l2_flood(OF13, 100, 2, {}, true); }, OFPGC_MODIFY,
       OFPGT_ALL, 0x40640002, {}},
      {"disable flood", [] { return drv.disable_group_l2_flood(OF13, 100, 2); }, OFPGC_DELETE, OFPGT_ALL, 0x40640002,
       {}},
      {"multicast takes the index first", [] { return drv.enable_group_l2_multicast(OF13, 5, 100, {0x00640002}, false); },
       OFPGC_ADD, OFPGT_ALL, 0x30640005, [](cofbuckets &b) { to_group(b.add_bucket(0).set_actions(), 0, 0x00640002); }},
      {"disable multicast", [] { return drv.disable_group_l2_multicast(OF13, 5, 100); }, OFPGC_DELETE, OFPGT_ALL,
       0x30640005, {}},
  };
  for (auto &c : cases)
    check_group(c);
}

// Neither enable call takes a vlan. The expected one comes from bits 16 to 27 of the group id that
// the bucket points to, so changing that reference changes the vlan set-field too.
TEST(L3Groups, UnicastAndInterface) {
  std::vector<group_expect> cases = {
      {"l3 unicast over an l2 interface",
       [] { return drv.enable_group_l3_unicast(OF13, 0x12345678, src, dst, 0x000A0005, false); }, OFPGC_ADD,
       OFPGT_INDIRECT, 0x22345678,
       [](cofbuckets &b) {
         cofactions &a = b.add_bucket(0).set_actions();
         set_field(a, 0, coxmatch_ofb_eth_src(src));
         set_field(a, 1, coxmatch_ofb_eth_dst(dst));
         // 0x000A0005 holds vlan 10, which with the present bit becomes 0x100A.
         set_field(a, 2, coxmatch_ofb_vlan_vid(0x100A));
         to_group(a, 3, 0x000A0005);
       }},
      {"l3 unicast over an unfiltered interface, update",
       [] { return drv.enable_group_l3_unicast(OF13, 1, src, dst, 0xB0000005, true); }, OFPGC_MODIFY, OFPGT_INDIRECT,
       0x20000001,
       [](cofbuckets &b) {
         cofactions &a = b.add_bucket(0).set_actions();
         set_field(a, 0, coxmatch_ofb_eth_src(src));
         set_field(a, 1, coxmatch_ofb_eth_dst(dst));
         // An unfiltered interface id has no vlan, so its vlan bits are zero and only the present
         // bit 0x1000 remains.
         set_field(a, 2, coxmatch_ofb_vlan_vid(0x1000));
         to_group(a, 3, 0xB0000005);
       }},
      {"disable l3 unicast", [] { return drv.disable_group_l3_unicast(OF13, 0x12345678); }, OFPGC_DELETE,
       OFPGT_INDIRECT, 0x22345678, {}},
      {"l3 interface", [] { return drv.enable_group_l3_interface(OF13, 4, src, 0xC0140002, dst); }, OFPGC_ADD,
       OFPGT_INDIRECT, 0x50000004,
       [](cofbuckets &b) {
         cofactions &a = b.add_bucket(0).set_actions();
         set_field(a, 0, coxmatch_ofb_eth_src(src));
         set_field(a, 1, coxmatch_ofb_eth_dst(dst));
         // Trunk interface 0xC0140002 holds vlan 0x14, hence 0x1014.
         set_field(a, 2, coxmatch_ofb_vlan_vid(0x1014));
         to_group(a, 3, 0xC0140002);
       }},
      {"l3 interface without destination", [] { return drv.enable_group_l3_interface(OF13, 4, src, 0xD0000002, zero); },
       OFPGC_ADD, OFPGT_INDIRECT, 0x50000004,
       [](cofbuckets &b) {
         cofactions &a = b.add_bucket(0).set_actions();
         set_field(a, 0, coxmatch_ofb_eth_src(src));
         // No destination was given, so the vlan takes index 1 in its place and the group action
         // moves to 2.
         set_field(a, 1, coxmatch_ofb_vlan_vid(0x1000));
         to_group(a, 2, 0xD0000002);
       }},
      {"disable l3 interface", [] { return drv.disable_group_l3_interface(OF13, 4); }, OFPGC_DELETE, OFPGT_INDIRECT,
       0x50000004, {}},
  };
  for (auto &c : cases)
    check_group(c);
}

TEST(L3Groups, MulticastAndEcmp) {
  std::vector<group_expect> cases = {
      {"l3 multicast", [] { return drv.enable_group_l3_multicast(OF13, 0x20003, 0x2005); }, OFPGC_ADD, OFPGT_ALL,
       0x60050003,
       [](cofbuckets &b) {
         cofactions &a = b.add_bucket(0).set_actions();
         // The bucket refers to the l2 interface group of the same port and vlan: 0x20003 cut to
         // 0x0003 and 0x2005 cut to 5 give 0x00050003.
         to_group(a, 0, 0x00050003);
         set_field(a, 1, coxmatch_ofb_vlan_vid(0x3005));
       }},
      {"disable l3 multicast", [] { return drv.disable_group_l3_multicast(OF13, 0x20003, 0x2005); }, OFPGC_DELETE,
       OFPGT_ALL, 0x60050003, {}},
      {"ecmp update", [] { return drv.enable_group_l3_ecmp(OF13, 9, {0x20000002, 0x20000001}, true); }, OFPGC_MODIFY,
       OFPGT_SELECT, 0x70000009,
       [](cofbuckets &b) {
         // Members were passed as 2 then 1; as with flood, buckets follow ascending group id. The
         // members are l3 unicast groups, and the type is select, so a packet takes one bucket
         // instead of all.
         to_group(b.add_bucket(0).set_actions(), 0, 0x20000001);
         to_group(b.add_bucket(1).set_actions(), 0, 0x20000002);
       }},
      {"ecmp without members", [] { return drv.enable_group_l3_ecmp(OF13, 9, {}, false); }, OFPGC_ADD, OFPGT_SELECT,
       0x70000009, {}},
      {"disable ecmp", [] { return drv.disable_group_l3_ecmp(OF13, 9); }, OFPGC_DELETE, OFPGT_SELECT, 0x70000009, {}},
  };
  for (auto &c : cases)
    check_group(c);
}

// Members here are ports, not group ids, so each bucket ends in an output action rather than a
// group reference. The tunnel comes first and the index second: 9 and 9 give 0x80000000 + 0x9000 +
// 9 = 0x80009009.
TEST(OverlayGroups, FloodAndMulticast) {
  std::vector<group_expect> cases = {
      {"overlay flood", [] { return drv.enable_group_l2_overlay_flood(OF13, 0x1234, 0x555, {0x10002, 0x10001}, false); },
       OFPGC_ADD, OFPGT_INDIRECT, 0x81234155,
       [](cofbuckets &b) {
         // The ports arrive as 0x10002, 0x10001 and are expected in ascending order, one bucket
         // each.
         output(b.add_bucket(0).set_actions(), 0, 0x10001);
         output(b.add_bucket(1).set_actions(), 0, 0x10002);
       }},
      {"overlay flood update without members", [] { return drv.enable_group_l2_overlay_flood(OF13, 9, 9, {}, true); },
       OFPGC_MODIFY, OFPGT_INDIRECT, 0x80009009, {}},
      {"disable overlay flood", [] { return drv.disable_group_l2_overlay_flood(OF13, 9, 9); }, OFPGC_DELETE,
       OFPGT_INDIRECT, 0x80009009, {}},
      {"overlay multicast", [] { return drv.enable_group_l2_overlay_multicast(OF13, 5, 3, {0x10003}, false); },
       OFPGC_ADD, OFPGT_INDIRECT, 0x80005403, [](cofbuckets &b) { output(b.add_bucket(0).set_actions(), 0, 0x10003); }},
      {"disable overlay multicast", [] { return drv.disable_group_l2_overlay_multicast(OF13, 5, 3); }, OFPGC_DELETE,
       OFPGT_INDIRECT, 0x80005403, {}},
  };
  for (auto &c : cases)
    check_group(c);
}
