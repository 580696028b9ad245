// The quentad program itself, each run in namespaces of its own: help and
// version, the flag values it accepts and refuses from the command line and
// the environment, a port that is already taken, a switch and an OF-DPA RPC
// server talking to it, and the names of its threads.
#include <algorithm>
#include <gtest/gtest.h>

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "fake_switch.h"
#include "test_process.h"
#include "tsan_suppressions.h"
#include "rpc_recorder.h"

extern char **environ;

namespace quenta_test {
namespace {

using namespace std::chrono_literals;

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool thread_sanitizer = true;
#else
constexpr bool thread_sanitizer = false;
#endif
#else
constexpr bool thread_sanitizer = false;
#endif

// Whether something listens on 127.0.0.1:port of the calling thread's
// network namespace.
bool listens(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0;
  ::close(fd);
  return ok;
}

class binary : public ::testing::Test {
protected:
  void SetUp() override {
    const std::string why = test_process::unavailable();
    if (!why.empty())
      GTEST_SKIP() << why;
    suppress_in_children();
  }

  // The sanitizers' settings and the path of this environment, and extra.
  static std::vector<std::string> env(std::vector<std::string> extra = {}) {
    for (char **e = environ; *e; ++e) {
      const std::string v = *e;
      for (const char *keep : {"ASAN_OPTIONS=", "UBSAN_OPTIONS=", "TSAN_OPTIONS=", "LSAN_OPTIONS=", "PATH="})
        if (v.rfind(keep, 0) == 0)
          extra.push_back(v);
    }
    return extra;
  }

  static test_process::options opts(std::vector<std::string> args, std::vector<std::string> extra_env = {}) {
    args.push_back("--logtostderr");
    test_process::options o;
    o.args = args;
    o.env = env(extra_env);
    return o;
  }

  // Starts the program and waits until it serves; its OpenFlow port.
  bool serving(test_process &p, uint16_t port) {
    if (!p.wait_output("gRPC server listening on 0.0.0.0:5000", 30s))
      return false;
    bool ok = false;
    p.in_netns([&] { ok = listens(port); });
    return ok;
  }
};

TEST_F(binary, VersionAndHelp) {
  test_process version;
  ASSERT_TRUE(version.start(opts({"--version"})));
  EXPECT_EQ(0, version.wait_exit(30s));
  EXPECT_NE(std::string::npos, version.output().find("quentad version 4.2.1"));

  test_process help;
  ASSERT_TRUE(help.start(opts({"--help"})));
  EXPECT_NE(-1, help.wait_exit(30s));
  // The flags library wraps long lines; compare with single blanks.
  std::string text;
  for (char c : help.output())
    if (!(std::isspace(static_cast<unsigned char>(c)) && !text.empty() && text.back() == ' '))
      text.push_back(std::isspace(static_cast<unsigned char>(c)) ? ' ' : c);
  for (const char *line : {"Enable multicast support", "Listening port", "Listening port of ofdpa rpcd server",
                           "ofdpa rpcd server transport (auto/tcp)", "Use KNET interfaces",
                           "Mark switched packets as offloaded", "Clear switch configuration on connect",
                           "VLAN ID used for untagged traffic on unbridged ports",
                           "PPS limit for traffic to controller (-1 = auto, 0 = force unlimited)",
                           "timeout of sent echo requests", "delay of life check after last rx"})
    EXPECT_NE(std::string::npos, text.find(line)) << line;
}

TEST_F(binary, RefusedFlagValuesEndTheProgram) {
  struct refused {
    std::vector<std::string> args, env;
    const char *flag;
  } cases[] = {
      {{"--port=0"}, {}, "port"},
      {{"--port=65536"}, {}, "port"},
      {{"--ofdpa_rpcd_port=0"}, {}, "ofdpa_rpcd_port"},
      {{"--ofdpa_rpcd_port=65536"}, {}, "ofdpa_rpcd_port"},
      {{"--port_untagged_vid=0"}, {}, "port_untagged_vid"},
      {{"--port_untagged_vid=4096"}, {}, "port_untagged_vid"},
      {{"--ofdpa_rpcd_transport=TCP"}, {}, "ofdpa_rpcd_transport"},
      {{"--ofdpa_rpcd_transport=unix"}, {}, "ofdpa_rpcd_transport"},
      {{"--port=abc"}, {}, "port"},
      {{}, {"FLAGS_port=0"}, "port"},
      {{}, {"FLAGS_port_untagged_vid=5000"}, "port_untagged_vid"},
      {{}, {"FLAGS_ofdpa_rpcd_transport=Auto"}, "ofdpa_rpcd_transport"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.flag);
    test_process p;
    ASSERT_TRUE(p.start(opts(c.args, c.env)));
    const int status = p.wait_exit(30s);
    EXPECT_NE(0, status);
    EXPECT_NE(-1, status);
    EXPECT_NE(std::string::npos, p.output().find(std::string("'") + c.flag + "'")) << p.output();
    EXPECT_EQ(std::string::npos, p.output().find("gRPC server listening"));
  }
}

TEST_F(binary, AcceptedFlagValuesFromCommandLineAndEnvironment) {
  struct accepted {
    std::vector<std::string> args, env;
    uint16_t listens_on;
  } cases[] = {
      {{"--port=65535", "--port_untagged_vid=4095", "--ofdpa_rpcd_transport=tcp"}, {}, 65535},
      {{"--ofdpa_rpcd_port=1", "--ofdpa_rpcd_transport=auto", "--port_untagged_vid=1"}, {}, 6653},
      {{}, {"FLAGS_port=7000"}, 7000},
      // The command line wins over the environment.
      {{"--port=7001"}, {"FLAGS_port=7000"}, 7001},
      // Flags that come from the command line only.
      {{}, {"FLAGS_port=7002", "FLAGS_rx_rate_limit=abc", "FLAGS_clear_switch_configuration=maybe"}, 7002},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.listens_on);
    test_process p;
    ASSERT_TRUE(p.start(opts(c.args, c.env)));
    EXPECT_TRUE(serving(p, c.listens_on)) << p.output();
  }
}

TEST_F(binary, PortInUseEndsTheProgramWithAClearError) {
  test_process p;
  auto o = opts({});
  o.occupy_port = 6653;
  ASSERT_TRUE(p.start(o));
  const int status = p.wait_exit(30s);
  EXPECT_NE(0, status);
  EXPECT_NE(-1, status);
  // Not an abort from an uncaught exception.
  EXPECT_LT(status, 128);
  EXPECT_NE(std::string::npos, p.output().find("quentad: cannot listen for the switch on 0.0.0.0:6653")) << p.output();
  EXPECT_EQ(std::string::npos, p.output().find("gRPC server listening"));
}

class binary_with_switch : public binary {
protected:
  void SetUp() override {
    binary::SetUp();
    if (IsSkipped())
      return;
    char tmpl[] = "/tmp/quentad_run_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    run_dir = tmpl;
    ASSERT_TRUE(rpcd.start("unix:" + run_dir + "/ofdpa-rpcd.sock"));
  }
  void TearDown() override {
    sw.reset();
    process.stop();
    rpcd.stop();
    if (!run_dir.empty()) {
      unlink((run_dir + "/ofdpa-rpcd.sock").c_str());
      rmdir(run_dir.c_str());
    }
  }
  // Starts the program with its /run on the test's directory and connects
  // the switch to it.
  void start_and_connect(std::vector<std::string> extra_env) {
    auto o = opts({"-v=1"}, extra_env);
    o.run_dir = run_dir;
    ASSERT_TRUE(process.start(o));
    ASSERT_TRUE(serving(process, 6653)) << process.output();
    sw = std::make_unique<fake_switch>(0xabcd);
    velt::openflow::cofports ports(4);
    ports.add_port(1) = fake_switch::make_port(1, "port1", "02:00:00:00:00:01");
    ports.add_port(2) = fake_switch::make_port(2, "port2", "02:00:00:00:00:02");
    sw->set_ports(ports);
    bool connected = false;
    ASSERT_TRUE(process.in_netns([&] { connected = sw->connect(6653); }));
    ASSERT_TRUE(connected);
    ASSERT_TRUE(process.wait_output("ports initialized", 30s)) << process.output();
  }

  std::string run_dir;
  rpc_server rpcd;
  test_process process;
  std::unique_ptr<fake_switch> sw;
};

// The RPC target of a switch on 127.0.0.1 is the fixed unix socket; the
// program runs on tap devices here (no KNET), so the receive rate is
// limited; the two command-line-only flags in the environment change nothing.
TEST_F(binary_with_switch, ConnectSequenceOnTapDevices) {
  start_and_connect({"FLAGS_rx_rate_limit=5000", "FLAGS_clear_switch_configuration=false"});
  EXPECT_NE(std::string::npos,
            process.output().find("bcm-knet interface not available, falling back to tap interfaces"));
  EXPECT_NE(std::string::npos, process.output().find("remote=unix:/run/ofdpa-rpcd.sock"));
  ASSERT_TRUE(rpcd.recorder.log.wait([](rpc_calls &l) { return l.count("ofdpaRxRateSet") == 1; }));
  rpcd.recorder.log.with([](rpc_calls &l) {
    // The connect's own calls come first; the ports' learning modes follow
    // from the Linux side once it has the ports.
    std::vector<std::string> first = l.methods();
    first.resize(std::min<size_t>(first.size(), 3));
    EXPECT_EQ((std::vector<std::string>{"ofdpaTunnelReset", "ofdpaStgReset", "ofdpaRxRateSet"}), first);
    EXPECT_EQ(1024, l.requests<ofdpa::Pps>("ofdpaRxRateSet")[0].pps());
  });
  EXPECT_EQ(1u, sw->events.with([](switch_events &e) { return e.count("group_mod"); }));
}

TEST_F(binary_with_switch, EveryThreadCarriesAName) {
  start_and_connect({});
  const std::string task = "/proc/" + std::to_string(process.pid()) + "/task";
  DIR *d = opendir(task.c_str());
  ASSERT_NE(nullptr, d);
  size_t threads = 0, unnamed = 0;
  while (dirent *e = readdir(d)) {
    if (e->d_name[0] == '.')
      continue;
    std::ifstream comm(task + "/" + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    ++threads;
    if (std::to_string(process.pid()) == e->d_name)
      continue;
    EXPECT_FALSE(name.empty());
    unnamed += name == "quentad";
  }
  closedir(d);
  EXPECT_GT(threads, 2u);
  // ThreadSanitizer runs a thread of its own in the program.
  EXPECT_EQ(thread_sanitizer ? 1u : 0u, unnamed) << "threads without a name of their own";
}

} // namespace
} // namespace quenta_test
