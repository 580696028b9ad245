// The controller object and the life cycle of the datapath connection: open
// and close, the replies and messages that are not about ports or packets,
// and the controller's own timer.
#include "of-dpa/controller.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <string>

#include <glog/logging.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/support/channel_arguments.h>
#include <grpcpp/security/credentials.h>

#include <velt/common/cveldpt_text.h>
#include <velt/common/exception.h>
#include <velt/common/openflow/cofports.h>
#include <velt/common/openflow/messages/cofmsg_barrier.h>
#include <velt/common/openflow/messages/cofmsg_text.h>

#include "of-dpa/controller_guard.h"
#include "of-dpa/ofdpa_client.h"
#include "quentad_flags.h"

namespace quenta {

namespace {

constexpr uint32_t TIMER_PORT_STATS = 10;
constexpr uint32_t STATE_RESEND_EXPERIMENTER = 0xff0000b0;
constexpr uint32_t STATE_RESEND_REQUEST = 0;
constexpr uint32_t STATE_RESEND_REPLY = 1;
constexpr size_t TXQUEUE_MAX_SIZE = 131072;
constexpr int BARRIER_TIMEOUT = 3600;
constexpr int FEATURES_TIMEOUT = 1;
constexpr int DESC_TIMEOUT = 1;
const char *const LOCAL_RPC_TARGET = "unix:/run/ofdpa-rpcd.sock";
constexpr int RPC_RECONNECT_BACKOFF_MS = 100;
constexpr int RPC_RECONNECT_BACKOFF_MAX_MS = 1000;
// Below the few seconds after which a switch gives up on an unanswered
// connection.
constexpr int RPC_READY_TIMEOUT_S = 3;

// The address of a socket address as text, or empty for a family other
// than IPv4 and IPv6.
std::string address_text(const velt::csockaddr &addr) {
  char buf[INET6_ADDRSTRLEN] = {};
  const int family = addr.get_family();
  const void *src = nullptr;
  if (family == AF_INET)
    src = &reinterpret_cast<const sockaddr_in *>(addr.saddr)->sin_addr;
  else if (family == AF_INET6)
    src = &reinterpret_cast<const sockaddr_in6 *>(addr.saddr)->sin6_addr;
  if (src == nullptr || inet_ntop(family, src, buf, sizeof(buf)) == nullptr)
    return std::string();
  return buf;
}

// Waits until the channel to ofdpa-rpcd is ready. An absent server fails
// within RPC_READY_TIMEOUT_S; a server that is there but slow to finish the
// handshake (a loaded machine) keeps the channel connecting and is waited
// for as long as the connection's own life check allows, never longer.
bool await_rpcd(grpc::Channel &channel) {
  const auto start = std::chrono::system_clock::now();
  if (channel.WaitForConnected(start + std::chrono::seconds(RPC_READY_TIMEOUT_S)))
    return true;
  const auto limit = start + std::chrono::seconds(std::max(RPC_READY_TIMEOUT_S, FLAGS_of_timeout_lifecheck));
  for (;;) {
    const grpc_connectivity_state state = channel.GetState(true);
    if (state == GRPC_CHANNEL_READY)
      return true;
    if (state != GRPC_CHANNEL_CONNECTING || !channel.WaitForStateChange(state, limit))
      return false;
  }
}

} // namespace

controller::controller(std::unique_ptr<quenta::nbi> nbi,
                       const velt::openflow::cofhello_elem_versionbitmap &versionbitmap,
                       uint16_t ofdpa_rpcd_port)
    : nbi(std::move(nbi)), ofdpa_rpcd_port(ofdpa_rpcd_port) {
  // The Linux side stores the interface and subscribes right away; with no
  // datapath attached that first subscription is only recorded.
  this->nbi->register_switch(this);
  this->versionbitmap = versionbitmap;
  thread.start("port_stats");
}

controller::~controller() {
  // No OpenFlow event, no timer and no Linux-side call may reach the object
  // while its members go: the endpoint and the own thread first, then the
  // Linux side, which calls into the switch interface from its threads.
  quiesce();
  nbi.reset();
}

void controller::quiesce() {
  shutdown();
  thread.drop_timers(this);
  thread.stop();
}

std::shared_ptr<ofdpa_client> controller::rpc_client() const { return std::atomic_load(&ofdpa); }

bool controller::is_connected() { return connected.load(); }

// ------------------------------------------------------------ connection

void controller::handle_dpt_open(velt::cveldpt &dpt) {
  bool rpc_unreachable = false;
  std::unique_lock<std::mutex> lock(conn_mutex);
  handler_guard(__func__, [&](const char *func) {
    // The switch came back on a new main connection before the old one was
    // seen to close (a restarted switch reconnects at once): the old one's
    // ports and what Linux built on them go as after a close, or the port
    // devices would stay and nothing of them would reach the switch that
    // this connection clears.
    if (connected && dptid.load() == dpt.get_dptid()) {
      LOG(WARNING) << func << ": dptid=" << std::showbase << std::hex << dpt.get_dptid() << std::dec
                   << " is back before its old connection closed, closing that first";
      tear_down_connection(dpt.get_dptid(), func);
    }
    dptid = dpt.get_dptid();
    ports_listed = false;
    ++connection_number;
    LOG(INFO) << func << ": opening connection to dptid=" << std::showbase << std::hex << dpt.get_dptid()
              << ", dpid=" << dpt.get_dpid() << std::dec << ", n_tables=" << static_cast<unsigned>(dpt.get_n_tables())
              << ", dpt=" << static_cast<const void *>(&dpt);

    if (dpt.get_version() != 4) {
      LOG(ERROR) << func << ": datapath attached with invalid OpenFlow protocol version: "
                 << static_cast<unsigned>(dpt.get_version());
      return;
    }

    velt::cvelconn &conn = dpt.get_channel().set_conn(velt::cauxid(0));
    conn.get_socket().set_txqueue_max_size(TXQUEUE_MAX_SIZE);
    conn.set_timeout_echo(FLAGS_of_timeout_echo);
    conn.set_timeout_lifecheck(FLAGS_of_timeout_lifecheck);

    const velt::csockaddr raddr = conn.get_raddr();
    const std::string remote = address_text(raddr);
    if (remote.empty()) {
      LOG(ERROR) << func << ": invalid socket address " << "<csockaddr >" << std::endl;
      return;
    }

    const std::string target = (FLAGS_ofdpa_rpcd_transport == "auto" && remote == "127.0.0.1")
                                   ? std::string(LOCAL_RPC_TARGET)
                                   : remote + ":" + std::to_string(ofdpa_rpcd_port);
    VLOG(1) << func << ": remote=" << target;

    // Once ofdpa-rpcd is there, the channel finds it within a second, not
    // after gRPC's default back-off of up to two minutes. The minimum stays
    // gRPC's: it is also how long one attempt may take to connect and shake
    // hands, which a loaded machine needs.
    grpc::ChannelArguments args;
    args.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, RPC_RECONNECT_BACKOFF_MS);
    args.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, RPC_RECONNECT_BACKOFF_MAX_MS);
    auto channel = grpc::CreateCustomChannel(target, grpc::InsecureChannelCredentials(), args);
    auto client = std::make_shared<ofdpa_client>(channel);
    // What the previous client still has under way was for a switch that is
    // gone: made now, it would reach this one behind the clearing below.
    if (const std::shared_ptr<ofdpa_client> previous = std::atomic_exchange(&ofdpa, client))
      previous->retire();
    channel->GetState(true);
    // This thread also serves the connection's liveness checks: waiting
    // here for an absent ofdpa-rpcd would let the connection time out half
    // set up. Without the server the switch is sent away and comes again.
    if (!await_rpcd(*channel)) {
      LOG(WARNING) << func << ": ofdpa-rpcd not reachable at " << target
                   << ", closing the connection until it is";
      rpc_unreachable = true;
      return;
    }

    if (FLAGS_clear_switch_configuration) {
      switch_cleared();
      dpt.flow_mod_reset();
      dpt.send_barrier_request(velt::cauxid(0), BARRIER_TIMEOUT);
      dpt.group_mod_reset();
      dpt.send_barrier_request(velt::cauxid(0), BARRIER_TIMEOUT);
      client->ofdpaTunnelReset();
      client->ofdpaStgReset();
    }

    // The flag was set to what is in use at start-up: tap devices need a
    // rate limit, KNET interfaces do not.
    int32_t rate = FLAGS_rx_rate_limit;
    if (rate < 0)
      rate = FLAGS_use_knet ? 0 : 1024;
    client->ofdpaRxRateSet(rate);

    // What the news starts on the netlink thread reaches the switch
    // interface before this open has finished with the switch: its
    // RPC-backed calls wait for the open to end instead of being refused.
    open_gate::scope open(gate, connection_number);
    nbi->switch_state_notification(nbi::SWITCH_STATE_UP);
    open.linux_side_told();

    dpt.send_features_request(velt::cauxid(0), FEATURES_TIMEOUT);
    dpt.send_desc_stats_request(velt::cauxid(0), 0, DESC_TIMEOUT);

    if (const uint32_t flags = subscribed_flags.load())
      subscribe_to(static_cast<swi_flags>(flags));

    connected = true;
    open.accept();
  });
  lock.unlock();
  // Outside the lock: the close is reported to handle_dpt_close at once.
  if (rpc_unreachable)
    handler_guard(__func__, [&](const char *) { dpt.get_channel().get_conn(velt::cauxid(0)).close(); });
}

void controller::handle_dpt_close(const uint32_t &closed) {
  std::lock_guard<std::mutex> lock(conn_mutex);
  handler_guard(__func__, [&](const char *func) {
    LOG(INFO) << func << ": closing connection to dptid=" << std::showbase << std::hex << closed << std::dec;

    // A close may come late, after the switch has already come back on
    // another handle, or on this one with a new main connection: the state
    // belongs to that connection now and stays. Once the current one has
    // been torn down, no connection is current: dptid 0 is then no handle's.
    bool stale = closed != dptid.load() || torn_down == connection_number;
    if (!stale) {
      try {
        stale = set_dpt(closed, true).get_channel().is_established();
      } catch (const std::exception &) {
      }
    }
    if (stale) {
      LOG(WARNING) << func << ": dptid=" << std::showbase << std::hex << closed
                   << " is not the current connection (dptid=" << dptid.load() << std::dec
                   << "), nothing to tear down";
      return;
    }

    tear_down_connection(closed, func);
  });
}

void controller::tear_down_connection(uint32_t closed, const char *func) {
  connected = false;
  gate.close();
  {
    std::lock_guard<std::mutex> guard(flood_groups_mutex);
    flood_groups.clear();
    lags.clear();
  }

  try {
    velt::cveldpt &dpt = set_dpt(closed, true);
    const velt::openflow::cofports ports = dpt.get_ports().get_ports();
    std::deque<nbi::port_notification_data> records;
    for (uint32_t port_no : ports.keys()) {
      const velt::openflow::cofport &port = ports.get_port(port_no);
      nbi::port_notification_data record;
      record.type = nbi::PORT_EVENT_DEL;
      record.port_id = port_no;
      record.hwaddr = port.get_hwaddr();
      record.name = port.get_name();
      records.push_back(record);
    }
    nbi->port_notification(records);
    port_devices_deleted(records);
  } catch (const velt::eVelBaseNotFound &e) {
    LOG(ERROR) << func << ": " << e.what();
  } catch (const velt::eVelDptNotFound &) {
    LOG(ERROR) << func << ": datapath handle no longer registered, port devices kept";
  } catch (const velt::openflow::ePortsNotFound &) {
    LOG(ERROR) << func << ": port vanished while listing the ports, port devices kept";
  }

  dptid = 0;
  torn_down = connection_number;
  nbi->switch_state_notification(nbi::SWITCH_STATE_DOWN);
}

#define QUENTA_CONN_EVENT(handler, what)                                                            \
  void controller::handler(velt::cveldpt &dpt, const velt::cauxid &auxid) {                                   \
    VLOG(1) << __func__ << ": dpt=" << dpt << " on auxid=" << auxid;                                           \
    what;                                                                                                      \
  }
#define QUENTA_NOT_IMPLEMENTED(severity) LOG(severity) << __func__ << ": XXX not implemented"
QUENTA_CONN_EVENT(handle_conn_established, )
QUENTA_CONN_EVENT(handle_conn_terminated, QUENTA_NOT_IMPLEMENTED(WARNING))
QUENTA_CONN_EVENT(handle_conn_refused, QUENTA_NOT_IMPLEMENTED(ERROR))
QUENTA_CONN_EVENT(handle_conn_failed, QUENTA_NOT_IMPLEMENTED(ERROR))
QUENTA_CONN_EVENT(handle_conn_negotiation_failed, QUENTA_NOT_IMPLEMENTED(ERROR))
QUENTA_CONN_EVENT(handle_conn_congestion_occurred, QUENTA_NOT_IMPLEMENTED(ERROR))
QUENTA_CONN_EVENT(handle_conn_congestion_solved, QUENTA_NOT_IMPLEMENTED(ERROR))
#undef QUENTA_NOT_IMPLEMENTED
#undef QUENTA_CONN_EVENT

// ------------------------------------------------ replies and messages

void controller::handle_features_reply(velt::cveldpt &dpt, const velt::cauxid &auxid,
                                       velt::openflow::cofmsg_features_reply &msg) {
  VLOG(1) << __func__ << ": dpt=" << dpt << " on auxid=" << auxid << ", msg: " << msg;
}

void controller::handle_desc_stats_reply(velt::cveldpt &dpt, const velt::cauxid &auxid,
                                         velt::openflow::cofmsg_desc_stats_reply &msg) {
  handler_guard(__func__, [&](const char *func) {
    VLOG(1) << func << ": dpt=" << dpt << " on auxid=" << auxid << " msg: " << msg;
    dpt.send_port_desc_stats_request(velt::cauxid(0), 0, port_desc_timeout);
  });
}

void controller::handle_desc_stats_reply_timeout(velt::cveldpt &dpt, uint32_t xid) {
  VLOG(1) << __func__ << ": dpt=" << dpt << " xid=" << xid;
  // The description only goes to the log; the port list that follows it
  // must not wait for it.
  ask_for_ports(dpt, __func__, "no description from the switch in time, asking for its ports");
}

void controller::handle_barrier_reply(velt::cveldpt &dpt, const velt::cauxid &auxid,
                                      velt::openflow::cofmsg_barrier_reply &msg) {
  VLOG(1) << __func__ << ": dpt=" << dpt << ", auxid=" << auxid << ", xid=" << std::showbase << std::hex
          << msg.get_xid() << std::dec;
}

void controller::handle_barrier_reply_timeout(velt::cveldpt &dpt, uint32_t xid) {
  VLOG(1) << __func__ << ": dpt=" << dpt << ", xid=" << std::showbase << std::hex << xid << std::dec;
}

void controller::handle_error_message(velt::cveldpt &dpt, const velt::cauxid &auxid,
                                      velt::openflow::cofmsg_error &msg) {
  VLOG(1) << __func__ << ": dpt=" << dpt << " on auxid=" << auxid;
  VLOG(1) << __func__ << ": dpid=" << dpt.get_dpid() << " pkt received: " << std::endl << msg;
  LOG(WARNING) << __func__ << ": " << (uint32_t{msg.get_err_type()} * 65536 + msg.get_err_code());
  VLOG(1) << __func__ << msg;
}

void controller::handle_experimenter_message(velt::cveldpt &dpt, const velt::cauxid &auxid,
                                             velt::openflow::cofmsg_experimenter &msg) {
  handler_guard(__func__, [&](const char *func) {
    VLOG(1) << func << ": dpid: " << dpt.get_dpid() << " pkt received: " << std::endl << msg;
    if (msg.get_exp_id() != STATE_RESEND_EXPERIMENTER || msg.get_exp_type() != STATE_RESEND_REQUEST)
      return;
    dpt.send_experimenter_message(auxid, msg.get_xid(), STATE_RESEND_EXPERIMENTER, STATE_RESEND_REPLY, nullptr, 0,
                                  0);
    nbi->resend_state();
  });
}

// ----------------------------------------------------------------- timer

void controller::handle_timeout(velt::cthread &fired, uint32_t timer_id) {
  try {
    if (timer_id != TIMER_PORT_STATS) {
      velt::cvelbase::handle_timeout(fired, timer_id);
      return;
    }
    // Re-armed first, so that a failing request never stops the poll.
    velt::ctimespec next;
    next.expire_in(port_stats_interval);
    fired.add_timer(this, TIMER_PORT_STATS, next);
    if (connected.load())
      request_port_stats();
  } catch (const std::exception &e) {
    LOG(ERROR) << "Exception for timer_id: " << timer_id << " caught " << e.what();
  } catch (...) {
    LOG(ERROR) << "Exception for timer_id: " << timer_id << " caught unknown exception";
  }
}

} // namespace quenta
