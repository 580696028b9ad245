/*
 * Hands out and takes back numbers and keeps multicast membership, working on counters and
 * containers the caller passes in and reporting exhaustion or a miss through the return value. An
 * L3 id goes from peek_id to consume_id and later back through release_id. Peeking reserves
 * nothing, so two peeks without a consume between them yield the same id. multicast_join and
 * multicast_leave_group edit one shared list of groups and return what the caller needs to build
 * its messages.
 */
#include "of-dpa/controller_bookkeeping.h"

#include <cerrno>

#include <velt/ofdpa/ofdpa_group_id.h>

namespace quenta {

namespace ofdpa_ids = velt::openflow::ofdpa;

// --- L3 egress and ECMP ids --------------------------------------------------

uint32_t peek_id(uint32_t next, const std::set<uint32_t> &free_ids) {
  // Released ids go first, and a std::set is sorted, so begin() is the smallest: with next 5 and
  // free ids {3, 4} the result is 3. The counter is used only once the set is empty.
  if (!free_ids.empty())
    return *free_ids.begin();
  return (next >= 1 && next <= max_l3_id) ? next : 0;
}

// The counter moves only if the id came from it. With next 5 and free ids {3}, consuming 3 empties
// the set and leaves next at 5; consuming 5 after that moves next to 6.
void consume_id(uint32_t id, uint32_t &next, std::set<uint32_t> &free_ids) {
  if (free_ids.erase(id) == 0 && id == next)
    ++next;
}

bool release_id(uint32_t id, uint32_t next, std::set<uint32_t> &free_ids) {
  // Id 0 and ids the counter has not reached are refused. An id released twice is refused by the
  // insert, which reports false for a duplicate.
  if (id == 0 || id >= next)
    return false;
  return free_ids.insert(id).second;
}

// --- L2 multicast groups -----------------------------------------------------

uint32_t member_group_id(uint32_t port_id, uint16_t vid) {
  // Only the low 12 bits of the VLAN id go into the group id.
  const uint16_t v = vid & 0xfff;
  return port_kind(port_id) == PORT_KIND_LAG
             ? ofdpa_ids::group_id_l2_trunk_interface(port_id, v)
             : ofdpa_ids::group_id_l2_interface(port_id, v);
}

namespace {

multicast_list::iterator find_group(multicast_list &groups, uint16_t vid,
                                    const velt::caddress_ll &mac) {
  for (auto it = groups.begin(); it != groups.end(); ++it)
    if (it->vid == vid && it->mac == mac)
      return it;
  return groups.end();
}

// The lowest index from 1 that no group of the VLAN holds; 0 when none of
// the 16-bit indexes is left.
uint32_t free_index(const multicast_list &groups, uint16_t vid) {
  // Indexes count per VLAN, so two VLANs may both use index 1. The set sorts them, and the loop
  // stops at the first gap: {1, 2, 4} gives 3, and 1 to 65535 all taken gives 65536, which becomes
  // 0.
  std::set<uint32_t> taken;
  for (const auto &e : groups)
    if (e.vid == vid)
      taken.insert(e.index);
  uint32_t index = 1;
  for (uint32_t t : taken) {
    if (t != index)
      break;
    ++index;
  }
  return index <= 0xffff ? index : 0;
}

} // namespace

controller::multicast_entry *multicast_join(multicast_list &groups,
                                            uint16_t vid,
                                            const velt::caddress_ll &mac,
                                            uint32_t g) {
  auto it = find_group(groups, vid, mac);
  if (it != groups.end()) {
    // A rejoining member moves from the remembered set to the active one, so it is never in both.
    // Joining again as an active member changes nothing.
    it->interface_groups.insert(g);
    it->disabled_interface_groups.erase(g);
    return &*it;
  }
  const uint32_t index = free_index(groups, vid);
  if (index == 0)
    return nullptr;
  groups.push_back({vid, mac, index, {g}, {}});
  // Elements of a std::list stay in place, so this pointer holds until the entry itself is erased.
  return &groups.back();
}

multicast_leave multicast_leave_group(multicast_list &groups, uint16_t vid,
                                      const velt::caddress_ll &mac, uint32_t g,
                                      bool keep_disabled) {
  multicast_leave r{multicast_leave::group_not_found, 0, {}};
  auto it = find_group(groups, vid, mac);
  if (it == groups.end())
    return r;
  // Index and members are copied into the result because the entry may be erased below.
  r.index = it->index;
  if (it->interface_groups.erase(g)) {
    if (keep_disabled)
      it->disabled_interface_groups.insert(g);
    r.members = it->interface_groups;
    if (!r.members.empty()) {
      r.result = multicast_leave::members_left;
      return r;
    }
    r.result = multicast_leave::last_member_left;
  } else if (keep_disabled) {
    // Nothing has changed at this point, even if g is already among the remembered members.
    r.result = multicast_leave::not_a_member;
    return r;
  } else if (it->disabled_interface_groups.erase(g)) {
    r.result = multicast_leave::disabled_member_dropped;
  } else {
    r.result = multicast_leave::not_a_disabled_member;
    return r;
  }
  // A group whose last active member left but is remembered stays in the list and keeps its index,
  // so free_index gives that index to no other group and a rejoin finds it again.
  if (it->interface_groups.empty() && it->disabled_interface_groups.empty())
    groups.erase(it);
  return r;
}

std::list<velt::caddress_ll> multicast_groups_of(const multicast_list &groups,
                                                 uint16_t vid, uint32_t g,
                                                 bool disabled) {
  std::list<velt::caddress_ll> macs;
  for (const auto &e : groups) {
    const auto &set = disabled ? e.disabled_interface_groups
                               : e.interface_groups;
    if (e.vid == vid && set.count(g))
      macs.push_back(e.mac);
  }
  return macs;
}

// --- spanning-tree groups ----------------------------------------------------

uint32_t lookup_stpid(const std::map<uint16_t, uint32_t> &vlan_stg,
                      uint16_t vid) {
  auto it = vlan_stg.find(vid);
  return it == vlan_stg.end() ? 0 : it->second;
}

int find_free_stgid(uint32_t &next, const std::bitset<512> &used) {
  // The count proves that a free id exists, without which the search loop below would never end.
  size_t in_use = 0;
  for (uint32_t id = first_stg_id; id < stg_id_end; ++id)
    in_use += used.test(id);
  if (in_use >= max_stgs)
    return -ENOSPC;
  // A counter outside 2 to 511 is reset first, since bitset::test throws for a position of 512 or
  // more.
  if (next < first_stg_id || next >= stg_id_end)
    next = first_stg_id;
  while (used.test(next))
    next = next + 1 < stg_id_end ? next + 1 : first_stg_id;
  // The id is not marked here: until the caller sets its bit in used, the next call returns the
  // same id.
  return static_cast<int>(next);
}

const char *stg_state_name(uint8_t state) {
  static const char *const names[] = {"disable", "listen", "learn", "forward",
                                      "block"};
  return state < sizeof names / sizeof *names ? names[state] : nullptr;
}

// --- LAGs ----------------------------------------------------------------------

uint16_t take_lag_number(uint16_t &next,
                         const std::map<uint16_t, std::set<uint32_t>> &lags) {
  uint16_t n = next ? next : 1;
  // At most 65535 tries visit each nonzero number once. With next at 0xffff and that number held,
  // the search goes on at 1.
  for (uint32_t tried = 0; tried < 0xffff; ++tried) {
    if (!lags.count(n)) {
      next = n == 0xffff ? 1 : n + 1;
      return n;
    }
    n = n == 0xffff ? 1 : n + 1;
  }
  return 0;
}

// --- learning ------------------------------------------------------------------

int sai_learn_mode_to_flags(uint32_t mode, uint32_t *flags) {
  // ARL 1, CPU 2, FWD 4, PENDING 8 for the modes NONE, FWD, ARL_FWD, CPU,
  // CPU_FWD, ARL_CPU_PENDING and ALL.
  static const uint32_t table[] = {0, 4, 5, 2, 6, 11, 15};
  // On a mode outside the table *flags is left untouched. Mode 5 gives 11, which is ARL 1 + CPU 2
  // + PENDING 8.
  if (mode >= sizeof table / sizeof *table)
    return -EINVAL;
  *flags = table[mode];
  return 0;
}

} // namespace quenta
