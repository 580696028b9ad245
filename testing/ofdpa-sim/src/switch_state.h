#pragma once
// The one state of the simulated switch: its ports with their counters, the
// flow tables and groups programmed over OpenFlow, and the switch's clock.
// The objects programmed through the OF-DPA client library (tunnels, trunks,
// spanning-tree groups, learning, receive rate ...) live in the client
// stand-in's objects in this process (ofdpa_client_standin_state.h); this
// state reads them where OF-DPA does (a trunk or tunnel port named by a
// group) and prints them in the same dump.
//
// Every operation takes the state's lock; when it also needs the stand-in's
// objects it takes their lock inside its own, never the other way round.
// Operations report what must go to the controller (removed flows, port
// events) instead of sending it, so nothing is sent under the lock.
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <velt/common/openflow/cofmatch.h>
#include <velt/common/openflow/cofport.h>
#include <velt/common/openflow/cofports.h>
#include <velt/common/openflow/cofportstats.h>

#include "flow_tables.h"
#include "of13_wire.h"
#include "refusal.h"

namespace ofdpa_sim {

// Milliseconds since the switch started, plus whatever the control
// interface moved the clock on by.
class sim_clock {
public:
  sim_clock();
  int64_t now_ms() const;
  void advance_ms(int64_t ms) { offset_ms_ += ms; }

private:
  int64_t start_ms_;
  std::atomic<int64_t> offset_ms_{0};
};

using mac = std::array<uint8_t, 6>;

struct sim_port {
  uint32_t no = 0;
  std::string name;
  ofdpa_sim::mac hwaddr{};
  uint32_t config = 0; // bit 0 PORT_DOWN, set by the controller
  bool link_up = true;
  uint32_t speed_kbps = 10000000;
  std::string backing; // a Linux interface the port is wired to, or ""
  velt::openflow::cofport_stats_reply counters{4};
  int64_t added_ms = 0;
};

enum flow_removed_reason : uint8_t { FR_IDLE_TIMEOUT = 0, FR_HARD_TIMEOUT = 1, FR_DELETE = 2, FR_GROUP_DELETE = 3 };

struct removed_flow {
  flow_entry entry;
  uint8_t reason = 0;
  int64_t age_ms = 0;
};

enum port_reason : uint8_t { PR_ADD = 0, PR_DELETE = 1, PR_MODIFY = 2 };

struct port_event {
  uint8_t reason = 0;
  velt::openflow::cofport port{4};
};

struct transmit {
  uint32_t port = 0;
  std::string backing;
  std::vector<uint8_t> frame;
};

struct mod_result {
  std::optional<refusal> refused;
  std::vector<removed_flow> removed;
};

struct out_result {
  std::optional<refusal> refused;
  std::vector<transmit> sends;
};

class sim_switch {
public:
  explicit sim_switch(sim_clock &clock) : clock_(clock) {}

  // Ports. An error text, or "" when done; the event is then filled.
  std::string add_port(sim_port port, port_event *event);
  std::string del_port(uint32_t no, port_event *event);
  std::string set_link(uint32_t no, bool up, port_event *event);
  std::optional<refusal> port_mod(uint32_t no, const mac &hwaddr, uint32_t config, uint32_t mask,
                                  port_event *event);
  // The ports a port description lists: the switch's own and the trunks and
  // tunnel ports made through the client library.
  velt::openflow::cofports port_list();
  // Statistics of one port, or of all with OFPP_ANY; false for an unknown port.
  bool port_stats(uint32_t no, velt::openflow::cofportstatsarray *out);
  // Changes of the trunks and tunnel ports since the last call.
  std::vector<port_event> logical_port_events();
  std::string set_counter(uint32_t no, const std::string &name, uint64_t value);
  std::vector<std::string> counter_lines(std::optional<uint32_t> only);
  std::string backing_of(uint32_t no);
  std::vector<std::pair<uint32_t, std::string>> backed_ports();

  // wire_match: the match as the controller's library encodes it, which a
  // flow-removed message of the entry carries.
  mod_result apply_flow_mod(flow_mod fm, std::vector<uint8_t> wire_match);
  mod_result apply_group_mod(group_mod gm);
  // Entries whose idle or hard timeout has run out, removed.
  std::vector<removed_flow> expire();

  out_result apply_packet_out(const packet_out &po);
  // A frame that arrived at a port: counted, and the bridging entries of its
  // source address count as used. False for an unknown port or one that is
  // down; the frame then goes no further.
  bool receive(uint32_t no, const std::vector<uint8_t> &frame);
  // The frames the controller sent, oldest first, as "packet-out" lines.
  std::vector<std::string> packet_out_lines(bool take);

  void note_refusal(uint32_t xid, const char *request, const refusal &r);
  std::vector<std::string> refusal_lines(bool take);

  // The whole state, one line per object (each with its end), in a fixed
  // order, onto the end of *out; only the lines whose first word is in
  // `only` when it is not empty.
  void dump(const std::vector<std::string> &only, std::string *out);
  // The number of objects of a kind (the first word of their dump lines):
  // "flow" (of one table, or of all), "group" or "port". An error text, or
  // "" with the number in *n.
  std::string count(const std::string &kind, std::optional<uint8_t> table, uint64_t *n);

private:
  std::optional<refusal> check_references(const flow_mod &fm);
  std::optional<refusal> check_buckets(const group_mod &gm);
  bool port_exists(uint32_t no);
  bool group_referenced(uint32_t group_id, std::string *by);
  // Adds (or takes away) `user` as a user of the groups its buckets point to.
  void count_group_users(uint32_t user, const group_mod &gm, bool add);
  // What reports a removed entry to the controller, if it asked for that.
  flow_tables::visitor report_removal(uint8_t reason, std::vector<removed_flow> *removed);
  void run_actions(const actions &acts, std::vector<uint8_t> frame, uint32_t in_port, int depth,
                   std::vector<transmit> *sends);
  void output(uint32_t port, uint32_t in_port, const std::vector<uint8_t> &frame, std::vector<transmit> *sends);
  velt::openflow::cofport port_desc(const sim_port &p) const;

  struct logical_port {
    std::string name;
    bool up = false;
    bool operator==(const logical_port &o) const { return name == o.name && up == o.up; }
  };
  std::map<uint32_t, logical_port> logical_ports();

  sim_clock &clock_;
  std::mutex mutex_;
  std::map<uint32_t, sim_port> ports_;
  flow_tables flows_;
  std::map<uint32_t, group_mod> groups_;
  // Per group, the groups whose buckets point to it: a group in use is not
  // deleted, and a delete need not read every group to know.
  std::map<uint32_t, std::set<uint32_t>> group_users_;
  // No entry can run out before this (clock_ milliseconds).
  int64_t next_expiry_ms_ = 0;
  std::map<uint32_t, logical_port> logical_seen_;
  std::deque<std::string> packet_outs_;
  std::deque<std::string> refusals_;
};

} // namespace ofdpa_sim
