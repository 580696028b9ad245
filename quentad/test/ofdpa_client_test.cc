// The OF-DPA RPC client against a real gRPC server on loopback: every
// operation's method and request, the results it gives back, and calls
// made before the server is there.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>

#include "of-dpa/ofdpa_client.h"
#include "rpc_recorder.h"

namespace {
using quenta::ofdpa_client;
using quenta_test::rpc_calls;
using namespace std::chrono_literals;

// Gtest builds a new fixture object for each test, so every test that uses it has its own server,
// recorder and client. Cases that run in a loop within one test share the recorder, which is why
// those loops reset it themselves.
class client_test : public ::testing::Test {
protected:
  // A fatal failure here keeps the test body from running, so the bodies may use client without
  // checking it for null.
  void SetUp() override {
    // Port 0 lets the system pick a free port. The number is known only once the server has
    // started, so the client is made after this.
    ASSERT_TRUE(server.start("127.0.0.1:0"));
    client = std::make_unique<ofdpa_client>(
        grpc::CreateChannel("127.0.0.1:" + std::to_string(server.port()), grpc::InsecureChannelCredentials()));
  }
  // Declared before client, so the client and its channel are destroyed first and the server last.
  quenta_test::rpc_server server;
  std::unique_ptr<ofdpa_client> client;
};

// One row of the table below: a client call and what the server must have recorded for it.
struct request_case {
  const char *what;
  std::function<int(ofdpa_client &)> call;
  const char *method;
  // Parsed into the type of the message that arrived. Fields expected to be zero are left out, and
  // an empty string expects a message with nothing set.
  const char *request; // text format of what must arrive
};

// Ids are written in hex in the calls and in decimal in the text: 0x10001 is 65537 and 0x20001 is
// 131073. The RPC need not share the client method's name: access and endpoint ports both arrive
// as ofdpaTunnelPortCreate and differ in their config. Some arguments are translated on the way:
// trunk mode 4 becomes LagType_8023AD and 2 becomes LagType_XOR, while a member mode of 2 arrives
// as active and 0 as not active.
const std::vector<request_case> request_cases = {
    {"tunnel reset", [](ofdpa_client &c) { return c.ofdpaTunnelReset(); }, "ofdpaTunnelReset", ""},
    {"tenant create", [](ofdpa_client &c) { return c.ofdpaTunnelTenantCreate(5, 100); }, "ofdpaTunnelTenantCreate",
     "tunnel_id: 5 config { proto: OFDPA_TUNNEL_PROTO_VXLAN virtual_network_id: 100 }"},
    {"tenant delete", [](ofdpa_client &c) { return c.ofdpaTunnelTenantDelete(5); }, "ofdpaTunnelTenantDelete",
     "tunnel_id: 5"},
    {"access port",
     [](ofdpa_client &c) { return c.ofdpaTunnelAccessPortCreate(0x10001, "acc1", 3, 10, true); },
     "ofdpaTunnelPortCreate",
     "port_num: 65537 name: 'acc1' config { type: OFDPA_TUNNEL_PORT_TYPE_ACCESS tunnel_proto: "
     "OFDPA_TUNNEL_PROTO_VXLAN config { access_port_config { pysical_port_num: 3 vlan_id: 10 untagged: true } } }"},
    {"endpoint port",
     [](ofdpa_client &c) {
       // The values differ from one another so that swapped arguments show: 0xc0000201 must arrive
       // as remote_endpoint 3221225985 and 0xc0000202 as local_endpoint 3221225986, and likewise
       // 4789 belongs to the terminator and 4790 to the initiator.
       return c.ofdpaTunnelEndpointPortCreate(0x10002, "ep1", 0xc0000201, 0xc0000202, 64, 7, 4789, 4790, true);
     },
     "ofdpaTunnelPortCreate",
     "port_num: 65538 name: 'ep1' config { type: OFDPA_TUNNEL_PORT_TYPE_ENDPOINT tunnel_proto: "
     "OFDPA_TUNNEL_PROTO_VXLAN config { endpoint_config { remote_endpoint: 3221225985 local_endpoint: 3221225986 "
     "ttl: 64 next_hop_id: 7 info { vxlan_info { terminator_udp_dst_port: 4789 initiator_udp_dst_port: 4790 "
     "use_entropy: true } } } } }"},
    // The protocol data is there even when every value in it is zero.
    {"endpoint port, zero values",
     [](ofdpa_client &c) { return c.ofdpaTunnelEndpointPortCreate(0x10003, "ep2", 1, 2, 0, 0, 0, 0, false); },
     "ofdpaTunnelPortCreate",
     "port_num: 65539 name: 'ep2' config { type: OFDPA_TUNNEL_PORT_TYPE_ENDPOINT tunnel_proto: "
     "OFDPA_TUNNEL_PROTO_VXLAN config { endpoint_config { remote_endpoint: 1 local_endpoint: 2 "
     "info { vxlan_info { } } } } }"},
    {"tunnel port delete", [](ofdpa_client &c) { return c.ofdpaTunnelPortDelete(0x10001); }, "ofdpaTunnelPortDelete",
     "port_num: 65537"},
    {"next hop create",
     [](ofdpa_client &c) { return c.ofdpaTunnelNextHopCreate(7, 0x001122334455, 0x665544332211, 3, 100); },
     "ofdpaTunnelNextHopCreate",
     "next_hop_id: 7 config { protocol: OFDPA_TUNNEL_PROTO_VXLAN src_mac_addr: 0x001122334455 "
     "dst_mac_addr: 0x665544332211 physical_port_num: 3 vlan_id: 100 }"},
    {"next hop modify",
     [](ofdpa_client &c) { return c.ofdpaTunnelNextHopModify(7, 0x001122334455, 0x665544332211, 4, 101); },
     "ofdpaTunnelNextHopModify",
     "next_hop_id: 7 config { protocol: OFDPA_TUNNEL_PROTO_VXLAN src_mac_addr: 0x001122334455 "
     "dst_mac_addr: 0x665544332211 physical_port_num: 4 vlan_id: 101 }"},
    {"next hop delete", [](ofdpa_client &c) { return c.ofdpaTunnelNextHopDelete(7); }, "ofdpaTunnelNextHopDelete",
     "next_hop_id: 7"},
    {"port tenant add", [](ofdpa_client &c) { return c.ofdpaTunnelPortTenantAdd(0x10001, 5); },
     "ofdpaTunnelPortTenantAdd", "port_num: 65537 tunnel_id: 5"},
    {"port tenant delete", [](ofdpa_client &c) { return c.ofdpaTunnelPortTenantDelete(0x10001, 5); },
     "ofdpaTunnelPortTenantDelete", "port_num: 65537 tunnel_id: 5"},
    {"learning", [](ofdpa_client &c) { return c.ofdpaPortSourceMacLearningSet(3, 11); },
     "ofdpaPortSourceMacLearningSet", "port_num: 3 l2_learn: 11"},
    {"move learning", [](ofdpa_client &c) { return c.ofdpaPortSourceMacMoveLearningSet(3, 15); },
     "ofdpaPortSourceMacMoveLearningSet", "port_num: 3 l2_learn: 15"},
    {"stg reset", [](ofdpa_client &c) { return c.ofdpaStgReset(); }, "ofdpaStgReset", ""},
    {"stg create", [](ofdpa_client &c) { return c.ofdpaStgCreate(3); }, "ofdpaStgCreate", "id: 3"},
    {"stg destroy", [](ofdpa_client &c) { return c.ofdpaStgDestroy(3); }, "ofdpaStgDestroy", "id: 3"},
    {"stg vlan", [](ofdpa_client &c) { return c.ofdpaStgVlanAdd(10, 3); }, "ofdpaStgVlanAdd",
     "stg_id { id: 3 } vlan_id { id: 10 }"},
    {"stg port state", [](ofdpa_client &c) { return c.ofdpaStgStatePortSet(3, "forward", 2); },
     "ofdpaStgStatePortSet", "port_num: 3 port_state: 'forward' stg_id { id: 2 }"},
    {"trunk create", [](ofdpa_client &c) { return c.OfdpaTrunkCreate(0x20001, "bond0", 4); }, "ofdpaTrunkCreate",
     "lag_id: 131073 name: 'bond0' lag_type: LagType_8023AD"},
    {"trunk delete", [](ofdpa_client &c) { return c.OfdpaTrunkDelete(0x20001); }, "ofdpaTrunkDelete",
     "port_num: 131073"},
    {"trunk psc", [](ofdpa_client &c) { return c.ofdpaTrunkPortPSCSet(0x20001, 2); }, "ofdpaTrunkPortPSCSet",
     "lag_id: 131073 lag_type: LagType_XOR"},
    // Member first, LAG second, the reverse of the message.
    {"trunk member", [](ofdpa_client &c) { return c.OfdpaPortTrunkGroupSet(7, 0x20001); }, "ofdpaPortTrunkGroupSet",
     "lag_id: 131073 member: 7"},
    {"trunk member out", [](ofdpa_client &c) { return c.OfdpaPortTrunkGroupSet(7, 0); }, "ofdpaPortTrunkGroupSet",
     "member: 7"},
    {"member active", [](ofdpa_client &c) { return c.OfdpaTrunkPortMemberActiveSet(7, 0x20001, 2); },
     "ofdpaTrunkPortMemberActiveSet", "lag_id: 131073 member: 7 active: true"},
    {"member inactive", [](ofdpa_client &c) { return c.OfdpaTrunkPortMemberActiveSet(7, 0x20001, 0); },
     "ofdpaTrunkPortMemberActiveSet", "lag_id: 131073 member: 7"},
    {"knet create", [](ofdpa_client &c) { return c.ofdpaPortKnetCreate(5); }, "ofdpaPortKnetCreate", "port_num: 5"},
    {"knet delete", [](ofdpa_client &c) { return c.ofdpaPortKnetDelete(5); }, "ofdpaPortKnetDelete", "port_num: 5"},
    {"rx rate", [](ofdpa_client &c) { return c.ofdpaRxRateSet(1024); }, "ofdpaRxRateSet", "pps: 1024"},
    {"rx rate, negative", [](ofdpa_client &c) { return c.ofdpaRxRateSet(-1); }, "ofdpaRxRateSet", "pps: -1"},
};

TEST_F(client_test, EveryOperationSendsItsMethodAndRequest) {
  // A new client operation is covered by adding a row to request_cases; the loop knows nothing of
  // the single message types.
  for (const auto &c : request_cases) {
    SCOPED_TRACE(c.what);
    // Without this the calls of earlier rows would still be in the log, and the check for exactly
    // one call would fail from the second row on.
    server.recorder.log.change([](rpc_calls &l) { l.calls.clear(); });
    EXPECT_EQ(0, c.call(*client));
    // A copy of the list, so the checks below need not go back to the log.
    auto calls = server.recorder.log.with([](rpc_calls &l) { return l.calls; });
    // Fatal because calls[0] is read next. It also fails when one client call reaches the server
    // twice.
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(c.method, calls[0].method);
    // New() gives an empty message of the same concrete type as the one received, owned by the
    // caller. That is how one table can serve every request type.
    std::unique_ptr<google::protobuf::Message> expected(calls[0].request->New());
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(c.request, expected.get()));
    // The comparison goes both ways: a field that arrived but is not in the text fails as well as
    // a missing one. It also tells an empty vxlan_info that is present from one that was never
    // set, which the zero-value row depends on.
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*expected, *calls[0].request))
        << "got: " << calls[0].request->ShortDebugString();
  }
}

// When the RPC itself succeeds, the client returns the status in the reply unchanged. When gRPC
// reports one of the errors listed here, the result is -20, whatever status was set for the reply:
// the row with -25 and INVALID_ARGUMENT expects -20.
TEST_F(client_test, ResultIsTheReplyStatusOrRpcFailure) {
  struct result_case {
    int status;
    // The gRPC code the server ends the call with; OK means that the reply with its status is
    // delivered.
    grpc::StatusCode fail;
    int expected;
  } cases[] = {
      {0, grpc::OK, 0},
      {-25, grpc::OK, -25},
      // A status the schema does not declare is passed on as it is.
      {-40, grpc::OK, -40},
      {0, grpc::UNIMPLEMENTED, -20},
      {-25, grpc::INVALID_ARGUMENT, -20},
      {0, grpc::INTERNAL, -20},
  };
  for (const auto &c : cases) {
    // The recorder keeps its settings between rows, so the failure of the row before is cleared
    // first. An OK row leaves no entry in fails at all.
    server.recorder.log.change([&](rpc_calls &l) {
      l.status["ofdpaTrunkDelete"] = c.status;
      l.fails.clear();
      if (c.fail != grpc::OK)
        l.fails["ofdpaTrunkDelete"] = c.fail;
    });
    EXPECT_EQ(c.expected, client->OfdpaTrunkDelete(0x20001)) << c.status << " " << c.fail;
  }
}

// A call that broke with the channel (UNAVAILABLE, as when ofdpa-rpcd dies
// under it) is made again, a few times at most; a refusal of the server is
// final. The first attempt may have reached the switch: a repeated create
// that finds its object, or a delete that finds it gone, succeeded. The
// spanning-tree groups, whose refusals carry no OF-DPA status, are first
// brought back to where the call began.
TEST_F(client_test, CallsThatBrokeWithTheChannelAreMadeAgain) {
  using answers = std::vector<rpc_calls::answer>;
  // Short names for the scripts below, where each answer is a gRPC code followed by the status in
  // the reply.
  const grpc::StatusCode broke = grpc::UNAVAILABLE, ok = grpc::OK;
  // The rows pair up to show that the same status means different things: -25 for a create is
  // success after a broken attempt, but is returned as -25 when it answers the first attempt. A
  // setting gets no such treatment, so its -30 after a broken attempt stays -30.
  struct repeat_case {
    const char *what;
    std::function<int(ofdpa_client &)> call;
    const char *method;
    // Answers are scripted for this method only. The ofdpaStgDestroy sent between two attempts of
    // ofdpaStgCreate has no script.
    answers script; // of `method`, one per call
    int expected;
    // In order and complete, so it fixes the number of attempts as well as the calls made between
    // them. In the last row four attempts break and the result is -20; the fifth answer, a
    // success, must never be asked for.
    std::vector<std::string> seen; // the methods the server was called with
  } cases[] = {
      {"a setting", [](ofdpa_client &c) { return c.ofdpaStgStatePortSet(3, "block", 2); }, "ofdpaStgStatePortSet",
       {{broke, 0}, {ok, 0}}, 0, {"ofdpaStgStatePortSet", "ofdpaStgStatePortSet"}},
      {"a setting refused when made again",
       [](ofdpa_client &c) { return c.OfdpaPortTrunkGroupSet(7, 0x20001); }, "ofdpaPortTrunkGroupSet",
       {{broke, 0}, {ok, -30}}, -30, {"ofdpaPortTrunkGroupSet", "ofdpaPortTrunkGroupSet"}},
      {"a create whose first attempt made it", [](ofdpa_client &c) { return c.OfdpaTrunkCreate(0x20001, "bond0", 1); },
       "ofdpaTrunkCreate", {{broke, 0}, {ok, -25}}, 0, {"ofdpaTrunkCreate", "ofdpaTrunkCreate"}},
      {"a create that finds its object the first time",
       [](ofdpa_client &c) { return c.ofdpaTunnelTenantCreate(10, 1000); }, "ofdpaTunnelTenantCreate", {{ok, -25}},
       -25, {"ofdpaTunnelTenantCreate"}},
      {"a delete whose first attempt removed it", [](ofdpa_client &c) { return c.ofdpaTunnelPortDelete(0x10001); },
       "ofdpaTunnelPortDelete", {{broke, 0}, {ok, -30}}, 0, {"ofdpaTunnelPortDelete", "ofdpaTunnelPortDelete"}},
      {"a refusal of the server", [](ofdpa_client &c) { return c.ofdpaTunnelNextHopCreate(1, 1, 2, 3, 1); },
       "ofdpaTunnelNextHopCreate", {{grpc::INVALID_ARGUMENT, 0}}, -20, {"ofdpaTunnelNextHopCreate"}},
      {"a spanning-tree group created", [](ofdpa_client &c) { return c.ofdpaStgCreate(3); }, "ofdpaStgCreate",
       {{broke, 0}, {ok, 0}}, 0, {"ofdpaStgCreate", "ofdpaStgDestroy", "ofdpaStgCreate"}},
      {"a spanning-tree group destroyed", [](ofdpa_client &c) { return c.ofdpaStgDestroy(3); }, "ofdpaStgDestroy",
       {{broke, 0}, {ok, 0}}, 0, {"ofdpaStgDestroy", "ofdpaStgCreate", "ofdpaStgDestroy"}},
      {"a channel that breaks every time", [](ofdpa_client &c) { return c.ofdpaRxRateSet(0); }, "ofdpaRxRateSet",
       {{broke, 0}, {broke, 0}, {broke, 0}, {broke, 0}, {ok, 0}}, -20,
       {"ofdpaRxRateSet", "ofdpaRxRateSet", "ofdpaRxRateSet", "ofdpaRxRateSet"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Both the log and the scripts are reset, as answers that one case did not use up must not be
    // given to a later one.
    server.recorder.log.change([&](rpc_calls &l) {
      l.calls.clear();
      l.next.clear();
      l.next[c.method].assign(c.script.begin(), c.script.end());
    });
    EXPECT_EQ(c.expected, c.call(*client));
    // Compares the whole sequence, so an extra attempt fails the case even when the result is
    // right.
    EXPECT_EQ(c.seen, server.recorder.log.with([](rpc_calls &l) { return l.methods(); }));
  }
}

// The generated base class answers every method with UNIMPLEMENTED, so a server that lacks the
// methods needs no code of its own.
TEST(ofdpa_client, ServerWithoutTheMethodGivesRpcFailure) {
  // The builder keeps only a pointer to the service, so it is declared before the server and
  // outlives it.
  ofdpa::OfdpaRpc::Service nothing;
  grpc::ServerBuilder builder;
  // Filled in by BuildAndStart, not by AddListeningPort, so it may be read only after the server
  // has started.
  int port = 0;
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  builder.RegisterService(&nothing);
  auto server = builder.BuildAndStart();
  ASSERT_TRUE(server);
  ofdpa_client client(grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials()));
  EXPECT_EQ(-20, client.ofdpaRxRateSet(0));
  EXPECT_EQ(-20, client.ofdpaStgReset());
  server->Shutdown();
}

TEST(ofdpa_client, WaitsForAServerThatIsNotThereYet) {
  // An array and not a string literal, because mkdtemp writes the final name over the X
  // characters.
  char dir[] = "/tmp/quenta_client_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir));
  const std::string address = std::string("unix:") + dir + "/rpcd.sock";
  // Making the channel does not need a server; nothing listens at this address yet.
  ofdpa_client client(grpc::CreateChannel(address, grpc::InsecureChannelCredentials()));
  std::atomic<bool> server_up{false};
  // launch::async forces a thread of its own; a deferred call would not run until get(). The
  // future waits for that thread when it is destroyed, and client and server_up are declared
  // before it, so they outlive the call.
  auto call = std::async(std::launch::async, [&] {
    const int rv = client.ofdpaRxRateSet(1024);
    // Read after the call has returned, so false here would mean that the call ended before the
    // server was due.
    return std::make_pair(rv, server_up.load());
  });
  // A timeout is the wanted outcome: the call must still be waiting, not have failed for want of a
  // server.
  EXPECT_EQ(std::future_status::timeout, call.wait_for(1500ms));
  quenta_test::rpc_server server;
  // Set before the server starts, because the waiting call may arrive as soon as it listens. The
  // value -24 is neither 0 nor the -20 of a failed RPC, so it can only come from the reply.
  server.recorder.log.change([](rpc_calls &l) { l.status["ofdpaRxRateSet"] = -24; });
  // Set before start() for the same reason: set afterwards, it could come too late for a call that
  // was answered at once.
  server_up = true;
  ASSERT_TRUE(server.start(address));
  // The limit is generous because gRPC waits longer between connection attempts the more of them
  // have failed.
  ASSERT_EQ(std::future_status::ready, call.wait_for(30s));
  const auto result = call.get();
  EXPECT_EQ(-24, result.first);
  EXPECT_TRUE(result.second);
  server.stop();
  // The directory must be empty before rmdir can remove it.
  unlink((std::string(dir) + "/rpcd.sock").c_str());
  rmdir(dir);
}

// The connection a client served went: its call waiting for ofdpa-rpcd
// ends, and neither it nor a later one reaches the server that comes.
TEST(ofdpa_client, RetiredClientEndsItsCallsAndMakesNoMore) {
  char dir[] = "/tmp/quenta_client_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir));
  const std::string address = std::string("unix:") + dir + "/rpcd.sock";
  ofdpa_client client(grpc::CreateChannel(address, grpc::InsecureChannelCredentials()));
  auto waiting = std::async(std::launch::async, [&] { return client.ofdpaTunnelTenantCreate(10, 1000); });
  // The call must be pending when retire() comes; otherwise only the case of a later call would be
  // tested.
  EXPECT_EQ(std::future_status::timeout, waiting.wait_for(300ms));
  client.retire();
  // Kept in a variable and checked only after the server is up, so that waiting.get() below cannot
  // block for good on a call that did not end.
  const bool ended = waiting.wait_for(10s) == std::future_status::ready;
  // (A call that did not end is let through by the server, which tells.)
  quenta_test::rpc_server server;
  ASSERT_TRUE(server.start(address));
  EXPECT_TRUE(ended) << "the call waits on for a switch that is gone";
  EXPECT_EQ(-20, waiting.get());
  // The server is listening by now, so -20 shows that the client itself refuses, not that nobody
  // answers.
  EXPECT_EQ(-20, client.ofdpaRxRateSet(0));
  // Counts both calls: the one that was waiting and the one made after retire().
  EXPECT_EQ(0u, server.recorder.log.with([](rpc_calls &l) { return l.calls.size(); }));
  server.stop();
  unlink((std::string(dir) + "/rpcd.sock").c_str());
  rmdir(dir);
}

// Four threads make 50 calls each through one client, and the server must record all 200. Port
// numbers are t * 100 + i, so thread 2 uses 200 to 249 and no two calls share a port.
TEST_F(client_test, ConcurrentCallsEachGetTheirOwnAnswer) {
  std::vector<std::thread> threads;
  // Threads only count their failures; the checks are made by the main thread once all have been
  // joined.
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i)
        if (client->ofdpaPortKnetCreate(uint32_t(t * 100 + i)) != 0)
          ++failures;
    });
  for (auto &t : threads)
    t.join();
  EXPECT_EQ(0, failures.load());
  EXPECT_EQ(200u, server.recorder.log.with([](rpc_calls &l) { return l.count("ofdpaPortKnetCreate"); }));
}

} // namespace
