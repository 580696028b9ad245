/*
 * Turns calls from a test into OpenFlow messages for the connected switch and keeps what comes
 * back until the test asks for it. Senders look up the datapath by the id that the open handler
 * stored, so a test calls `wait_open` before sending. The library's handlers append to vectors
 * under `mutex_` while the test polls them through `eventually`. Barriers and errors are matched
 * to their request by xid, whereas port lists are matched by the growth of their vector. Records
 * are kept across reconnects.
 */
#include "test_controller.h"

#include <velt/common/openflow/cofports.h>
#include <velt/common/openflow/messages/cofmsg_barrier.h>
#include <velt/common/openflow/messages/cofmsg_error.h>
#include <velt/common/openflow/messages/cofmsg_experimenter.h>
#include <velt/common/openflow/messages/cofmsg_features.h>
#include <velt/common/openflow/messages/cofmsg_flow_removed.h>
#include <velt/common/openflow/messages/cofmsg_packet_in.h>
#include <velt/common/openflow/messages/cofmsg_port_desc_stats.h>
#include <velt/common/openflow/messages/cofmsg_port_stats.h>
#include <velt/common/openflow/messages/cofmsg_port_status.h>

namespace sim_test {

using velt::cauxid;

// Version 4 is the wire number of OpenFlow 1.3. It is set before listening starts, since a switch
// may connect as soon as the socket is open.
test_controller::test_controller(uint16_t port) {
  versionbitmap.add_ofp_version(4);
  dpt_sock_listen(velt::csockaddr(AF_INET, "127.0.0.1", port));
}

bool test_controller::wait_open(std::chrono::milliseconds timeout) {
  return eventually([&] { return is_open(); }, timeout);
}

// Looked up anew for each use, so no reference is kept across a reconnect, after which the id may
// differ.
velt::cveldpt &test_controller::dpt() { return set_dpt(dptid_.load(), true); }

// The send fills in the xid, which the caller can later pass to `error_for`.
uint32_t test_controller::flow_mod(const velt::openflow::cofflowmod &fm) {
  uint32_t xid = 0;
  dpt().send_flow_mod_message(cauxid(0), fm, &xid);
  return xid;
}

uint32_t test_controller::group_mod(const velt::openflow::cofgroupmod &gm) {
  uint32_t xid = 0;
  dpt().send_group_mod_message(cauxid(0), gm, &xid);
  return xid;
}

uint32_t test_controller::packet_out(uint32_t port, const std::vector<uint8_t> &frame, uint32_t in_port) {
  velt::openflow::cofactions actions(4);
  actions.add_action_output(velt::cindex(0)).set_port_no(port);
  uint32_t xid = 0;
  // 0xffffffff is OpenFlow's "no buffer" value: the frame travels in the message itself.
  dpt().send_packet_out_message(cauxid(0), 0xffffffff, in_port, actions, frame.data(), frame.size(), &xid);
  return xid;
}

uint32_t test_controller::port_mod(uint32_t port, const velt::caddress_ll &hwaddr, bool up) {
  uint32_t xid = 0;
  // Bit 0 of the port config means "port down". The mask is 1 in both cases, so that `up` clears
  // the bit (config 0) and its opposite sets it (config 1).
  dpt().send_port_mod_message(cauxid(0), port, hwaddr, up ? 0 : 1, 1, 0, &xid);
  return xid;
}

// Waits for no answer; follow it with `sync` when the tables must be empty before the next step.
void test_controller::resets() {
  dpt().flow_mod_reset();
  dpt().group_mod_reset();
}

uint32_t test_controller::barrier() {
  uint32_t xid = 0;
  dpt().send_barrier_request(cauxid(0), 60, &xid);
  return xid;
}

std::vector<uint32_t> test_controller::barrier_replies() {
  std::lock_guard<std::mutex> lock(mutex_);
  return barriers_;
}

// False means that the request could not be sent or that its reply did not come within the default
// ten seconds. Replies to earlier `barrier` calls don't count, as their xids differ.
bool test_controller::sync() {
  uint32_t xid = 0;
  try {
    dpt().send_barrier_request(cauxid(0), 10, &xid);
  } catch (const std::exception &) {
    return false;
  }
  return eventually([&] {
    // Locked for one look at a time: held across the waits, it would keep the handler from
    // recording the reply.
    std::lock_guard<std::mutex> lock(mutex_);
    for (uint32_t b : barriers_)
      if (b == xid)
        return true;
    return false;
  });
}

// Gives the first error recorded for the xid. An empty result only says that none has come so far.
std::optional<error_record> test_controller::error_for(uint32_t xid) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto &e : errors_)
    if (e.xid == xid)
      return e;
  return std::nullopt;
}

// Sends a request and waits for the next reply recorded in `replies`.
std::vector<std::string> test_controller::ask(std::vector<std::vector<std::string>> &replies,
                                              const std::function<void(velt::cveldpt &)> &request) {
  size_t before;
  {
    // Counted before the request goes out, so that a fast reply is not missed: with 2 replies
    // stored, `before` is 2 and the third ends the wait.
    std::lock_guard<std::mutex> lock(mutex_);
    before = replies.size();
  }
  request(dpt());
  std::vector<std::string> got;
  // A timeout is not reported: the caller then gets an empty list, just as for a reply without
  // ports.
  eventually([&] {
    std::lock_guard<std::mutex> lock(mutex_);
    if (replies.size() <= before)
      return false;
    got = replies.back();
    return true;
  });
  return got;
}

std::vector<std::string> test_controller::port_desc() {
  return ask(port_descs_, [](velt::cveldpt &d) { d.send_port_desc_stats_request(cauxid(0), 0, 5); });
}

std::vector<std::string> test_controller::port_stats() {
  return ask(port_stats_, [](velt::cveldpt &d) {
    d.send_port_stats_request(cauxid(0), 0, velt::openflow::cofport_stats_request(4, 0xffffffff), 5);
  });
}

// Each accessor returns a copy made under the lock, so a test can walk it while handlers go on
// appending.
#define SIM_TEST_RECORDS(name, member)                                         \
  std::vector<decltype(test_controller::member)::value_type> test_controller::name() { \
    std::lock_guard<std::mutex> lock(mutex_);                                  \
    return member;                                                             \
  }
SIM_TEST_RECORDS(packet_ins, packet_ins_)
SIM_TEST_RECORDS(port_statuses, port_statuses_)
SIM_TEST_RECORDS(flow_removeds, flow_removeds_)
SIM_TEST_RECORDS(experimenters, experimenters_)
#undef SIM_TEST_RECORDS

void test_controller::handle_dpt_open(velt::cveldpt &dpt) {
  // Room for a burst, as quentad makes.
  dpt.get_channel().set_conn(cauxid(0)).get_socket().set_txqueue_max_size(131072);
  // Both ids are stored before `open_`, so a test that sees the connection open also finds the id
  // that `dpt()` needs.
  dpid_ = dpt.get_dpid();
  dptid_ = dpt.get_dptid();
  open_ = true;
  ++opens_;
}

void test_controller::handle_dpt_close(const uint32_t &) {
  open_ = false;
  ++closes_;
}

void test_controller::handle_error_message(velt::cveldpt &, const cauxid &, velt::openflow::cofmsg_error &msg) {
  std::lock_guard<std::mutex> lock(mutex_);
  errors_.push_back(error_record{msg.get_xid(), msg.get_err_type(), msg.get_err_code()});
}

void test_controller::handle_barrier_reply(velt::cveldpt &, const cauxid &,
                                           velt::openflow::cofmsg_barrier_reply &msg) {
  std::lock_guard<std::mutex> lock(mutex_);
  barriers_.push_back(msg.get_xid());
}

void test_controller::handle_packet_in(velt::cveldpt &, const cauxid &, velt::openflow::cofmsg_packet_in &msg) {
  const auto &p = msg.get_packet();
  // Stays 0, which is no valid OpenFlow port number, if the match names no input port.
  uint32_t port = 0;
  if (msg.get_match().get_matches().has_ofb_in_port())
    port = msg.get_match().get_matches().get_ofb_in_port().get_u32value();
  std::lock_guard<std::mutex> lock(mutex_);
  packet_ins_.push_back(packet_in_record{port, msg.get_reason(), msg.get_table_id(),
                                         std::vector<uint8_t>(p.get_data(), p.get_data() + p.length())});
}

void test_controller::handle_port_status(velt::cveldpt &, const cauxid &, velt::openflow::cofmsg_port_status &msg) {
  std::lock_guard<std::mutex> lock(mutex_);
  port_statuses_.push_back(port_status_record{msg.get_reason(), msg.get_port().get_port_no(),
                                              msg.get_port().get_name(), msg.get_port().get_state()});
}

void test_controller::handle_flow_removed(velt::cveldpt &, const cauxid &,
                                          velt::openflow::cofmsg_flow_removed &msg) {
  std::lock_guard<std::mutex> lock(mutex_);
  flow_removeds_.push_back(
      flow_removed_record{msg.get_table_id(), msg.get_reason(), msg.get_cookie(), msg.get_idle_timeout()});
}

void test_controller::handle_port_desc_stats_reply(velt::cveldpt &, const cauxid &,
                                                   velt::openflow::cofmsg_port_desc_stats_reply &msg) {
  std::vector<std::string> ports;
  const auto &list = msg.get_body();
  for (uint32_t no : list.keys())
    ports.push_back(std::to_string(no) + ":" + list.get_port(no).get_name());
  std::lock_guard<std::mutex> lock(mutex_);
  // One entry per reply, even for an empty port list, because `ask` waits for the vector to grow.
  port_descs_.push_back(ports);
}

void test_controller::handle_port_stats_reply(velt::cveldpt &, const cauxid &,
                                              velt::openflow::cofmsg_port_stats_reply &msg) {
  std::vector<std::string> ports;
  const auto &array = msg.get_body();
  for (uint32_t no : array.keys()) {
    const auto &s = array.get_port_stats(no);
    // Port 2 with one packet received, one sent and five transmit errors becomes "2:1/1/5".
    ports.push_back(std::to_string(no) + ":" + std::to_string(s.get_rx_packets()) + "/" +
                    std::to_string(s.get_tx_packets()) + "/" + std::to_string(s.get_tx_errors()));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  port_stats_.push_back(ports);
}

void test_controller::handle_features_reply(velt::cveldpt &, const cauxid &,
                                            velt::openflow::cofmsg_features_reply &msg) {
  dpid_ = msg.get_dpid();
}

void test_controller::handle_experimenter_message(velt::cveldpt &dpt, const cauxid &auxid,
                                                  velt::openflow::cofmsg_experimenter &msg) {
  {
    // Recorded before the answer is sent, so a test that learns from the switch of the answer
    // already finds the request here. The inner scope releases the lock before the send.
    std::lock_guard<std::mutex> lock(mutex_);
    experimenters_.push_back(experimenter_record{msg.get_xid(), msg.get_exp_id(), msg.get_exp_type()});
  }
  // The answer repeats the request's xid, by which the switch can tell which request it belongs
  // to. Other experimenter messages are recorded but get no answer.
  if (answer_resend_ && msg.get_exp_id() == 0xff0000b0 && msg.get_exp_type() == 0)
    dpt.send_experimenter_message(auxid, msg.get_xid(), 0xff0000b0, 1, nullptr, 0, 0);
}

} // namespace sim_test
