// quenta::nbi_impl: the northbound interface over the kernel state mirror
// and the port manager, and the switch callback of the port devices. It has
// no thread and no lock: it forwards each call to the mirror or the port
// manager.
#pragma once

#include <memory>

#include "netlink/nbi.h"
#include "netlink/switch_callback.h"

namespace quenta {

class cnetlink;
class port_manager;

class nbi_impl : public nbi, public switch_callback {
public:
  nbi_impl(std::shared_ptr<cnetlink> nl, std::shared_ptr<port_manager> pm);
  ~nbi_impl() override;
  nbi_impl(const nbi_impl &) = delete;
  nbi_impl &operator=(const nbi_impl &) = delete;

  // nbi
  void register_switch(switch_interface *swi) override;
  void switch_state_notification(switch_state state) override;
  void resend_state() override;
  void port_notification(std::deque<port_notification_data> &) override;
  int enqueue(uint32_t port_id, packet *pkt) override;
  int fdb_timeout(uint32_t port_id, uint16_t vid,
                  const velt::caddress_ll &mac) override;

  // switch_callback
  int enqueue_to_switch(uint32_t port_id, packet *pkt) override;

private:
  void port_status_changed(const port_notification_data &p);
  void apply_port_notification(const port_notification_data &p);

  switch_interface *swi = nullptr;
  std::shared_ptr<cnetlink> nl;
  std::shared_ptr<port_manager> tap_man;
};

} // namespace quenta
