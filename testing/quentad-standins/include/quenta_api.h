// Stand-in of the statistics server until it is built: it serves no method
// but holds the address, so the program binds what it will bind. Nothing
// here ships.
#pragma once

#include <memory>

#include "netlink/port_manager.h"
#include "of-dpa/switch_interface.h"

namespace quenta {

class ApiServer {
public:
  ApiServer(std::shared_ptr<switch_interface> swi, std::shared_ptr<port_manager> ports);
  // Blocks while the server runs, which is for the life of the process.
  void runGRPCServer();

private:
  std::shared_ptr<switch_interface> swi;
  std::shared_ptr<port_manager> ports;
};

} // namespace quenta
