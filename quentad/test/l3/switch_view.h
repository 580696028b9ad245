// The L3 state of the simulated switch's dump as one line per forwarding
// entry, with group ids replaced by what the groups do, so that a test can
// state the expected state without knowing which ids the controller chose:
//
//   10.0.1.2/32 -> p1/v1/02:aa:00:00:00:02     host entry to one neighbour
//   192.0.2.0/24 vrf 10 -> ecmp[p1/v1/..., p2/v1/...]
//   10.0.1.0/24 -> controller
//
// L3 unicast and ECMP groups that nothing uses appear as "unused <what it
// does>": a mirror that forgets what it made leaves them behind.
#pragma once

#include <string>
#include <vector>

namespace l3_test {

// Sorted. Lines of other tables and groups are ignored.
std::vector<std::string> l3_view(const std::vector<std::string> &dump);

// The prefix of an address/mask pair of the dump ("10.0.1.0/255.255.255.0"
// gives "10.0.1.0/24", "2001:db8::/ffff:ffff::" gives "2001:db8::/32"); an
// address without mask is a host. Empty for what is not an address.
std::string prefix_of(const std::string &addr_mask);

} // namespace l3_test
