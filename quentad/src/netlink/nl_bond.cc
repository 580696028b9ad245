// Bonds are not mirrored yet: no bond gets a LAG, and every operation is
// accepted without a switch call.
#include "netlink/nl_bond.h"

namespace quenta {

nl_bond::nl_bond(cnetlink *nl) : nl(nl) {}
nl_bond::~nl_bond() = default;

void nl_bond::register_switch_interface(switch_interface *s) { swi = s; }

uint32_t nl_bond::get_lag_id(rtnl_link *) { return 0; }
uint32_t nl_bond::get_lag_id(int) { return 0; }
std::set<uint32_t> nl_bond::get_members(rtnl_link *) { return {}; }
std::set<uint32_t> nl_bond::get_members_by_port_id(uint32_t) { return {}; }

int nl_bond::add_lag(rtnl_link *) { return 0; }
int nl_bond::update_lag(rtnl_link *, rtnl_link *) { return 0; }
int nl_bond::remove_lag(rtnl_link *) { return 0; }
int nl_bond::add_lag_member(rtnl_link *, rtnl_link *) { return 0; }
int nl_bond::update_lag_member(rtnl_link *, rtnl_link *) { return 0; }
int nl_bond::remove_lag_member(rtnl_link *, rtnl_link *) { return 0; }
int nl_bond::remove_lag_member(rtnl_link *) { return 0; }

void nl_bond::clear() {
  ifi2lag.clear();
  lag_members.clear();
}

} // namespace quenta
