// The statistics service: the counters of every switch port that has a port
// device, as OpenConfig interface records.
#pragma once

#include <memory>

#include <grpcpp/grpcpp.h>

#include "statistics/statistics-service.grpc.pb.h"

namespace quenta {

class port_manager;
class switch_interface;

class NetworkStats : public api::NetworkStatistics::Service {
public:
  NetworkStats(std::shared_ptr<switch_interface> swi,
               std::shared_ptr<port_manager> port_man);
  ~NetworkStats() override;

  // Runs on gRPC's worker threads, several at once; every call works on its
  // own copy of the port list and answers OK. A port whose counters the
  // controller does not hold (yet) is left out.
  grpc::Status GetStatistics(grpc::ServerContext *context,
                             const empty::Empty *request,
                             openconfig_interfaces::Interfaces *reply) override;

private:
  std::shared_ptr<switch_interface> swi;
  std::shared_ptr<port_manager> port_man;
};

} // namespace quenta
