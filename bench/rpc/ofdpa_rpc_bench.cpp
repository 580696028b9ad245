// Round trips of ofdpa.OfdpaRpc calls through the real server code (against
// the OF-DPA client stand-in), over a unix socket and loopback TCP, and the
// encoding of the largest request alone.
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <glog/logging.h>
#include <grpcpp/grpcpp.h>
#include <unistd.h>

#include "ofdpa_rpc_service.h"

namespace {

// Each RPC benchmark opens a stub for the transport its argument picks and times blocking calls on
// it, while the last benchmark serializes and parses a flow in memory with no server involved. The
// server is built when a target is first asked for and lives until the process exits, so both
// transports reach the same service object. The flow built here feeds both the call and the
// encoding benchmark, which keeps their times comparable.
ofdpa::FlowEntry bridging_flow() {
  ofdpa::FlowEntry flow;
  flow.set_table_id(50);
  flow.set_priority(1000);
  flow.set_cookie(0x1234567890abcdefull);
  auto* b = flow.mutable_flow_data()->mutable_flow_entry_bridging();
  b->mutable_match_criteria()->set_tunnel_id(5);
  b->mutable_match_criteria()->set_dst_mac(0x001122334455ull);
  b->mutable_match_criteria()->set_dst_mac_mask(0xffffffffffffull);
  b->set_group_id(0x0b000001);
  b->set_tunnel_logical_port(0x10002);
  return flow;
}

// One server for the whole run, listening on both transports.
struct bench_server {
  bench_server() {
    FLAGS_minloglevel = google::GLOG_WARNING; // the handlers log every call
    ofdpa_rpcd::service_options options;
    options.disable_srcmac_learning = true;
    service = std::make_unique<ofdpa_rpcd::OfdpaRpcServiceImpl>(options);
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array.
    char d[] = "/tmp/ofdpa-bench-XXXXXX";
    dir = mkdtemp(d) ? d : "/tmp";
    grpc::ServerBuilder builder;
    builder.AddListeningPort("unix:" + dir + "/rpc.sock", grpc::InsecureServerCredentials());
    // Port 0 lets the kernel choose; BuildAndStart stores the choice in tcp_port, so the TCP
    // target is valid only after that.
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &tcp_port);
    builder.RegisterService(service.get());
    server = builder.BuildAndStart();
  }
  ~bench_server() {
    // Shutdown ends the calls before any member goes, and the socket is unlinked first because
    // rmdir takes only an empty directory.
    server->Shutdown();
    unlink((dir + "/rpc.sock").c_str());
    rmdir(dir.c_str());
  }
  std::string target(int tcp) const {
    return tcp ? "127.0.0.1:" + std::to_string(tcp_port) : "unix:" + dir + "/rpc.sock";
  }

  // Declared before the server, so destroyed after it: the server holds only a raw pointer to the
  // service.
  std::unique_ptr<ofdpa_rpcd::OfdpaRpcServiceImpl> service;
  std::unique_ptr<grpc::Server> server;
  std::string dir;
  int tcp_port = 0;
};

bench_server& server() {
  static bench_server s;
  return s;
}

std::unique_ptr<ofdpa::OfdpaRpc::Stub> stub_for(int tcp) {
  grpc::ChannelArguments args;
  // Keeps a proxy set in the environment from getting between the client and the loopback port.
  args.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
  return ofdpa::OfdpaRpc::NewStub(grpc::CreateCustomChannel(
      server().target(tcp), grpc::InsecureChannelCredentials(), args));
}

void rx_rate_set(benchmark::State& state) {
  auto stub = stub_for(static_cast<int>(state.range(0)));
  ofdpa::Pps pps;
  pps.set_pps(1024);
  for (auto _ : state) {
    // A ClientContext serves one call only, so its construction is part of each timed round trip.
    grpc::ClientContext ctx;
    ofdpa::OfdpaStatus reply;
    if (!stub->ofdpaRxRateSet(&ctx, pps, &reply).ok())
      state.SkipWithError("call failed");
  }
  state.SetLabel(state.range(0) ? "tcp" : "unix");
}
// Argument 0 is the unix socket, 1 is TCP. Wall time is used because the caller mostly sleeps
// while server threads work.
BENCHMARK(rx_rate_set)->Arg(0)->Arg(1)->UseRealTime();

void flow_add(benchmark::State& state) {
  auto stub = stub_for(static_cast<int>(state.range(0)));
  const ofdpa::FlowEntry flow = bridging_flow();
  for (auto _ : state) {
    grpc::ClientContext ctx;
    ofdpa::OfdpaStatus reply;
    if (!stub->ofdpaFlowAdd(&ctx, flow, &reply).ok())
      state.SkipWithError("call failed");
  }
  state.SetLabel(state.range(0) ? "tcp" : "unix");
}
BENCHMARK(flow_add)->Arg(0)->Arg(1)->UseRealTime();

void flow_entry_encode_decode(benchmark::State& state) {
  const ofdpa::FlowEntry flow = bridging_flow();
  std::string bytes;
  ofdpa::FlowEntry back;
  for (auto _ : state) {
    // Both calls replace the old contents, so string and message are reused between iterations.
    flow.SerializeToString(&bytes);
    back.ParseFromString(bytes);
    benchmark::DoNotOptimize(back);
  }
}
BENCHMARK(flow_entry_encode_decode);

} // namespace
