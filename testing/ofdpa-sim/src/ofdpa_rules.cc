/*
 * Checks flow-mods and group-mods against constant rule tables and returns the first refusal that
 * applies, or nullopt when the request passes. check_flow_mod finds the row of the flow table,
 * then hands the match to check_match and the actions of the instructions to check_actions.
 * check_group_mod finds the row of the group type from the top four bits of the identifier and
 * holds the OpenFlow type, bucket count and bucket actions against it. The order of the tests
 * decides which error the controller sees when several apply. Whether a named group exists, or is
 * of a type in chains_to, is not decided here.
 */
#include "ofdpa_rules.h"

#include <algorithm>
#include <string>

#include "of13_text.h"

namespace ofdpa_sim {
namespace {

// These numbers identify a field only together with class 0x8000. Experimenter fields reuse them:
// LMEP_ID is also field 6, like F_VLAN_VID.
enum : uint8_t {
  F_IN_PORT = 0,
  F_ETH_DST = 3,
  F_ETH_SRC = 4,
  F_ETH_TYPE = 5,
  F_VLAN_VID = 6,
  F_VLAN_PCP = 7,
  F_IP_DSCP = 8,
  F_IP_ECN = 9,
  F_IP_PROTO = 10,
  F_IPV4_SRC = 11,
  F_IPV4_DST = 12,
  F_TCP_SRC = 13,
  F_TCP_DST = 14,
  F_UDP_SRC = 15,
  F_UDP_DST = 16,
  F_SCTP_SRC = 17,
  F_SCTP_DST = 18,
  F_ICMPV4_TYPE = 19,
  F_ICMPV4_CODE = 20,
  F_ARP_OP = 21,
  F_ARP_THA = 25,
  F_IPV6_SRC = 26,
  F_IPV6_DST = 27,
  F_IPV6_FLABEL = 28,
  F_ICMPV6_TYPE = 29,
  F_ICMPV6_CODE = 30,
  F_IPV6_ND_TARGET = 31,
  F_IPV6_ND_TLL = 33,
  F_TUNNEL_ID = 38,
};

// The 0 fills the experimenter slot, which field_ref::is ignores for this class.
constexpr field_ref basic(uint8_t f) { return {OXM_CLASS_BASIC, 0, f}; }
constexpr field_ref VRF{OXM_CLASS_EXPERIMENTER, EXP_OFDPA, 1};
constexpr field_ref LMEP_ID{OXM_CLASS_EXPERIMENTER, EXP_OFDPA, 6};
constexpr field_ref OVID{OXM_CLASS_EXPERIMENTER, EXP_OFDPA, 10};
constexpr field_ref ALLOW_VLAN_TRANSLATION{OXM_CLASS_EXPERIMENTER, EXP_OFDPA, 24};
constexpr field_ref ACTSET_OUTPUT{OXM_CLASS_EXPERIMENTER, EXP_ONF, 43};

// Goto-table has no short name here because the gotos column governs it, not the instructions
// column.
constexpr uint16_t WRITE = INST_WRITE_ACTIONS, APPLY = INST_APPLY_ACTIONS,
                   CLEAR = INST_CLEAR_ACTIONS, METER = INST_METER;

// Group types: 0 L2 interface, 1 L2 rewrite, 2 L3 unicast, 3 L2 multicast,
// 4 L2 flood, 5 L3 interface, 6 L3 multicast, 7 L3 ECMP, 8 L2 overlay,
// 11 L2 unfiltered interface, 12 L2 trunk interface, 13 L2 trunk unfiltered.
const std::vector<table_rule> tables = {
    {0, "ingress_port", {10, 50, 60}, {APPLY}, false,
     {basic(F_IN_PORT), basic(F_TUNNEL_ID), LMEP_ID}, {}, false},
    {10, "vlan", {11, 20}, {APPLY}, false, {basic(F_IN_PORT), basic(F_VLAN_VID), VRF}, {}, false},
    {11, "vlan_1", {20}, {APPLY}, false, {basic(F_IN_PORT), basic(F_VLAN_VID), OVID, VRF}, {}, false},
    {20, "termination_mac", {30, 40}, {APPLY}, false,
     {basic(F_IN_PORT), basic(F_ETH_TYPE), basic(F_ETH_DST), basic(F_VLAN_VID)}, {}, true},
    {30, "unicast_routing", {60}, {WRITE, CLEAR}, false,
     {basic(F_ETH_TYPE), basic(F_IPV4_DST), basic(F_IPV6_DST), VRF}, {2, 5, 7}, true},
    {40, "multicast_routing", {60}, {WRITE, CLEAR}, false,
     {basic(F_ETH_TYPE), basic(F_VLAN_VID), basic(F_IPV4_SRC), basic(F_IPV4_DST), basic(F_IPV6_SRC),
      basic(F_IPV6_DST), VRF},
     {6}, true},
    {50, "bridging", {60}, {WRITE, APPLY, CLEAR}, false,
     {basic(F_VLAN_VID), basic(F_ETH_DST), basic(F_TUNNEL_ID)}, {0, 3, 4, 8, 11, 12, 13}, true},
    {60, "policy_acl", {}, {WRITE, APPLY, CLEAR, METER}, true, {VRF, OVID, LMEP_ID},
     {0, 1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 13}, true},
    {210, "egress_vlan", {211, 230, 235}, {APPLY}, false,
     {ACTSET_OUTPUT, ALLOW_VLAN_TRANSLATION, basic(F_VLAN_VID)}, {}, false},
    {211, "egress_vlan_1", {230, 235}, {APPLY}, false, {ACTSET_OUTPUT, basic(F_VLAN_VID), OVID}, {}, false},
    {230, "egress_dscp_pcp_remark", {235}, {APPLY}, false,
     {ACTSET_OUTPUT, basic(F_ETH_TYPE), basic(F_VLAN_VID), basic(F_VLAN_PCP), basic(F_IP_DSCP)}, {}, false},
    {235, "egress_tpid", {}, {APPLY}, false, {ACTSET_OUTPUT, basic(F_VLAN_VID)}, {}, false},
};

// This has to stay above groups, which copies it while being built: objects at namespace scope in
// one file are initialised in the order they are written.
const std::vector<uint8_t> l2_ports = {0, 11, 12, 13};

// The columns follow group_rule. A type without a row, such as 9 or 10, is refused as
// invalid_group.
const std::vector<group_rule> groups = {
    {0, GT_INDIRECT, bucket_target::port, true, {}, false},
    {1, GT_INDIRECT, bucket_target::group, true, l2_ports, false},
    {2, GT_INDIRECT, bucket_target::group, true, l2_ports, false},
    {3, GT_ALL, bucket_target::group, false, l2_ports, true},
    {4, GT_ALL, bucket_target::group, false, l2_ports, true},
    {5, GT_INDIRECT, bucket_target::group, true, l2_ports, false},
    {6, GT_ALL, bucket_target::group, false, {0, 5, 8, 11, 12, 13}, false},
    {7, GT_SELECT, bucket_target::group, false, {2}, false},
    // One bucket per member although the type is INDIRECT.
    {8, GT_INDIRECT, bucket_target::tunnel_port, false, {}, false},
    {11, GT_INDIRECT, bucket_target::port, true, {}, false},
    {12, GT_INDIRECT, bucket_target::trunk, true, {}, false},
    {13, GT_INDIRECT, bucket_target::trunk, true, {}, false},
};

// Prerequisites of a field: the field it needs and the values that do.
struct prereq {
  uint8_t field;
  uint8_t needs;
  // One of these is enough, so ip_proto is satisfied by either IPv4 or IPv6.
  std::vector<uint64_t> values;
};

// Each row checks one link, and longer chains follow from several rows. With tcp_dst and ip_proto
// 6 but no eth_type, the tcp_dst row is satisfied and the ip_proto row refuses the match.
const std::vector<prereq> prereqs = {
    {F_IP_DSCP, F_ETH_TYPE, {0x0800, 0x86dd}}, {F_IP_ECN, F_ETH_TYPE, {0x0800, 0x86dd}},
    {F_IP_PROTO, F_ETH_TYPE, {0x0800, 0x86dd}}, {F_IPV4_SRC, F_ETH_TYPE, {0x0800}},
    {F_IPV4_DST, F_ETH_TYPE, {0x0800}},        {F_TCP_SRC, F_IP_PROTO, {6}},
    {F_TCP_DST, F_IP_PROTO, {6}},              {F_UDP_SRC, F_IP_PROTO, {17}},
    {F_UDP_DST, F_IP_PROTO, {17}},             {F_SCTP_SRC, F_IP_PROTO, {132}},
    {F_SCTP_DST, F_IP_PROTO, {132}},           {F_ICMPV4_TYPE, F_IP_PROTO, {1}},
    {F_ICMPV4_CODE, F_IP_PROTO, {1}},          {F_ARP_OP, F_ETH_TYPE, {0x0806}},
    {22, F_ETH_TYPE, {0x0806}},                {23, F_ETH_TYPE, {0x0806}},
    {24, F_ETH_TYPE, {0x0806}},                {F_ARP_THA, F_ETH_TYPE, {0x0806}},
    {F_IPV6_SRC, F_ETH_TYPE, {0x86dd}},        {F_IPV6_DST, F_ETH_TYPE, {0x86dd}},
    {F_IPV6_FLABEL, F_ETH_TYPE, {0x86dd}},     {F_ICMPV6_TYPE, F_IP_PROTO, {58}},
    {F_ICMPV6_CODE, F_IP_PROTO, {58}},         {F_IPV6_ND_TARGET, F_ICMPV6_TYPE, {135, 136}},
    {32, F_ICMPV6_TYPE, {135}},                {F_IPV6_ND_TLL, F_ICMPV6_TYPE, {136}},
};

// The result points into match and lives no longer than it does; nullptr means that the field is
// absent.
const oxm_field *find_basic(const oxm_fields &match, uint8_t field) {
  for (const auto &f : match)
    if (f.cls == OXM_CLASS_BASIC && f.field == field)
      return &f;
  return nullptr;
}

template <typename C, typename V>
bool contains(const C &c, const V &v) {
  return std::find(c.begin(), c.end(), v) != c.end();
}

// Runs three passes: allowed fields, the form of vlan_vid, then prerequisites. An empty match
// passes all of them.
std::optional<refusal> check_match(const table_rule &t, const oxm_fields &match) {
  for (const auto &f : match) {
    const bool listed = std::any_of(t.fields.begin(), t.fields.end(), [&](const field_ref &r) { return r.is(f); });
    // any_basic_field opens up the basic class alone. Table 60 still refuses an experimenter field
    // that it does not list, such as ALLOW_VLAN_TRANSLATION.
    if (!listed && !(t.any_basic_field && f.cls == OXM_CLASS_BASIC))
      return refusal{refusal_kind::bad_field, "table " + std::to_string(t.id) + " does not match " + field_name(f)};
  }
  if (const oxm_field *vid = find_basic(match, F_VLAN_VID)) {
    const uint64_t v = vid->number();
    // An exact value is 0 for untagged, or has the present bit 0x1000 with the three bits above it
    // clear: 0x1005 is VLAN 5, while 0x0005 and 0x2005 are refused. A masked value only needs
    // those three top bits clear, so 0x1000 under mask 0x1000, any tagged frame, passes.
    const bool valid = vid->mask.empty() ? (v == 0 || (v & 0xf000) == 0x1000) : (v & 0xe000) == 0;
    if (!valid || vid->value.size() != 2)
      return refusal{refusal_kind::bad_value, "vlan_vid " + field_text(*vid)};
  }
  for (const auto &p : prereqs) {
    if (!find_basic(match, p.field))
      continue;
    const oxm_field *need = find_basic(match, p.needs);
    // The needed field must be exact, since a masked one would not pin the protocol down. The text
    // below calls anything but eth_type and ip_proto icmpv6_type, so a row that needs another
    // field must extend it.
    if (!need || !need->mask.empty() || !contains(p.values, need->number()))
      return refusal{refusal_kind::bad_prereq,
                     field_name(*find_basic(match, p.field)) + " without its " +
                         (p.needs == F_ETH_TYPE ? "eth_type" : p.needs == F_IP_PROTO ? "ip_proto" : "icmpv6_type")};
  }
  return std::nullopt;
}

// Only group and output actions are judged; others pass, and so does an empty list.
std::optional<refusal> check_actions(const table_rule &t, const actions &list) {
  for (const auto &a : list) {
    if (a.type == ACT_GROUP) {
      // A table that takes no groups at all gives bad_action, while one that takes other types
      // gives bad_out_group below.
      if (t.group_types.empty())
        return refusal{refusal_kind::bad_action, "table " + std::to_string(t.id) + " entries name no group"};
      // The type is the top four bits: 0x20000005 is type 2, which table 30 takes, and 0x10000005
      // is type 1, which it refuses.
      if (!contains(t.group_types, static_cast<uint8_t>(a.arg >> 28)))
        return refusal{refusal_kind::bad_out_group, "table " + std::to_string(t.id) + " does not take a " +
                                                        ofdpa_group_kind(a.arg) + " group (" + group_text(a.arg) +
                                                        ")"};
    }
    if (a.type == ACT_OUTPUT && !t.outputs)
      return refusal{refusal_kind::bad_action, "table " + std::to_string(t.id) + " entries output nowhere"};
  }
  return std::nullopt;
}

} // namespace

const std::vector<table_rule> &table_rules() { return tables; }

// The pointer is into the constant tables and stays valid while the program runs.
const table_rule *find_table(uint8_t id) {
  for (const auto &t : tables)
    if (t.id == id)
      return &t;
  return nullptr;
}

const group_rule *find_group_rule(uint32_t group_id) {
  // The shift binds tighter than the comparison, so this compares the type with bits 28-31.
  for (const auto &g : groups)
    if (g.type == group_id >> 28)
      return &g;
  return nullptr;
}

// For these types 0x00050003 reads as type 0 with VLAN 5. In other types the same bits belong to
// something else and must not be read as a VLAN.
bool group_has_vlan(uint32_t group_id) {
  const uint32_t type = group_id >> 28;
  return type == 0 || type == 3 || type == 4 || type == 12;
}

// Returns the first action of that type, as a pointer into list.
const action *find_action(const actions &list, uint16_t type) {
  for (const auto &a : list)
    if (a.type == type)
      return &a;
  return nullptr;
}

std::optional<refusal> check_flow_mod(const flow_mod &fm) {
  if (fm.command > FC_DELETE_STRICT)
    return refusal{refusal_kind::bad_command, "command " + std::to_string(fm.command)};
  const bool deletes = fm.command == FC_DELETE || fm.command == FC_DELETE_STRICT;
  // In a delete, table 0xff means all tables. It has no row, so this must come before find_table;
  // an add to 0xff goes on and is refused as bad_table.
  if (fm.table == 0xff && deletes)
    return std::nullopt;
  const table_rule *t = find_table(fm.table);
  if (!t)
    return refusal{refusal_kind::bad_table, "no table " + std::to_string(fm.table)};
  // A delete needs only a known table. Its match, buffer and instructions are not checked.
  if (deletes)
    return std::nullopt;
  if (fm.buffer_id != OFP_NO_BUFFER)
    return refusal{refusal_kind::buffer_unknown, "the switch keeps no buffers"};
  if (auto r = check_match(*t, fm.match))
    return r;
  for (const auto &i : fm.insts) {
    // A table with nowhere to go is named by its gotos, not its instructions.
    if (i.type == INST_GOTO_TABLE) {
      // Table 10 may continue to 11 or 20, so a goto from it to 30 is refused.
      if (!contains(t->gotos, i.table))
        return refusal{refusal_kind::bad_goto,
                       "table " + std::to_string(t->id) + " does not continue to table " + std::to_string(i.table)};
      continue;
    }
    if (!contains(t->instructions, i.type))
      return refusal{refusal_kind::unsup_inst,
                     "table " + std::to_string(t->id) + " does not take instruction " + std::to_string(i.type)};
    // Instructions without actions need no special case, because an empty list passes.
    if (auto r = check_actions(*t, i.acts))
      return r;
  }
  return std::nullopt;
}

std::optional<refusal> check_group_mod(const group_mod &gm) {
  if (gm.command > GC_DELETE)
    return refusal{refusal_kind::bad_group_command, "command " + std::to_string(gm.command)};
  // This precedes the test for reserved identifiers, so a delete of OFPG_ALL (0xfffffffc) passes.
  if (gm.command == GC_DELETE)
    return std::nullopt;
  // OFPG_MAX itself gets past this line, but its type is 15, which has no row, so it ends as
  // invalid_group too.
  if (gm.group_id > OFPG_MAX)
    return refusal{refusal_kind::invalid_group, "reserved group " + group_text(gm.group_id)};
  const group_rule *g = find_group_rule(gm.group_id);
  if (!g)
    return refusal{refusal_kind::invalid_group, "no OF-DPA group type " + std::to_string(gm.group_id >> 28)};
  if (gm.type != g->of_type)
    return refusal{refusal_kind::bad_group_type,
                   ofdpa_group_kind(gm.group_id) + " group with OpenFlow type " + std::to_string(gm.type)};
  // Zero buckets are refused here as well. Types without one_bucket may have any number, including
  // none.
  if (g->one_bucket && gm.buckets.size() != 1)
    return refusal{refusal_kind::bad_bucket,
                   ofdpa_group_kind(gm.group_id) + " group with " + std::to_string(gm.buckets.size()) + " buckets"};
  // Port, trunk and tunnel_port targets are all reached by an output action; only group targets
  // use a group action.
  const uint16_t wanted = g->target == bucket_target::group ? ACT_GROUP : ACT_OUTPUT;
  const uint16_t unwanted = g->target == bucket_target::group ? ACT_OUTPUT : ACT_GROUP;
  for (const auto &b : gm.buckets) {
    const auto n = std::count_if(b.acts.begin(), b.acts.end(), [&](const action &a) { return a.type == wanted; });
    // Each bucket needs exactly one action of the wanted type and none of the other. Further
    // actions are not judged: set-field plus one group passes for type 2, but adding an output
    // makes it bad_bucket.
    if (n != 1 || find_action(b.acts, unwanted))
      return refusal{refusal_kind::bad_bucket, ofdpa_group_kind(gm.group_id) + " bucket " + actions_text(b.acts)};
  }
  return std::nullopt;
}

} // namespace ofdpa_sim
