// The way back from a port device into the switch: a frame read from a Linux
// port interface is handed here to be sent out of its switch port.
#pragma once

#include <cstdint>

namespace quenta {

struct packet;

class switch_callback {
public:
  virtual ~switch_callback() = default;
  // Takes ownership of the packet.
  virtual int enqueue_to_switch(uint32_t port_id, packet *pkt) = 0;
};

} // namespace quenta
