// The northbound interface: the one door through which the controller
// reaches the Linux side of quentad. quenta::nbi_impl implements it.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include <velt/common/caddress.h>

namespace quenta {

struct packet;
class switch_interface;

class nbi {
public:
  // One port event, in the order in which the events are to be applied.
  // A port-status reason passes unchanged, so values beyond these occur.
  enum port_notification_type : int32_t {
    PORT_EVENT_ADD = 0,     // OpenFlow port-status reason ADD
    PORT_EVENT_DEL = 1,     // reason DELETE, or the datapath closed
    PORT_EVENT_MODIFY = 2,  // reason MODIFY
    PORT_EVENT_TABLE = 3,   // entry of the initial port list
  };

  struct port_notification_data {
    port_notification_type type = PORT_EVENT_ADD;
    uint32_t port_id = 0;  // upper 16 bits: kind (0 physical, 1 VXLAN, 2 LAG)
    velt::caddress_ll hwaddr;
    std::string name;
    bool status = false;  // up: neither PORT_DOWN nor LINK_DOWN
    uint32_t speed = 0;   // kb/s
    uint8_t duplex = 0;   // 1 full duplex, 0 half duplex
  };

  enum switch_state : int {
    SWITCH_STATE_UNKNOWN = 0,
    SWITCH_STATE_UP = 1,
    SWITCH_STATE_DOWN = 2,
    SWITCH_STATE_FAILED = 3,
  };

  virtual ~nbi() = default;

  virtual void register_switch(switch_interface *swi) = 0;
  virtual void switch_state_notification(switch_state state) = 0;
  virtual void resend_state() = 0;
  virtual void port_notification(std::deque<port_notification_data> &) = 0;
  // Takes ownership of the packet: 0 queued, -1 failed (packet freed).
  virtual int enqueue(uint32_t port_id, packet *pkt) = 0;
  // A bridging entry idled out in the switch; always 0.
  virtual int fdb_timeout(uint32_t port_id, uint16_t vid,
                          const velt::caddress_ll &mac) = 0;
};

} // namespace quenta
