/*
 * Answers test RPCs from a script and keeps a copy of each request. The handlers pass their method
 * name and messages to record(), which logs the call and picks its answer within one log.change().
 * rpc_server puts the recorder behind a gRPC server until stop().
 */
#include "rpc_recorder.h"

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>

namespace quenta_test {

std::vector<std::string> rpc_calls::methods() const {
  std::vector<std::string> out;
  for (const auto &c : calls)
    out.push_back(c.method);
  return out;
}

size_t rpc_calls::count(const std::string &method) const {
  size_t n = 0;
  for (const auto &c : calls)
    n += c.method == method;
  return n;
}

grpc::Status rpc_recorder::record(const char *method, const google::protobuf::Message &request,
                                  google::protobuf::Message *reply) {
  // New() makes an empty message of the request's concrete type, which requests<M>() relies on
  // when it casts back.
  std::shared_ptr<google::protobuf::Message> copy(request.New());
  copy->CopyFrom(request);
  grpc::Status result = grpc::Status::OK;
  log.change([&](rpc_calls &l) {
    l.calls.push_back({method, copy});
    auto scripted = l.next.find(method);
    // Queued answers come first, then fails, then status. A used-up queue falls through to those
    // two, while a queued OK hides a scripted failure for one call.
    if (scripted != l.next.end() && !scripted->second.empty()) {
      const rpc_calls::answer a = scripted->second.front();
      scripted->second.pop_front();
      if (a.code != grpc::OK)
        result = grpc::Status(a.code, "scripted failure");
      else if (auto *s = dynamic_cast<ofdpa::OfdpaStatus *>(reply))
        s->set_status(static_cast<ofdpa::OfdpaStatus::OfdpaStatusCode>(a.status));
      return;
    }
    auto fail = l.fails.find(method);
    if (fail != l.fails.end()) {
      result = grpc::Status(fail->second, "scripted failure");
      return;
    }
    auto status = l.status.find(method);
    if (status != l.status.end())
      if (auto *s = dynamic_cast<ofdpa::OfdpaStatus *>(reply))
        s->set_status(static_cast<ofdpa::OfdpaStatus::OfdpaStatusCode>(status->second));
  });
  return result;
}

bool rpc_server::start(const std::string &address) {
  grpc::ServerBuilder builder;
  builder.AddListeningPort(address, grpc::InsecureServerCredentials(), &selected_port);
  builder.RegisterService(&recorder);
  server = builder.BuildAndStart();
  return server != nullptr;
}

void rpc_server::stop() {
  // The reset below makes a second stop(), such as the destructor's, do nothing.
  if (server) {
    server->Shutdown();
    server->Wait();
    server.reset();
  }
}

} // namespace quenta_test
