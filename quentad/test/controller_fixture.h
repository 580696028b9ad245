// The controller under test with what surrounds it in quentad: a recording
// northbound interface, a recording OF-DPA RPC server on loopback (TCP, so
// that no test touches the daemon's fixed unix socket path) and switches
// made of the OpenFlow library's datapath side.
#pragma once

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gflags/gflags.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <glog/logging.h>

#include <velt/common/csockaddr.h>
#include <velt/common/openflow/cofhelloelems.h>

#include "fake_switch.h"
#include "of-dpa/controller.h"
#include "quentad_flags.h"
#include "recording_nbi.h"
#include "rpc_recorder.h"

namespace quenta_test {

using namespace std::chrono_literals;

// A loopback TCP port held bound, not listening, until released: a
// connection to it is refused, and no other process is given it meanwhile
// (tests that run at once pick ports from the same loopback).
class held_tcp_port {
public:
  held_tcp_port() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
  }
  held_tcp_port(const held_tcp_port &) = delete;
  held_tcp_port &operator=(const held_tcp_port &) = delete;
  ~held_tcp_port() { release(); }

  uint16_t port() const { return port_; }
  // For a server of the test's own to take it.
  void release() {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
  }

private:
  int fd_;
  uint16_t port_ = 0;
};

// A loopback TCP port that was free a moment ago.
inline uint16_t free_tcp_port() { return held_tcp_port().port(); }

// The first gRPC channel of a process takes long to come up under a
// sanitizer on a loaded machine; the controller's first one should not be
// that one.
inline void warm_up_rpc_client_at(const std::string &target) {
  auto channel = grpc::CreateChannel(target, grpc::InsecureChannelCredentials());
  channel->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(30));
}

// A frame of len bytes counting up from seed.
inline std::vector<uint8_t> frame_of(size_t len, uint8_t seed) {
  std::vector<uint8_t> f(len);
  for (size_t i = 0; i < len; ++i)
    f[i] = uint8_t(seed + i);
  return f;
}

// Polls f until it holds or the time runs out.
template <class F> bool eventually(F &&f, std::chrono::milliseconds timeout = 10s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!f()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Log lines of the severities and verbose levels in effect, as they are
// written.
class log_capture : public google::LogSink {
public:
  log_capture() { google::AddLogSink(this); }
  ~log_capture() override { google::RemoveLogSink(this); }
  void send(google::LogSeverity severity, const char *, const char *, int, const google::LogMessageTime &,
            const char *message, size_t len) override {
    lines.change([&](std::vector<std::string> &l) { l.emplace_back(message, len); });
  }
  bool saw(const std::string &text, std::chrono::milliseconds timeout = 5s) {
    return lines.wait(
        [&](std::vector<std::string> &l) {
          for (const auto &line : l)
            if (line.find(text) != std::string::npos)
              return true;
          return false;
        },
        timeout);
  }
  watched<std::vector<std::string>> lines;
};

class controller_fixture : public ::testing::Test {
protected:
  void SetUp() override {
    FLAGS_ofdpa_rpcd_transport = "tcp";
    FLAGS_logtostderr = true;
    // Set before any thread reads it.
    FLAGS_v = verbosity();
    ASSERT_TRUE(rpcd.start("127.0.0.1:0"));
    warm_up_rpc_client(rpcd.port());
    make_controller(static_cast<uint16_t>(rpcd.port()));
  }

  static void warm_up_rpc_client(int port) { warm_up_rpc_client_at("127.0.0.1:" + std::to_string(port)); }

  void TearDown() override {
    switches.clear();
    ctl.reset();
    rpcd.stop();
  }

  // The verbose level of the test's log.
  virtual int verbosity() const { return 0; }

  void make_controller(uint16_t rpc_port) {
    velt::openflow::cofhello_elem_versionbitmap versions;
    versions.add_ofp_version(4);
    ctl = std::make_shared<quenta::controller>(std::make_unique<recording_nbi>(nbi), versions, rpc_port);
    of_port = free_tcp_port();
    ctl->dpt_sock_listen(velt::csockaddr(AF_INET, "127.0.0.1", of_port));
  }

  // A switch with these ports, connected; waits until the controller has
  // handed its port list to the Linux side.
  fake_switch &connect_switch(uint64_t dpid, const std::vector<velt::openflow::cofport> &ports) {
    const size_t calls_before = nbi->with([](nbi_events &e) { return e.port_calls.size(); });
    auto sw = std::make_unique<fake_switch>(dpid);
    velt::openflow::cofports list(4);
    for (const auto &p : ports)
      list.add_port(p.get_port_no()) = p;
    sw->set_ports(list);
    EXPECT_TRUE(sw->connect(of_port));
    EXPECT_TRUE(sw->wait_up());
    EXPECT_TRUE(nbi->wait([&](nbi_events &e) { return e.port_calls.size() > calls_before; }));
    switches.push_back(std::move(sw));
    return *switches.back();
  }

  // Closes the switch's connection and waits for the controller to see it.
  void disconnect(fake_switch &sw, size_t downs) {
    sw.disconnect();
    EXPECT_TRUE(sw.wait_up(false));
    EXPECT_TRUE(nbi->wait([&](nbi_events &e) {
      size_t n = 0;
      for (auto s : e.states)
        n += s == quenta::nbi::SWITCH_STATE_DOWN;
      return n >= downs;
    }));
  }

  size_t rpc_count(const std::string &method) {
    return rpcd.recorder.log.with([&](rpc_calls &l) { return l.count(method); });
  }

  static velt::openflow::cofport port(uint32_t no) {
    return fake_switch::make_port(no, "port" + std::to_string(no), "02:00:00:00:00:" + std::to_string(10 + no % 80));
  }

  gflags::FlagSaver flags;
  std::shared_ptr<nbi_log> nbi = std::make_shared<nbi_log>();
  rpc_server rpcd;
  std::shared_ptr<quenta::controller> ctl;
  uint16_t of_port = 0;
  std::vector<std::unique_ptr<fake_switch>> switches;
};

} // namespace quenta_test
