// Stand-in of quenta::knet_manager (see standin_port_manager.h).
#pragma once

#include "netlink/standin_port_manager.h"

namespace quenta {

class knet_manager : public standin_port_manager {};

} // namespace quenta
