/*
 * Keeps one OpenFlow connection to the controller and turns the controller's messages into
 * operations on the shared sim_switch. After start(), the agent thread in run() begins connection
 * attempts and expires flows, while the OpenFlow library reports through the handlers;
 * handle_ctl_open() and lost() record how an attempt or connection ended. Flow-mods, group-mods
 * and packet-outs are packed back to bytes, decoded by the switch's own decoder and applied, and a
 * refusal leaves the handler through refuse(). mutex_ guards the link state, the backoff, the
 * resend records and the pacer pointer, and is released before calls that may lock it again.
 */
#include "datapath.h"

#include <algorithm>
#include <chrono>

#include <glog/logging.h>

#include <velt/common/exception.h>
#include <velt/common/openflow/cofdescstats.h>
#include <velt/common/openflow/messages/cofmsg_barrier.h>
#include <velt/common/openflow/messages/cofmsg_config.h>
#include <velt/common/openflow/messages/cofmsg_desc_stats.h>
#include <velt/common/openflow/messages/cofmsg_experimenter.h>
#include <velt/common/openflow/messages/cofmsg_features.h>
#include <velt/common/openflow/messages/cofmsg_flow_mod.h>
#include <velt/common/openflow/messages/cofmsg_group_mod.h>
#include <velt/common/openflow/messages/cofmsg_packet_out.h>
#include <velt/common/openflow/messages/cofmsg_port_desc_stats.h>
#include <velt/common/openflow/messages/cofmsg_port_mod.h>
#include <velt/common/openflow/messages/cofmsg_port_stats.h>

#include "of13_text.h"

namespace ofdpa_sim {
namespace {

using velt::cauxid;
using velt::cvelctl;
namespace of = velt::openflow;

// The pause between two expiry passes of run(), and so roughly how late a flow timeout or a due
// reconnect may be noticed.
constexpr int tick_ms = 100;
constexpr uint32_t capabilities_port_stats = 4;
constexpr uint8_t n_tables = 12;
constexpr size_t txqueue_max_messages = 131072;

// Monotonic, so setting the wall clock neither hastens nor delays a reconnect.
int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The message as it travels, for the switch's own decoding, in a buffer of
// the handling thread's that the next message reuses.
const std::vector<uint8_t> &wire_bytes(of::cofmsg &msg) {
  thread_local std::vector<uint8_t> bytes;
  bytes.assign(msg.length(), 0);
  msg.pack(bytes.data(), bytes.size());
  return bytes;
}

// The OXM match of a flow-mod that decoded: at its fixed place, as long as
// its own length says, without the padding.
constexpr size_t flow_mod_match_at = 48;
std::vector<uint8_t> wire_match(const std::vector<uint8_t> &flow_mod) {
  // The match starts with a two-byte type and a two-byte big-endian length that counts these four
  // bytes too. Length bytes 00 0c give 12, so bytes 48 to 59 are copied. There is no bounds check
  // here: call it only on bytes that decode_flow_mod() accepted.
  const size_t len = size_t(flow_mod[flow_mod_match_at + 2]) << 8 | flow_mod[flow_mod_match_at + 3];
  return std::vector<uint8_t>(flow_mod.begin() + flow_mod_match_at, flow_mod.begin() + flow_mod_match_at + len);
}

} // namespace

datapath::datapath(sim_switch &sw, settings s)
    : sw_(sw), settings_(std::move(s)), backoff_ms_(settings_.reconnect_min_ms) {
  // Wire version 4 is OpenFlow 1.3.
  versionbitmap.add_ofp_version(4);
  ctl_ = &add_ctl();
}

// The order matters: the agent thread is joined first so that it cannot start another connection
// during shutdown(), and the pacer goes last because the agent's connection may run through it.
datapath::~datapath() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (agent_.joinable())
    agent_.join();
  shutdown();
  pacer_.reset();
}

void datapath::start() {
  agent_ = std::thread([this] { run(); });
}

bool datapath::connected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return link_ == link::up;
}

// Holds mutex_ except around connect_now() and the expiry pass. connect_now() locks mutex_ itself,
// directly and through lost(), and the mutex is not recursive.
void datapath::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (link_ == link::down && steady_ms() >= next_attempt_ms_) {
      // Set before the lock is released, so that later passes do not start a second attempt while
      // this one is open. Only lost() brings the link back to down.
      link_ = link::connecting;
      lock.unlock();
      connect_now();
      lock.lock();
      continue;
    }
    lock.unlock();
    send_removed(sw_.expire());
    lock.lock();
    // Waits without a predicate: a notification that comes while the lock is released above is
    // missed, which delays the next look at stopping_ by one tick at most.
    wake_.wait_for(lock, std::chrono::milliseconds(tick_ms));
  }
}

void datapath::connect_now() {
  VLOG(1) << "connecting to the controller at " << settings_.controller.str();
  try {
    velt::csockaddr raddr = settings_.controller;
    if (settings_.mod_rate || settings_.input_queue) {
      // The replaced pacer is moved into old, declared outside the locked block, so that it is
      // destroyed after mutex_ has been released.
      std::unique_ptr<input_pacer> old, pacer;
      try {
        pacer = std::make_unique<input_pacer>(settings_.controller,
                                              input_pacer::settings{settings_.mod_rate, settings_.input_queue});
      } catch (const std::runtime_error &e) {
        VLOG(1) << e.what();
        // A pacer that cannot be made counts as a failed attempt, so the next try follows the
        // usual backoff.
        lost("refused");
        return;
      }
      // The agent then connects to the pacer, which stands between it and the controller.
      raddr = pacer->agent_address();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        old = std::move(pacer_);
        pacer_ = std::move(pacer);
      }
    }
    velt::cvelconn &conn = ctl_->get_channel().set_conn(cauxid(0));
    conn.get_socket().set_raddr(raddr);
    // Replies wait for the socket's writer in its queues. The library's
    // default of 128 messages a queue drops a reply whenever the agent
    // answers a burst faster than the writer writes: a lost barrier reply
    // or error. The bytes a queue may hold still bound a controller that
    // stops reading.
    conn.get_socket().set_txqueue_max_size(txqueue_max_messages);
    if (settings_.timeout_echo_s > 0)
      conn.set_timeout_echo(settings_.timeout_echo_s);
    if (settings_.timeout_lifecheck_s > 0)
      conn.set_timeout_lifecheck(settings_.timeout_lifecheck_s);
    // The outcome arrives through the handlers: handle_ctl_open() on success, the others by way of
    // lost(). An exception thrown here ends in lost() as well.
    conn.tcp_connect(versionbitmap, velt::cvelconn::MODE_PEER_IS_CONTROLLER, false);
  } catch (const std::exception &e) {
    LOG(WARNING) << "connecting to the controller failed: " << e.what();
    lost("connect failed");
  }
}

// Several reports of one failure count once: the first sets the link to down and the later ones
// return early, so the backoff doubles once per failed attempt.
void datapath::lost(const char *why) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_ || link_ == link::down)
    return;
  if (link_ == link::up)
    LOG(INFO) << "controller connection ended: " << why;
  else
    VLOG(1) << "controller not reached: " << why << "; next try in " << backoff_ms_ << " ms";
  link_ = link::down;
  // The current pause is used before it is doubled. With the default settings failed attempts are
  // followed by pauses of 1000, 2000, 4000, 8000 and again 8000 ms.
  next_attempt_ms_ = steady_ms() + backoff_ms_;
  backoff_ms_ = std::min(2 * backoff_ms_, settings_.reconnect_max_ms);
  wake_.notify_all();
}

void datapath::handle_ctl_open(cvelctl &) {
  std::lock_guard<std::mutex> lock(mutex_);
  link_ = link::up;
  // A connection that came up ends the series of failures, so its later loss is followed by the
  // shortest pause again.
  backoff_ms_ = settings_.reconnect_min_ms;
  ++connections_;
  LOG(INFO) << "connected to the controller at " << settings_.controller.str();
}

void datapath::handle_ctl_close(const velt::cctlid &) { lost("closed"); }
void datapath::handle_conn_refused(cvelctl &, const cauxid &) { lost("refused"); }
void datapath::handle_conn_failed(cvelctl &, const cauxid &) { lost("failed"); }
void datapath::handle_conn_negotiation_failed(cvelctl &, const cauxid &) { lost("negotiation failed"); }

// Nothing is queued for later: without an established controller, or when send throws a
// std::exception, the message is dropped and the caller gets false.
bool datapath::with_controller(const std::function<void(cvelctl &)> &send) {
  if (!ctl_->is_established())
    return false;
  try {
    send(*ctl_);
    return true;
  } catch (const std::exception &e) {
    VLOG(1) << "not sent: " << e.what();
    return false;
  }
}

template <typename T>
T datapath::decoded(T (*decode)(const std::vector<uint8_t> &), const std::vector<uint8_t> &bytes, of::cofmsg &msg,
                    const char *request) {
  try {
    return decode(bytes);
  } catch (const wire_error &e) {
    // refuse() does not return, so this path needs no value.
    refuse(msg.get_xid(), request, refusal{refusal_kind::bad_len, e.what()});
  }
}

// Never returns, so the code after a call to it runs for accepted requests only. The refusal is
// logged and noted in the switch before raise(), as control does not come back from there.
void datapath::refuse(uint32_t xid, const char *request, const refusal &r) {
  LOG(INFO) << "refused " << request << " xid=" << xid << ": " << refusal_name(r.kind) << ": " << r.why;
  sw_.note_refusal(xid, request, r);
  raise(r.kind);
}

void datapath::send_port_events(const std::vector<port_event> &events) {
  // The result is ignored: an event that occurs while no controller is connected is not sent
  // later.
  for (const auto &e : events)
    with_controller([&](cvelctl &ctl) { ctl.send_port_status_message(cauxid(0), e.reason, e.port); });
}

void datapath::send_removed(const std::vector<removed_flow> &removed) {
  for (const auto &r : removed) {
    const flow_entry &e = r.entry;
    with_controller([&](cvelctl &ctl) {
      of::cofmatch match(4);
      std::vector<uint8_t> bytes = e.wire_match;
      // The match is rebuilt from the bytes stored with the entry, not from the decoded fields.
      match.unpack(bytes.data(), bytes.size());
      // The age is split into whole seconds and the rest in nanoseconds: 12345 ms becomes 12 s and
      // 345000000 ns.
      ctl.send_flow_removed_message(cauxid(0), match, e.fm.cookie, e.fm.priority, r.reason, e.fm.table,
                                    static_cast<uint32_t>(r.age_ms / 1000),
                                    static_cast<uint32_t>(r.age_ms % 1000 * 1000000), e.fm.idle_timeout,
                                    e.fm.hard_timeout, 0, 0);
    });
  }
}

std::string datapath::send_packet_in(uint32_t port, const std::vector<uint8_t> &frame, uint8_t reason, uint8_t table,
                                     uint64_t cookie) {
  // The switch takes the frame before the length and the connection are checked, so an error text
  // from further down does not mean that receive() was not run.
  if (!sw_.receive(port, frame))
    return "port " + port_text(port) + " is unknown or down";
  // The length is passed on as 16 bits, so 65535 bytes is the longest frame that can be reported
  // without truncation.
  if (frame.size() > 0xffff)
    return "frame too long";
  of::cofmatch match(4);
  match.set_matches().add_ofb_in_port(port);
  uint32_t xid = 0;
  if (!with_controller([&](cvelctl &ctl) {
        xid = ctl.send_packet_in_message(cauxid(0), OFP_NO_BUFFER, static_cast<uint16_t>(frame.size()), reason,
                                         table, cookie, static_cast<uint16_t>(port), match, frame.data(),
                                         frame.size());
      }))
    return "no controller connected";
  // Here the send itself went through without an exception; an xid of 0 is taken to mean that the
  // controller has not asked for packet-ins of this reason.
  return xid ? "" : "the controller does not take packet-ins of reason " + std::to_string(reason);
}

std::string datapath::send_state_resend(uint32_t *xid) {
  {
    // Recorded before it goes: the answer may come back before the send
    // returns.
    std::lock_guard<std::mutex> lock(mutex_);
    *xid = ++next_resend_xid_;
    // Starts as unanswered; handle_experimenter_message() sets it to true. The counter is raised
    // before use, so the first xid is 0x5e5e0001.
    resends_[*xid] = false;
  }
  if (with_controller([&](cvelctl &ctl) {
        ctl.send_experimenter_message(cauxid(0), *xid, STATE_RESEND_EXPERIMENTER, 0, nullptr, 0, 0);
      }))
    return "";
  std::lock_guard<std::mutex> lock(mutex_);
  // Takes the record back, so that status_lines() does not list a request that never went out.
  resends_.erase(*xid);
  return "no controller connected";
}

std::vector<std::string> datapath::status_lines() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Indexed by the value of link_, so the names must keep the order of the enum link.
  static const char *const names[] = {"down", "connecting", "up"};
  std::vector<std::string> lines = {"controller " + settings_.controller.str() +
                                    " link=" + names[static_cast<int>(link_)] +
                                    " connections=" + std::to_string(connections_)};
  for (const auto &r : resends_)
    lines.push_back("resend xid=" + std::to_string(r.first) + " answered=" + (r.second ? "yes" : "no"));
  // Read under mutex_ because connect_now() may replace the pacer at the same time.
  if (pacer_)
    lines.push_back(pacer_->status_line());
  return lines;
}

// --------------------------------------------------------------- requests

void datapath::handle_features_request(cvelctl &ctl, const cauxid &auxid, of::cofmsg_features_request &msg) {
  // The port list is empty because OpenFlow 1.3 reports ports through the port description
  // request, answered in handle_port_desc_stats_request().
  ctl.send_features_reply(auxid, msg.get_xid(), settings_.dpid, 0, n_tables, capabilities_port_stats,
                          static_cast<uint8_t>(auxid.get_id()), 0, of::cofports(4));
}

void datapath::handle_get_config_request(cvelctl &ctl, const cauxid &auxid, of::cofmsg_get_config_request &msg) {
  // The values are fixed, since handle_set_config() ignores what the controller sets.
  ctl.send_get_config_reply(auxid, msg.get_xid(), 0, 0xffff);
}

void datapath::handle_desc_stats_request(cvelctl &ctl, const cauxid &auxid, of::cofmsg_desc_stats_request &msg) {
  of::cofdesc_stats_reply desc(4);
  desc.set_mfr_desc("simulated");
  desc.set_hw_desc("OF-DPA switch simulator");
  desc.set_sw_desc("ofdpa-sim");
  desc.set_serial_num("0");
  desc.set_dp_desc("ofdpa-sim dpid " + std::to_string(settings_.dpid));
  ctl.send_desc_stats_reply(auxid, msg.get_xid(), desc, 0);
}

void datapath::handle_port_desc_stats_request(cvelctl &ctl, const cauxid &auxid,
                                              of::cofmsg_port_desc_stats_request &msg) {
  ctl.send_port_desc_stats_reply(auxid, msg.get_xid(), sw_.port_list(), 0);
}

void datapath::handle_port_stats_request(cvelctl &ctl, const cauxid &auxid, of::cofmsg_port_stats_request &msg) {
  of::cofportstatsarray stats(4);
  const uint32_t no = msg.get_body().get_port_no();
  if (!sw_.port_stats(no, &stats))
    refuse(msg.get_xid(), "port_stats", refusal{refusal_kind::bad_port, "no port " + port_text(no)});
  ctl.send_port_stats_reply(auxid, msg.get_xid(), stats, 0);
}

void datapath::handle_barrier_request(cvelctl &ctl, const cauxid &auxid, of::cofmsg_barrier_request &msg) {
  // Answered at once: the flow-mod and group-mod handlers apply their change before they return,
  // so there is nothing left to wait for.
  ctl.send_barrier_reply(auxid, msg.get_xid());
}

void datapath::handle_flow_mod(cvelctl &, const cauxid &, of::cofmsg_flow_mod &msg) {
  // A reference to the thread's reused buffer: it must be read before this thread calls
  // wire_bytes() again.
  const std::vector<uint8_t> &bytes = wire_bytes(msg);
  flow_mod fm = decoded(decode_flow_mod, bytes, msg, "flow_mod");
  std::vector<uint8_t> match;
  // The match bytes are kept only for an added entry that asks for a flow-removed message, where
  // send_removed() needs them. This has to come before fm is moved into the switch.
  if (fm.command == FC_ADD && (fm.flags & FF_SEND_FLOW_REM))
    match = wire_match(bytes);
  mod_result r = sw_.apply_flow_mod(std::move(fm), std::move(match));
  // Sent before the check for a refusal, because refuse() leaves the handler and removals already
  // made would go unreported.
  send_removed(r.removed);
  if (r.refused)
    refuse(msg.get_xid(), "flow_mod", *r.refused);
}

void datapath::handle_group_mod(cvelctl &, const cauxid &, of::cofmsg_group_mod &msg) {
  // A group change can take flow entries with it, so its result carries removed flows too.
  mod_result r = sw_.apply_group_mod(decoded(decode_group_mod, wire_bytes(msg), msg, "group_mod"));
  send_removed(r.removed);
  if (r.refused)
    refuse(msg.get_xid(), "group_mod", *r.refused);
}

void datapath::handle_packet_out(cvelctl &, const cauxid &, of::cofmsg_packet_out &msg) {
  const packet_out po = decoded(decode_packet_out, wire_bytes(msg), msg, "packet_out");
  out_result r = sw_.apply_packet_out(po);
  if (r.refused)
    refuse(msg.get_xid(), "packet_out", *r.refused);
  // Reached only when the packet-out was accepted. Transmits without a backing, or a datapath
  // without a wire_out callback, pass no frame on.
  for (const auto &t : r.sends)
    if (!t.backing.empty() && settings_.wire_out)
      settings_.wire_out(t);
}

void datapath::handle_port_mod(cvelctl &, const cauxid &, of::cofmsg_port_mod &msg) {
  mac hw{};
  const uint64_t bits = msg.get_hwaddr().get_mac();
  // The address is an integer with its first byte highest: for 0x020000000001, i = 0 shifts by 40
  // and gives 0x02, and i = 5 shifts by 0 and gives 0x01.
  for (int i = 0; i < 6; ++i)
    hw[i] = static_cast<uint8_t>(bits >> (8 * (5 - i)));
  port_event event;
  if (auto r = sw_.port_mod(msg.get_port_no(), hw, msg.get_config(), msg.get_mask(), &event))
    refuse(msg.get_xid(), "port_mod", *r);
  // Reached only when port_mod() returned no refusal, so a refused change announces no port
  // status.
  send_port_events({event});
}

void datapath::handle_experimenter_message(cvelctl &, const cauxid &, of::cofmsg_experimenter &msg) {
  // The answer, type 1, is the one message accepted here; a state-resend request of type 0 coming
  // from the controller is refused like any unknown experimenter.
  if (msg.get_exp_id() != STATE_RESEND_EXPERIMENTER || msg.get_exp_type() != 1)
    refuse(msg.get_xid(), "experimenter",
           refusal{refusal_kind::bad_experimenter, "experimenter " + group_text(msg.get_exp_id()) + " type " +
                                                       std::to_string(msg.get_exp_type())});
  std::lock_guard<std::mutex> lock(mutex_);
  // Marks the record that send_state_resend() made before sending; an xid not on record is added
  // as answered.
  resends_[msg.get_xid()] = true;
  VLOG(1) << "state-resend answered, xid=" << msg.get_xid();
}

} // namespace ofdpa_sim
