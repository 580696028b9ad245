// A switch for the controller's tests, made of the OpenFlow library's
// datapath side: it answers features, description, port-description,
// port-statistics and barrier requests from what the test gives it, records
// every modification, packet-out and experimenter message it receives, and
// sends packet-ins, port-status, flow-removed, error and experimenter
// messages on request.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <velt/common/cvelbase.h>
#include <velt/common/openflow/cofflowmod.h>
#include <velt/common/openflow/cofgroupmod.h>
#include <velt/common/openflow/cofports.h>
#include <velt/common/openflow/cofportstats.h>

#include "watched.h"

namespace quenta_test {

struct switch_events {
  struct port_mod {
    uint32_t port_no, config, mask, advertise;
    std::string hwaddr;
  };
  struct packet_out {
    uint32_t buffer_id, in_port;
    std::vector<uint32_t> out_ports;
    std::vector<uint8_t> frame;
  };
  struct experimenter {
    uint32_t xid, exp_id, exp_type;
  };

  unsigned opens = 0, closes = 0;
  bool up = false;
  // Kinds of the requests and modifications in arrival order: "features",
  // "desc", "port_desc", "port_stats", "barrier", "flow_mod", "group_mod",
  // "port_mod", "packet_out", "experimenter".
  std::vector<std::string> order;
  std::vector<velt::openflow::cofflowmod> flow_mods;
  std::vector<velt::openflow::cofgroupmod> group_mods;
  std::vector<port_mod> port_mods;
  std::vector<packet_out> packet_outs;
  std::vector<experimenter> experimenters;

  size_t count(const std::string &kind) const;
};

class fake_switch : public velt::cvelbase {
public:
  explicit fake_switch(uint64_t dpid);
  ~fake_switch() override;

  watched<switch_events> events;

  // A port as the switch describes it, with its Ethernet property.
  static velt::openflow::cofport make_port(uint32_t port_no, const std::string &name, const std::string &mac,
                                           uint32_t config = 0, uint32_t state = 0, uint32_t curr = 0x800,
                                           uint32_t curr_speed = 10000000);
  void set_ports(const velt::openflow::cofports &ports);
  void set_port_stats(const velt::openflow::cofportstatsarray &stats);
  // Whether description requests are answered (port-description requests
  // follow them).
  void answer_desc(bool answer);
  // The next n port-description requests go unanswered.
  void leave_port_desc_unanswered(unsigned n);

  // Connects to a controller on 127.0.0.1:port; the socket belongs to the
  // network namespace of the calling thread. False when it cannot connect.
  bool connect(uint16_t port);
  // Closes the connection to the controller.
  void disconnect();
  bool wait_up(bool up = true);

  // Messages to the controller.
  // False when the switch's own send queue was full and the packet-in was
  // dropped, as a switch drops them when its controller lags.
  bool send_packet_in(const velt::openflow::cofmatch &match, const std::vector<uint8_t> &frame);
  void send_port_status(uint8_t reason, const velt::openflow::cofport &port);
  void send_flow_removed(const velt::openflow::cofmatch &match, uint8_t table_id, uint8_t reason, uint64_t cookie);
  void send_error(uint16_t type, uint16_t code);
  void send_experimenter(uint32_t xid, uint32_t exp_id, uint32_t exp_type);

  // cvelbase
  void handle_ctl_open(velt::cvelctl &ctl) override;
  void handle_ctl_close(const velt::cctlid &ctlid) override;
  void handle_features_request(velt::cvelctl &ctl, const velt::cauxid &auxid,
                               velt::openflow::cofmsg_features_request &msg) override;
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
  void handle_port_mod(velt::cvelctl &ctl, const velt::cauxid &auxid, velt::openflow::cofmsg_port_mod &msg) override;
  void handle_packet_out(velt::cvelctl &ctl, const velt::cauxid &auxid,
                         velt::openflow::cofmsg_packet_out &msg) override;
  using velt::cveldpt_env::handle_experimenter_message;
  void handle_experimenter_message(velt::cvelctl &ctl, const velt::cauxid &auxid,
                                   velt::openflow::cofmsg_experimenter &msg) override;

private:
  struct config {
    velt::openflow::cofports ports{4};
    velt::openflow::cofportstatsarray stats{4};
    bool answer_desc = true;
    unsigned port_desc_unanswered = 0;
    bool have_ctl = false;
    velt::cctlid ctlid;
  };
  template <class F> void to_controller(F &&send);

  const uint64_t dpid;
  watched<config> conf;
};

} // namespace quenta_test
