// The controller's bookkeeping of what the switch holds: id spaces,
// multicast members, spanning-tree group ids, LAG numbers and the learning
// and spanning-tree translation tables.
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "of-dpa/controller_bookkeeping.h"

namespace quenta {
namespace {

// --- L3 ids ----------------------------------------------------------------------

struct id_space {
  // Starts at 1 because 0 is the answer for "no id left".
  uint32_t next = 1;
  std::set<uint32_t> free_ids;

  uint32_t create() {
    // Asking and taking are two steps, so with no id left nothing is consumed and the 0 goes to
    // the caller.
    const uint32_t id = peek_id(next, free_ids);
    if (id)
      consume_id(id, next, free_ids);
    return id;
  }
  bool remove(uint32_t id) { return release_id(id, next, free_ids); }
};

// One step: a create expecting its id, or a remove of `id` expecting
// whether it went back into the free set.
struct id_step {
  enum { create, remove } op;
  uint32_t id;
  // The true and false of a remove arrive here as 1 and 0, which is why the loop compares with 0
  // for removes and with the id itself for creates.
  uint32_t expect;
};

TEST(L3Ids, HandsOutReleasedIdsSmallestFirstAndNeverTwice) {
  using S = id_step;
  const std::vector<id_step> steps = {
      {S::create, 0, 1}, {S::create, 0, 2},
      {S::remove, 1, true}, {S::create, 0, 1}, // 1 again after its remove
      {S::create, 0, 3}, {S::create, 0, 4}, {S::create, 0, 5},
      {S::remove, 5, true}, {S::remove, 3, true}, // free {3, 5}
      {S::create, 0, 3},                          // smallest first, {5} left
      {S::remove, 3, true}, {S::remove, 3, false}, // a second remove: no change
      {S::remove, 9, false}, // never handed out: stays out of the set
      {S::remove, 0, false}, // 0 is never an id
      {S::create, 0, 3}, {S::create, 0, 5}, {S::create, 0, 6},
  };
  // One id space runs through the whole table, so each expectation depends on the steps above it
  // and a step cannot be moved alone.
  id_space ids;
  for (size_t i = 0; i < steps.size(); ++i) {
    const auto &s = steps[i];
    if (s.op == S::remove)
      EXPECT_EQ(ids.remove(s.id), s.expect != 0) << "step " << i;
    else
      EXPECT_EQ(ids.create(), s.expect) << "step " << i;
  }
  // The last three creates take 3 and 5 from the free set and 6 from the counter, which leaves the
  // set empty and the counter at 7.
  EXPECT_TRUE(ids.free_ids.empty());
  EXPECT_EQ(ids.next, 7u);
}

TEST(L3Ids, AStrayRemoveNeverLetsTheCounterHandOutAnIdTwice) {
  id_space ids;
  // If 2 went into the free set here, it would be handed out from there and a second time once the
  // counter reached it.
  EXPECT_FALSE(ids.remove(2)); // before it was handed out
  EXPECT_EQ(ids.create(), 1u);
  EXPECT_EQ(ids.create(), 2u);
  EXPECT_EQ(ids.create(), 3u);
}

TEST(L3Ids, ExhaustedSpaceHandsOutNothing) {
  id_space ids;
  ids.next = max_l3_id;
  // The maximum is itself a valid id; only the create after it fails.
  EXPECT_EQ(ids.create(), max_l3_id);
  EXPECT_EQ(ids.create(), 0u);
  // A release still works after the counter has run out, and the freed id can then be handed out
  // again.
  EXPECT_TRUE(ids.remove(max_l3_id - 1));
  EXPECT_EQ(ids.create(), max_l3_id - 1);
  EXPECT_TRUE(valid_l3_id(max_l3_id));
  EXPECT_FALSE(valid_l3_id(max_l3_id + 1));
}

// --- multicast members -----------------------------------------------------------

TEST(MulticastMembers, MemberGroupOfPortKinds) {
  struct {
    uint32_t port;
    uint16_t vid;
    // The VLAN id starts at bit 16, above the low 16 bits of the port: port 5 in VLAN 10 gives 10
    // * 65536 + 5 = 0x000a0005. A LAG port also gets 0xc in the top four bits, which even VLAN
    // 0xfff leaves untouched.
    uint32_t group;
  } cases[] = {
      {5, 10, 0x000a0005},       // L2 interface group
      {0x20001, 10, 0xc00a0001}, // LAG: L2 trunk interface group
      {0x10003, 10, 0x000a0003}, // tunnel port: as a physical port
      {7, 0xfff, 0x0fff0007},
  };
  for (const auto &c : cases)
    EXPECT_EQ(member_group_id(c.port, c.vid), c.group) << std::hex << c.port;
}

const velt::caddress_ll mac_a("01:00:5e:00:00:01");
const velt::caddress_ll mac_b("01:00:5e:00:00:02");
const velt::caddress_ll mac_c("33:33:00:00:00:01");

TEST(MulticastMembers, NewGroupTakesTheLowestFreeIndexOfItsVlan) {
  multicast_list groups;
  // Indexes 2 and 1 in this list order, and a group of another VLAN.
  groups.push_back({10, mac_a, 2, {1}, {}});
  groups.push_back({10, mac_b, 1, {1}, {}});
  groups.push_back({20, mac_c, 3, {1}, {}});
  // VLAN 10 holds 2 and then 1, so adding one to the index of its last entry would give 2, which
  // is taken; the lowest free index is 3.
  auto *e = multicast_join(groups, 10, mac_c, 0x000a0001);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->index, 3u);
  e = multicast_join(groups, 20, mac_a, 0x00140001);
  ASSERT_NE(e, nullptr);
  // VLAN 20 holds only index 3, so the gap below it is filled first rather than counting on to 4.
  EXPECT_EQ(e->index, 1u);
  EXPECT_EQ(groups.size(), 5u);
}

TEST(MulticastMembers, NoIndexLeftCreatesNothing) {
  multicast_list groups;
  // The addresses made from i all differ from mac_a, so the join below has to create a group and
  // cannot find an existing one.
  for (uint32_t i = 1; i <= 0xffff; ++i)
    groups.push_back({10, velt::caddress_ll(0x010000000000ull + i), i, {1}, {}});
  EXPECT_EQ(multicast_join(groups, 10, mac_a, 1), nullptr);
  EXPECT_EQ(groups.size(), 0xffffu);
  // Indexes are counted per VLAN, so a full VLAN 10 does not stop VLAN 11.
  EXPECT_NE(multicast_join(groups, 11, mac_a, 1), nullptr);
}

// A sequence of joins and leaves of ports 1 and 2 in VLAN 10 for one group,
// with what each step must report and what the group holds afterwards.
struct mc_step {
  const char *what;
  uint32_t port;
  bool join;
  // Read for leaves only: the leaving port moves to the disabled set instead of being forgotten,
  // which also keeps the group entry alive.
  bool keep_disabled;
  multicast_leave::outcome outcome; // for leaves
  std::set<uint32_t> members;       // after the step
  std::set<uint32_t> disabled;
  bool exists;
};

TEST(MulticastMembers, JoinLeaveRejoinSequence) {
  const uint32_t p1 = 0x000a0001, p2 = 0x000a0002;
  using L = multicast_leave;
  // The steps share one list, so each starts from the state the one before left. last_member_left
  // alone does not tell whether the entry still exists: with keep_disabled it stays with the port
  // in its disabled set, without it the entry is erased.
  const std::vector<mc_step> steps = {
      {"leave before any join", 1, false, false, L::group_not_found, {}, {}, false},
      {"first join", 1, true, false, {}, {p1}, {}, true},
      {"second join", 2, true, false, {}, {p1, p2}, {}, true},
      {"repeated join", 2, true, false, {}, {p1, p2}, {}, true},
      {"leave, one left", 1, false, false, L::members_left, {p2}, {}, true},
      {"leave a non-member", 1, false, false, L::not_a_disabled_member, {p2}, {}, true},
      {"keep-disabled leave of a non-member", 1, false, true, L::not_a_member, {p2}, {}, true},
      {"last member leaves, kept", 2, false, true, L::last_member_left, {}, {p2}, true},
      {"rejoin", 2, true, false, {}, {p2}, {}, true},
      {"last member leaves", 2, false, false, L::last_member_left, {}, {}, false},
      {"join again", 1, true, false, {}, {p1}, {}, true},
      {"leave all: kept", 1, false, true, L::last_member_left, {}, {p1}, true},
      {"plain leave of the kept member", 1, false, false, L::disabled_member_dropped, {}, {}, false},
  };
  multicast_list groups;
  for (const auto &s : steps) {
    SCOPED_TRACE(s.what);
    const uint32_t g = member_group_id(s.port, 10);
    if (s.join) {
      auto *e = multicast_join(groups, 10, mac_a, g);
      ASSERT_NE(e, nullptr);
      // Holds after the group was erased and created anew as well, since index 1 is free again by
      // then.
      EXPECT_EQ(e->index, 1u);
    } else {
      const auto r = multicast_leave_group(groups, 10, mac_a, g, s.keep_disabled);
      EXPECT_EQ(r.result, s.outcome);
      // Only these two outcomes have their index and remaining members compared; for the others
      // the loop checks just the outcome and the list.
      if (r.result == L::members_left || r.result == L::last_member_left) {
        EXPECT_EQ(r.index, 1u);
        EXPECT_EQ(r.members, s.members);
      }
    }
    // Has to be an ASSERT: front() on an empty list below would be undefined behaviour.
    ASSERT_EQ(groups.size(), s.exists ? 1u : 0u);
    if (s.exists) {
      EXPECT_EQ(groups.front().interface_groups, s.members);
      EXPECT_EQ(groups.front().disabled_interface_groups, s.disabled);
    }
  }
}

TEST(MulticastMembers, GroupsOfAPortInAVlan) {
  multicast_list groups;
  const uint32_t g = member_group_id(1, 10);
  multicast_join(groups, 10, mac_a, g);
  multicast_join(groups, 10, mac_b, g);
  multicast_join(groups, 20, mac_c, member_group_id(1, 20));
  multicast_join(groups, 10, mac_c, member_group_id(2, 10));
  // Moves the port to the disabled set of mac_b's group, so that group is found only when the last
  // argument of the lookup is true. The mac_c groups match neither lookup: one is in VLAN 20, the
  // other belongs to port 2.
  multicast_leave_group(groups, 10, mac_b, g, true);

  const auto joined = multicast_groups_of(groups, 10, g, false);
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined.front(), mac_a);
  const auto kept = multicast_groups_of(groups, 10, g, true);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept.front(), mac_b);
  EXPECT_TRUE(multicast_groups_of(groups, 30, g, false).empty());
}

// --- spanning-tree group ids -------------------------------------------------------

TEST(StgIds, SearchGoesUpwardsAndWrapsToTwo) {
  std::bitset<512> used;
  uint32_t next = first_stg_id;
  auto take = [&] {
    // The search does not mark the id it finds; the caller sets the bit. The result is signed
    // because a full space gives -ENOSPC, which must not be used as a bit position.
    const int id = find_free_stgid(next, used);
    if (id > 0)
      used.set(id);
    return id;
  };
  EXPECT_EQ(take(), 2);
  EXPECT_EQ(take(), 3);
  used.reset(2); // destroyed: reused only after the search wrapped
  EXPECT_EQ(take(), 4);
  next = 511;
  EXPECT_EQ(take(), 511);
  EXPECT_EQ(take(), 2);
  // After the wrap 2, 3 and 4 are in use, so 5 is the next free id.
  EXPECT_EQ(take(), 5);
}

TEST(StgIds, FullSpaceEndsTheSearch) {
  std::bitset<512> used;
  for (uint32_t id = first_stg_id; id < stg_id_end; ++id)
    used.set(id);
  uint32_t next = 300;
  // Bits 0 and 1 are still clear here, yet the search fails: ids below first_stg_id are never
  // given out.
  EXPECT_EQ(find_free_stgid(next, used), -ENOSPC);
  used.reset(17);
  EXPECT_EQ(find_free_stgid(next, used), 17);
  // The search position stays on the id found, not one past it; the used bit is what moves the
  // next search on.
  EXPECT_EQ(next, 17u);
}

TEST(StgIds, LookupAndStateNames) {
  const std::map<uint16_t, uint32_t> vlan_stg = {{10, 2}, {20, 3}};
  EXPECT_EQ(lookup_stpid(vlan_stg, 10), 2u);
  // 0 means that the VLAN has no group, which cannot be mistaken for an id because those start at
  // 2.
  EXPECT_EQ(lookup_stpid(vlan_stg, 30), 0u);
  const std::vector<std::string> names = {"disable", "listen", "learn",
                                          "forward", "block"};
  for (uint8_t s = 0; s < names.size(); ++s)
    EXPECT_EQ(stg_state_name(s), names[s]);
  // An unknown state gives a null pointer, so a caller has to check it before printing the name.
  EXPECT_EQ(stg_state_name(5), nullptr);
  EXPECT_EQ(stg_state_name(255), nullptr);
}

// --- LAG numbers ---------------------------------------------------------------------

TEST(LagNumbers, CountUpSkipInUseAndNeverWrapToZero) {
  std::map<uint16_t, std::set<uint32_t>> lags;
  uint16_t next = 1;
  auto take = [&] {
    // Taking a number does not record it: it counts as in use only once the map has the key, and
    // the empty set made below is enough for that.
    const uint16_t n = take_lag_number(next, lags);
    if (n)
      lags[n];
    return n;
  };
  EXPECT_EQ(take(), 1);
  EXPECT_EQ(take(), 2);
  lags.erase(1);
  EXPECT_EQ(take(), 3); // a freed number waits for the wrap
  next = 0xffff;
  EXPECT_EQ(take(), 0xffff);
  EXPECT_EQ(take(), 1); // past 0xffff comes 1, not 0
  EXPECT_EQ(take(), 4); // 2 and 3 are still in use
}

TEST(LagNumbers, AllInUse) {
  std::map<uint16_t, std::set<uint32_t>> lags;
  // The counter is wider than the 16-bit key because a uint16_t would wrap from 0xffff to 0 and
  // the loop would never end.
  for (uint32_t n = 1; n <= 0xffff; ++n)
    lags[n];
  uint16_t next = 77;
  EXPECT_EQ(take_lag_number(next, lags), 0);
  lags.erase(76);
  // Starting at 77, the search passes 0xffff, goes on from 1 and reaches 76 as its very last
  // candidate, so this fails if the round stops one short.
  EXPECT_EQ(take_lag_number(next, lags), 76);
}

// --- learning modes --------------------------------------------------------------------

TEST(LearningModes, FlagsOfEachMode) {
  const uint32_t expected[] = {0, 4, 5, 2, 6, 11, 15};
  for (uint32_t mode = 0; mode < 7; ++mode) {
    // 99 is no mode's result, so a call that returned 0 without writing the flags would show up.
    uint32_t flags = 99;
    EXPECT_EQ(sai_learn_mode_to_flags(mode, &flags), 0);
    EXPECT_EQ(flags, expected[mode]) << "mode " << mode;
  }
  uint32_t flags = 99;
  EXPECT_EQ(sai_learn_mode_to_flags(7, &flags), -EINVAL);
  // A refused mode leaves the output as it was.
  EXPECT_EQ(flags, 99u);
}

} // namespace
} // namespace quenta
