// GetStatistics with 64 ports: answered over loopback gRPC through the
// generated stub (one and several clients at once), and the service's own
// work without gRPC.
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <grpcpp/grpcpp.h>

#include "quenta_grpc_statistics.h"
#include "stats_fakes.h"

namespace {

using namespace stats_test;

// One server is filled with numbered ports and their counters, and its service object is then
// measured two ways: through a stub in each benchmark thread, and by calling the handler directly.
// Both ways share the instance server64 builds on first use, so the gap between their times is
// roughly what gRPC, encoding and the loopback add.
struct bench_server {
  explicit bench_server(int nports) {
    swi = std::make_shared<stats_switch>();
    ports = std::make_shared<stats_port_manager>();
    no_callback cb;
    for (int id = 1; id <= nports; ++id) {
      ports->create_portdev(id, "port" + std::to_string(id), velt::caddress_ll(), cb);
      port_counters c;
      // The port id sits from bit 40 up, so ports never share a value: port 2's second counter is
      // 2199023255552 + 1000003 = 2199024255555.
      for (size_t i = 0; i < c.size(); ++i)
        c[i] = (uint64_t(id) << 40) + i * 1000003; // values of realistic size
      swi->set_counters(id, c);
    }
    service = std::make_unique<quenta::NetworkStats>(swi, ports);
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(service.get());
    server = builder.BuildAndStart();
  }
  ~bench_server() { server->Shutdown(); }

  std::shared_ptr<stats_switch> swi;
  std::shared_ptr<stats_port_manager> ports;
  // Must outlive the server, which keeps a raw pointer to it; members are destroyed in reverse
  // order.
  std::unique_ptr<quenta::NetworkStats> service;
  std::unique_ptr<grpc::Server> server;
  int port = 0;
};

bench_server &server64() {
  // Several benchmark threads may arrive here at once; the language makes one build it while the
  // others wait.
  static bench_server s(64);
  return s;
}

void BM_GetStatistics_grpc(benchmark::State &state) {
  bench_server &s = server64();
  // a connection per client thread
  grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
  // Without this, channels with equal target and arguments would share one connection from the
  // global pool.
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  auto stub = api::NetworkStatistics::NewStub(grpc::CreateCustomChannel(
      "127.0.0.1:" + std::to_string(s.port), grpc::InsecureChannelCredentials(), args));
  size_t bytes = 0;
  for (auto _ : state) {
    grpc::ClientContext ctx;
    openconfig_interfaces::Interfaces reply;
    // The 64 has to match the port count given in server64.
    if (!stub->GetStatistics(&ctx, empty::Empty(), &reply).ok() || reply.interface_size() != 64) {
      state.SkipWithError("call failed");
      break;
    }
    bytes = reply.ByteSizeLong();
  }
  state.SetItemsProcessed(state.iterations());
  // Threads' values are summed, then divided by the thread count, so eight clients still report
  // one reply's size.
  state.counters["reply_bytes"] = benchmark::Counter(bytes, benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_GetStatistics_grpc)->ThreadRange(1, 8)->UseRealTime();

void BM_GetStatistics_service(benchmark::State &state) {
  bench_server &s = server64();
  for (auto _ : state) {
    openconfig_interfaces::Interfaces reply;
    // Called as a plain function with a null context, which works only while the handler does not
    // use it.
    s.service->GetStatistics(nullptr, &empty::Empty::default_instance(), &reply);
    benchmark::DoNotOptimize(reply.ByteSizeLong());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetStatistics_service);

} // namespace
