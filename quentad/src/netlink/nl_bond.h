// quenta::nl_bond: Linux bonds as switch LAGs. Netlink thread only.
#pragma once

#include <cstdint>
#include <map>
#include <set>

extern "C" {
struct rtnl_link;
}

namespace quenta {

class cnetlink;
class switch_interface;

class nl_bond {
public:
  explicit nl_bond(cnetlink *nl);
  ~nl_bond();

  void register_switch_interface(switch_interface *swi);

  // The bond's LAG id, 0 when it has none.
  uint32_t get_lag_id(rtnl_link *bond);
  uint32_t get_lag_id(int ifindex);
  // The ifindex of the bond that has this LAG, 0 when none has it.
  int get_bond_ifindex(uint32_t lag_id) const;
  std::set<uint32_t> get_members(rtnl_link *bond);
  std::set<uint32_t> get_members_by_port_id(uint32_t port_id);

  int add_lag(rtnl_link *bond);
  int update_lag(rtnl_link *old_bond, rtnl_link *new_bond);
  int remove_lag(rtnl_link *bond);
  int add_lag_member(rtnl_link *bond, rtnl_link *link);
  int update_lag_member(rtnl_link *old_slave, rtnl_link *new_slave);
  int remove_lag_member(rtnl_link *bond, rtnl_link *link);
  int remove_lag_member(rtnl_link *link);
  // Forgets every LAG without a switch call (the connection broke).
  void clear();
  // The LAGs made on switch connections before this one
  // (cnetlink::switch_connection), by bond ifindex: the switch holds none of
  // them any more, as a new connection clears it or has its port list
  // delete them.
  std::map<int, uint32_t> lags_made_before(uint32_t connection) const;
  // Forgets the bond's LAG without a switch call: the bond gets a new one
  // with its next member, as on a fresh start.
  void forget_lag(int ifindex);

private:
  switch_interface *swi = nullptr;
  cnetlink *nl;
  std::map<int, uint32_t> ifi2lag;
  std::map<uint32_t, std::set<uint32_t>> lag_members;
  // LAG id to the switch connection it was made on.
  std::map<uint32_t, uint32_t> lag_connection;
};

} // namespace quenta
