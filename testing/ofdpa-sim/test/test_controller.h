#pragma once
// A controller for the simulated switch's tests, built on the controller
// side of libvelt_common: it listens for the switch, sends what a test asks,
// and records what the switch sends back. Tests wait for what they expect
// with `eventually`; every record is taken under one lock.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <velt/common/cvelbase.h>
#include <velt/common/openflow/cofactions.h>
#include <velt/common/openflow/cofflowmod.h>
#include <velt/common/openflow/cofgroupmod.h>

#include "sim_client.h"

namespace sim_test {

using ofdpa_sim::private_netns;

template <typename F>
bool eventually(F &&done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

struct error_record {
  uint32_t xid;
  uint16_t type, code;
};
struct packet_in_record {
  uint32_t port;
  uint8_t reason, table;
  std::vector<uint8_t> data;
};
struct port_status_record {
  uint8_t reason;
  uint32_t port;
  std::string name;
  uint32_t state;
};
struct flow_removed_record {
  uint8_t table, reason;
  uint64_t cookie;
  uint16_t idle;
};
struct experimenter_record {
  uint32_t xid, exp_id, exp_type;
};

class test_controller : public velt::cvelbase {
public:
  explicit test_controller(uint16_t port);
  ~test_controller() override { shutdown(); }

  bool wait_open(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  bool is_open() const { return open_.load(); }
  uint64_t dpid() const { return dpid_.load(); }
  int opens() const { return opens_.load(); }
  int closes() const { return closes_.load(); }

  // Each sends on the main connection and returns the message's xid.
  uint32_t flow_mod(const velt::openflow::cofflowmod &fm);
  uint32_t group_mod(const velt::openflow::cofgroupmod &gm);
  uint32_t packet_out(uint32_t port, const std::vector<uint8_t> &frame, uint32_t in_port = 0xfffffffd);
  uint32_t port_mod(uint32_t port, const velt::caddress_ll &hwaddr, bool up);
  // The resets a controller sends on connect: every flow, every group.
  void resets();
  // A barrier round trip: what was sent before it has been handled.
  bool sync();
  // Sends a barrier request without waiting for its reply.
  uint32_t barrier();
  // The transaction ids of the barrier replies received so far, in the
  // order they came.
  std::vector<uint32_t> barrier_replies();
  // The error the switch answered the message with, if any; call after sync().
  std::optional<error_record> error_for(uint32_t xid);
  // The port list of a port-description request, as "<no>:<name>" words.
  std::vector<std::string> port_desc();
  // The counters of a port-statistics request for all ports:
  // "<no>:<rx_packets>/<tx_packets>/<tx_errors>" words.
  std::vector<std::string> port_stats();

  // Answers state-resend requests (the default) or leaves them unanswered.
  void answer_resend(bool on) { answer_resend_ = on; }

  std::vector<packet_in_record> packet_ins();
  std::vector<port_status_record> port_statuses();
  std::vector<flow_removed_record> flow_removeds();
  std::vector<experimenter_record> experimenters();

  void handle_dpt_open(velt::cveldpt &dpt) override;
  void handle_dpt_close(const uint32_t &dptid) override;
  using velt::cvelctl_env::handle_error_message;
  void handle_error_message(velt::cveldpt &, const velt::cauxid &, velt::openflow::cofmsg_error &msg) override;
  void handle_barrier_reply(velt::cveldpt &, const velt::cauxid &,
                            velt::openflow::cofmsg_barrier_reply &msg) override;
  void handle_packet_in(velt::cveldpt &, const velt::cauxid &, velt::openflow::cofmsg_packet_in &msg) override;
  void handle_port_status(velt::cveldpt &, const velt::cauxid &, velt::openflow::cofmsg_port_status &msg) override;
  void handle_flow_removed(velt::cveldpt &, const velt::cauxid &,
                           velt::openflow::cofmsg_flow_removed &msg) override;
  void handle_port_desc_stats_reply(velt::cveldpt &, const velt::cauxid &,
                                    velt::openflow::cofmsg_port_desc_stats_reply &msg) override;
  void handle_port_stats_reply(velt::cveldpt &, const velt::cauxid &,
                               velt::openflow::cofmsg_port_stats_reply &msg) override;
  void handle_features_reply(velt::cveldpt &, const velt::cauxid &,
                             velt::openflow::cofmsg_features_reply &msg) override;
  using velt::cvelctl_env::handle_experimenter_message;
  void handle_experimenter_message(velt::cveldpt &dpt, const velt::cauxid &auxid,
                                   velt::openflow::cofmsg_experimenter &msg) override;

private:
  velt::cveldpt &dpt();
  std::vector<std::string> ask(std::vector<std::vector<std::string>> &replies,
                               const std::function<void(velt::cveldpt &)> &request);

  std::atomic<bool> open_{false};
  std::atomic<uint32_t> dptid_{0};
  std::atomic<uint64_t> dpid_{0};
  std::atomic<int> opens_{0}, closes_{0};
  std::atomic<bool> answer_resend_{true};
  std::mutex mutex_;
  std::vector<error_record> errors_;
  std::vector<uint32_t> barriers_;
  std::vector<packet_in_record> packet_ins_;
  std::vector<port_status_record> port_statuses_;
  std::vector<flow_removed_record> flow_removeds_;
  std::vector<experimenter_record> experimenters_;
  std::vector<std::vector<std::string>> port_descs_;
  std::vector<std::vector<std::string>> port_stats_;
};

} // namespace sim_test
