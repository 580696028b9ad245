#include "run_server.h"

#include <memory>

#include <glog/logging.h>
#include <sys/stat.h>

namespace ofdpa_rpcd {

namespace {

// The socket path of a "unix:" address, or "" for other addresses.
std::string unix_socket_path(const std::string& address) {
  if (address.rfind("unix:", 0) != 0)
    return {};
  std::string path = address.substr(5);
  if (path.rfind("///", 0) == 0)
    path.erase(0, 2);
  return path;
}

} // namespace

int RunServer(const std::string& address, const service_options& options) {
  auto service = std::make_unique<OfdpaRpcServiceImpl>(options);

  grpc::ServerBuilder builder;
  // A port that another process already serves is an error, not a share.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  builder.AddListeningPort(address, grpc::InsecureServerCredentials());
  builder.RegisterService(service.get());

  // The socket is the switch's configuration interface: only its owner may
  // connect. The umask covers the moment of creation, chmod any leftover.
  const std::string socket_path = unix_socket_path(address);
  const mode_t old_umask = socket_path.empty() ? 0 : umask(0077);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!socket_path.empty()) {
    umask(old_umask);
    if (server && chmod(socket_path.c_str(), 0600) != 0)
      PLOG(WARNING) << "chmod " << socket_path;
  }
  if (!server) {
    LOG(ERROR) << "Failed to start the gRPC server on " << address;
    return 1;
  }
  LOG(INFO) << "Server listening on " << address;
  server->Wait();
  return 0;
}

} // namespace ofdpa_rpcd
