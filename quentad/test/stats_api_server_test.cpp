// The statistics server host on its fixed address "0.0.0.0:5000", in a
// network namespace of the test's own: it serves there, and a second server
// or any other listener on the port makes it end with a failure status.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "stats_process.h"
#include "stats_test_client.h"

namespace {

using namespace stats_test;

const char address[] = "127.0.0.1:5000";

// True once a server answers on the port, within `seconds`.
bool serving(int seconds) {
  auto channel = channel_to(address);
  return channel->WaitForConnected(in_seconds(seconds));
}

class stats_api_server : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // Port 5000 is fixed: each test process gets a network namespace of its
    // own before any gRPC thread exists, so that all its threads share it.
    namespaced = private_namespaces(false);
  }
  void SetUp() override {
    if (!namespaced)
      GTEST_SKIP() << "needs a network namespace of its own (root)";
  }
  static bool namespaced;
};
bool stats_api_server::namespaced = false;

TEST_F(stats_api_server, serves_the_statistics_on_port_5000) {
  child_process server("serve", {STATS_API_RUNNER});
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(serving(30)) << server.output();
  const answer a = get_statistics(channel_to(address));
  ASSERT_TRUE(a.status.ok()) << a.status.error_message();
  ASSERT_EQ(a.reply.interface_size(), 1);
  EXPECT_EQ(a.reply.interface(0).state().name(), "port1");
  EXPECT_EQ(a.reply.interface(0).state().counters().in_errors(), 7u + 10u);

  const std::vector<std::string> py = python_calls(address, 8);
  ASSERT_EQ(py.size(), 8u);
  for (const auto &line : py)
    EXPECT_EQ(line, "OK " + hex(a.reply.SerializeAsString()));
  EXPECT_NE(server.output().find("gRPC server listening on 0.0.0.0:5000"), std::string::npos)
      << server.output();
}

// A listener on 0.0.0.0:5000, plain or one that would share the port.
int listener(bool reuseport) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  if (reuseport)
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof(one));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(5000);
  if (::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void expect_refused(child_process &second) {
  ASSERT_TRUE(second.started());
  const std::optional<int> status = second.exit_status(30);
  ASSERT_TRUE(status.has_value()) << "still running: " << second.output();
  EXPECT_EQ(*status, EXIT_FAILURE) << second.output();
  EXPECT_NE(second.output().find("runGRPCServer: cannot serve the statistics API on 0.0.0.0:5000"),
            std::string::npos)
      << second.output();
  EXPECT_EQ(second.output().find("bye"), std::string::npos);
}

TEST_F(stats_api_server, port_taken_by_another_listener) {
  for (const bool reuseport : {false, true}) {
    SCOPED_TRACE(reuseport ? "listener with SO_REUSEPORT" : "plain listener");
    const int fd = listener(reuseport);
    ASSERT_GE(fd, 0);
    child_process second("taken", {STATS_API_RUNNER});
    expect_refused(second);
    ::close(fd);
  }
}

TEST_F(stats_api_server, second_server_ends_and_the_first_goes_on) {
  child_process first("first", {STATS_API_RUNNER});
  ASSERT_TRUE(serving(30)) << first.output();
  child_process second("second", {STATS_API_RUNNER});
  expect_refused(second);
  const answer a = get_statistics(channel_to(address));
  EXPECT_TRUE(a.status.ok()) << a.status.error_message();
  EXPECT_EQ(a.reply.interface_size(), 1);
}

} // namespace
