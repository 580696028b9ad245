// The switch's rule checks, one table of cases per message kind: what the
// flow builders of libvelt_ofdpa produce is accepted; what OF-DPA refuses is
// answered with the OpenFlow error a switch sends (type and code) and
// changes nothing in the dump. Each case starts from an empty switch (the
// two resets the controller sends on connect), programs what it needs, and
// then sends the message under test.
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include <velt/common/openflow/cofaction.h>
#include <velt/ofdpa/velt_ofdpa_fm_driver.h>

#include "sim_fixture.h"

namespace {

namespace of = velt::openflow;
using mod = std::variant<of::cofflowmod, of::cofgroupmod>;

// These objects stand before the group messages further down because those are built from them
// during static initialization, which runs in order of definition within a file.
const velt::openflow::velt_ofdpa_fm_driver d;
const velt::caddress_ll mac_a("00:11:22:33:44:55"), mac_b("02:00:00:00:00:01");

// OpenFlow error types and codes are unsigned, and 0 is a real code (adding a group twice gives 6,
// 0), so only a negative value can mean that no error is expected.
constexpr int ACCEPTED = -1;

// One row of a table: the setup messages must all be accepted, and only the subject is judged. A
// row that ends after the subject expects acceptance; one that expects a refusal gives both type
// and code.
struct rule_case {
  const char *name;
  std::vector<mod> setup;
  mod subject;
  int type = ACCEPTED, code = ACCEPTED;
  // Whether the switch lists the refusal: the library refuses some messages
  // (a match without its prerequisites) before they reach the switch.
  bool listed = true;
};

// A bare entry with no match and no instructions, for messages the library's builders would not
// produce. The helpers below take a message by value and return the changed copy, so they can be
// nested.
of::cofflowmod raw_flow(uint8_t table, uint16_t priority = 1) {
  of::cofflowmod fm(4);
  fm.set_table_id(table);
  fm.set_priority(priority);
  return fm;
}

of::cofflowmod with_goto(of::cofflowmod fm, uint8_t table) {
  fm.set_instructions().add_inst_goto_table().set_table_id(table);
  return fm;
}

// Puts the group into write-actions, or into apply-actions when apply is set. The VLAN table cases
// need both, since they are refused with different errors: 3, 1 for the instruction and 2, 0 for
// the action.
of::cofflowmod with_group(of::cofflowmod fm, uint32_t group, bool apply = false) {
  // The two add calls return different types; the casts to their common base give the conditional
  // one type to bind the reference to.
  auto &inst = apply ? static_cast<of::cofinstruction_actions &>(fm.set_instructions().add_inst_apply_actions())
                     : static_cast<of::cofinstruction_actions &>(fm.set_instructions().add_inst_write_actions());
  inst.set_actions().add_action_group(velt::cindex(0)).set_group_id(group);
  return fm;
}

// Takes the field as it goes on the wire, with the present bit 0x1000 included: 0x100a is VLAN 10,
// while 0x000a is the same id without the bit and is used to provoke a refusal.
of::cofflowmod vlan_entry(uint16_t vid_value) {
  of::cofflowmod fm = raw_flow(10, 3);
  fm.set_match().set_matches().add_ofb_in_port(1);
  fm.set_match().set_matches().add_ofb_vlan_vid(vid_value);
  return fm;
}

// Builds a group with one bucket per function, each function filling in the actions of its own
// bucket. Neither id nor type is checked here, so a row can pair an id with the wrong OpenFlow
// type or give an indirect group two buckets.
of::cofgroupmod raw_group(uint32_t id, uint8_t type, const std::vector<std::function<void(of::cofactions &)>> &buckets) {
  of::cofgroupmod gm(4);
  gm.set_group_id(id);
  gm.set_type(type);
  // Buckets are numbered from 0 in the order of the vector.
  uint32_t n = 0;
  for (const auto &fill : buckets)
    fill(gm.set_buckets().add_bucket(n++).set_actions());
  return gm;
}

// The same entry under another command, in one table or (0xff) in every one.
of::cofflowmod as_command(of::cofflowmod fm, uint8_t command, uint8_t table = 0) {
  // The cases use command 2, a strict modify, and 4, a strict delete. Both look for an entry of
  // the same match and priority, which is why a copy of the original message serves.
  fm.set_command(command);
  // 0 leaves the table of the copied entry as it is, so this helper can't redirect a message to
  // table 0.
  if (table)
    fm.set_table_id(table);
  return fm;
}

// Command 2 deletes, and 0xfffffffc is OpenFlow's id for all groups.
of::cofgroupmod all_groups_deleted() {
  of::cofgroupmod gm(4);
  gm.set_command(2);
  gm.set_group_id(0xfffffffc);
  return gm;
}

// The port is captured by value, because the function runs only later, inside raw_group.
std::function<void(of::cofactions &)> output(uint32_t port) {
  return [port](of::cofactions &a) { a.add_action_output(velt::cindex(0)).set_port_no(port); };
}

std::function<void(of::cofactions &)> to_group(uint32_t group) {
  return [group](of::cofactions &a) { a.add_action_group(velt::cindex(0)).set_group_id(group); };
}

// The groups most cases build on: L2 interface groups of ports 1 and 2 in
// VLAN 10, a flood group of both, an L3 unicast group over port 1's.
const of::cofgroupmod l2_1 = d.enable_group_l2_interface(4, 1, 10, false, false);
// An L2 interface group's id is made of VLAN and port: VLAN 10 is 0x00a and port 2 is 0x0002,
// giving 0x000a0002. The cases below name groups by such literal ids.
const of::cofgroupmod l2_2 = d.enable_group_l2_interface(4, 2, 10, true, false);
// Type 4, VLAN 10 and index 0 make the id 0x400a0000. The members are only named by id, so both
// interface groups have to be sent before this one.
const of::cofgroupmod flood = d.enable_group_l2_flood(4, 10, 0, {0x000a0001, 0x000a0002}, false);
// Its id is 0x20000001, type 2 with index 1, and it points to 0x000a0001; a setup that lists it
// must list l2_1 first.
const of::cofgroupmod l3_unicast = d.enable_group_l3_unicast(4, 1, mac_b, mac_a, 0x000a0001, false);

class rule_checks : public sim_test::sim_fixture {
protected:
  // Sends either kind of message and returns its xid, the key by which error_for finds the answer.
  uint32_t send(const mod &m) {
    if (auto *f = std::get_if<of::cofflowmod>(&m))
      return ctl->flow_mod(*f);
    return ctl->group_mod(std::get<of::cofgroupmod>(m));
  }

  // Runs each row as reset, setup, dump, subject, dump. A failed ASSERT leaves this function and
  // so skips the remaining rows, while a failed EXPECT goes on to the next.
  void run(const std::vector<rule_case> &cases) {
    for (const auto &c : cases) {
      // Adds the row's name to any failure below, as all rows share these lines.
      SCOPED_TRACE(c.name);
      // The resets clear whatever the last case left, references and all.
      ctl->resets();
      std::vector<uint32_t> xids;
      for (const auto &m : c.setup)
        xids.push_back(send(m));
      // Errors arrive on their own, so the absence of one means something only after sync has
      // confirmed that the switch handled everything sent before it.
      ASSERT_TRUE(ctl->sync());
      for (uint32_t x : xids)
        ASSERT_FALSE(ctl->error_for(x)) << "a step before the case was refused: " << client().refusals(false).back();
      // Taken after the setup, so that a difference from the later dump can come only from the
      // message under test.
      const std::string before = client().dump({"flow", "group"});
      const uint32_t xid = send(c.subject);
      ASSERT_TRUE(ctl->sync());
      const auto error = ctl->error_for(xid);
      const std::string after = client().dump({"flow", "group"});
      if (c.type == ACCEPTED) {
        EXPECT_FALSE(error) << client().refusals(false).back();
        // The lack of an error is not enough: an accepted message must also show in the dump, so a
        // row whose subject has no effect would fail here. A delete passes because its group
        // disappears.
        EXPECT_NE(after, before);
        continue;
      }
      // Has to be an ASSERT, since the next lines read through error.
      ASSERT_TRUE(error) << "accepted:\n" << after;
      EXPECT_EQ(error->type, c.type);
      EXPECT_EQ(error->code, c.code);
      EXPECT_EQ(after, before) << "a refused message changed the switch";
      const auto refusals = client().refusals();
      if (!c.listed)
        continue;
      ASSERT_FALSE(refusals.empty());
      // The line must begin with this text. The blank after the number keeps xid 12 from matching
      // a line about xid 123.
      EXPECT_EQ(refusals.back().find("refused xid=" + std::to_string(xid) + " "), 0u) << refusals.back();
    }
  }
};

TEST_F(rule_checks, flow_mods_per_table) {
  // The number that opens a row's name is the table. Among the refusals, type 5 is about the flow
  // mod as a whole, 3 its instructions, 4 its match, 2 its actions and 1 the request. Each refused
  // row should break one rule only, or the error would depend on which check comes first.
  const std::vector<rule_case> cases = {
      // What the builders make, table by table.
      {"0 overlay tunnel", {}, d.enable_overlay_tunnel(4, 10)},
      {"10 VLAN of a port", {}, d.enable_port_vid_ingress(4, 1, 10, 0, false)},
      {"10 VLAN with a popped outer tag", {}, d.enable_port_vid_ingress(4, 1, 10, 7, true)},
      {"10 port VLAN id", {}, d.enable_port_pvid_ingress(4, 1, 10, 3)},
      {"10 every tagged frame", {}, d.enable_port_vid_allow_all(4, 1)},
      {"11 inner VLAN", {}, d.enable_port_pop_tag_ingress(4, 1, 20, 10, 0)},
      {"20 router MAC", {}, d.enable_tmac_ipv4_unicast_mac(4, 1, 10, mac_b)},
      {"20 IPv6 multicast range", {}, d.enable_tmac_ipv6_multicast_mac(4)},
      {"20 link-local range to the controller", {},
       d.enable_tmac_bpdu_multicast_mac(4, velt::caddress_ll("01:80:c2:00:00:00"), velt::caddress_ll("ff:ff:ff:ff:ff:f0"))},
      {"30 host to the controller", {}, d.enable_ipv4_unicast_host(4, velt::caddress_in4("10.0.0.1"), 0, false, 0)},
      {"30 host by next hop", {l2_1, l3_unicast},
       d.enable_ipv4_unicast_host(4, velt::caddress_in4("10.0.0.1"), 0x20000001, false, 0)},
      {"30 prefix by ECMP", {l2_1, l3_unicast, d.enable_group_l3_ecmp(4, 1, {0x20000001}, false)},
       d.enable_ipv6_unicast_lpm(4, velt::caddress_in6("2001:db8::"), velt::caddress_in6("ffff:ffff::"), 0x70000001,
                                 false, 0)},
      {"40 multicast group", {l2_1, d.enable_group_l3_multicast(4, 1, 10)},
       d.enable_ipv4_multicast_host(4, 1, 10, velt::caddress_in4("239.1.1.1"), false, 0)},
      {"50 unicast MAC", {l2_1}, d.add_bridging_unicast_vlan(4, 1, 10, mac_a, true, false)},
      {"50 flooding in a VLAN", {l2_1, l2_2, flood}, d.add_bridging_dlf_vlan(4, 10, 0x400a0000)},
      {"60 ARP to the controller", {}, d.enable_policy_arp(4, false)},
      {"60 DHCPv6 to the controller", {}, d.enable_policy_udp(4, 0x86dd, 546, 547)},
      {"60 LACP of a partner", {}, d.enable_policy_specific_lacp(4, mac_a, 90, 1)},
      {"210 outer tag pushed", {}, d.enable_vlan_egress_push_tag(4, 1, 10, 100)},
      {"235 TPID of a port", {}, d.set_port_tpid(4, 1)},

      // What OF-DPA refuses.
      {"no table 5", {}, with_goto(raw_flow(5), 10), 5, 2},
      {"all tables is no table to add to", {}, raw_flow(0xff), 5, 2},
      {"VLAN table continues to routing", {}, with_goto(vlan_entry(0x100a), 30), 3, 2},
      {"bridging continues backwards", {}, with_goto(raw_flow(50), 10), 3, 2},
      {"policy ACL is the last table", {},
       d.enable_policy_acl_generic(4, of::cofmatch(4), false, 0, 61, 0, of::cofactions(4), of::cofactions(4)), 3, 2},
      {"VLAN table writes no actions", {l2_1}, with_group(vlan_entry(0x100a), 0x000a0001), 3, 1},
      {"VLAN table names no group", {l2_1}, with_group(vlan_entry(0x100a), 0x000a0001, true), 2, 0},
      {"bridging matches no ingress port",
       {},
       [] {
         // Going from table 50 to 60 is what the accepted bridging entries do, which leaves the
         // ingress port as the fault: 4, 6 is a field not allowed here.
         of::cofflowmod fm = with_goto(raw_flow(50), 60);
         fm.set_match().set_matches().add_ofb_in_port(1);
         return fm;
       }(),
       4, 6},
      {"VLAN id without the present bit", {}, with_goto(vlan_entry(0x000a), 20), 4, 7},
      {"IPv4 address without its Ethertype",
       {},
       [] {
         // An IPv4 address may be matched only together with Ethertype 0x0800, and 4, 9 reports
         // the missing prerequisite. The row ends in false, so run checks the error and the
         // unchanged dump but not the refusal list.
         of::cofflowmod fm = raw_flow(60);
         fm.set_match().set_matches().add_ofb_ipv4_dst(velt::caddress_in4("10.0.0.1"));
         return fm;
       }(),
       4, 9, false},
      {"bridging to a missing group", {}, d.add_bridging_unicast_vlan(4, 1, 10, mac_a, true, false), 2, 9},
      {"bridging to a group of another VLAN", {d.enable_group_l2_interface(4, 1, 20, false, false)},
       with_goto(with_group(
                     [] {
                       // The match is on VLAN 10, but 0x00140001 is port 1 in VLAN 20 (0x14). The
                       // setup creates that group, so the refusal is for the VLAN and not for a
                       // missing group.
                       of::cofflowmod fm = raw_flow(50, 3);
                       fm.set_match().set_matches().add_ofb_vlan_vid(0x100a);
                       fm.set_match().set_matches().add_ofb_eth_dst(mac_a);
                       return fm;
                     }(),
                     0x00140001),
                 60),
       2, 9},
      {"routing to an L2 group", {l2_1}, d.enable_ipv4_unicast_host(4, velt::caddress_in4("10.0.0.1"), 0x000a0001, false, 0),
       2, 9},
      {"overlay MAC behind a missing tunnel port", {}, d.add_bridging_unicast_overlay(4, 0x10001, 10, mac_a), 2, 4},
      {"unknown command",
       {},
       [] {
         // Starts from the ARP entry accepted further up and changes only the command; OpenFlow's
         // flow commands end at 4.
         of::cofflowmod fm = d.enable_policy_arp(4, false);
         fm.set_command(7);
         return fm;
       }(),
       5, 6},
      {"a buffer the switch does not keep",
       {},
       [] {
         // The same accepted ARP entry again, now naming a packet buffer; 1, 8 is the error for an
         // unknown buffer.
         of::cofflowmod fm = d.enable_policy_arp(4, false);
         fm.set_buffer_id(7);
         return fm;
       }(),
       1, 8},
  };
  run(cases);
}

TEST_F(rule_checks, group_mods_per_type) {
  // The two entries have the same VLAN and MAC and so the same match, but name different groups:
  // 0x000a0001 here and 0x000a0002 in the next. Adding one after the other replaces the entry and
  // moves the reference from one group to the other.
  const of::cofflowmod bridge_a_1 = d.add_bridging_unicast_vlan(4, 1, 10, mac_a, true, false);
  const of::cofflowmod bridge_a_2 = d.add_bridging_unicast_vlan(4, 2, 10, mac_a, true, false);
  // Many rows probe references by deleting l2_1 as the subject: it is accepted when nothing names
  // the group any more and refused with 6, 9 while something does. The steps before it decide
  // which. For example, a strict delete sent to table 60 misses the bridging entry in table 50, so
  // the group stays in use, while table 0xff reaches it.
  const std::vector<rule_case> cases = {
      {"L2 interface", {}, l2_1},
      {"L2 unfiltered interface", {}, d.enable_group_l2_unfiltered_interface(4, 3)},
      {"L2 flood of a VLAN's interfaces", {l2_1, l2_2}, flood},
      {"L2 flood changed", {l2_1, l2_2, flood}, d.enable_group_l2_flood(4, 10, 0, {0x000a0002}, true)},
      {"L2 multicast", {l2_1}, d.enable_group_l2_multicast(4, 5, 10, {0x000a0001}, false)},
      {"L2 rewrite", {l2_1}, d.enable_group_l2_rewrite(4, 1, 0x000a0001, 10, mac_a, mac_b)},
      {"L3 unicast", {l2_1}, l3_unicast},
      {"L3 interface", {l2_1}, d.enable_group_l3_interface(4, 1, mac_b, 0x000a0001, mac_a)},
      {"L3 multicast", {l2_1}, d.enable_group_l3_multicast(4, 1, 10)},
      {"L3 ECMP", {l2_1, l3_unicast}, d.enable_group_l3_ecmp(4, 1, {0x20000001}, false)},
      {"an unused group deleted", {l2_1}, d.disable_group_l2_interface(4, 1, 10)},

      {"added twice", {l2_1}, l2_1, 6, 0},
      {"changed before it exists", {l2_1}, d.enable_group_l2_flood(4, 10, 0, {0x000a0001}, true), 6, 8},
      {"OF-DPA type 9", {}, raw_group(0x90000001, 2, {output(1)}), 6, 1},
      {"L2 interface of OpenFlow type all", {}, raw_group(0x000a0001, 0, {output(1)}), 6, 10},
      {"L2 flood of OpenFlow type indirect", {l2_1}, raw_group(0x400a0000, 2, {to_group(0x000a0001)}), 6, 10},
      {"L2 interface with two buckets", {}, raw_group(0x000a0001, 2, {output(1), output(1)}), 6, 12},
      {"L2 interface of a missing port", {}, d.enable_group_l2_interface(4, 9, 10, false, false), 2, 4},
      {"L2 interface that outputs to another port", {}, raw_group(0x000a0001, 2, {output(2)}), 2, 4},
      {"L2 trunk interface of a missing trunk", {}, d.enable_group_l2_trunk_interface(4, 0x20001, 10, false, false),
       2, 4},
      {"L2 overlay flood to a missing tunnel port", {}, d.enable_group_l2_overlay_flood(4, 10, 1, {0x10001}, false),
       2, 4},
      {"L2 flood with a missing member", {l2_1}, flood, 2, 9},
      {"L2 flood with a member of another VLAN", {d.enable_group_l2_interface(4, 1, 20, false, false)},
       d.enable_group_l2_flood(4, 10, 0, {0x00140001}, false), 6, 5},
      {"L2 rewrite chained to a flood group", {l2_1, l2_2, flood},
       d.enable_group_l2_rewrite(4, 1, 0x400a0000, 10, mac_a, mac_b), 6, 5},
      {"ECMP of L2 interface groups", {l2_1}, d.enable_group_l3_ecmp(4, 1, {0x000a0001}, false), 6, 5},
      {"deleted while a flood group uses it", {l2_1, l2_2, flood}, d.disable_group_l2_interface(4, 1, 10), 6, 9},
      {"deleted while a bridging entry uses it", {l2_1, d.add_bridging_unicast_vlan(4, 1, 10, mac_a, true, false)},
       d.disable_group_l2_interface(4, 1, 10), 6, 9},
      // What names a group is followed through every change of the entries.
      {"deleted once the bridging entry that used it went",
       {l2_1, bridge_a_1, d.remove_bridging_unicast_vlan(4, 1, 10, mac_a)}, d.disable_group_l2_interface(4, 1, 10)},
      {"deleted once the bridging entry went by a strict delete of every table",
       {l2_1, bridge_a_1, as_command(bridge_a_1, 4, 0xff)}, d.disable_group_l2_interface(4, 1, 10)},
      {"deleted once the bridging entry, added twice, went",
       {l2_1, bridge_a_1, bridge_a_1, as_command(bridge_a_1, 4)}, d.disable_group_l2_interface(4, 1, 10)},
      {"deleted once the bridging entry was replaced by one naming another group",
       {l2_1, l2_2, bridge_a_1, bridge_a_2}, d.disable_group_l2_interface(4, 1, 10)},
      {"deleted while a bridging entry changed to name it uses it",
       {l2_1, l2_2, bridge_a_2, as_command(bridge_a_1, 2)}, d.disable_group_l2_interface(4, 1, 10), 6, 9},
      {"deleted while a bridging entry whose strict delete missed uses it",
       {l2_1, bridge_a_1, as_command(bridge_a_1, 4, 60)}, d.disable_group_l2_interface(4, 1, 10), 6,
       9},
      // And what names a group through every change of the groups.
      {"deleted once the flood group that used it changed to another member",
       {l2_1, l2_2, flood, d.enable_group_l2_flood(4, 10, 0, {0x000a0002}, true)}, d.disable_group_l2_interface(4, 1, 10)},
      {"deleted while the flood group changed to use it alone uses it",
       {l2_1, l2_2, flood, d.enable_group_l2_flood(4, 10, 0, {0x000a0001}, true)}, d.disable_group_l2_interface(4, 1, 10),
       6, 9},
      {"deleted once the flood group that used it went",
       {l2_1, l2_2, flood, d.disable_group_l2_flood(4, 10, 0)}, d.disable_group_l2_interface(4, 1, 10)},
      {"deleted while one of two flood groups that used it is left",
       {l2_1, l2_2, flood, d.enable_group_l2_flood(4, 10, 1, {0x000a0001}, false), d.disable_group_l2_flood(4, 10, 0)},
       d.disable_group_l2_interface(4, 1, 10), 6, 9},
      {"deleted once it was made again after every group went", {l2_1, l2_2, flood, all_groups_deleted(), l2_1},
       d.disable_group_l2_interface(4, 1, 10)},
      {"unknown command",
       {},
       [] {
         // Changes a copy, as l2_1 is shared by the other rows. Group commands go from 0 to 2, so
         // 5 is unknown and answered with 6, 11.
         of::cofgroupmod gm = l2_1;
         gm.set_command(5);
         return gm;
       }(),
       6, 11},
  };
  run(cases);
}

TEST_F(rule_checks, deletes_and_resets) {
  // Entries in use by others go with the resets all the same; a delete by
  // cookie takes exactly the entries of that cookie.
  const std::vector<mod> setup = {l2_1,
                                  l2_2,
                                  flood,
                                  d.add_bridging_dlf_vlan(4, 10, 0x400a0000),
                                  d.add_bridging_unicast_vlan(4, 1, 10, mac_a, true, false),
                                  d.add_bridging_unicast_vlan(4, 2, 10, mac_b, true, false),
                                  d.enable_port_vid_ingress(4, 1, 10, 0, false),
                                  d.enable_port_vid_ingress(4, 2, 10, 0, false)};
  // This test sends its setup itself instead of using run, because it looks at several states of
  // one switch in turn.
  std::vector<uint32_t> xids;
  for (const auto &m : setup)
    xids.push_back(send(m));
  ASSERT_TRUE(ctl->sync());
  for (uint32_t x : xids)
    ASSERT_FALSE(ctl->error_for(x));
  // Eight messages were sent, but three of them are groups.
  EXPECT_EQ(client().dump_lines({"flow"}).size(), 5u);

  // Takes the bridging entry of port 1 and leaves that of port 2, which carries cookie 2, and the
  // flooding entry, whose cookie is 0x0200000000000000.
  send(d.remove_bridging_unicast_vlan_all(4, 1, 0xffff));
  // Port 1 has an entry for the same VLAN, which must stay. Together the two deletes bring five
  // entries down to three.
  send(d.disable_port_vid_ingress(4, 2, 10, 0, false));
  ASSERT_TRUE(ctl->sync());
  // Entries are listed by table and, in table 50, with the higher priority first, whatever the
  // order they were sent in: the flooding entry was added before the unicast one but comes last.
  EXPECT_EQ(client().dump({"flow"}),
            "flow table=10 priority=3 cookie=0x0000000000000000 idle=0 hard=0 flags=none "
            "match=in_port=1,vlan_vid=0x100a instructions=goto_table(20)\n"
            "flow table=50 priority=3 cookie=0x0000000000000002 idle=0 hard=0 flags=none "
            "match=eth_dst=02:00:00:00:00:01,vlan_vid=0x100a "
            "instructions=write_actions(group(0x000a0002)),goto_table(60)\n"
            "flow table=50 priority=2 cookie=0x0200000000000000 idle=0 hard=0 flags=none match=vlan_vid=0x100a "
            "instructions=write_actions(group(0x400a0000)),goto_table(60)\n");

  // The group reset alone: the bridging entries named groups that are gone,
  // and went with them.
  of::cofgroupmod all_groups(4, 2, 0, 0xfffffffc);
  // All three groups are in use at this point: the flood group names both interface groups, and
  // bridging entries name the flood group and 0x000a0002. Deleting a single one of them would give
  // 6, 9, but the delete of all groups goes through.
  send(all_groups);
  ASSERT_TRUE(ctl->sync());
  // The VLAN entry of port 1 names no group, only the next table, so it outlives the group reset.
  EXPECT_EQ(client().dump({"flow", "group"}),
            "flow table=10 priority=3 cookie=0x0000000000000000 idle=0 hard=0 flags=none "
            "match=in_port=1,vlan_vid=0x100a instructions=goto_table(20)\n");
  // The controller's usual pair of resets removes this last entry too.
  ctl->resets();
  ASSERT_TRUE(ctl->sync());
  EXPECT_EQ(client().dump({"flow", "group"}), "");
  // None of the deletes above was refused, although the groups were still in use when they went.
  EXPECT_TRUE(client().refusals().empty());
}

} // namespace
