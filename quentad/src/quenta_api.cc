#include "quenta_api.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include <glog/logging.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/resource_quota.h>
#include <grpcpp/server_posix.h>

#include "quenta_api_connections.h"
#include "quenta_grpc_statistics.h"

namespace quenta {
namespace {

const std::string listen_address = "0.0.0.0:5000";
constexpr uint16_t listen_port = 5000;

// What clients of the statistics API can make the daemon spend, beside the
// bounds the connections are held to (quenta_api_connections.h): a
// monitoring system makes a few connections with a call at a time on each.
constexpr int max_calls_per_connection = 8;
constexpr int max_frame_bytes = 16384;
constexpr int max_message_bytes = 4096; // the request is an empty message
constexpr int max_metadata_bytes = 8192;
constexpr size_t memory_quota_bytes = 64 << 20;
constexpr int max_grpc_threads = 32;
// Connections without calls are closed, and every connection is renewed
// after a while.
constexpr int idle_ms = 30000;
constexpr int max_age_ms = 120000;
constexpr int max_age_grace_ms = 10000;
constexpr int keepalive_ms = 30000;
constexpr int keepalive_timeout_ms = 10000;

// GetStatistics through gRPC's callback interface: the answer goes out
// without a thread waiting for it, so a client that never reads its answers
// holds no thread of the daemon.
class callback_statistics final : public api::NetworkStatistics::CallbackService {
public:
  explicit callback_statistics(NetworkStats &stats) : stats(stats) {}

  grpc::ServerUnaryReactor *GetStatistics(grpc::CallbackServerContext *context,
                                          const empty::Empty *request,
                                          openconfig_interfaces::Interfaces *reply) override {
    grpc::ServerUnaryReactor *reactor = context->DefaultReactor();
    // The service reads neither its context nor the request.
    reactor->Finish(stats.GetStatistics(nullptr, request, reply));
    return reactor;
  }

private:
  NetworkStats &stats;
};

// The listening socket on 0.0.0.0:5000, or -1 with errno set.
int listen_socket() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  // Not SO_REUSEPORT: a second quentad must fail to start rather than share
  // the port with the first and answer half of the calls.
  const int one = 1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(listen_port);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0 ||
      ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

} // namespace

ApiServer::ApiServer(std::shared_ptr<switch_interface> swi,
                     std::shared_ptr<port_manager> port_man)
    : stats(std::make_unique<NetworkStats>(std::move(swi), std::move(port_man))) {}

ApiServer::~ApiServer() = default;

void ApiServer::runGRPCServer() {
  const int fd = listen_socket();
  if (fd < 0) {
    const std::string why = "cannot serve the statistics API on " + listen_address + " (is the port in use?): " +
                            std::strerror(errno);
    LOG(ERROR) << __FUNCTION__ << ": " << why;
    throw std::runtime_error(why);
  }

  grpc::ResourceQuota quota("statistics");
  quota.Resize(memory_quota_bytes);
  quota.SetMaxThreads(max_grpc_threads);
  callback_statistics service(*stats);
  grpc::ServerBuilder builder;
  builder.SetResourceQuota(quota);
  builder.SetMaxReceiveMessageSize(max_message_bytes);
  builder.AddChannelArgument(GRPC_ARG_MAX_CONCURRENT_STREAMS, max_calls_per_connection);
  builder.AddChannelArgument(GRPC_ARG_HTTP2_MAX_FRAME_SIZE, max_frame_bytes);
  builder.AddChannelArgument(GRPC_ARG_MAX_METADATA_SIZE, max_metadata_bytes);
  builder.AddChannelArgument(GRPC_ARG_MAX_CONNECTION_IDLE_MS, idle_ms);
  builder.AddChannelArgument(GRPC_ARG_MAX_CONNECTION_AGE_MS, max_age_ms);
  builder.AddChannelArgument(GRPC_ARG_MAX_CONNECTION_AGE_GRACE_MS, max_age_grace_ms);
  builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_TIME_MS, keepalive_ms);
  builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, keepalive_timeout_ms);
  builder.RegisterService(&service);
  // No port of gRPC's own: the connections come from api_connections.
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server) {
    ::close(fd);
    const std::string why = "cannot serve the statistics API on " + listen_address;
    LOG(ERROR) << __FUNCTION__ << ": " << why;
    throw std::runtime_error(why);
  }
  api_connections connections(
      fd, [&](int conn) { grpc::AddInsecureChannelFromFd(server.get(), conn); }, api_connections::limits{});
  LOG(INFO) << "gRPC server listening on " << listen_address;
  connections.serve();
}

} // namespace quenta
