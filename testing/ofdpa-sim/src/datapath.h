#pragma once
// The simulated switch's OpenFlow agent: it connects to the controller as an
// OpenFlow 1.3 datapath, again and again with a growing pause when the
// connection fails or ends (as a switch agent does), answers the
// controller's requests from the switch state, refuses what OF-DPA refuses
// with the error a switch sends, and sends port-status, packet-in,
// flow-removed and the state-resend request. A thread of its own reconnects
// and lets idle and hard timeouts run out.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <velt/common/csockaddr.h>
#include <velt/common/cvelbase.h>

#include "input_pacer.h"
#include "switch_state.h"

namespace ofdpa_sim {

// The experimenter of the state-resend exchange: type 0 asks the controller
// to replay its state, type 1 is its answer.
constexpr uint32_t STATE_RESEND_EXPERIMENTER = 0xff0000b0;

class datapath : public velt::cvelbase {
public:
  struct settings {
    velt::csockaddr controller;
    uint64_t dpid = 1;
    int reconnect_min_ms = 1000;
    int reconnect_max_ms = 8000;
    // Liveness of the controller connection, in seconds; 0 keeps the
    // OpenFlow library's defaults (an echo request after 1 s of silence,
    // answered within 3 s).
    int timeout_echo_s = 0;
    int timeout_lifecheck_s = 0;
    // Where frames leave the switch through a port wired to an interface.
    std::function<void(const transmit &)> wire_out;
    // How the controller's messages are taken (input_pacer.h); with
    // neither, the agent reads them itself as fast as it handles them.
    uint32_t mod_rate = 0;
    bool input_queue = false;
  };

  datapath(sim_switch &sw, settings s);
  ~datapath() override;

  // Begins connecting to the controller.
  void start();
  bool connected() const;

  void send_port_events(const std::vector<port_event> &events);
  void send_removed(const std::vector<removed_flow> &removed);
  // A frame to the controller as a packet-in; an error text, or "".
  std::string send_packet_in(uint32_t port, const std::vector<uint8_t> &frame, uint8_t reason, uint8_t table,
                             uint64_t cookie);
  // Sends the state-resend request; an error text, or "" with its xid.
  std::string send_state_resend(uint32_t *xid);
  std::vector<std::string> status_lines();

  // Connection events.
  void handle_ctl_open(velt::cvelctl &ctl) override;
  void handle_ctl_close(const velt::cctlid &ctlid) override;
  void handle_conn_refused(velt::cvelctl &ctl, const velt::cauxid &auxid) override;
  void handle_conn_failed(velt::cvelctl &ctl, const velt::cauxid &auxid) override;
  void handle_conn_negotiation_failed(velt::cvelctl &ctl, const velt::cauxid &auxid) override;

  // Requests of the controller. (The datapath side's handlers of the same
  // names stay as the base has them.)
  using velt::cveldpt_env::handle_experimenter_message;
  void handle_features_request(velt::cvelctl &ctl, const velt::cauxid &auxid,
                               velt::openflow::cofmsg_features_request &msg) override;
  void handle_get_config_request(velt::cvelctl &ctl, const velt::cauxid &auxid,
                                 velt::openflow::cofmsg_get_config_request &msg) override;
  void handle_set_config(velt::cvelctl &ctl, const velt::cauxid &auxid,
                         velt::openflow::cofmsg_set_config &msg) override {}
  void handle_desc_stats_request(velt::cvelctl &ctl, const velt::cauxid &auxid,
                                 velt::openflow::cofmsg_desc_stats_request &msg) override;
  void handle_port_desc_stats_request(velt::cvelctl &ctl, const velt::cauxid &auxid,
                                      velt::openflow::cofmsg_port_desc_stats_request &msg) override;
  void handle_port_stats_request(velt::cvelctl &ctl, const velt::cauxid &auxid,
                                 velt::openflow::cofmsg_port_stats_request &msg) override;
  void handle_barrier_request(velt::cvelctl &ctl, const velt::cauxid &auxid,
                              velt::openflow::cofmsg_barrier_request &msg) override;
  void handle_flow_mod(velt::cvelctl &ctl, const velt::cauxid &auxid, velt::openflow::cofmsg_flow_mod &msg) override;
  void handle_group_mod(velt::cvelctl &ctl, const velt::cauxid &auxid,
                        velt::openflow::cofmsg_group_mod &msg) override;
  void handle_packet_out(velt::cvelctl &ctl, const velt::cauxid &auxid,
                         velt::openflow::cofmsg_packet_out &msg) override;
  void handle_port_mod(velt::cvelctl &ctl, const velt::cauxid &auxid, velt::openflow::cofmsg_port_mod &msg) override;
  void handle_experimenter_message(velt::cvelctl &ctl, const velt::cauxid &auxid,
                                   velt::openflow::cofmsg_experimenter &msg) override;

private:
  enum class link { down, connecting, up };

  void run();
  void connect_now();
  void lost(const char *why);
  [[noreturn]] void refuse(uint32_t xid, const char *request, const refusal &r);
  // The message decoded from its bytes; a malformed one is refused.
  template <typename T>
  T decoded(T (*decode)(const std::vector<uint8_t> &), const std::vector<uint8_t> &bytes,
            velt::openflow::cofmsg &msg, const char *request);
  // Sends through the controller's handle; false when it is not connected.
  bool with_controller(const std::function<void(velt::cvelctl &)> &send);

  sim_switch &sw_;
  settings settings_;
  velt::cvelctl *ctl_ = nullptr;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  link link_ = link::down;
  bool stopping_ = false;
  int backoff_ms_;
  int64_t next_attempt_ms_ = 0;
  uint64_t connections_ = 0;
  uint32_t next_resend_xid_ = 0x5e5e0000;
  std::map<uint32_t, bool> resends_; // xid -> answered
  // Between the controller and the agent's connection, made anew for each
  // connection when the messages are paced.
  std::unique_ptr<input_pacer> pacer_;
  std::thread agent_;
};

} // namespace ofdpa_sim
