// Stand-in of the kernel state mirror until it is built: it mirrors
// nothing. Nothing here ships.
#pragma once

namespace quenta {

class cnetlink {
public:
  cnetlink() = default;
};

} // namespace quenta
