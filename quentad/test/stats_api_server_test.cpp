// The statistics server host on its fixed address "0.0.0.0:5000", in a
// network namespace of the test's own: it serves there, and a second server
// or any other listener on the port makes it end with a failure status.
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "stats_test_client.h"

namespace {

using namespace stats_test;

const char address[] = "127.0.0.1:5000";

bool loopback_up() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  ifreq ifr{};
  std::snprintf(ifr.ifr_name, sizeof(ifr.ifr_name), "lo");
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP;
  ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  ::close(fd);
  return ok;
}

// One run of the server host, its standard error in a file of its own.
class server_process {
public:
  explicit server_process(const std::string &tag) {
    log = ::testing::TempDir() + "/stats_api_" + tag + "_" + std::to_string(getpid()) + ".log";
    pid = fork();
    if (pid == 0) {
      const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || dup2(fd, 2) < 0)
        _exit(126);
      execl(STATS_API_RUNNER, STATS_API_RUNNER, static_cast<char *>(nullptr));
      _exit(127);
    }
  }
  ~server_process() {
    stop();
    std::remove(log.c_str());
  }

  // The exit status once it ends within `seconds`.
  std::optional<int> exit_status(int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (pid > 0) {
      int status = 0;
      const pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (r < 0 || std::chrono::steady_clock::now() > until)
        return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

  void stop() {
    if (pid <= 0)
      return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }

  std::string output() const {
    std::ifstream in(log);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  bool started() const { return pid > 0; }

private:
  std::string log;
  pid_t pid = -1;
};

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
    namespaced = ::unshare(CLONE_NEWNET) == 0 && loopback_up();
  }
  void SetUp() override {
    if (!namespaced)
      GTEST_SKIP() << "needs a network namespace of its own (root)";
  }
  static bool namespaced;
};
bool stats_api_server::namespaced = false;

TEST_F(stats_api_server, serves_the_statistics_on_port_5000) {
  server_process server("serve");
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

void expect_refused(server_process &second) {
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
    server_process second("taken");
    expect_refused(second);
    ::close(fd);
  }
}

TEST_F(stats_api_server, second_server_ends_and_the_first_goes_on) {
  server_process first("first");
  ASSERT_TRUE(serving(30)) << first.output();
  server_process second("second");
  expect_refused(second);
  const answer a = get_statistics(channel_to(address));
  EXPECT_TRUE(a.status.ok()) << a.status.error_message();
  EXPECT_EQ(a.reply.interface_size(), 1);
}

} // namespace
