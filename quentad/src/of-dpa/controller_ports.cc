// Ports and port statistics: the initial port list and port-status changes
// handed to the Linux side, the statistics poll and its cache, and ports set
// up or down.
#include <deque>
#include <list>

#include <systemd/sd-daemon.h>

#include <glog/logging.h>

#include <velt/common/cveldpt_text.h>
#include <velt/common/openflow/cofports.h>
#include <velt/common/openflow/messages/cofmsg_text.h>

#include "of-dpa/controller.h"
#include "of-dpa/controller_frame.h"
#include "of-dpa/controller_guard.h"
#include "of-dpa/ofdpa_client.h"

namespace quenta {

namespace {

constexpr uint32_t TIMER_PORT_STATS = 10;
constexpr int PORT_STATS_TIMEOUT = 3;
constexpr uint32_t OFPP_ANY = 0xffffffff;
constexpr uint32_t OFPPC_PORT_DOWN = 1;
constexpr uint32_t OFPPS_LINK_DOWN = 1;
// 10 Mb/s, 100 Mb/s and 1 Gb/s half duplex.
constexpr uint32_t HALF_DUPLEX_FEATURES = 0x15;

// The record of one port; throws when the port lacks its Ethernet
// description (speed and duplex).
nbi::port_notification_data port_record(nbi::port_notification_type type, const velt::openflow::cofport &port) {
  const auto &ethernet = port.get_properties().get_port_desc_ethernet();
  nbi::port_notification_data record;
  record.type = type;
  record.port_id = port.get_port_no();
  record.hwaddr = port.get_hwaddr();
  record.name = port.get_name();
  record.status = !(port.get_config() & OFPPC_PORT_DOWN) && !(port.get_state() & OFPPS_LINK_DOWN);
  record.speed = ethernet.get_curr_speed();
  record.duplex = (ethernet.get_curr() & HALF_DUPLEX_FEATURES) == 0 ? 1 : 0;
  return record;
}

using counter_getter = uint64_t (velt::openflow::cofport_stats_reply::*)() const;

// The counters of get_statistics by id, in the order of sai_port_stat_t.
const counter_getter counter_by_id[] = {
    &velt::openflow::cofport_stats_reply::get_rx_packets,   &velt::openflow::cofport_stats_reply::get_tx_packets,
    &velt::openflow::cofport_stats_reply::get_rx_bytes,     &velt::openflow::cofport_stats_reply::get_tx_bytes,
    &velt::openflow::cofport_stats_reply::get_rx_dropped,   &velt::openflow::cofport_stats_reply::get_tx_dropped,
    &velt::openflow::cofport_stats_reply::get_rx_errors,    &velt::openflow::cofport_stats_reply::get_tx_errors,
    &velt::openflow::cofport_stats_reply::get_rx_frame_err, &velt::openflow::cofport_stats_reply::get_rx_over_err,
    &velt::openflow::cofport_stats_reply::get_rx_crc_err,   &velt::openflow::cofport_stats_reply::get_collisions,
};

} // namespace

void controller::handle_port_desc_stats_reply(velt::cveldpt &dpt, const velt::cauxid &auxid,
                                              velt::openflow::cofmsg_port_desc_stats_reply &msg) {
  handler_guard(__func__, [&](const char *func) {
    VLOG(1) << func << ": dpt=" << dpt << " on auxid=" << auxid;
    VLOG(1) << func << ": dpid=" << dpt.get_dpid() << " pkt received: " << std::endl << msg;

    uint64_t connection = 0;
    {
      std::lock_guard<std::mutex> lock(conn_mutex);
      // Only the current switch agent's ports get devices: another peer's
      // list, late or unasked for, changes nothing.
      if (!connected || dpt.get_dptid() != dptid.load()) {
        LOG(WARNING) << func << ": port list of dptid=" << std::showbase << std::hex << dpt.get_dptid()
                     << ", which is not the current connection (dptid=" << dptid.load() << std::dec << "), ignored";
        return;
      }
      // A request asked again may be answered twice: the ports are handed
      // over once per connection.
      if (ports_listed.exchange(true)) {
        VLOG(1) << func << ": port list of this connection already handed over";
        return;
      }
      connection = connection_number;
    }

    const velt::openflow::cofports &ports = msg.get_body();
    const std::list<uint32_t> numbers = ports.keys();
    const std::shared_ptr<ofdpa_client> client = rpc_client();
    std::deque<nbi::port_notification_data> records;
    for (uint32_t port_no : numbers) {
      // One port the switch describes badly must not cost the others their
      // devices.
      try {
        const velt::openflow::cofport &port = ports.get_port(port_no);
        switch (port_kind(port_no)) {
        case PORT_KIND_LAG:
          // LAGs come back from the kernel's bonds.
          if (client)
            client->OfdpaTrunkDelete(port_no);
          break;
        case PORT_KIND_TUNNEL:
          break;
        default:
          records.push_back(port_record(nbi::PORT_EVENT_TABLE, port));
          break;
        }
      } catch (const std::exception &e) {
        LOG(ERROR) << func << ": skipping port " << port_no << ": " << e.what();
      }
    }

    {
      std::lock_guard<std::mutex> lock(conn_mutex);
      if (connection != connection_number) {
        LOG(WARNING) << func << ": the connection was replaced while its port list was read, list ignored";
        return;
      }
      // The devices of an earlier connection go first, also where this
      // list has a port of the same number or name: the new switch gets
      // its devices as on a fresh start.
      std::deque<nbi::port_notification_data> stale;
      if (port_devices_connection != connection) {
        for (const auto &device : port_devices) {
          nbi::port_notification_data record;
          record.type = nbi::PORT_EVENT_DEL;
          record.port_id = device.first;
          record.name = device.second;
          stale.push_back(record);
        }
        if (!stale.empty())
          LOG(INFO) << func << ": removing the " << stale.size() << " port devices of an earlier connection";
        port_devices.clear();
        port_devices_connection = connection;
      }
      for (const auto &record : records)
        if (port_kind(record.port_id) == PORT_KIND_PHYSICAL)
          port_devices[record.port_id] = record.name;
      records.insert(records.begin(), stale.begin(), stale.end());
      nbi->port_notification(records);
    }

    try {
      LOG(INFO) << "ports initialized";
      sd_notify(0, "READY=1\nSTATUS=Active");
      velt::ctimespec next;
      next.expire_in(port_stats_interval);
      thread.add_timer(this, TIMER_PORT_STATS, next);
    } catch (const std::exception &e) {
      LOG(ERROR) << func << ": unknown error " << e.what();
    }
  });
}

void controller::port_devices_deleted(const std::deque<nbi::port_notification_data> &records) {
  for (const auto &record : records)
    if (record.type == nbi::PORT_EVENT_DEL)
      port_devices.erase(record.port_id);
}

void controller::handle_port_desc_stats_reply_timeout(velt::cveldpt &dpt, uint32_t xid) {
  VLOG(1) << __func__ << ": dpt=" << dpt << " xid=" << xid;
  // Without the port list the switch gets no port devices, and so nothing
  // of Linux, for as long as the connection lasts: a switch still working
  // through a backlog is asked again. A late answer to the first request
  // changes nothing, as ports are made once.
  ask_for_ports(dpt, __func__, "no port list from the switch yet, asking again");
}

void controller::ask_for_ports(velt::cveldpt &dpt, const char *caller, const char *why) {
  handler_guard(caller, [&](const char *func) {
    if (!connected || ports_listed || dptid.load() != dpt.get_dptid())
      return;
    LOG(WARNING) << func << ": " << why;
    dpt.send_port_desc_stats_request(velt::cauxid(0), 0, port_desc_retry_timeout);
  });
}

void controller::handle_port_status(velt::cveldpt &dpt, const velt::cauxid &auxid,
                                    velt::openflow::cofmsg_port_status &msg) {
  handler_guard(__func__, [&](const char *func) {
    VLOG(2) << func << ": dpt=" << dpt << " on auxid=" << auxid;
    VLOG(3) << func << ": dpid=" << dpt.get_dpid() << " pkt received: " << std::endl << msg;
    const velt::openflow::cofport port = msg.get_port();
    std::deque<nbi::port_notification_data> records{
        port_record(static_cast<nbi::port_notification_type>(msg.get_reason()), port)};
    std::lock_guard<std::mutex> lock(conn_mutex);
    // Another peer's ports are not the current switch's: its port-status
    // messages touch none of the devices.
    if (!connected || dpt.get_dptid() != dptid.load()) {
      LOG(WARNING) << func << ": port status of dptid=" << std::showbase << std::hex << dpt.get_dptid()
                   << ", which is not the current connection (dptid=" << dptid.load() << std::dec << "), ignored";
      return;
    }
    nbi->port_notification(records);
    port_devices_deleted(records);
  });
}

void controller::request_port_stats() {
  velt::cveldpt &dpt = set_dpt(dptid.load(), true);
  uint32_t xid = 0;
  dpt.send_port_stats_request(velt::cauxid(0), 0, velt::openflow::cofport_stats_request(dpt.get_version(), OFPP_ANY),
                              PORT_STATS_TIMEOUT, &xid);
  VLOG(3) << __func__ << " sent, xid=" << xid;
}

void controller::handle_port_stats_reply(velt::cveldpt &dpt, const velt::cauxid &auxid,
                                         velt::openflow::cofmsg_port_stats_reply &msg) {
  handler_guard(__func__, [&](const char *func) {
    VLOG(2) << func << ": dpt=" << dpt << " on auxid=" << auxid;
    VLOG(3) << func << ": dpid=" << dpt.get_dpid() << " pkt received: " << std::endl << msg;
    std::lock_guard<std::mutex> lock(stats_mutex);
    port_stats_cache = msg.get_body();
  });
}

int controller::get_statistics(uint64_t port_no, uint32_t number_of_counters, const sai_port_stat_t *counter_ids,
                               uint64_t *counters) {
  if (counters == nullptr || port_no == 0 || counter_ids == nullptr)
    return -1;
  try {
    std::lock_guard<std::mutex> lock(stats_mutex);
    const uint32_t port = static_cast<uint32_t>(port_no);
    if (!port_stats_cache.has_port_stats(port))
      return -1;
    const velt::openflow::cofport_stats_reply entry = port_stats_cache.get_port_stats(port);
    constexpr size_t known = sizeof(counter_by_id) / sizeof(counter_by_id[0]);
    // A counter nobody knows reads 0: the caller never sees what its slot
    // held before.
    for (uint32_t i = 0; i < number_of_counters; ++i)
      counters[i] = counter_ids[i] < known ? (entry.*counter_by_id[counter_ids[i]])() : 0;
    return 0;
  } catch (const std::exception &e) {
    LOG(ERROR) << __func__ << ": " << e.what();
    return -1;
  } catch (...) {
    LOG(ERROR) << __func__ << ": unknown exception";
    return -1;
  }
}

int controller::port_set_config(uint32_t port_id, const velt::caddress_ll &mac, bool up) {
  return dpt_call([&](velt::cveldpt &dpt) {
    return send_result(dpt.send_port_mod_message(velt::cauxid(0), port_id, mac, up ? 0 : OFPPC_PORT_DOWN,
                                                 OFPPC_PORT_DOWN, 0));
  });
}

} // namespace quenta
