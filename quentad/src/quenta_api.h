// The host of quentad's gRPC statistics server.
#pragma once

#include <memory>

namespace quenta {

class NetworkStats;
class port_manager;
class switch_interface;

class ApiServer {
public:
  ApiServer(std::shared_ptr<switch_interface> swi,
            std::shared_ptr<port_manager> port_man);
  ~ApiServer();

  ApiServer(const ApiServer &) = delete;
  ApiServer &operator=(const ApiServer &) = delete;

  // Serves the statistics API on "0.0.0.0:5000" on the calling thread, which
  // accepts the connections itself (a bounded number of them), and does not
  // return.
  //
  // Throws std::runtime_error, after logging why, when the server cannot be
  // built or started (the port is taken, say): the caller ends the process
  // with a failure status then.
  void runGRPCServer();

private:
  std::unique_ptr<NetworkStats> stats;
};

} // namespace quenta
