// Every builder's message read by decoders nobody here wrote.
//
// tshark dissects each message whole, OF-DPA experimenter fields and
// actions included; every header field, match field, instruction, bucket
// and action it shows is checked against the body that was built.
//
// ovs-ofctl knows no OF-DPA experimenter fields and reads the copy-field
// bodies of the TPID entry against its own field widths, so it decodes a
// copy without those; its whole decoded line is compared with the entry
// the builder stands for. Two things it refuses by its own rules are
// expected as refusals: a VLAN set on an untagged match (the VLAN table
// tags untagged frames so) and an indirect group with more than one bucket
// (the overlay flood group has one per member). Buckets of groups other
// than fast-failover must watch "any" port and group for it, so its copy
// carries those instead of 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>

#include <velt/common/openflow/cofaction.h>
#include <velt/ofdpa/cofaction_copy_field.h>

#include "ofdecode.h"
#include "ofdpa_test_util.h"
#include "every_builder.h"

using namespace velt;
using namespace velt::openflow;
using namespace ofdpatest;

namespace {

// Feeds the packed message of each builder to two external decoders and compares their text output
// with expectations. For tshark, expect_flow() and expect_group() derive the lines from the body
// itself, all messages go out as one stream, and check_section() searches each dissected section
// in order. For ovs-ofctl, for_ovs() first edits a copy, ovs_line() cuts the decoded entry out of
// the output, and the result must equal the stored line of the same builder name. A last test
// decodes one handmade copy-field body. Only version 4 messages are used.
constexpr uint8_t OF13 = 4, OFPT_FLOW_MOD = 14, OFPT_GROUP_MOD = 15;

// Skipping inside SetUp() keeps the test body from running, so a machine without the tools reports
// skipped tests, not failures.
class OfdpaOracle : public testing::Test {
 protected:
  void SetUp() override {
    if (!ofdecode::tools_available())
      GTEST_SKIP() << "ovs-ofctl, tshark or text2pcap missing";
  }
};

// The format must consume exactly one 64-bit value (PRIu64 or PRIx64), since narrower arguments
// are widened to uint64_t on the way in. Text beyond 63 characters is cut.
std::string fmt(const char *f, uint64_t v) {
  char buf[64];
  snprintf(buf, sizeof(buf), f, v);
  return buf;
}

// ---- what tshark must show ---------------------------------------------

// Expected lines of a dissection, in order; each is one or two substrings
// of one line later than the line of the one before.
struct expected_lines {
  // The second string is an extra condition on the same line; left empty it matches any line,
  // because find("") succeeds at position 0.
  std::vector<std::pair<std::string, std::string>> lines;
  // Totals that check_section() compares with the number of heading lines, which catches extra
  // elements the ordered search would step over.
  size_t oxm = 0, actions = 0, instructions = 0, buckets = 0;
  void add(const std::string &s, const std::string &also = "") { lines.emplace_back(s, also); }
};

// An experimenter field is expected on two lines, field number then experimenter id; any other
// field is one line holding both the name prefix and the number, such as "(0)" for in_port. Used
// for match fields and for the field inside a set-field action.
void expect_oxm(expected_lines &e, const coxmatch &oxm) {
  e.oxm++;
  if (oxm.get_oxm_class() == OFPXMC_EXPERIMENTER) {
    e.add(fmt("= Field: %" PRIu64, oxm.get_oxm_field()));
    e.add(fmt("Experimenter: 0x%08" PRIx64, dynamic_cast<const coxmatch_exp &>(oxm).get_exp_id()));
  } else {
    e.add("Field: OFPXMT_OFB_", fmt("(%" PRIu64 ")", oxm.get_oxm_field()));
  }
}

// Appends the type line of each action, then the lines for its arguments; POP_VLAN and DEC_NW_TTL
// have none. It returns void because ASSERT_TRUE needs that, and an action type missing from the
// table ends this function only, so the caller goes on collecting.
void expect_actions(expected_lines &e, const cofactions &actions) {
  static const std::map<uint16_t, std::string> names = {
      {0, "OUTPUT"},     {17, "PUSH_VLAN"},  {18, "POP_VLAN"},        {22, "GROUP"},
      {24, "DEC_NW_TTL"}, {25, "SET_FIELD"}, {0xffff, "EXPERIMENTER"},
  };
  for (const auto &kv : actions.get_actions()) {
    const cofaction &a = *kv.second;
    e.actions++;
    ASSERT_TRUE(names.count(a.get_type())) << a.get_type();
    e.add("Type: OFPAT_" + names.at(a.get_type()) + fmt(" (%" PRIu64 ")", a.get_type()));
    if (auto *o = dynamic_cast<const cofaction_output *>(&a)) {
      // Reserved numbers are shown by name, so 0xfffffffd needs its own text (4294967293) and
      // cannot go through the plain number format.
      e.add(o->get_port_no() == 0xfffffffd ? "Port: OFPP_CONTROLLER (4294967293)"
                                          : fmt("Port: %" PRIu64, o->get_port_no()));
      e.add(o->get_max_len() == 0xffff ? "Max length: OFPCML_NO_BUFFER (65535)"
                                       : fmt("Max length: %" PRIu64, o->get_max_len()));
    } else if (auto *g = dynamic_cast<const cofaction_group *>(&a)) {
      e.add(fmt("Group ID: %" PRIu64, g->get_group_id()));
    } else if (auto *p = dynamic_cast<const cofaction_push_vlan *>(&a)) {
      e.add(fmt("(0x%04" PRIx64 ")", p->get_eth_type()));
    } else if (auto *s = dynamic_cast<const cofaction_set_field *>(&a)) {
      // Counts towards e.oxm too, because the "OXM field" headings are counted over the whole
      // section, actions included.
      expect_oxm(e, s->get_oxm());
    } else if (auto *x = dynamic_cast<const cofaction_experimenter *>(&a)) {
      e.add(fmt("Experimenter: 0x%08" PRIx64, x->get_exp_id()));
    }
  }
}

// Lines are added in the order the dissection must show them, header first, then match fields,
// then instructions by rising type number. A new line has to be inserted at its place in that
// order, or the forward search misses it.
expected_lines expect_flow(const cofflowmod &fm) {
  static const char *commands[] = {"ADD", "MODIFY", "MODIFY_STRICT", "DELETE", "DELETE_STRICT"};
  expected_lines e;
  e.add("Type: OFPT_FLOW_MOD (14)");
  e.add(fmt("Cookie: 0x%016" PRIx64, fm.get_cookie()));
  e.add(fmt("Cookie mask: 0x%016" PRIx64, fm.get_cookie_mask()));
  e.add(fmt("Table ID: %" PRIu64, fm.get_table_id()));
  // The command's wire value indexes the name table, so it must lie in 0 to 4; DELETE, for
  // example, is 3 and gives "Command: OFPFC_DELETE (3)".
  e.add(std::string("Command: OFPFC_") + commands[fm.get_command()] + fmt(" (%" PRIu64 ")", fm.get_command()));
  e.add(fmt("Idle timeout: %" PRIu64, fm.get_idle_timeout()));
  e.add("Hard timeout: 0");
  e.add(fmt("Priority: %" PRIu64, fm.get_priority()));
  e.add(fm.get_flags() & 1 ? "Send flow removed: True" : "Send flow removed: False");
  e.add("Type: OFPMT_OXM (1)");
  const coxmatches &m = fm.get_match().get_matches();
  for (uint64_t key : m.keys())
    expect_oxm(e, m.get_match(key));
  const cofinstructions &inst = fm.get_instructions();
  if (inst.has_inst_goto_table()) {
    e.instructions++;
    e.add("Type: OFPIT_GOTO_TABLE (1)");
    // The header has a "Table ID" line as well; the search has already moved past it here, so this
    // one can only match inside the instruction.
    e.add(fmt("Table ID: %" PRIu64, inst.get_inst_goto_table().get_table_id()));
  }
  if (inst.has_inst_write_actions()) {
    e.instructions++;
    e.add("Type: OFPIT_WRITE_ACTIONS (3)");
    expect_actions(e, inst.get_inst_write_actions().get_actions());
  }
  if (inst.has_inst_apply_actions()) {
    e.instructions++;
    e.add("Type: OFPIT_APPLY_ACTIONS (4)");
    expect_actions(e, inst.get_inst_apply_actions().get_actions());
  }
  if (inst.has_inst_clear_actions()) {
    e.instructions++;
    e.add("Type: OFPIT_CLEAR_ACTIONS (5)");
  }
  if (inst.has_inst_meter()) {
    e.instructions++;
    e.add("Type: OFPIT_METER (6)");
    e.add(fmt("Meter ID: %" PRIu64, inst.get_inst_meter().get_meter_id()));
  }
  return e;
}

expected_lines expect_group(const cofgroupmod &gm) {
  static const char *commands[] = {"ADD", "MODIFY", "DELETE"};
  static const char *types[] = {"ALL", "SELECT", "INDIRECT", "FF"};
  expected_lines e;
  e.add("Type: OFPT_GROUP_MOD (15)");
  e.add(std::string("Command: OFPGC_") + commands[gm.get_command()] + fmt(" (%" PRIu64 ")", gm.get_command()));
  e.add(std::string("Type: OFPGT_") + types[gm.get_type()] + fmt(" (%" PRIu64 ")", gm.get_type()));
  e.add(fmt("Group ID: %" PRIu64, gm.get_group_id()));
  // Each bucket contributes its heading, weight and watch fields before its actions, so an action
  // shown under the wrong bucket breaks the order.
  for (const auto &kv : gm.get_buckets().get_buckets()) {
    e.buckets++;
    e.add("Bucket");
    e.add(fmt("Weight: %" PRIu64, kv.second.get_weight()));
    e.add(fmt("Watch port: %" PRIu64, kv.second.get_watch_port()));
    e.add(fmt("Watch group: %" PRIu64, kv.second.get_watch_group()));
    expect_actions(e, kv.second.get_actions());
  }
  return e;
}

size_t count_lines(const std::vector<std::string> &lines, const std::string &exact) {
  size_t n = 0;
  for (const auto &l : lines) {
    // Indentation is skipped and the whole rest of the line must be equal, so a longer line that
    // merely starts with "Action" is not counted. Blank lines give npos, which compare() would
    // reject by throwing.
    size_t b = l.find_first_not_of(' ');
    if (b != std::string::npos && l.compare(b, std::string::npos, exact) == 0)
      n++;
  }
  return n;
}

void check_section(const std::string &name, const std::vector<std::string> &lines, const expected_lines &e) {
  SCOPED_TRACE(name);
  size_t at = 0;
  for (const auto &want : e.lines) {
    size_t i = at;
    while (i < lines.size() && (lines[i].find(want.first) == std::string::npos ||
                                lines[i].find(want.second) == std::string::npos))
      i++;
    if (i == lines.size()) {
      std::ostringstream all;
      for (const auto &l : lines)
        all << l << "\n";
      ADD_FAILURE() << "missing \"" << want.first << "\" \"" << want.second << "\" after line " << at << " in:\n" << all.str();
      return;
    }
    at = i + 1;
  }
  EXPECT_EQ(count_lines(lines, "OXM field"), e.oxm);
  EXPECT_EQ(count_lines(lines, "Action"), e.actions);
  EXPECT_EQ(count_lines(lines, "Instruction"), e.instructions);
  EXPECT_EQ(count_lines(lines, "Bucket"), e.buckets);
}

// ---- the copy Open vSwitch reads ---------------------------------------

void strip_actions(cofactions &actions) {
  // Keys are collected first and dropped after the loop, so the actions are not changed while they
  // are being iterated.
  std::vector<cindex> drop;
  for (const auto &kv : actions.get_actions()) {
    if (auto *sf = dynamic_cast<const cofaction_set_field *>(kv.second.get())) {
      auto *exp = dynamic_cast<const coxmatch_exp *>(&sf->get_oxm());
      // Only set-fields carrying this experimenter id go; those on standard fields stay. The
      // branch below drops every experimenter action whatever its id.
      if (exp && exp->get_exp_id() == ofdpa::EXP_ID_OFDPA)
        drop.push_back(kv.first);
    } else if (dynamic_cast<const cofaction_experimenter *>(kv.second.get())) {
      drop.push_back(kv.first);
    }
  }
  for (auto &i : drop)
    actions.drop_action(i);
}

// Takes the body by value, so the caller's entry stays whole. The upper 32 bits of a match key are
// compared with the experimenter id. The has_ checks matter because the set_ accessors create an
// absent instruction, which would add one the builder never made.
cofflowmod for_ovs(cofflowmod fm) {
  coxmatches &m = fm.set_match().set_matches();
  for (uint64_t key : m.keys())
    if ((key >> 32) == ofdpa::EXP_ID_OFDPA)
      m.drop_match(key);
  cofinstructions &i = fm.set_instructions();
  if (i.has_inst_apply_actions())
    strip_actions(i.set_inst_apply_actions().set_actions());
  if (i.has_inst_write_actions())
    strip_actions(i.set_inst_write_actions().set_actions());
  return fm;
}

cofgroupmod for_ovs(cofgroupmod gm) {
  // The loop walks this separate copy while set_bucket() changes the buckets of gm.
  const cofbuckets original(gm.get_buckets());
  for (const auto &kv : original.get_buckets()) {
    cofbucket &b = gm.set_buckets().set_bucket(kv.first);
    strip_actions(b.set_actions());
    b.set_watch_port(0xffffffff);
    b.set_watch_group(0xffffffff);
  }
  return gm;
}

// What ovs-ofctl makes of the message, from the command word on, on one line.
std::string ovs_line(const ofdecode::bytes &msg) {
  ofdecode::result r = ofdecode::ovs_print(msg);
  if (!r.ok)
    return "ovs-ofctl failed: " + r.text;
  // The marker is 10 characters long, hence the at + 10 below, and it holds only for messages sent
  // with transaction id 1. Output without it is returned whole, which lets a refusal be compared
  // like any decoded line.
  size_t at = r.text.find("(xid=0x1):");
  if (at == std::string::npos)
    return r.text;
  std::string rest = r.text.substr(at + 10);
  std::string line;
  for (char c : rest) {
    // Line breaks before the first real text are skipped, also when only a single space has been
    // gathered; the first break after real text ends the line.
    if (c == '\n') {
      if (!line.empty() && line != " ")
        break;
      continue;
    }
    line += c;
  }
  size_t b = line.find_first_not_of(' ');
  return b == std::string::npos ? "" : line.substr(b);
}

// Open vSwitch's reading of each builder's entry (OF-DPA fields left out).
const std::map<std::string, std::string> ovs_expected = {
#include "oracle_ovs_expected.inc"
};

}  // namespace

TEST_F(OfdpaOracle, EveryBuilderDecodesInOpenVSwitch) {
  const velt_ofdpa_fm_driver d;
  std::vector<std::pair<std::string, ofdecode::bytes>> msgs;
  for (auto &c : every_flow_builder(d, OF13))
    msgs.emplace_back(c.first, ofdecode::wrap(OF13, OFPT_FLOW_MOD, packed(for_ovs(c.second))));
  for (auto &c : every_group_builder(d, OF13))
    msgs.emplace_back(c.first, ofdecode::wrap(OF13, OFPT_GROUP_MOD, packed(for_ovs(c.second))));
  // Setting this variable prints each result as a ready initializer row for the table of expected
  // lines; the comparison still runs.
  const bool print = getenv("OFDPA_ORACLE_PRINT") != nullptr;
  for (auto &m : msgs) {
    SCOPED_TRACE(m.first);
    std::string got = ovs_line(m.second);
    if (print)
      std::cout << "    {\"" << m.first << "\",\n     \"" << got << "\"},\n";
    auto it = ovs_expected.find(m.first);
    if (it == ovs_expected.end())
      ADD_FAILURE() << "no expected line";
    else
      EXPECT_EQ(got, it->second);
  }
}

TEST_F(OfdpaOracle, EveryBuilderDissectsInTshark) {
  const velt_ofdpa_fm_driver d;
  std::vector<std::pair<std::string, expected_lines>> expected;
  ofdecode::bytes stream;
  // Numbered from 1 in the order of the expected list, so section i must show transaction id i +
  // 1.
  uint32_t xid = 1;
  auto append = [&](const ofdecode::bytes &msg) { stream.insert(stream.end(), msg.begin(), msg.end()); };
  for (auto &c : every_flow_builder(d, OF13)) {
    expected.emplace_back(c.first, expect_flow(c.second));
    append(ofdecode::wrap(OF13, OFPT_FLOW_MOD, packed(c.second), xid++));
  }
  for (auto &c : every_group_builder(d, OF13)) {
    expected.emplace_back(c.first, expect_group(c.second));
    append(ofdecode::wrap(OF13, OFPT_GROUP_MOD, packed(c.second), xid++));
  }
  // All messages in one segment: the dissector splits them.
  ofdecode::dissection dis = ofdecode::tshark_dissect(stream);
  ASSERT_TRUE(dis.ok) << dis.text;
  EXPECT_FALSE(dis.malformed) << dis.text;

  std::vector<std::vector<std::string>> sections;
  std::istringstream in(dis.text);
  // A line that is exactly "OpenFlow 1.3" opens a new section; whatever precedes the first one
  // belongs to the lower layers and is dropped.
  for (std::string line; std::getline(in, line);) {
    if (line == "OpenFlow 1.3")
      sections.emplace_back();
    else if (!sections.empty())
      sections.back().push_back(line);
  }
  // Has to be fatal, since the loop below uses one index for both lists.
  ASSERT_EQ(sections.size(), expected.size()) << dis.text;
  for (size_t i = 0; i < sections.size(); i++) {
    EXPECT_TRUE(std::find(sections[i].begin(), sections[i].end(), fmt("    Transaction ID: %" PRIu64, i + 1)) !=
                sections[i].end());
    check_section(expected[i].first, sections[i], expected[i].second);
  }
}

// The layout of the copy-field body read by Open vSwitch, with field widths
// it accepts (12 bits of VLAN_VID into packet register 1).
TEST_F(OfdpaOracle, CopyFieldBodyDecodesInOpenVSwitch) {
  experimental::ext320::cofaction_body_copy_field body(24);
  body.set_exp_type(experimental::ext320::ONF_ET_COPY_FIELD);
  // Copying 12 bits from source offset 0 to destination offset 4 fills bits 4 to 15, which is the
  // [4..15] looked for in the output. In the ids, 0x80000c02 is class 0x8000, field 0x0c >> 1 = 6,
  // length 2.
  body.set_n_bits(12);
  body.set_src_offset(0);
  body.set_dst_offset(4);
  body.set_oxm_ids(0x80000c02, 0, 0x80010208, 0);
  cofflowmod fm(OF13);
  fm.set_table_id(235);
  // Value and mask are both 0x1000, the bit that marks a tag as present, so any VLAN id matches.
  fm.set_match().set_matches().add_ofb_vlan_vid(0x1000, 0x1000);
  auto &x = fm.set_instructions().set_inst_apply_actions().set_actions().add_action_experimenter(cindex(0));
  x.set_exp_id(experimental::ext320::ONF_EXPERIMENTER_ID);
  x.set_exp_body(body);
  std::string got = ovs_line(ofdecode::wrap(OF13, OFPT_FLOW_MOD, packed(fm)));
  EXPECT_NE(got.find("move:OXM_OF_VLAN_VID[]->OXM_OF_PKT_REG1[4..15]"), std::string::npos) << got;
}
