// The connections of the statistics API as quentad relays them to its gRPC
// server: each bound a client can break closes that client's connection,
// and a good client on a connection of its own is answered meanwhile.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <glog/logging.h>
#include <gtest/gtest.h>
#include <grpcpp/server_posix.h>

#include "h2_peer.h"
#include "quenta_api_connections.h"
#include "quenta_grpc_statistics.h"
#include "stats_fakes.h"
#include "stats_test_client.h"

namespace {

using namespace stats_test;
using quenta::api_connections;

// Log lines as they are written.
class log_lines : public google::LogSink {
public:
  log_lines() { google::AddLogSink(this); }
  // Runs before the members are destroyed, so glog stops calling send while the mutex and the text
  // still exist.
  ~log_lines() override { google::RemoveLogSink(this); }
  void send(google::LogSeverity, const char *, const char *, int, const google::LogMessageTime &,
            const char *message, size_t len) override {
    std::lock_guard<std::mutex> lock(mutex);
    text.append(message, len).append("\n");
  }
  bool has(const std::string &what) {
    std::lock_guard<std::mutex> lock(mutex);
    return text.find(what) != std::string::npos;
  }

private:
  std::mutex mutex;
  std::string text;
};

// start() puts three pieces in a row: a listener on a loopback port, api_connections serving it on
// the relay thread, and a gRPC server that is handed the connections as descriptors. TearDown()
// takes them down in the order this chain needs.
class stats_connections : public ::testing::Test {
protected:
  void start(api_connections::limits limits) {
    FLAGS_v = 1; // each closed connection with its reason
    swi = std::make_shared<stats_switch>();
    ports = std::make_shared<stats_port_manager>();
    no_callback cb;
    ports->create_portdev(1, "port1", velt::caddress_ll(), cb);
    swi->set_counters(1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    service = std::make_unique<quenta::NetworkStats>(swi, ports);
    // No listening port is added: the server gets its connections as descriptors through
    // AddInsecureChannelFromFd.
    grpc::ServerBuilder builder;
    builder.RegisterService(service.get());
    server = builder.BuildAndStart();
    ASSERT_NE(server, nullptr);

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    // The port is still zero here, which asks the kernel for a free one; getsockname reads back
    // which it was.
    ASSERT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)));
    ASSERT_EQ(0, ::listen(fd, 128));
    ASSERT_EQ(0, ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len));
    port = ntohs(a.sin_port);
    connections = std::make_unique<api_connections>(
        fd, [this](int conn) { grpc::AddInsecureChannelFromFd(server.get(), conn); }, limits);
    relay = std::thread([this] { connections->serve([this] { return stop.load(); }); });
  }

  // The relay thread uses connections, whose callback uses server, so the thread is joined first,
  // then connections goes, then the server shuts down. joinable() is false when start() gave up
  // before making the thread. Calls still open after five seconds are cancelled.
  void TearDown() override {
    stop = true;
    if (relay.joinable())
      relay.join();
    connections.reset();
    if (server)
      server->Shutdown(in_seconds(5));
  }

  // Polls up to 200 times, 50 ms apart, so for about 10 seconds, because the count changes on
  // another thread.
  bool eventually_open(size_t n) {
    for (int i = 0; i < 200; ++i) {
      if (connections->open_connections() == n)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // A client that behaves, on a connection of its own.
  bool good_client_answered() {
    const answer a = get_statistics(channel_to("127.0.0.1:" + std::to_string(port)));
    return a.status.ok() && a.reply.interface_size() == 1;
  }

  std::shared_ptr<stats_switch> swi;
  std::shared_ptr<stats_port_manager> ports;
  std::unique_ptr<quenta::NetworkStats> service;
  std::unique_ptr<grpc::Server> server;
  std::unique_ptr<api_connections> connections;
  std::thread relay;
  std::atomic<bool> stop{false};
  uint16_t port = 0;
};

TEST_F(stats_connections, a_client_breaking_a_bound_loses_its_connection_only) {
  api_connections::limits limits;
  // Short enough for the cases without a full preface to be closed well within the 5000 ms wait
  // below.
  limits.preface = std::chrono::milliseconds(300);
  start(limits);
  // act runs on a fresh connection, and reason is the text then looked for in the log. The frame
  // length 16385 is one more than 2^14 = 16384, the largest frame HTTP/2 allows unless the
  // receiver announces more.
  struct hostile {
    const char *what;
    std::function<bool(h2_peer &)> act;
    const char *reason;
  } const cases[] = {
      {"more calls at once than allowed", [](h2_peer &p) { return p.preface() && p.unread_calls(17); },
       "too many calls at once"},
      {"calls reset as soon as they are opened", [](h2_peer &p) { return p.preface() && p.rapid_resets(65); },
       "too many calls reset"},
      {"a header block without end", [](h2_peer &p) { return p.preface() && p.endless_headers(20, 1024); },
       "header block too large"},
      {"a frame larger than announced", [](h2_peer &p) { return p.preface() && p.frame_of_length(16385); },
       "frame too large"},
      {"not HTTP/2", [](h2_peer &p) { return p.send_raw("GET / HTTP/1.1\r\nHost: switch\r\n\r\n"); },
       "not HTTP/2"},
      {"a preface that never ends", [](h2_peer &p) { return p.send_raw("PRI * HTTP/2.0\r\n"); },
       "no HTTP/2 preface in time"},
      {"nothing at all", [](h2_peer &) { return true; }, "no HTTP/2 preface in time"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // A new sink for each case: the last two share a reason, so with a common sink the first one's
    // line would satisfy the second.
    log_lines log;
    h2_peer bystander(port); // well-behaved, and left alone
    // Without its preface the bystander would itself be due for closing after 300 ms.
    ASSERT_TRUE(bystander.preface());
    h2_peer p(port);
    ASSERT_TRUE(p.connected());
    c.act(p);
    EXPECT_TRUE(p.closed_by_server(5000));
    // The log is searched once, without waiting, so the reason has to be written before the peer
    // can see the close.
    EXPECT_TRUE(log.has(std::string("statistics connection closed: ") + c.reason));
    EXPECT_FALSE(bystander.closed_by_server(0));
    EXPECT_TRUE(good_client_answered());
  }
}

// Calls one after the other on one connection, all answered: the bound is
// of the calls open at once, which end with their answers.
TEST_F(stats_connections, calls_within_the_bounds_go_on_for_ever) {
  start(api_connections::limits{});
  auto channel = channel_to("127.0.0.1:" + std::to_string(port));
  // 200 calls are far more than the 17 that break the bound when open at once in the test above,
  // so a count that did not fall as calls end would close this connection.
  for (int i = 0; i < 200; ++i) {
    const answer a = get_statistics(channel);
    ASSERT_TRUE(a.status.ok()) << i << ": " << a.status.error_message();
  }
}

// Beyond the bound of connections a new one is closed at once; once one of
// them goes, a good client is served again.
TEST_F(stats_connections, connections_beyond_the_bound_are_closed) {
  api_connections::limits limits;
  limits.connections = 3;
  start(limits);
  std::vector<std::unique_ptr<h2_peer>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<h2_peer>(port));
    ASSERT_TRUE(held.back()->preface());
  }
  ASSERT_TRUE(eventually_open(3));
  h2_peer extra(port);
  EXPECT_TRUE(extra.closed_by_server(5000));
  held.pop_back();
  // The count has to fall to 2 first, or the good client could be turned away like the extra one.
  EXPECT_TRUE(eventually_open(2));
  EXPECT_TRUE(good_client_answered());
}

} // namespace
