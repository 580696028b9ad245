#pragma once
// The text form of a datapath handle for log lines: its number, whether its
// channel is up and, per connection in auxid order, its version, state and
// socket. A snapshot taken under the channel's lock; it never throws.

#include <ostream>

#include <velt/common/cveldpt.h>

namespace velt {

std::ostream &operator<<(std::ostream &os, const cveldpt &dpt);

} // namespace velt
