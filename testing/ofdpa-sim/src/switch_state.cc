/*
 * Holds the state of a simulated OpenFlow switch in memory and applies requests to it: ports, flow
 * tables, groups, and logs of packet-outs and refusals. A request is checked first and changes
 * state after that; what must go out (port events, removed flows, frames, a refusal) is handed
 * back to the caller. Public operations take mutex_, while helpers such as port_exists,
 * check_buckets, output and run_actions expect it held and must not call a locking method, since
 * std::mutex is not recursive. Trunks, tunnel ports and other objects are read from
 * standin_state() when needed, inside that lock.
 */
#include "switch_state.h"

#include <algorithm>
#include <chrono>

#include <velt/common/caddress.h>

#include "of13_text.h"
#include "object_dump.h"
#include "ofdpa_client_standin_state.h"
#include "ofdpa_rules.h"

namespace ofdpa_sim {
namespace {

// Bounds the packet-out log and the refusal log separately, so a long run that nobody drains does
// not grow without end.
constexpr size_t max_kept_lines = 4096;
constexpr uint32_t OFPPC_PORT_DOWN = 1;
constexpr uint32_t OFPPS_LINK_DOWN = 1, OFPPS_LIVE = 4;
// run_actions starts at depth 0 and enters groups at depths 0 to 3, so four nested groups at most.
// This also ends a chain of groups that leads back to itself.
constexpr int max_group_depth = 4;

// The upper half of a port number tells its kind: 0 for the ports in ports_, 1 for tunnel ports, 2
// for trunks. For example, 0x00020003 >> 16 gives 2, trunk 3.
uint32_t port_kind(uint32_t no) { return no >> 16; }

// The current-features word of a full-duplex copper port of that speed.
uint32_t features_of(uint32_t kbps) {
  // Rates are in kbit/s and must match exactly. 1000000 finds 1 << 5, and with the copper bit 1 <<
  // 11 the word is 0x820.
  static const std::pair<uint32_t, uint32_t> speeds[] = {
      {10000, 1u << 1},    {100000, 1u << 3},    {1000000, 1u << 5},      {10000000, 1u << 6},
      {40000000, 1u << 7}, {100000000, 1u << 8}, {1000000000, 1u << 9},
  };
  for (const auto &s : speeds)
    if (s.first == kbps)
      return s.second | 1u << 11;
  // A speed of 0, as logical ports have, ends here too and gives 0xc00.
  return 1u << 10 | 1u << 11; // other rate
}

// At the limit the oldest line makes room, so the log holds the latest 4096 lines in order of
// arrival.
void keep_line(std::deque<std::string> &lines, std::string line) {
  if (lines.size() >= max_kept_lines)
    lines.pop_front();
  lines.push_back(std::move(line));
}

// The copy runs from oldest to newest. With take the log is emptied under the same lock, so no
// line can slip in between the copy and the clear.
std::vector<std::string> lines_of(std::deque<std::string> &lines, bool take) {
  std::vector<std::string> out(lines.begin(), lines.end());
  if (take)
    lines.clear();
  return out;
}

// Gives the first field of that class and number, or null. The pointer leads into match and is
// valid as long as that vector stays unchanged.
const oxm_field *find_field(const oxm_fields &match, uint16_t cls, uint8_t field) {
  for (const auto &f : match)
    if (f.cls == cls && f.field == field)
      return &f;
  return nullptr;
}

// There is no way to stop early: the callback sees the actions of all instructions, so callers
// gather a result with |= or test one they already have.
template <typename F>
void for_each_action(const instructions &insts, F &&f) {
  for (const auto &i : insts)
    for (const auto &a : i.acts)
      f(a);
}

// Sees the group actions of the entry itself; a group reached through another group does not
// count.
bool names_group(const instructions &insts, uint32_t group_id) {
  bool found = false;
  for_each_action(insts, [&](const action &a) { found |= a.type == ACT_GROUP && a.arg == group_id; });
  return found;
}

// Looks for direct output actions. An entry that reaches the port through a group is not matched
// by a delete's out_port filter.
bool outputs_to(const instructions &insts, uint32_t port) {
  bool found = false;
  for_each_action(insts, [&](const action &a) { found |= a.type == ACT_OUTPUT && a.arg == port; });
  return found;
}

// Names the set bits from the lowest up, joined by '+': 0x21 gives "send_flow_rem+bit5", as bits
// beyond the five names are written by number.
void append_flags(std::string &out, uint16_t flags) {
  static const char *const names[] = {"send_flow_rem", "check_overlap", "reset_counts", "no_pkt_counts",
                                      "no_byt_counts"};
  if (flags == 0) {
    out += "none";
    return;
  }
  bool first = true;
  for (unsigned bit = 0; bit < 16; ++bit) {
    if (!(flags & (1u << bit)))
      continue;
    if (!first)
      out += '+';
    first = false;
    if (bit < 5) {
      out += names[bit];
    } else {
      out += "bit";
      append_decimal(out, bit);
    }
  }
}

const char *group_type_text(uint8_t type) {
  static const char *const names[] = {"all", "select", "indirect", "ff"};
  return type < 4 ? names[type] : "unknown";
}

// Weight and watch fields show only when they say something: the builders
// leave them 0, other controllers "any".
void append_bucket(std::string &out, const bucket &b) {
  auto unset = [](uint32_t v, uint32_t any) { return v == 0 || v == any; };
  out += '[';
  // One value worth showing brings out all three, so the part before the ':' has the same form
  // wherever it appears.
  if (b.weight || !unset(b.watch_port, OFPP_ANY) || !unset(b.watch_group, OFPG_ANY)) {
    out += "weight=";
    append_decimal(out, b.weight);
    out += ",watch_port=";
    append_port(out, b.watch_port);
    out += ",watch_group=";
    append_group(out, b.watch_group);
    out += ':';
  }
  // A bucket without actions discards the frame, so the dump says so instead of leaving the
  // brackets empty.
  if (b.acts.empty())
    out += "drop";
  else
    append_actions(out, b.acts);
  out += ']';
}

// One line of the dump, with its end.
void append_flow_line(std::string &out, uint8_t table, const flow_entry &e, const std::string &match) {
  // The match arrives as finished text from append_lines; the other parts are written straight
  // into out.
  const flow_mod &f = e.fm;
  out += "flow table=";
  append_decimal(out, table);
  out += " priority=";
  append_decimal(out, f.priority);
  out += " cookie=";
  append_cookie(out, f.cookie);
  out += " idle=";
  append_decimal(out, f.idle_timeout);
  out += " hard=";
  append_decimal(out, f.hard_timeout);
  out += " flags=";
  append_flags(out, f.flags);
  out += " match=";
  out += match;
  out += " instructions=";
  append_instructions(out, f.insts);
  out += '\n';
}

// Buckets follow each other without a separator, because append_bucket puts each in its own
// brackets.
void append_group_line(std::string &out, uint32_t id, const group_mod &g) {
  out += "group ";
  append_group(out, id);
  out += ' ';
  out += ofdpa_group_kind_name(id);
  out += " type=";
  out += group_type_text(g.type);
  out += " buckets=";
  if (g.buckets.empty())
    out += "none";
  for (const auto &b : g.buckets)
    append_bucket(out, b);
  out += '\n';
}

// The group a bucket points to: its first group action's.
std::optional<uint32_t> bucket_target_group(const bucket &b) {
  if (const action *a = find_action(b.acts, ACT_GROUP))
    return a->arg;
  return std::nullopt;
}

// When an entry with timeouts runs out, if nothing uses it until then.
int64_t expiry_ms(const flow_entry &e) {
  // INT64_MAX stands for "does not run out" and is neutral in std::min. Added at 1000 ms, last hit
  // at 5000, idle 10 and hard 30: the times are 15000 and 31000, so the result is 15000.
  int64_t at = INT64_MAX;
  if (e.fm.idle_timeout)
    at = e.last_hit_ms + int64_t{e.fm.idle_timeout} * 1000;
  if (e.fm.hard_timeout)
    at = std::min(at, e.added_ms + int64_t{e.fm.hard_timeout} * 1000);
  return at;
}

// The VLAN tag at byte 12, if the frame has one.
bool tagged(const std::vector<uint8_t> &f) {
  // 18 bytes are two addresses (12), the tag (4) and the type after it (2). Callers rely on this
  // size test when they touch bytes 14 and 15.
  return f.size() >= 18 && ((f[12] == 0x81 && f[13] == 0x00) || (f[12] == 0x88 && f[13] == 0xa8));
}

// The edits a packet-out may ask for before an output: VLAN tags and the
// Ethernet addresses. Others pass the frame unchanged.
void edit_frame(const action &a, std::vector<uint8_t> &f) {
  // Anything shorter than an Ethernet header is left alone; the offsets used below need these 14
  // bytes.
  if (f.size() < 14)
    return;
  switch (a.type) {
  case ACT_PUSH_VLAN: {
    // Must be read before the insert, because afterwards byte 12 holds the new tag.
    const bool had_tag = tagged(f);
    // The action's argument is the tag type in network order, 0x8100 becoming 81 00; priority and
    // id start as zero.
    const uint8_t tag[4] = {static_cast<uint8_t>(a.arg >> 8), static_cast<uint8_t>(a.arg), 0, 0};
    f.insert(f.begin() + 12, tag, tag + 4);
    if (had_tag) { // the new outer tag takes the inner one's priority and id
      // The insert moved the old tag's control bytes from 14 and 15 to 18 and 19.
      f[14] = f[18];
      f[15] = f[19];
    }
    break;
  }
  case ACT_POP_VLAN:
    // Removes the outermost tag, so an inner tag or the frame's type moves up to byte 12.
    if (tagged(f))
      f.erase(f.begin() + 12, f.begin() + 16);
    break;
  case ACT_SET_FIELD: {
    const oxm_field &fld = a.field;
    if (fld.cls != OXM_CLASS_BASIC)
      break;
    // Field 3 is the destination address at byte 0, field 4 the source at byte 6. A value of
    // another length is ignored.
    if ((fld.field == 3 || fld.field == 4) && fld.value.size() == 6)
      std::copy(fld.value.begin(), fld.value.end(), f.begin() + (fld.field == 3 ? 0 : 6));
    // Writes the low 12 bits and keeps the upper four, which hold priority and the drop bit. The
    // value 0x1064 sets VLAN 100: the presence bit 0x1000 is masked off.
    if (fld.field == 6 && fld.value.size() == 2 && tagged(f)) {
      f[14] = static_cast<uint8_t>((f[14] & 0xf0) | (fld.value[0] & 0x0f));
      f[15] = fld.value[1];
    }
    // The priority fills the top three bits: 5 becomes 0xa0, and the five bits below it stay.
    if (fld.field == 7 && fld.value.size() == 1 && tagged(f))
      f[14] = static_cast<uint8_t>((f[14] & 0x1f) | (fld.value[0] << 5));
    break;
  }
  default:
    break;
  }
}

} // namespace

// Simulated time counts from construction, on the steady clock, so changes to the wall clock do
// not disturb timeouts or ages.
sim_clock::sim_clock()
    : start_ms_(std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now().time_since_epoch())
                    .count()) {}

int64_t sim_clock::now_ms() const {
  const int64_t real = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
  // A positive offset lets timeouts run out without waiting for them in real time.
  return real - start_ms_ + offset_ms_.load();
}

// ------------------------------------------------------------------ ports

velt::openflow::cofport sim_switch::port_desc(const sim_port &p) const {
  velt::openflow::cofport port(4);
  port.set_port_no(p.no);
  port.set_hwaddr(velt::caddress_ll(p.hwaddr.data(), p.hwaddr.size()));
  port.set_name(p.name);
  port.set_config(p.config);
  port.set_state(p.link_up ? OFPPS_LIVE : OFPPS_LINK_DOWN);
  auto &eth = port.set_properties().set_port_desc_ethernet();
  const uint32_t features = features_of(p.speed_kbps);
  eth.set_curr(features);
  eth.set_advertised(features);
  eth.set_supported(features);
  eth.set_peer(0);
  eth.set_curr_speed(p.speed_kbps);
  eth.set_max_speed(p.speed_kbps);
  return port;
}

// Returns an empty string on success and otherwise the reason; event is filled only on success, so
// send it only then.
std::string sim_switch::add_port(sim_port port, port_event *event) {
  // Staying below 0x10000 keeps port_kind at 0, so these numbers cannot collide with those of
  // trunks and tunnel ports.
  if (port.no == 0 || port.no >= 0x10000)
    return "port numbers run from 1 to 65535";
  std::lock_guard<std::mutex> lock(mutex_);
  if (ports_.count(port.no))
    return "port " + std::to_string(port.no) + " exists";
  for (const auto &p : ports_)
    if (p.second.name == port.name)
      return "port name " + port.name + " is taken";
  // Start of the port's age, which port_stats reports as its duration.
  port.added_ms = clock_.now_ms();
  port.counters.set_port_no(port.no);
  event->reason = PR_ADD;
  // Has to come before the move into ports_ below, which may empty port's strings.
  event->port = port_desc(port);
  ports_.emplace(port.no, std::move(port));
  return "";
}

// Flows and groups that output to the port stay; output() then logs their frames but finds no port
// to send them on.
std::string sim_switch::del_port(uint32_t no, port_event *event) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = ports_.find(no);
  if (it == ports_.end())
    return "no port " + std::to_string(no);
  event->reason = PR_DELETE;
  // The description must be made while the entry still exists, as the erase below destroys it.
  event->port = port_desc(it->second);
  ports_.erase(it);
  return "";
}

// Fills the event even if the link already had the asked state. The administrative setting in
// config is untouched.
std::string sim_switch::set_link(uint32_t no, bool up, port_event *event) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = ports_.find(no);
  if (it == ports_.end())
    return "no port " + std::to_string(no);
  it->second.link_up = up;
  event->reason = PR_MODIFY;
  event->port = port_desc(it->second);
  return "";
}

// Looks only in ports_, so a request for a trunk or tunnel port is refused as an unknown port.
std::optional<refusal> sim_switch::port_mod(uint32_t no, const mac &hwaddr, uint32_t config, uint32_t mask,
                                            port_event *event) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = ports_.find(no);
  if (it == ports_.end())
    return refusal{refusal_kind::port_mod_bad_port, "no port " + port_text(no)};
  if (it->second.hwaddr != hwaddr)
    return refusal{refusal_kind::port_mod_bad_hwaddr, "port " + port_text(no) + " has another address"};
  // Only the bits in mask change: config 0x5 with mask 0x1 and a new value of 0 becomes 0x4.
  it->second.config = (it->second.config & ~mask) | (config & mask);
  event->reason = PR_MODIFY;
  event->port = port_desc(it->second);
  return std::nullopt;
}

// A trunk is up when at least one member's flag is set, so one without members is down; tunnel
// ports count as up. Callers hold mutex_ while with_state runs, so its callback must not call a
// method here that locks.
std::map<uint32_t, sim_switch::logical_port> sim_switch::logical_ports() {
  std::map<uint32_t, logical_port> out;
  ofdpa_standin::standin_state().with_state([&](ofdpa_standin::switch_objects &o) {
    for (const auto &t : o.trunks) {
      bool up = false;
      for (const auto &m : t.second.members)
        up |= m.second;
      out[t.first] = logical_port{t.second.name, up};
    }
    for (const auto &p : o.tunnel_ports)
      out[p.first] = logical_port{p.second.name, true};
  });
  return out;
}

// Ports from ports_ come first, then the logical ones, which have no stored sim_port and get a
// temporary one with speed 0.
velt::openflow::cofports sim_switch::port_list() {
  std::lock_guard<std::mutex> lock(mutex_);
  velt::openflow::cofports list(4);
  for (const auto &p : ports_)
    list.add_port(p.first) = port_desc(p.second);
  for (const auto &l : logical_ports()) {
    sim_port p;
    p.no = l.first;
    p.name = l.second.name;
    p.link_up = l.second.up;
    p.speed_kbps = 0;
    list.add_port(l.first) = port_desc(p);
  }
  return list;
}

// Compares the logical ports with those of the previous call and turns the differences into
// events, deletions first. A change made and undone between two calls goes unseen, and each
// difference is reported by one call.
std::vector<port_event> sim_switch::logical_port_events() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::map<uint32_t, logical_port> now = logical_ports();
  std::vector<port_event> events;
  auto event = [&](uint8_t reason, uint32_t no, const logical_port &l) {
    sim_port p;
    p.no = no;
    p.name = l.name;
    p.link_up = l.up;
    p.speed_kbps = 0;
    events.push_back(port_event{reason, port_desc(p)});
  };
  for (const auto &old : logical_seen_)
    if (!now.count(old.first))
      event(PR_DELETE, old.first, old.second);
  for (const auto &n : now) {
    auto old = logical_seen_.find(n.first);
    if (old == logical_seen_.end())
      event(PR_ADD, n.first, n.second);
    else if (!(old->second == n.second))
      event(PR_MODIFY, n.first, n.second);
  }
  // Replaced last, because both loops above still read the old picture.
  logical_seen_ = std::move(now);
  return events;
}

// Answers for one port or, with OFPP_ANY, for those in ports_. False means the one asked for is
// not there; asking for all succeeds even on a switch without ports.
bool sim_switch::port_stats(uint32_t no, velt::openflow::cofportstatsarray *out) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t now = clock_.now_ms();
  bool found = false;
  for (const auto &p : ports_) {
    if (no != OFPP_ANY && no != p.first)
      continue;
    auto &s = out->add_port_stats(p.first);
    // Copies the stored counters whole, so version, port number and duration have to be set after
    // it.
    s = p.second.counters;
    s.set_version(4);
    s.set_port_no(p.first);
    // Held at zero or more, because the values are converted to unsigned numbers below.
    const int64_t age = std::max<int64_t>(0, now - p.second.added_ms);
    s.set_duration_sec(static_cast<uint32_t>(age / 1000));
    // The rest below a second, in nanoseconds: an age of 1234 ms gives 1 s and 234000000 ns. The
    // largest value, 999000000, fits in 32 bits.
    s.set_duration_nsec(static_cast<uint32_t>(age % 1000 * 1000000));
    found = true;
  }
  return found || no == OFPP_ANY;
}

namespace {

// Turns one entry of the library's counter list into its name as text with the matching getter and
// setter.
#define OFDPA_SIM_COUNTER_REF(name, label) {#name, &velt::openflow::cofport_stats_reply::get_##name, \
                                             &velt::openflow::cofport_stats_reply::set_##name},
struct counter_ref {
  const char *name;
  uint64_t (velt::openflow::cofport_stats_reply::*get)() const;
  void (velt::openflow::cofport_stats_reply::*set)(uint64_t);
};
// set_counter and counter_lines both walk this table, so they know the same names, and a counter
// added to the library's list appears in both.
const counter_ref counters[] = {VELT_PORT_STATS_COUNTERS(OFDPA_SIM_COUNTER_REF)};
#undef OFDPA_SIM_COUNTER_REF

} // namespace

// Overwrites the value, it does not add to it; later traffic counts on from there. Returns an
// empty string or the reason for the failure.
std::string sim_switch::set_counter(uint32_t no, const std::string &name, uint64_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = ports_.find(no);
  if (it == ports_.end())
    return "no port " + std::to_string(no);
  for (const auto &c : counters)
    if (name == c.name) {
      (it->second.counters.*c.set)(value);
      return "";
    }
  return "no counter " + name;
}

// An unknown port gives an empty list, not an error.
std::vector<std::string> sim_switch::counter_lines(std::optional<uint32_t> only) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> lines;
  for (const auto &p : ports_) {
    if (only && *only != p.first)
      continue;
    std::string line = "counters " + port_text(p.first);
    for (const auto &c : counters)
      line += std::string(" ") + c.name + "=" + std::to_string((p.second.counters.*c.get)());
    lines.push_back(line);
  }
  return lines;
}

// Empty both for an unknown port and for one without a backing, so the caller cannot tell the two
// apart.
std::string sim_switch::backing_of(uint32_t no) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = ports_.find(no);
  return it == ports_.end() ? "" : it->second.backing;
}

// Returns copies, so the caller can go through them without the lock while ports come and go.
std::vector<std::pair<uint32_t, std::string>> sim_switch::backed_ports() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::pair<uint32_t, std::string>> out;
  for (const auto &p : ports_)
    if (!p.second.backing.empty())
      out.emplace_back(p.first, p.second.backing);
  return out;
}

// Needs mutex_ held.
bool sim_switch::port_exists(uint32_t no) {
  if (ports_.count(no))
    return true;
  // A number of kind 0 can only be in ports_, which was just searched, so the logical ports need
  // not be collected.
  if (port_kind(no) == 0)
    return false;
  return logical_ports().count(no) != 0;
}

// ------------------------------------------------------------------ flows

std::optional<refusal> sim_switch::check_references(const flow_mod &fm) {
  // Needs mutex_ held, and runs before an add or modify changes the tables, so a refused request
  // leaves them as they were.
  std::optional<refusal> r;
  // Compared below with bits 16 to 27 of the group id: an entry of VLAN 100 naming the VLAN group
  // 0x00650001 (VLAN 101) is refused. The mask 0xfff drops the presence bit, and a masked VLAN
  // match is not compared.
  const oxm_field *vid = find_field(fm.match, OXM_CLASS_BASIC, 6);
  for_each_action(fm.insts, [&](const action &a) {
    // The walk cannot stop, so this keeps the first refusal from being overwritten by a later one.
    if (r)
      return;
    if (a.type == ACT_GROUP) {
      if (!groups_.count(a.arg)) {
        r = refusal{refusal_kind::bad_out_group, "no group " + group_text(a.arg)};
        return;
      }
      // A bridging entry of a VLAN forwards to groups of that VLAN.
      if (fm.table == 50 && group_has_vlan(a.arg) && vid && vid->mask.empty() &&
          (vid->number() & 0xfff) != ((a.arg >> 16) & 0xfff))
        r = refusal{refusal_kind::bad_out_group, "group " + group_text(a.arg) + " is not of VLAN " +
                                                     std::to_string(vid->number() & 0xfff)};
    } else if (a.type == ACT_OUTPUT && a.arg < OFPP_MAX && !port_exists(a.arg)) {
      // Numbers from OFPP_MAX up are reserved ports such as OFPP_CONTROLLER and pass without a
      // lookup.
      r = refusal{refusal_kind::bad_out_port, "no port " + port_text(a.arg)};
    }
  });
  return r;
}

// Makes the callback that flows_ runs on entries it removes. It holds the pointer removed, so that
// vector must outlive the removal; the time is read once, so entries of one removal are aged
// against the same instant.
flow_tables::visitor sim_switch::report_removal(uint8_t reason, std::vector<removed_flow> *removed) {
  const int64_t now = clock_.now_ms();
  return [=](uint8_t, flow_entry &e) {
    if (e.fm.flags & FF_SEND_FLOW_REM)
      removed->push_back(removed_flow{e, reason, now - e.added_ms});
  };
}

// Adds, modifies or deletes flows as one step under the lock. Refusals come before the first
// change, and a modify or delete that finds no entry succeeds with an empty result.
mod_result sim_switch::apply_flow_mod(flow_mod fm, std::vector<uint8_t> wire_match) {
  std::lock_guard<std::mutex> lock(mutex_);
  mod_result result;
  if ((result.refused = check_flow_mod(fm)))
    return result;
  const bool strict = fm.command == FC_MODIFY_STRICT || fm.command == FC_DELETE_STRICT;
  auto selected = [&](const flow_entry &e) {
    // Only the masked bits must agree: mask 0xff with cookie 0x12 picks cookies ending in 0x12,
    // and mask 0 lets any cookie through.
    if ((e.fm.cookie & fm.cookie_mask) != (fm.cookie & fm.cookie_mask))
      return false;
    // Strict commands want the same priority and match; the others take entries whose match the
    // request's match covers, whatever their priority.
    if (strict)
      return e.fm.priority == fm.priority && e.fm.match == fm.match;
    return covers(fm.match, e.fm.match);
  };
  // Applied by the two deletes only; OFPP_ANY and OFPG_ANY switch off their half of the filter.
  const auto out_matches = [&](const flow_entry &e) {
    return (fm.out_port == OFPP_ANY || outputs_to(e.fm.insts, fm.out_port)) &&
           (fm.out_group == OFPG_ANY || names_group(e.fm.insts, fm.out_group));
  };
  switch (fm.command) {
  case FC_ADD: {
    if ((result.refused = check_references(fm)))
      return result;
    flow_entry entry;
    // selected and out_matches refer to fm, so neither may be used after this move.
    entry.fm = std::move(fm);
    // The match as received is kept only for entries that are reported on removal, which spares
    // the memory for the others.
    if (entry.fm.flags & FF_SEND_FLOW_REM)
      entry.wire_match = std::move(wire_match);
    entry.added_ms = entry.last_hit_ms = clock_.now_ms();
    // expire() returns at once before next_expiry_ms_, so a new entry that runs out earlier must
    // pull it forward or it would be removed late.
    if (entry.fm.idle_timeout || entry.fm.hard_timeout)
      next_expiry_ms_ = std::min(next_expiry_ms_, expiry_ms(entry));
    flows_.put(std::move(entry));
    break;
  }
  case FC_MODIFY_STRICT:
    if ((result.refused = check_references(fm)))
      return result;
    // find settles priority and match; selected then adds the cookie test.
    if (flow_entry *e = flows_.find(fm.table, fm.priority, fm.match); e && selected(*e))
      flows_.set_instructions(*e, fm.insts);
    break;
  case FC_MODIFY:
    if ((result.refused = check_references(fm)))
      return result;
    // The visitor tests selected itself, so the outcome does not rest on how far the match passed
    // last narrows the walk.
    flows_.for_each(
        fm.table,
        [&](uint8_t, flow_entry &e) {
          if (selected(e))
            flows_.set_instructions(e, fm.insts);
        },
        &fm.match);
    break;
  case FC_DELETE_STRICT: {
    std::vector<uint8_t> table_ids{fm.table};
    if (fm.table == 0xff) // the entry of that priority and match in each table
      table_ids = flows_.table_ids();
    // Cookie and output filters apply in each table by itself, so an entry may go from one table
    // and stay in another.
    for (uint8_t id : table_ids)
      if (flow_entry *e = flows_.find(id, fm.priority, fm.match); e && selected(*e) && out_matches(*e))
        flows_.remove(*e, report_removal(FR_DELETE, &result.removed));
    break;
  }
  default: // the non-strict delete
    flows_.remove_if(
        fm.table, [&](const flow_entry &e) { return selected(e) && out_matches(e); },
        report_removal(FR_DELETE, &result.removed), &fm.match);
    break;
  }
  return result;
}

// Removes the entries whose time is up and returns those to be reported. The caller has to call it
// repeatedly, as nothing here runs on a timer.
std::vector<removed_flow> sim_switch::expire() {
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t now = clock_.now_ms();
  std::vector<removed_flow> removed;
  // Nothing runs out before the earliest time an entry could, seen at the
  // last look (use only puts it off) or at an add since.
  if (flows_.timed() == 0 || now < next_expiry_ms_)
    return removed;
  // Collects the earliest time at which one of the remaining entries could run out.
  int64_t next = INT64_MAX;
  // The idle pass goes first, so an entry past both limits is removed and reported as idle.
  for (uint8_t reason : {FR_IDLE_TIMEOUT, FR_HARD_TIMEOUT})
    flows_.remove_timed_if(
        [&](const flow_entry &e) {
          bool out;
          if (reason == FR_IDLE_TIMEOUT) {
            out = e.fm.idle_timeout && now - e.last_hit_ms >= int64_t{e.fm.idle_timeout} * 1000;
          } else {
            out = e.fm.hard_timeout && now - e.added_ms >= int64_t{e.fm.hard_timeout} * 1000;
            // Gathered in the second pass, where entries removed as idle are already gone and
            // those not removed now will stay.
            if (!out)
              next = std::min(next, expiry_ms(e));
          }
          return out;
        },
        report_removal(reason, &removed));
  // Stays INT64_MAX if no entry with a timeout is left; the next such add lowers it again.
  next_expiry_ms_ = next;
  // Removed entries that did not ask for a message are gone all the same;
  // report_removal only reports those that did.
  return removed;
}

// ----------------------------------------------------------------- groups

std::optional<refusal> sim_switch::check_buckets(const group_mod &gm) {
  // Call it only after check_group_mod has accepted the request: rule, and the action found in
  // each bucket, are used below without a null test.
  const group_rule *rule = find_group_rule(gm.group_id);
  const uint32_t own_port = gm.group_id & 0xffff;
  std::map<uint32_t, logical_port> logical;
  // Fetched once for the whole request, and only for the targets that look at it.
  if (rule->target == bucket_target::trunk || rule->target == bucket_target::tunnel_port)
    logical = logical_ports();
  for (const auto &b : gm.buckets) {
    const action *a = find_action(b.acts, rule->target == bucket_target::group ? ACT_GROUP : ACT_OUTPUT);
    const std::string kind = ofdpa_group_kind(gm.group_id);
    switch (rule->target) {
    case bucket_target::group: {
      // The target must exist already, so chains are built from the far end, and a new group
      // cannot point to itself.
      auto target = groups_.find(a->arg);
      if (target == groups_.end())
        return refusal{refusal_kind::bad_out_group, "no group " + group_text(a->arg)};
      // The top four bits of a group id are its type: 0x20000001 >> 28 gives 2, which must be
      // among the types this rule may chain to.
      if (std::find(rule->chains_to.begin(), rule->chains_to.end(), a->arg >> 28) == rule->chains_to.end())
        return refusal{refusal_kind::chaining_unsupported,
                       kind + " group cannot point to " + ofdpa_group_kind(a->arg) + " group " + group_text(a->arg)};
      // The XOR leaves the differing bits, and the mask keeps those of the VLAN. 0x30640002 with
      // 0x00640001 gives 0, the same VLAN; with 0x00650001 it gives 0x00010000 and is refused.
      if (rule->same_vlan && group_has_vlan(a->arg) && ((a->arg ^ gm.group_id) & 0x0fff0000))
        return refusal{refusal_kind::chaining_unsupported,
                       "member " + group_text(a->arg) + " is of another VLAN than " + group_text(gm.group_id)};
      break;
    }
    case bucket_target::port:
      // The low 16 bits of the group id name its port, and the bucket must output to just that
      // one.
      if (a->arg != own_port || !ports_.count(a->arg))
        return refusal{refusal_kind::bad_out_port, kind + " group " + group_text(gm.group_id) + " outputs to " +
                                                       (a->arg != own_port ? "another port " : "no port ") +
                                                       port_text(a->arg)};
      break;
    case bucket_target::trunk:
      // A trunk number is kind 2 above the trunk's own number, so a group ending in 0003 has to
      // output to 0x00020003.
      if (port_kind(a->arg) != 2 || (a->arg & 0xffff) != own_port || !logical.count(a->arg))
        return refusal{refusal_kind::bad_out_port, kind + " group " + group_text(gm.group_id) +
                                                       " outputs to no trunk of its own: " + port_text(a->arg)};
      break;
    case bucket_target::tunnel_port:
      // Unlike the two cases above, the group id does not decide which port it is.
      if (port_kind(a->arg) != 1 || !logical.count(a->arg))
        return refusal{refusal_kind::bad_out_port, "no tunnel port " + port_text(a->arg)};
      break;
    }
  }
  return std::nullopt;
}

// Keeps group_users_, which maps a group to the groups pointing at it. A user counts once per
// target however many buckets name it, so add or remove a whole definition at a time.
void sim_switch::count_group_users(uint32_t user, const group_mod &gm, bool add) {
  for (const auto &b : gm.buckets) {
    const auto target = bucket_target_group(b);
    if (!target)
      continue;
    if (add) {
      group_users_[*target].insert(user);
    } else if (auto it = group_users_.find(*target); it != group_users_.end()) {
      it->second.erase(user);
      // Empty sets are dropped, because group_referenced takes the first user without testing for
      // one.
      if (it->second.empty())
        group_users_.erase(it);
    }
  }
}

// Asks the groups first, then the flows, and names one user in by, which is set only when the
// result is true.
bool sim_switch::group_referenced(uint32_t group_id, std::string *by) {
  if (auto users = group_users_.find(group_id); users != group_users_.end()) {
    *by = "group " + group_text(*users->second.begin());
    return true;
  }
  if (auto table = flows_.table_naming(group_id)) {
    *by = "a flow in table " + std::to_string(*table);
    return true;
  }
  return false;
}

// Adds, modifies or deletes a group, keeping groups_ and group_users_ in step. A refused request
// changes neither.
mod_result sim_switch::apply_group_mod(group_mod gm) {
  std::lock_guard<std::mutex> lock(mutex_);
  mod_result result;
  if ((result.refused = check_group_mod(gm)))
    return result;
  const bool exists = groups_.count(gm.group_id) != 0;
  switch (gm.command) {
  case GC_ADD:
  case GC_MODIFY: {
    if (gm.command == GC_ADD && exists) {
      result.refused = refusal{refusal_kind::group_exists, "group " + group_text(gm.group_id) + " exists"};
      return result;
    }
    if (gm.command == GC_MODIFY && !exists) {
      result.refused = refusal{refusal_kind::unknown_group, "no group " + group_text(gm.group_id)};
      return result;
    }
    if ((result.refused = check_buckets(gm)))
      return result;
    // Copied out, because gm is moved from below.
    const uint32_t id = gm.group_id;
    // The old definition goes before the new one is entered. If a group changes from targets B and
    // C to C and D, the reverse order would strike it from C, which it still uses.
    if (exists)
      count_group_users(id, groups_[id], false);
    count_group_users(id, gm, true);
    groups_[id] = std::move(gm);
    break;
  }
  default: // delete
    // Deleting all needs no check for users, as they go too: first the flows with a group action,
    // reported with FR_GROUP_DELETE, then the groups and their index.
    if (gm.group_id == OFPG_ALL) {
      flows_.remove_if(
          0xff, [](const flow_entry &e) { return std::any_of(e.fm.insts.begin(), e.fm.insts.end(),
                                                              [](const instruction &i) {
                                                                return find_action(i.acts, ACT_GROUP) != nullptr;
                                                              }); },
          report_removal(FR_GROUP_DELETE, &result.removed));
      groups_.clear();
      group_users_.clear();
      break;
    }
    std::string by;
    // A group still in use is refused, with its user named. Deleting one that does not exist
    // succeeds and does nothing.
    if (exists && group_referenced(gm.group_id, &by)) {
      result.refused = refusal{refusal_kind::chained_group, "group " + group_text(gm.group_id) + " is in use by " + by};
      return result;
    }
    if (auto it = groups_.find(gm.group_id); it != groups_.end()) {
      // Takes the group off its targets' lists of users; otherwise those could not be deleted
      // later.
      count_group_users(gm.group_id, it->second, false);
      groups_.erase(it);
    }
    break;
  }
  return result;
}

// ---------------------------------------------------------------- packets

void sim_switch::output(uint32_t port, uint32_t in_port, const std::vector<uint8_t> &frame,
                        std::vector<transmit> *sends) {
  // Logged before the port is looked up, so the log also shows frames for logical, missing or
  // downed ports, which are not sent.
  keep_line(packet_outs_, "packet-out port=" + port_text(port) + " in_port=" + port_text(in_port) +
                              " len=" + std::to_string(frame.size()) + " data=" + hex_text(frame));
  auto it = ports_.find(port);
  if (it == ports_.end())
    return;
  auto &c = it->second.counters;
  // With the link or the port itself down, the frame counts as dropped and not as sent.
  if (!it->second.link_up || (it->second.config & OFPPC_PORT_DOWN)) {
    c.set_tx_dropped(c.get_tx_dropped() + 1);
    return;
  }
  c.set_tx_packets(c.get_tx_packets() + 1);
  c.set_tx_bytes(c.get_tx_bytes() + frame.size());
  // Nothing is transmitted under the lock; the frame is queued with the port's backing for the
  // caller.
  sends->push_back(transmit{port, it->second.backing, frame});
}

void sim_switch::run_actions(const actions &acts, std::vector<uint8_t> frame, uint32_t in_port, int depth,
                             std::vector<transmit> *sends) {
  // Actions run in order on this call's own copy of the frame: an edit affects the outputs after
  // it, and edits made in a bucket do not reach the caller's frame.
  for (const auto &a : acts) {
    if (a.type == ACT_OUTPUT) {
      // Both go to the ports in ports_ except the one the frame came from; sending back there
      // takes OFPP_IN_PORT.
      if (a.arg == OFPP_FLOOD || a.arg == OFPP_ALL) {
        for (const auto &p : ports_)
          if (p.first != in_port)
            output(p.first, in_port, frame, sends);
      } else if (a.arg != OFPP_CONTROLLER) {
        output(a.arg == OFPP_IN_PORT ? in_port : a.arg, in_port, frame, sends);
      }
    } else if (a.type == ACT_GROUP && depth < max_group_depth) {
      auto g = groups_.find(a.arg);
      if (g == groups_.end())
        continue;
      for (const auto &b : g->second.buckets) {
        // Each bucket starts from the frame as edited so far, untouched by the buckets before it.
        run_actions(b.acts, frame, in_port, depth + 1, sends);
        if (g->second.type != GT_ALL)
          break; // one bucket: indirect, or the one a select group picks
      }
    } else {
      edit_frame(a, frame);
    }
  }
}

out_result sim_switch::apply_packet_out(const packet_out &po) {
  std::lock_guard<std::mutex> lock(mutex_);
  out_result result;
  if (po.buffer_id != OFP_NO_BUFFER) {
    result.refused = refusal{refusal_kind::buffer_unknown, "the switch keeps no buffers"};
    return result;
  }
  if (po.in_port != OFPP_CONTROLLER && !port_exists(po.in_port)) {
    result.refused = refusal{refusal_kind::bad_port, "no in_port " + port_text(po.in_port)};
    return result;
  }
  // The whole list is checked before the first action runs, so a refused packet-out sends and logs
  // nothing.
  for (const auto &a : po.acts) {
    if (a.type == ACT_OUTPUT && a.arg < OFPP_MAX && !port_exists(a.arg)) {
      result.refused = refusal{refusal_kind::bad_out_port, "no port " + port_text(a.arg)};
      return result;
    }
    if (a.type == ACT_GROUP && !groups_.count(a.arg)) {
      result.refused = refusal{refusal_kind::bad_out_group, "no group " + group_text(a.arg)};
      return result;
    }
  }
  run_actions(po.acts, po.data, po.in_port, 0, &result.sends);
  return result;
}

// False means the frame was not taken, the port being unknown or down, and no counter moved.
bool sim_switch::receive(uint32_t no, const std::vector<uint8_t> &frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = ports_.find(no);
  if (it == ports_.end() || !it->second.link_up || (it->second.config & OFPPC_PORT_DOWN))
    return false;
  auto &c = it->second.counters;
  c.set_rx_packets(c.get_rx_packets() + 1);
  c.set_rx_bytes(c.get_rx_bytes() + frame.size());
  // Twelve bytes hold both addresses; a shorter frame is counted but refreshes nothing.
  if (frame.size() >= 12) {
    // Traffic from an address keeps its bridging entries alive.
    oxm_field eth_dst;
    eth_dst.cls = OXM_CLASS_BASIC;
    eth_dst.field = 3;
    // The source address is looked up as a destination, since the bridging entry for a host
    // matches frames going to it.
    eth_dst.value.assign(frame.begin() + 6, frame.begin() + 12);
    const oxm_fields by_address{eth_dst};
    const int64_t now = clock_.now_ms();
    flows_.for_each(
        50,
        [&](uint8_t, flow_entry &e) {
          const oxm_field *dst = find_field(e.fm.match, OXM_CLASS_BASIC, 3);
          // Masked addresses are not refreshed. The VLAN is not looked at, so entries for this
          // address are refreshed in all VLANs. The new hit time restarts the idle timeout.
          if (dst && dst->mask.empty() && dst->value == eth_dst.value)
            e.last_hit_ms = now;
        },
        &by_address);
  }
  return true;
}

std::vector<std::string> sim_switch::packet_out_lines(bool take) {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_of(packet_outs_, take);
}

// Takes mutex_ itself, so call it after the refusing method has returned. The reason comes last on
// the line because it contains spaces.
void sim_switch::note_refusal(uint32_t xid, const char *request, const refusal &r) {
  std::lock_guard<std::mutex> lock(mutex_);
  keep_line(refusals_, std::string("refused xid=") + std::to_string(xid) + " request=" + request +
                           " error=" + refusal_name(r.kind) + " type=" + std::to_string(refusal_type(r.kind)) +
                           " code=" + std::to_string(refusal_code(r.kind)) + " why=" + r.why);
}

std::vector<std::string> sim_switch::refusal_lines(bool take) {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_of(refusals_, take);
}

// ------------------------------------------------------------------- dump

void sim_switch::dump(const std::vector<std::string> &only, std::string *out) {
  // An empty list asks for everything. The text is appended to out, whose earlier content stays.
  auto wanted = [&](const char *kind) { return only.empty() || std::find(only.begin(), only.end(), kind) != only.end(); };
  std::lock_guard<std::mutex> lock(mutex_);
  if (wanted("port"))
    for (const auto &p : ports_) {
      const sim_port &sp = p.second;
      *out += "port ";
      append_port(*out, sp.no);
      *out += " name=" + sp.name + " hwaddr=";
      append_mac(*out, sp.hwaddr.data());
      *out += std::string(" admin=") + ((sp.config & OFPPC_PORT_DOWN) ? "down" : "up") +
              " link=" + (sp.link_up ? "up" : "down") + " speed=";
      append_decimal(*out, sp.speed_kbps);
      *out += " backing=" + (sp.backing.empty() ? "-" : sp.backing) + "\n";
    }
  if (wanted("flow")) {
    // The largest part of a large dump: room for it at once.
    out->reserve(out->size() + flows_.count(0xff) * 200);
    flows_.append_lines(*out, append_flow_line);
  }
  if (wanted("group"))
    for (const auto &g : groups_)
      append_group_line(*out, g.first, g.second);
  // Object lines are filtered by their first word, the kind. As in logical_ports, with_state is
  // entered while mutex_ is held; keep that order, as the reverse elsewhere could deadlock.
  ofdpa_standin::standin_state().with_state([&](ofdpa_standin::switch_objects &o) {
    for (const auto &l : object_lines(o))
      if (only.empty() || std::find(only.begin(), only.end(), l.substr(0, l.find(' '))) != only.end())
        *out += l + "\n";
  });
}

// Returns an empty string with n set, or the reason with n untouched. Without a table, flows are
// counted over all tables; "port" counts ports_ and so leaves out trunks and tunnel ports.
std::string sim_switch::count(const std::string &kind, std::optional<uint8_t> table, uint64_t *n) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (kind == "flow")
    *n = flows_.count(table.value_or(0xff));
  else if (table)
    return "only flows are counted by table";
  else if (kind == "group")
    *n = groups_.size();
  else if (kind == "port")
    *n = ports_.size();
  else
    return "no count of " + kind;
  return "";
}

} // namespace ofdpa_sim
