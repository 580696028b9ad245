#include "quenta_api.h"

#include <stdexcept>
#include <string>
#include <utility>

#include <glog/logging.h>
#include <grpcpp/grpcpp.h>

#include "quenta_grpc_statistics.h"

namespace quenta {
namespace {
const std::string listen_address = "0.0.0.0:5000";
}

ApiServer::ApiServer(std::shared_ptr<switch_interface> swi,
                     std::shared_ptr<port_manager> port_man)
    : stats(std::make_unique<NetworkStats>(std::move(swi), std::move(port_man))) {}

ApiServer::~ApiServer() = default;

void ApiServer::runGRPCServer() {
  grpc::ServerBuilder builder;
  int bound_port = 0;
  builder.AddListeningPort(listen_address, grpc::InsecureServerCredentials(), &bound_port);
  // gRPC asks for SO_REUSEPORT by default, so that a second quentad would
  // share the port with the first and answer half of the calls instead of
  // failing to start.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  builder.RegisterService(stats.get());

  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server || bound_port == 0) {
    const std::string why = "cannot serve the statistics API on " + listen_address +
                            " (is the port in use?)";
    LOG(ERROR) << __FUNCTION__ << ": " << why;
    throw std::runtime_error(why);
  }
  LOG(INFO) << "gRPC server listening on " << listen_address;
  server->Wait();
}

} // namespace quenta
