// An OF-DPA RPC server for the controller's tests: it records every call
// with its request and answers with a scripted OF-DPA status or call
// failure per method (status 0 otherwise).
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <grpcpp/server.h>

#include "api/ofdpa.grpc.pb.h"
#include "ofdpa_methods.h"
#include "watched.h"

namespace quenta_test {

struct rpc_calls {
  struct call {
    std::string method;
    std::shared_ptr<google::protobuf::Message> request;
  };
  std::vector<call> calls;
  std::map<std::string, int> status;             // method -> OF-DPA status answered
  std::map<std::string, grpc::StatusCode> fails; // method -> call status answered
  // Answers of the next calls of a method, one per call, ahead of the two
  // above: a call status, and the OF-DPA status when it is OK.
  struct answer {
    grpc::StatusCode code;
    int status;
  };
  std::map<std::string, std::deque<answer>> next;

  std::vector<std::string> methods() const;
  size_t count(const std::string &method) const;
  // The requests of one method in call order.
  template <class M> std::vector<M> requests(const std::string &method) const {
    std::vector<M> out;
    for (const auto &c : calls)
      if (c.method == method)
        out.push_back(static_cast<const M &>(*c.request));
    return out;
  }
};

class rpc_recorder final : public ofdpa::OfdpaRpc::Service {
public:
  watched<rpc_calls> log;

#define QUENTA_TEST_RECORD(method, request, reply)                                                                  \
  grpc::Status method(grpc::ServerContext *, const ofdpa::request *in, ofdpa::reply *out) override {                \
    return record(#method, *in, out);                                                                               \
  }
  OFDPA_RPC_METHODS(QUENTA_TEST_RECORD)
#undef QUENTA_TEST_RECORD

private:
  grpc::Status record(const char *method, const google::protobuf::Message &request, google::protobuf::Message *reply);
};

class rpc_server {
public:
  ~rpc_server() { stop(); }
  // Serves the recorder on the address ("127.0.0.1:0" picks a port,
  // "unix:/path"); false when it cannot listen.
  bool start(const std::string &address);
  int port() const { return selected_port; }
  void stop();
  rpc_recorder recorder;

private:
  std::unique_ptr<grpc::Server> server;
  int selected_port = 0;
};

} // namespace quenta_test
