#include "quenta_api.h"

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include <glog/logging.h>

#include "api/ofdpa.grpc.pb.h"

namespace quenta {

namespace {
const char *const address = "0.0.0.0:5000";
} // namespace

ApiServer::ApiServer(std::shared_ptr<switch_interface> swi, std::shared_ptr<port_manager> ports)
    : swi(std::move(swi)), ports(std::move(ports)) {}

void ApiServer::runGRPCServer() {
  // A server needs one service to start: one whose every method answers
  // UNIMPLEMENTED will do.
  ofdpa::OfdpaRpc::Service nothing;
  grpc::ServerBuilder builder;
  builder.AddListeningPort(address, grpc::InsecureServerCredentials());
  builder.RegisterService(&nothing);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server) {
    LOG(ERROR) << __func__ << ": cannot listen on " << address;
    return;
  }
  LOG(INFO) << "gRPC server listening on " << address;
  server->Wait();
}

} // namespace quenta
