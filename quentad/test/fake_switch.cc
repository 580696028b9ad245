#include "fake_switch.h"

#include <velt/common/cvelconn.h>
#include <velt/common/cvelctl.h>
#include <velt/common/openflow/cofdescstats.h>
#include <velt/common/openflow/cofmatch.h>
#include <velt/common/openflow/messages/cofmsg_barrier.h>
#include <velt/common/openflow/messages/cofmsg_desc_stats.h>
#include <velt/common/openflow/messages/cofmsg_experimenter.h>
#include <velt/common/openflow/messages/cofmsg_features.h>
#include <velt/common/openflow/messages/cofmsg_flow_mod.h>
#include <velt/common/openflow/messages/cofmsg_group_mod.h>
#include <velt/common/openflow/messages/cofmsg_packet_out.h>
#include <velt/common/openflow/messages/cofmsg_port_desc_stats.h>
#include <velt/common/openflow/messages/cofmsg_port_mod.h>
#include <velt/common/openflow/messages/cofmsg_port_stats.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quenta_test {

namespace of = velt::openflow;

size_t switch_events::count(const std::string &kind) const {
  size_t n = 0;
  for (const auto &k : order)
    n += k == kind;
  return n;
}

fake_switch::fake_switch(uint64_t dpid) : dpid(dpid) { versionbitmap.add_ofp_version(4); }

fake_switch::~fake_switch() { shutdown(); }

of::cofport fake_switch::make_port(uint32_t port_no, const std::string &name, const std::string &mac,
                                   uint32_t config, uint32_t state, uint32_t curr, uint32_t curr_speed) {
  of::cofport port(4);
  port.set_port_no(port_no);
  port.set_name(name);
  velt::caddress_ll addr;
  addr.str2addr(mac);
  port.set_hwaddr(addr);
  port.set_config(config);
  port.set_state(state);
  auto &eth = port.set_properties().set_port_desc_ethernet();
  eth.set_curr(curr);
  eth.set_curr_speed(curr_speed);
  eth.set_max_speed(curr_speed);
  return port;
}

void fake_switch::set_ports(const of::cofports &ports) {
  conf.change([&](config &c) { c.ports = ports; });
}

void fake_switch::set_port_stats(const of::cofportstatsarray &stats) {
  conf.change([&](config &c) { c.stats = stats; });
}

void fake_switch::answer_desc(bool answer) {
  conf.change([&](config &c) { c.answer_desc = answer; });
}

void fake_switch::leave_port_desc_unanswered(unsigned n) {
  conf.change([&](config &c) { c.port_desc_unanswered = n; });
}

bool fake_switch::connect(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0)
    return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) < 0) {
    ::close(fd);
    return false;
  }
  // The connected socket joins the library as if it had been accepted: the
  // library then speaks the switch's side on it.
  auto *conn = new velt::cvelconn(this);
  // A controller that blocks in its handlers for a while (waiting for the
  // RPC server) is not given up on.
  conn->set_timeout_lifecheck(60);
  conn->set_timeout_echo(60);
  conn->tcp_accept(fd, versionbitmap, velt::cvelconn::MODE_PEER_IS_CONTROLLER);
  return true;
}

void fake_switch::disconnect() {
  const auto current = conf.with([](config &c) { return std::make_pair(c.have_ctl, c.ctlid); });
  if (!current.first)
    return;
  try {
    set_ctl(current.second, true).get_channel().get_conn(velt::cauxid(0)).close();
  } catch (const std::exception &) {
  }
}

bool fake_switch::wait_up(bool up) {
  return events.wait([&](switch_events &e) { return e.up == up; });
}

template <class F> void fake_switch::to_controller(F &&send) {
  const auto current = conf.with([](config &c) { return std::make_pair(c.have_ctl, c.ctlid); });
  if (current.first)
    send(set_ctl(current.second, true));
}

bool fake_switch::send_packet_in(const of::cofmatch &match, const std::vector<uint8_t> &frame) {
  unsigned int result = velt::cvelsock::SEND_QUEUED;
  to_controller([&](velt::cvelctl &ctl) {
    result = ctl.send_packet_in_message(velt::cauxid(0), 0xffffffff, uint16_t(frame.size()), 0, 60, 0, 0, match,
                                        frame.data(), frame.size());
  });
  return result != velt::cvelsock::SEND_QUEUE_FULL;
}

void fake_switch::send_port_status(uint8_t reason, const of::cofport &port) {
  to_controller([&](velt::cvelctl &ctl) { ctl.send_port_status_message(velt::cauxid(0), reason, port); });
}

void fake_switch::send_flow_removed(const of::cofmatch &match, uint8_t table_id, uint8_t reason, uint64_t cookie) {
  to_controller([&](velt::cvelctl &ctl) {
    ctl.send_flow_removed_message(velt::cauxid(0), match, cookie, 0x1000, reason, table_id, 10, 0, 300, 0, 1, 64);
  });
}

void fake_switch::send_error(uint16_t type, uint16_t code) {
  const uint8_t data[] = {4, 14, 0, 8, 0, 0, 0, 1};
  to_controller([&](velt::cvelctl &ctl) {
    ctl.send_error_message(velt::cauxid(0), 1, type, code, data, sizeof(data));
  });
}

void fake_switch::send_experimenter(uint32_t xid, uint32_t exp_id, uint32_t exp_type) {
  to_controller([&](velt::cvelctl &ctl) {
    ctl.send_experimenter_message(velt::cauxid(0), xid, exp_id, exp_type, nullptr, 0, 0);
  });
}

void fake_switch::handle_ctl_open(velt::cvelctl &ctl) {
  conf.change([&](config &c) {
    c.have_ctl = true;
    c.ctlid = ctl.get_ctlid();
  });
  events.change([](switch_events &e) {
    ++e.opens;
    e.up = true;
  });
}

void fake_switch::handle_ctl_close(const velt::cctlid &) {
  conf.change([](config &c) { c.have_ctl = false; });
  events.change([](switch_events &e) {
    ++e.closes;
    e.up = false;
  });
}

void fake_switch::handle_features_request(velt::cvelctl &ctl, const velt::cauxid &auxid,
                                          of::cofmsg_features_request &msg) {
  events.change([](switch_events &e) { e.order.push_back("features"); });
  ctl.send_features_reply(auxid, msg.get_xid(), dpid, 256, 255, 0x4f, 0, 0, of::cofports(4));
}

void fake_switch::handle_desc_stats_request(velt::cvelctl &ctl, const velt::cauxid &auxid,
                                            of::cofmsg_desc_stats_request &msg) {
  events.change([](switch_events &e) { e.order.push_back("desc"); });
  if (!conf.with([](config &c) { return c.answer_desc; }))
    return;
  of::cofdesc_stats_reply desc(4);
  desc.set_mfr_desc("test maker");
  desc.set_hw_desc("test switch");
  desc.set_sw_desc("fake");
  desc.set_serial_num("1");
  desc.set_dp_desc("fake switch");
  ctl.send_desc_stats_reply(auxid, msg.get_xid(), desc, 0);
}

void fake_switch::handle_port_desc_stats_request(velt::cvelctl &ctl, const velt::cauxid &auxid,
                                                 of::cofmsg_port_desc_stats_request &msg) {
  events.change([](switch_events &e) { e.order.push_back("port_desc"); });
  const bool unanswered = conf.with([](config &c) {
    if (c.port_desc_unanswered == 0)
      return false;
    --c.port_desc_unanswered;
    return true;
  });
  if (unanswered)
    return;
  const of::cofports ports = conf.with([](config &c) { return c.ports; });
  ctl.send_port_desc_stats_reply(auxid, msg.get_xid(), ports, 0);
}

void fake_switch::handle_port_stats_request(velt::cvelctl &ctl, const velt::cauxid &auxid,
                                            of::cofmsg_port_stats_request &msg) {
  events.change([](switch_events &e) { e.order.push_back("port_stats"); });
  const of::cofportstatsarray stats = conf.with([](config &c) { return c.stats; });
  ctl.send_port_stats_reply(auxid, msg.get_xid(), stats, 0);
}

void fake_switch::handle_barrier_request(velt::cvelctl &ctl, const velt::cauxid &auxid,
                                         of::cofmsg_barrier_request &msg) {
  events.change([](switch_events &e) { e.order.push_back("barrier"); });
  ctl.send_barrier_reply(auxid, msg.get_xid());
}

void fake_switch::handle_flow_mod(velt::cvelctl &, const velt::cauxid &, of::cofmsg_flow_mod &msg) {
  events.change([&](switch_events &e) {
    e.order.push_back("flow_mod");
    e.flow_mods.push_back(msg.get_flowmod());
  });
}

void fake_switch::handle_group_mod(velt::cvelctl &, const velt::cauxid &, of::cofmsg_group_mod &msg) {
  events.change([&](switch_events &e) {
    e.order.push_back("group_mod");
    e.group_mods.push_back(msg.get_groupmod());
  });
}

void fake_switch::handle_port_mod(velt::cvelctl &, const velt::cauxid &, of::cofmsg_port_mod &msg) {
  events.change([&](switch_events &e) {
    e.order.push_back("port_mod");
    e.port_mods.push_back(
        {msg.get_port_no(), msg.get_config(), msg.get_mask(), msg.get_advertise(), msg.get_hwaddr().addr2str()});
  });
}

void fake_switch::handle_packet_out(velt::cvelctl &, const velt::cauxid &, of::cofmsg_packet_out &msg) {
  switch_events::packet_out out{msg.get_buffer_id(), msg.get_in_port(), {}, {}};
  for (uint32_t port : msg.get_actions().actions_output_ports())
    out.out_ports.push_back(port);
  const auto &pkt = msg.get_packet();
  out.frame.assign(pkt.get_data(), pkt.get_data() + pkt.length());
  events.change([&](switch_events &e) {
    e.order.push_back("packet_out");
    e.packet_outs.push_back(std::move(out));
  });
}

void fake_switch::handle_experimenter_message(velt::cvelctl &, const velt::cauxid &,
                                              of::cofmsg_experimenter &msg) {
  events.change([&](switch_events &e) {
    e.order.push_back("experimenter");
    e.experimenters.push_back({msg.get_xid(), msg.get_exp_id(), msg.get_exp_type()});
  });
}

} // namespace quenta_test
