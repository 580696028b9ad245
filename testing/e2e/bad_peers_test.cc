// Switch agents that misbehave, against the control plane of a switch:
// quentad keeps serving the real (simulated) switch, its port devices and
// the statistics API while peers send malformed OpenFlow, never answer, or
// connect as a second agent, and its log tells what happened to each.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "system_fixture.h"

namespace e2e {
namespace {

// An OpenFlow header: version, type, length, transaction id.
std::string of_header(uint8_t version, uint8_t type, uint16_t length, uint32_t xid) {
  std::string h(8, '\0');
  h[0] = static_cast<char>(version);
  h[1] = static_cast<char>(type);
  h[2] = static_cast<char>(length >> 8);
  h[3] = static_cast<char>(length & 0xff);
  for (int i = 0; i < 4; ++i)
    h[4 + i] = static_cast<char>(xid >> (24 - 8 * i));
  return h;
}

std::string hello(uint8_t version = 4) { return of_header(version, 0, 8, 1); }

// A message whose length field tells the truth about the body given.
std::string message(uint8_t type, const std::string &body) {
  return of_header(4, type, static_cast<uint16_t>(8 + body.size()), 2) + body;
}

// A TCP connection to quentad's OpenFlow port, from a port we know.
class peer {
public:
  peer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(6653);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0;
    socklen_t len = sizeof(a);
    if (connected_ && ::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) == 0)
      local_port_ = ntohs(a.sin_port);
  }
  ~peer() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  bool connected() const { return connected_; }
  // How quentad's log writes this peer.
  std::string address() const { return "raddr=inet4:127.0.0.1:" + std::to_string(local_port_); }
  bool send(const std::string &bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Reads (and drops) what quentad sends until it closes the connection;
  // false when it is still open after the time.
  bool closed_by_quentad_within(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0)
        continue;
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
      if (n <= 0)
        return true;
    }
    return false;
  }

private:
  int fd_ = -1;
  bool connected_ = false;
  uint16_t local_port_ = 0;
};

class bad_peers : public ::testing::Test {
protected:
  void SetUp() override {
    const std::string why = system_under_test::isolate();
    if (!why.empty())
      GTEST_SKIP() << why;
    // The OpenFlow library writes what it does with a connection at
    // verbose level 2.
    sys = std::make_unique<system_under_test>(system_under_test::options{4, "", {"--v=2"}, {}});
    ASSERT_TRUE(sys->start()) << sys->failure() << sys->logs();
    ASSERT_EQ(sys->serving(), "") << sys->logs();
    connections = sys->sim().connections();
  }

  // Waits until quentad's log says `what` about the peer.
  bool logged(const peer &p, const std::string &what) {
    const auto end = std::chrono::steady_clock::now() + 15s;
    while (log_of(p).find(what) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end)
        return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

  // Lines of quentad's log about the peer.
  std::string log_of(const peer &p) {
    std::string lines;
    std::istringstream in(sys->quentad_log());
    for (std::string line; std::getline(in, line);)
      if (line.find(p.address()) != std::string::npos)
        lines += line + "\n";
    return lines;
  }

  std::unique_ptr<system_under_test> sys;
  uint64_t connections = 0; // the switch's, once it is served
};

TEST_F(bad_peers, MalformedOpenFlowIsDroppedAndTheSwitchStaysServed) {
  const std::string zeros(64, '\0');
  struct bad {
    const char *what;
    std::string bytes;
    const char *logged; // what the log says about the peer
  } cases[] = {
      {"not OpenFlow at all", "GET / HTTP/1.1\r\nHost: switch\r\n\r\n", "STATE_NEGOTIATING"},
      {"a length field of 0", hello() + of_header(4, 2, 0, 2), "STATE_DISCONNECTED"},
      {"a length field shorter than the header", hello() + of_header(4, 2, 4, 2), "STATE_DISCONNECTED"},
      {"a message cut short", hello() + of_header(4, 10, 1000, 2) + zeros.substr(0, 20), "STATE_NEGOTIATING2"},
      {"OpenFlow 1.0 only", hello(1), "HelloIncompatible"},
      {"an unknown message type", hello() + message(200, "abc"), "STATE_NEGOTIATING2"},
      {"a features reply too short", hello() + message(6, zeros.substr(0, 3)), "STATE_NEGOTIATING2"},
      {"a packet-in too short", hello() + message(10, zeros.substr(0, 5)), "dropping message"},
      {"a port-status too short", hello() + message(12, zeros.substr(0, 7)), "STATE_NEGOTIATING2"},
      {"an error too short", hello() + message(1, zeros.substr(0, 1)), "STATE_NEGOTIATING2"},
      {"an experimenter message too short", hello() + message(4, "\xff"), "STATE_NEGOTIATING2"},
      {"a multipart reply too short", hello() + message(19, std::string("\x00\x0d", 2)), "STATE_NEGOTIATING2"},
      {"bytes at random", std::string("\x04\x0a\xff\xff\x00\x00\x00\x01\x13\x37\xde\xad\xbe\xef", 14) + zeros,
       "STATE_NEGOTIATING"},
  };
  // All at once, while the switch is served.
  std::vector<std::unique_ptr<peer>> peers;
  for (const auto &c : cases) {
    peers.push_back(std::make_unique<peer>());
    ASSERT_TRUE(peers.back()->connected()) << c.what;
    ASSERT_TRUE(peers.back()->send(c.bytes)) << c.what;
  }
  for (size_t i = 0; i < peers.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    // None of them ever becomes a datapath: quentad ends every one.
    EXPECT_TRUE(peers[i]->closed_by_quentad_within(30s));
    EXPECT_TRUE(logged(*peers[i], cases[i].logged)) << log_of(*peers[i]);
  }
  EXPECT_EQ(sys->serving(), "") << sys->logs();
  EXPECT_TRUE(sys->sim().connected());
  EXPECT_EQ(sys->sim().connections(), connections) << "the switch lost its connection\n" << sys->logs();
}

TEST_F(bad_peers, PeersThatNeverAnswerAreEndedWhileTheSwitchStaysServed) {
  struct silent {
    const char *what;
    std::string first_words;
  } cases[] = {
      {"connects and says nothing", ""},
      {"says hello and then nothing", hello()},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    peer p;
    ASSERT_TRUE(p.connected());
    if (!c.first_words.empty()) {
      ASSERT_TRUE(p.send(c.first_words));
    }
    // While it hangs, everything else goes on.
    EXPECT_EQ(sys->serving(), "") << sys->logs();
    EXPECT_TRUE(p.closed_by_quentad_within(60s)) << log_of(p);
    EXPECT_TRUE(logged(p, "STATE_DISCONNECTED")) << log_of(p);
    EXPECT_EQ(sys->serving(), "") << sys->logs();
  }
  EXPECT_EQ(sys->sim().connections(), connections) << "the switch lost its connection\n" << sys->logs();
}

// quentad serves one switch agent at a time: a second one takes over, and
// when it goes, the first is served again once it connects anew.
TEST_F(bad_peers, ASecondAgentTakesOverAndTheFirstIsServedAgainAfterItReconnects) {
  ofdpa_sim::sim_process::options o;
  o.ports = 2;
  o.args = sim_args();
  o.args.push_back("--dpid=2");
  auto second = std::make_unique<ofdpa_sim::sim_process>(o);
  ASSERT_TRUE(second->client().wait_connected(30s)) << second->log();
  const auto opened = [&](const std::string &what) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (sys->quentad_log().find(what) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end)
        return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  };
  EXPECT_TRUE(opened("handle_dpt_open: opening connection to dptid=0x1, dpid=0x2,")) << sys->logs();
  EXPECT_TRUE(sys->quentad_alive());
  // The statistics API answers with the second agent's ports once their
  // devices are made; until then it has none to list.
  EXPECT_TRUE(eventually([&] { return sys->statistics() != ""; }, 15s)) << sys->logs();

  second.reset();
  EXPECT_TRUE(opened("handle_dpt_close: closing connection to dptid=0x1")) << sys->logs();
  EXPECT_TRUE(sys->quentad_alive());

  ASSERT_TRUE(sys->restart_switch()) << sys->failure() << sys->logs();
  EXPECT_EQ(sys->serving(), "") << sys->logs();
}

} // namespace
} // namespace e2e
