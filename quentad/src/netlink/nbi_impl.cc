/*
 * Passes the controller's calls on to the netlink mirror and the port manager, and hands packets
 * from the port devices back to the switch interface. A port notification is dispatched on its
 * event type and on the kind held in the port id. This object is also the callback given to each
 * port device it creates, so teardown has to cut that tie before the members go. Packets towards
 * the switch are dropped until register_switch has run.
 */
#include "netlink/nbi_impl.h"

#include <cassert>

#include <glog/logging.h>

#include "netlink/cnetlink.h"
#include "netlink/packet.h"
#include "netlink/port_manager.h"
#include "of-dpa/switch_interface.h"

namespace quenta {

nbi_impl::nbi_impl(std::shared_ptr<cnetlink> nl,
                   std::shared_ptr<port_manager> pm)
    : nl(std::move(nl)), tap_man(std::move(pm)) {
  // this-> is needed: the parameter of the same name has been moved from and is empty. The mirror
  // gets the port manager before it starts.
  this->nl->set_tapmanager(tap_man);
  this->nl->start();
}

nbi_impl::~nbi_impl() {
  // Neither the mirror nor a port device may call the switch interface (the
  // controller, which is going away with this object) after this.
  nl->unregister_switch(swi);
  // create_portdev was given *this as callback, and the manager is shared, so dropping this
  // reference alone may leave it alive.
  tap_man->drop_switch_callback(*this);
  tap_man.reset();
  nl.reset();
}

void nbi_impl::register_switch(switch_interface *s) {
  swi = s;
  tap_man->set_switch_interface(s);
  nl->register_switch(s);
}

void nbi_impl::switch_state_notification(switch_state state) {
  switch (state) {
  case SWITCH_STATE_UP:
    nl->switch_connected();
    break;
  case SWITCH_STATE_UNKNOWN:
  case SWITCH_STATE_DOWN:
  case SWITCH_STATE_FAILED:
    break;
  default:
    LOG(FATAL) << __FUNCTION__ << ": invalid state";
  }
}

void nbi_impl::resend_state() { nl->resend_state(); }

void nbi_impl::port_status_changed(const port_notification_data &p) {
  // Speed and duplex are set only for a port that is up, and before its status changes.
  if (p.status)
    tap_man->set_port_speed(p.name, p.speed, p.duplex);
  tap_man->change_port_status(p.name, p.status);
}

void nbi_impl::port_notification(
    std::deque<port_notification_data> &notifications) {
  // Each port on its own: whatever one entry costs, the others are applied.
  for (const auto &p : notifications) {
    try {
      apply_port_notification(p);
    } catch (const std::exception &e) {
      LOG(ERROR) << __FUNCTION__ << ": port_id=" << p.port_id
                 << " name=" << printable_name(p.name) << ": " << e.what();
    }
  }
}

void nbi_impl::apply_port_notification(const port_notification_data &p) {
  // Port id 0x00010003 has 1 in its upper 16 bits, so it is a tunnel; a LAG (2) ends in the error
  // branches.
  uint32_t kind = port_kind(p.port_id);
  bool physical = kind == PORT_KIND_PHYSICAL;
  bool tunnel = kind == PORT_KIND_TUNNEL;
  switch (p.type) {
  case PORT_EVENT_TABLE:
    if (physical)
      tap_man->create_portdev(p.port_id, p.name, p.hwaddr, *this);
    else
      LOG(ERROR) << "port_notification: unknown port";
    break;
  case PORT_EVENT_ADD:
    if (physical)
      port_status_changed(p);
    else if (tunnel)
      LOG(INFO) << "port_notification: port_type_vxlan added";
    else
      LOG(ERROR) << "port_notification: unknown port";
    break;
  case PORT_EVENT_MODIFY:
    if (physical)
      port_status_changed(p);
    else
      LOG(ERROR) << "port_notification: unknown port";
    break;
  case PORT_EVENT_DEL:
    if (physical)
      tap_man->destroy_portdev(p.port_id, p.name);
    else if (tunnel)
      LOG(INFO) << "port_notification: port_type_vxlan removed";
    else
      LOG(ERROR) << "port_notification: unknown port";
    break;
  // The reason comes unchecked from port-status messages; other values are ignored.
  default:
    break;
  }
}

int nbi_impl::enqueue(uint32_t port_id, packet *pkt) {
  assert(pkt && "pkt");
  try {
    nl->learn_l2(port_id, pkt);
  } catch (const std::exception &e) {
    LOG(ERROR) << __FUNCTION__ << ": failed to enqueue packet for port_id="
               << port_id << ": " << e.what();
    // The throw means that the mirror did not take the packet, so it is freed here.
    packet_free(pkt);
    return -1;
  }
  return 0;
}

int nbi_impl::fdb_timeout(uint32_t port_id, uint16_t vid,
                          const velt::caddress_ll &mac) {
  try {
    nl->fdb_timeout(port_id, vid, mac);
  } catch (const std::exception &e) {
    LOG(ERROR) << __FUNCTION__ << ": failed to queue port_id=" << port_id
               << ": " << e.what();
  }
  return 0;
}

int nbi_impl::enqueue_to_switch(uint32_t port_id, packet *pkt) {
  if (!swi) {
    // No switch is registered yet: the packet is dropped, and 0 is still returned.
    packet_free(pkt);
    return 0;
  }
  swi->enqueue(port_id, pkt);
  return 0;
}

} // namespace quenta
