/*
 * Turns a table row into checks. A row holds a closure that calls the builder, the plain header
 * values, and closures that fill an empty match, instruction or bucket list with what is expected.
 * check_flow and check_group run the builder, compare the header values, then pack both sides and
 * compare them as hex text. The short forms at the end are for use inside those closures.
 */
#pragma once
// Expected entries written out with the structures of the OpenFlow library
// and compared with what a builder returns by their wire bytes, so that
// every field, value, mask, action index and instruction counts.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <velt/ofdpa/velt_ofdpa_fm_driver.h>

#include "ofdpa_test_util.h"

namespace ofdpatest {

using namespace velt;
using namespace velt::openflow;

constexpr uint8_t OF13 = 4;
constexpr uint32_t CONTROLLER = 0xfffffffd;
// As a cookie mask it limits a modify or delete to entries whose cookie is equal in all 64 bits; a
// mask of 0 turns the cookie filter off.
constexpr uint64_t ALL_ONES = ~0ULL;

// Flow-mod commands. Group-mods number theirs differently in OpenFlow, with delete as 2, so DELETE
// does not fit group_expect::command.
enum : uint8_t { ADD = 0, MODIFY = 1, MODIFY_STRICT = 2, DELETE = 3, DELETE_STRICT = 4 };

struct flow_expect {
  std::string name;
  std::function<cofflowmod()> build;
  uint8_t command;
  uint8_t table;
  uint16_t priority;
  uint64_t cookie;
  uint64_t cookie_mask;
  uint16_t idle_timeout;
  uint16_t flags;
  std::function<void(coxmatches &)> match;
  std::function<void(cofinstructions &)> instructions;  // empty: none
};

// Header values are compared one by one first, so a mismatch names its field; the checks are
// non-fatal and run on.
inline void check_flow(const flow_expect &e) {
  SCOPED_TRACE(e.name);
  cofflowmod fm = e.build();
  EXPECT_EQ(fm.get_version(), OF13);
  EXPECT_EQ(fm.get_command(), e.command);
  EXPECT_EQ(fm.get_table_id(), e.table);
  EXPECT_EQ(fm.get_priority(), e.priority);
  EXPECT_EQ(fm.get_cookie(), e.cookie);
  EXPECT_EQ(fm.get_cookie_mask(), e.cookie_mask);
  EXPECT_EQ(fm.get_idle_timeout(), e.idle_timeout);
  EXPECT_EQ(fm.get_hard_timeout(), 0);
  EXPECT_EQ(fm.get_flags(), e.flags);
  EXPECT_EQ(fm.get_buffer_id(), 0xffffffffu);
  EXPECT_EQ(fm.get_out_port(), 0xffffffffu);
  EXPECT_EQ(fm.get_out_group(), 0xffffffffu);
  EXPECT_EQ(fm.get_actions().size(), 0u);
  EXPECT_EQ(fm.get_match().get_version(), OF13);
  EXPECT_EQ(fm.get_instructions().get_version(), OF13);

  cofmatch match(OF13, OFPMT_OXM);
  e.match(match.set_matches());
  EXPECT_EQ(to_hex(packed(fm.get_match())), to_hex(packed(match)));

  cofinstructions instructions(OF13);
  // An empty std::function throws when called, so a row written with {} skips this and is compared
  // with an empty instruction list.
  if (e.instructions)
    e.instructions(instructions);
  EXPECT_EQ(to_hex(packed(fm.get_instructions())), to_hex(packed(instructions)));
}

struct group_expect {
  std::string name;
  std::function<cofgroupmod()> build;
  uint16_t command;
  uint8_t type;
  uint32_t group_id;
  std::function<void(cofbuckets &)> buckets;  // empty: none
};

inline void check_group(const group_expect &e) {
  SCOPED_TRACE(e.name);
  cofgroupmod gm = e.build();
  EXPECT_EQ(gm.get_version(), OF13);
  EXPECT_EQ(gm.get_buckets().get_version(), OF13);
  EXPECT_EQ(gm.get_command(), e.command);
  EXPECT_EQ(gm.get_type(), e.type);
  EXPECT_EQ(gm.get_group_id(), e.group_id) << std::hex << gm.get_group_id();
  cofbuckets buckets(OF13);
  if (e.buckets)
    e.buckets(buckets);
  EXPECT_EQ(gm.get_buckets().size(), buckets.size());
  for (const auto &kv : gm.get_buckets().get_buckets()) {
    EXPECT_EQ(kv.second.get_weight(), 0);
    EXPECT_EQ(kv.second.get_watch_port(), 0u);
    EXPECT_EQ(kv.second.get_watch_group(), 0u);
  }
  EXPECT_EQ(to_hex(packed(gm.get_buckets())), to_hex(packed(buckets)));
}

// Short forms for the expected instructions and actions.
inline void go(cofinstructions &i, uint8_t table) { i.set_inst_goto_table().set_table_id(table); }
// Repeated calls have to reach the same list, as rows add their actions one statement at a time,
// each through a new call.
inline cofactions &apply(cofinstructions &i) { return i.set_inst_apply_actions().set_actions(); }
inline cofactions &write(cofinstructions &i) { return i.set_inst_write_actions().set_actions(); }
inline void to_controller(cofactions &a, uint32_t index, uint16_t max_len) {
  auto &out = a.add_action_output(cindex(index));
  out.set_port_no(CONTROLLER);
  out.set_max_len(max_len);
}
template <typename F>
void set_field(cofactions &a, uint32_t index, const F &field) {
  a.add_action_set_field(cindex(index)).set_oxm(field);
}
inline void to_group(cofactions &a, uint32_t index, uint32_t group) {
  a.add_action_group(cindex(index)).set_group_id(group);
}
inline void output(cofactions &a, uint32_t index, uint32_t port) {
  a.add_action_output(cindex(index)).set_port_no(port);
}
template <typename F>
void exp_match(coxmatches &m, const F &field) {
  ofdpa::add_exp_match(m, field);
}

}  // namespace ofdpatest
