// The mirror's view of a switch port's own link: changes the port manager
// must follow (the MTU).
#pragma once

#include <memory>

extern "C" {
struct rtnl_link;
}

namespace quenta {

class cnetlink;
class port_manager;

class nl_interface {
public:
  explicit nl_interface(cnetlink *nl) : nl(nl) {}

  void set_tapmanager(std::shared_ptr<port_manager> pm) { port_man = pm; }
  // The port device changed: an MTU change reaches the port manager.
  int changed(rtnl_link *old_link, rtnl_link *new_link);

private:
  std::shared_ptr<port_manager> port_man;
  [[maybe_unused]] cnetlink *nl;
};

} // namespace quenta
