// Concurrent spanning-tree group requests from eight clients: the server's
// set of created groups must end equal to the groups the switch holds.
#include <atomic>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <grpcpp/grpcpp.h>
#include <unistd.h>

#include "ofdpa_client_standin_state.h"
#include "ofdpa_rpc_service.h"

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
// gRPC, protobuf and abseil come from the distribution without TSan
// instrumentation; their own synchronisation is invisible to it and shows up
// as races inside them. Reports from our code are kept.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libabsl_*\n"
         "race:libgrpc*\n"
         "race:libgpr*\n"
         "race:libprotobuf*\n"
         "deadlock:libabsl_*\n"
         "mutex:libabsl_*\n";
}
#endif
#endif

namespace ofdpa_rpcd {
namespace {

std::set<uint32_t> switch_groups() {
  std::set<uint32_t> ids;
  ofdpa_standin::standin_state().with_state([&](ofdpa_standin::switch_objects& o) {
    for (const auto& g : o.stgs)
      if (g.first != 1)
        ids.insert(g.first);
  });
  return ids;
}

TEST(ofdpa_rpcd_stg, eight_concurrent_clients_keep_the_group_set_consistent) {
  ofdpa_standin::standin_state().reset();
  service_options options;
  options.init_pause = std::chrono::milliseconds(0);
  OfdpaRpcServiceImpl service(options);

  char dir[] = "/tmp/ofdpa-stg-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string sock = std::string(dir) + "/rpc.sock";
  grpc::ServerBuilder builder;
  builder.AddListeningPort("unix:" + sock, grpc::InsecureServerCredentials());
  builder.RegisterService(&service);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  ASSERT_NE(server, nullptr);

  constexpr int clients = 8, rounds = 60;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < clients; ++t) {
    threads.emplace_back([&, t] {
      grpc::ChannelArguments args;
      args.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
      auto stub = ofdpa::OfdpaRpc::NewStub(
          grpc::CreateCustomChannel("unix:" + sock, grpc::InsecureChannelCredentials(), args));
      std::mt19937 rng(t);
      for (int i = 0; i < rounds; ++i) {
        ofdpa::StgId id;
        id.set_id(2 + rng() % 6); // few ids, so that clients collide
        ofdpa::OfdpaStatus reply;
        grpc::ClientContext ctx;
        const int what = rng() % 8;
        grpc::Status st;
        if (what < 4) {
          st = stub->ofdpaStgCreate(&ctx, id, &reply);
        } else if (what < 7) {
          st = stub->ofdpaStgDestroy(&ctx, id, &reply);
        } else {
          ofdpa::Empty empty;
          st = stub->ofdpaStgReset(&ctx, empty, &reply);
        }
        // Shell failures (group exists, not found) are answers; a transport
        // failure is not.
        if (!st.ok() && st.error_code() != grpc::StatusCode::INTERNAL)
          ++failures;
      }
    });
  }
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(failures.load(), 0);

  const auto remembered = service.stg_ids();
  EXPECT_EQ(std::set<uint32_t>(remembered.begin(), remembered.end()), switch_groups());

  ofdpa::Empty empty;
  ofdpa::OfdpaStatus reply;
  grpc::ServerContext* no_ctx = nullptr;
  EXPECT_TRUE(service.ofdpaStgReset(no_ctx, &empty, &reply).ok());
  EXPECT_TRUE(service.stg_ids().empty());
  EXPECT_TRUE(switch_groups().empty());

  server->Shutdown();
  server.reset();
  unlink(sock.c_str());
  rmdir(dir);
}

} // namespace
} // namespace ofdpa_rpcd
