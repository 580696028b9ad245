/*
 * Passes a changed link to the port manager, if one is set, when its MTU differs.
 */
#include "netlink/nl_interface.h"

#include <netlink/route/link.h>

#include "netlink/port_manager.h"

namespace quenta {

int nl_interface::changed(rtnl_link *old_link, rtnl_link *new_link) {
  if (port_man && rtnl_link_get_mtu(old_link) != rtnl_link_get_mtu(new_link))
    port_man->update_mtu(new_link);
  return 0;
}

} // namespace quenta
