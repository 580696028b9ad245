// What every switch-programming family shares: the bookkeeping a cleared
// switch no longer backs, and which ports the switch can forward to.
#include <mutex>

#include "of-dpa/controller.h"
#include "of-dpa/controller_bookkeeping.h"

namespace quenta {

void controller::switch_cleared() {
  std::lock_guard<std::mutex> lock(flood_groups_mutex);
  multicast_groups.clear();
  overlay_flood_members.clear();
  flood_groups.clear();
  vlan_stg.clear();
  stg_used.reset();
  next_stg_id = first_stg_id;
  lags.clear();
}

bool controller::port_known(velt::cveldpt &dpt, uint32_t port_id) {
  switch (port_kind(port_id)) {
  case PORT_KIND_PHYSICAL:
    return dpt.get_ports().has_port(port_id);
  case PORT_KIND_TUNNEL:
    return true;
  case PORT_KIND_LAG: {
    std::lock_guard<std::mutex> lock(flood_groups_mutex);
    return lags.count(port_id & 0xffff) != 0;
  }
  default:
    return false;
  }
}

} // namespace quenta
