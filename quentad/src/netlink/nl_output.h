// Stream printers of libnl objects, used in every log line that shows one.
// Each thread dumps into a buffer of its own.
#pragma once

#include <ostream>

extern "C" {
struct nl_addr;
struct nl_object;
struct rtnl_nexthop;
}

namespace quenta {

std::ostream &operator<<(std::ostream &os, const nl_addr *a);
std::ostream &operator<<(std::ostream &os, const nl_object *o);
std::ostream &operator<<(std::ostream &os, const rtnl_nexthop *nh);

} // namespace quenta
