/*
 * Stands between the switch and the port manager: physical ports announced by the switch are
 * handed to the manager as port devices, and frames travel through enqueue() to the manager and
 * through enqueue_to_switch() to the switch. register_switch() must run before
 * enqueue_to_switch(), which calls through the pointer stored there.
 */
#include "netlink/nbi_impl.h"

#include <glog/logging.h>

#include "netlink/packet.h"
#include "of-dpa/switch_interface.h"

namespace quenta {

nbi_impl::nbi_impl(std::shared_ptr<cnetlink> netlink, std::shared_ptr<port_manager> ports)
    : netlink(std::move(netlink)), ports(std::move(ports)) {}

void nbi_impl::register_switch(switch_interface *s) {
  swi = s;
  ports->set_switch_interface(s);
  s->subscribe_to(switch_interface::SWIF_ARP);
}

void nbi_impl::switch_state_notification(switch_state state) {
  LOG(INFO) << __func__ << ": state=" << state;
}

void nbi_impl::resend_state() { LOG(INFO) << __func__; }

void nbi_impl::port_notification(std::deque<port_notification_data> &records) {
  for (const auto &r : records) {
    LOG(INFO) << __func__ << ": type=" << r.type << " port_id=" << r.port_id << " name=" << r.name
              << " status=" << r.status << " speed=" << r.speed << " duplex=" << r.duplex;
    // Ports of other kinds are logged but get no device.
    if (port_kind(r.port_id) != PORT_KIND_PHYSICAL)
      continue;
    // A port listed in the table is treated as one newly added; an event of another type changes
    // no device.
    if (r.type == PORT_EVENT_TABLE || r.type == PORT_EVENT_ADD)
      ports->create_portdev(r.port_id, r.name, r.hwaddr, *this);
    else if (r.type == PORT_EVENT_DEL)
      ports->destroy_portdev(r.port_id, r.name);
  }
}

int nbi_impl::enqueue(uint32_t port_id, packet *pkt) { return ports->enqueue(port_id, pkt); }

int nbi_impl::fdb_timeout(uint32_t port_id, uint16_t vid, const velt::caddress_ll &mac) {
  LOG(INFO) << __func__ << ": port_id=" << port_id << " vid=" << vid << " mac=" << mac.addr2str();
  return 0;
}

int nbi_impl::enqueue_to_switch(uint32_t port_id, packet *pkt) {
  swi->enqueue(port_id, pkt);
  return 0;
}

} // namespace quenta
