// Stand-in of quenta::tap_manager (see standin_port_manager.h).
#pragma once

#include "netlink/standin_port_manager.h"

namespace quenta {

class tap_manager : public standin_port_manager {};

} // namespace quenta
