// What the controller remembers of the switch between operations, as plain
// functions over the controller's members: the L3 egress and ECMP id
// spaces, the members of the L2 multicast groups, the spanning-tree group
// ids and the LAG numbers, and the tables that translate learning modes and
// spanning-tree states. None of them locks or talks to the switch; the
// callers in the controller do both.
#pragma once

#include <bitset>
#include <cstdint>
#include <list>
#include <map>
#include <set>

#include <velt/common/caddress.h>

#include "of-dpa/controller.h"

namespace quenta {

// --- L3 egress and ECMP ids --------------------------------------------------
// 28-bit ids; 0 is never handed out. An id below `next` is either in use or
// in the free set; nothing at or above `next` has been handed out.
inline constexpr uint32_t max_l3_id = 0x0fffffff;
inline constexpr bool valid_l3_id(uint32_t id) { return id <= max_l3_id; }

// The id the next create gets: the smallest released one, else `next`;
// 0 when all are taken.
uint32_t peek_id(uint32_t next, const std::set<uint32_t> &free_ids);
// Marks the id that peek_id returned as handed out.
void consume_id(uint32_t id, uint32_t &next, std::set<uint32_t> &free_ids);
// Gives an id back. Only an id that was handed out enters the free set, so
// a remove of a stray id never lets the counter hand that id out a second
// time. False when the id was not taken back.
bool release_id(uint32_t id, uint32_t next, std::set<uint32_t> &free_ids);

// --- L2 multicast groups -----------------------------------------------------
// The member of a port in a VLAN: its L2 interface group, or the L2 trunk
// interface group of a LAG.
uint32_t member_group_id(uint32_t port_id, uint16_t vid);

using multicast_list = std::list<controller::multicast_entry>;

// Adds member g to the group of (mac, vid), creating the group with the
// lowest index of the VLAN that is free; nullptr (and nothing changed) when
// the VLAN has no 16-bit index left.
controller::multicast_entry *multicast_join(multicast_list &groups,
                                            uint16_t vid,
                                            const velt::caddress_ll &mac,
                                            uint32_t g);

struct multicast_leave {
  enum outcome {
    group_not_found,           // no group of (mac, vid)
    not_a_member,              // keep_disabled, and g was no member
    not_a_disabled_member,     // neither member nor disabled member
    members_left,              // rewrite the group with `members`
    last_member_left,          // delete the bridging entry and the group
    disabled_member_dropped,   // bookkeeping only, nothing to send
  } result;
  uint32_t index = 0;
  std::set<uint32_t> members;
};

// Takes member g out of the group of (mac, vid); with keep_disabled it is
// remembered for multicast_rejoin. A group without members or remembered
// members is erased.
multicast_leave multicast_leave_group(multicast_list &groups, uint16_t vid,
                                      const velt::caddress_ll &mac, uint32_t g,
                                      bool keep_disabled);

// The group addresses of the VLAN whose members (or, for rejoins, whose
// remembered members) hold g, in list order.
std::list<velt::caddress_ll> multicast_groups_of(const multicast_list &groups,
                                                 uint16_t vid, uint32_t g,
                                                 bool disabled);

// --- spanning-tree groups ----------------------------------------------------
// Ids 2 to 511; 1 is the group of every VLAN without one of its own.
inline constexpr uint32_t default_stg_id = 1;
inline constexpr uint32_t first_stg_id = 2;
inline constexpr uint32_t stg_id_end = 512;
inline constexpr size_t max_stgs = stg_id_end - first_stg_id;

// The group of the VLAN, 0 when it has none of its own.
uint32_t lookup_stpid(const std::map<uint16_t, uint32_t> &vlan_stg,
                      uint16_t vid);
// The next unused id from `next` on, wrapping from 511 to 2, with `next`
// left at it; -ENOSPC when every id is in use.
int find_free_stgid(uint32_t &next, const std::bitset<512> &used);
// The OF-DPA name of a spanning-tree port state 0..4, nullptr otherwise.
const char *stg_state_name(uint8_t state);

// --- LAGs ----------------------------------------------------------------------
// The next LAG number from `next` on that no LAG holds, wrapping past 0xffff
// to 1 (never 0), with `next` moved behind it; 0 when all are in use.
uint16_t take_lag_number(uint16_t &next,
                         const std::map<uint16_t, std::set<uint32_t>> &lags);

// --- learning ------------------------------------------------------------------
// The OF-DPA learning flags of a learning mode; -EINVAL for a mode above 6.
int sai_learn_mode_to_flags(uint32_t mode, uint32_t *flags);

} // namespace quenta
