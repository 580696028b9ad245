// Stand-in of the northbound interface until the kernel mirror is built:
// port devices come and go through the port manager, frames go to it, the
// switch interface is subscribed as the mirror does, and every event is
// logged. Nothing here ships.
#pragma once

#include <memory>

#include "netlink/cnetlink.h"
#include "netlink/nbi.h"
#include "netlink/port_manager.h"
#include "netlink/switch_callback.h"

namespace quenta {

class nbi_impl : public nbi, public switch_callback {
public:
  nbi_impl(std::shared_ptr<cnetlink> netlink, std::shared_ptr<port_manager> ports);

  void register_switch(switch_interface *swi) override;
  void switch_state_notification(switch_state state) override;
  void resend_state() override;
  void port_notification(std::deque<port_notification_data> &records) override;
  int enqueue(uint32_t port_id, packet *pkt) override;
  int fdb_timeout(uint32_t port_id, uint16_t vid, const velt::caddress_ll &mac) override;

  int enqueue_to_switch(uint32_t port_id, packet *pkt) override;

private:
  std::shared_ptr<cnetlink> netlink;
  std::shared_ptr<port_manager> ports;
  switch_interface *swi = nullptr;
};

} // namespace quenta
