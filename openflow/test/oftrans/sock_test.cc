// The socket's life: listening and accepting, active connects with refusal
// and reconnect back-off, closing, and descriptor hygiene over many cycles.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <thread>

#include "sock_util.h"

namespace {
using namespace oftrans_test;
using velt::cvelsock;

TEST(cvelsock, new_socket_is_idle) {
  recorder env;
  cvelsock s(&env);
  EXPECT_EQ(s.str(), "state: -IDLE- ");
  EXPECT_EQ(s.get_sd(), -1);
  EXPECT_FALSE(s.is_established());
  EXPECT_NE(s.get_rx_thread_num(), s.get_tx_thread_num());
  s.close();
  EXPECT_EQ(s.get_state(), cvelsock::STATE_IDLE);
  EXPECT_TRUE(env.snapshot().empty()) << "close makes no upcall";
}

TEST(cvelsock, listen_accepts_every_pending_connection) {
  recorder env;
  cvelsock s(&env);
  s.set_baddr(loopback(0));
  s.listen();
  EXPECT_EQ(s.get_state(), cvelsock::STATE_LISTENING);
  uint16_t port = s.get_laddr().get_port();
  ASSERT_NE(port, 0);
  EXPECT_TRUE(s.accept().empty()) << "nothing pending, no exception";
  int c1 = raw_connect(port), c2 = raw_connect(port);
  ASSERT_GE(c1, 0);
  ASSERT_GE(c2, 0);
  ASSERT_TRUE(env.wait_for("listen"));
  std::list<int> fds;
  ASSERT_TRUE(eventually([&] {
    for (int fd : s.accept())
      fds.push_back(fd);
    return fds.size() == 2;
  }));
  for (int fd : fds)
    ::close(fd);
  ::close(c1);
  ::close(c2);
  s.close();
  EXPECT_EQ(s.get_sd(), -1);
}

TEST(cvelsock, failed_listen_releases_its_descriptor) {
  raw_listener busy;
  ASSERT_GE(busy.fd, 0);
  recorder env;
  cvelsock s(&env);
  s.set_baddr(loopback(busy.port));
  int before = count_fds();
  EXPECT_THROW(s.listen(), velt::eSysCall);
  EXPECT_EQ(count_fds(), before);
  EXPECT_EQ(s.get_state(), cvelsock::STATE_IDLE);
}

TEST(cvelsock, refused_connect_reports_once_and_schedules_nothing) {
  const uint16_t port = free_port();
  recorder env;
  cvelsock s(&env);
  s.set_raddr(loopback(port));
  s.tcp_connect(false);
  ASSERT_TRUE(env.wait_for("tcp_connect_refused"));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(env.count("tcp_connect_refused"), 1u);
  EXPECT_EQ(env.count("tcp_connect_failed"), 0u);
  EXPECT_EQ(s.get_state(), cvelsock::STATE_IDLE);
  EXPECT_EQ(s.get_reconnect_counter(), 0);
}

// Loopback's segments are up to 64 KB, and the window moves in steps of
// one. The receive buffer must hold several, or a receiver that fell behind
// a stream of small messages has the kernel drop what arrives and the
// sender wait for retransmissions (with a buffer of 64 KB it held under
// three, and a benchmark stream lost segments).
TEST(cvelsock, receive_buffer_holds_several_of_the_largest_segments) {
  raw_listener l;
  ASSERT_GE(l.fd, 0);
  recorder env;
  cvelsock s(&env);
  s.set_raddr(loopback(l.port));
  s.tcp_connect(false);
  ASSERT_TRUE(env.wait_for("tcp_connected"));
  int peer = l.accept_one();
  ASSERT_GE(peer, 0);
  // The peer's segments to us are as large as our window lets them be:
  // a megabyte of large messages shows how large.
  std::vector<uint8_t> bulk;
  for (uint32_t xid = 1; xid <= 16; ++xid) {
    auto m = header(4, 4, 65528, xid); // experimenter
    m.resize(65528, 0);
    bulk.insert(bulk.end(), m.begin(), m.end());
  }
  ASSERT_EQ(::send(peer, bulk.data(), bulk.size(), MSG_NOSIGNAL), ssize_t(bulk.size()));
  ASSERT_TRUE(env.wait_for("recv", 16));
  int rcvbuf = 0, mss = 0;
  socklen_t len = sizeof(rcvbuf);
  ASSERT_EQ(::getsockopt(s.get_sd(), SOL_SOCKET, SO_RCVBUF, &rcvbuf, &len), 0);
  len = sizeof(mss);
  ASSERT_EQ(::getsockopt(peer, IPPROTO_TCP, TCP_MAXSEG, &mss, &len), 0);
  EXPECT_GE(rcvbuf, 6 * mss) << "receive buffer " << rcvbuf << " bytes, segments up to " << mss;
  // Still bounded: a peer must see what we have not worked through stay
  // with it.
  EXPECT_LE(rcvbuf, 2 * cvelsock::RX_KERNEL_BUFFER);
  s.close();
  ::close(peer);
}

TEST(cvelsock, send_results_without_connection) {
  recorder env;
  cvelsock s(&env);
  EXPECT_EQ(s.send_message(new velt::openflow::cofmsg(4, 20, 1)), unsigned(cvelsock::SEND_NOT_ESTABLISHED));
  s.tx_disable();
  EXPECT_EQ(s.send_message(new velt::openflow::cofmsg(4, 20, 1)), unsigned(cvelsock::SEND_DISABLED));
}

TEST(cvelsock, queue_choice_by_version_and_type) {
  struct {
    uint8_t version, type;
    unsigned queue;
  } cases[] = {
      {4, 2, cvelsock::QUEUE_OAM},   {4, 3, cvelsock::QUEUE_OAM},   {4, 18, cvelsock::QUEUE_MGMT},
      {4, 13, cvelsock::QUEUE_PKT},  {4, 10, cvelsock::QUEUE_PKT},  {4, 29, cvelsock::QUEUE_MGMT},
      {1, 15, cvelsock::QUEUE_MGMT}, {4, 16, cvelsock::QUEUE_FLOW}, {1, 18, cvelsock::QUEUE_FLOW},
      {4, 20, cvelsock::QUEUE_FLOW}, {1, 20, cvelsock::QUEUE_MGMT}, {4, 0, cvelsock::QUEUE_MGMT},
      {4, 14, cvelsock::QUEUE_FLOW}, {3, 15, cvelsock::QUEUE_FLOW}, {4, 200, cvelsock::QUEUE_MGMT},
  };
  for (auto &c : cases)
    EXPECT_EQ(cvelsock::queue_of(c.version, c.type), c.queue) << int(c.version) << "/" << int(c.type);
}

// A restarted listener is found again: refusals double the delay up to the
// ceiling, a lost established connection starts again from the first step.
TEST(cvelsock, reconnect_back_off_finds_restarted_listener) {
  const uint16_t port = free_port();
  recorder env;
  cvelsock s(&env);
  s.set_reconnect_backoff(1, 4);
  s.set_raddr(loopback(port));
  s.tcp_connect(true);
  // The delay is doubled right after the refusal has been reported.
  auto delay_becomes = [&](int d) { return eventually([&] { return s.get_reconnect_backoff_current() == d; }, 1500ms); };
  ASSERT_TRUE(env.wait_for("tcp_connect_refused"));
  EXPECT_TRUE(delay_becomes(2));
  ASSERT_TRUE(env.wait_for("tcp_connect_refused", 2, 8000ms));
  EXPECT_TRUE(delay_becomes(4));
  ASSERT_TRUE(env.wait_for("tcp_connect_refused", 3, 12000ms));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(s.get_reconnect_backoff_current(), 4) << "capped at the ceiling";

  raw_listener l(port);
  ASSERT_GE(l.fd, 0);
  int peer = l.accept_one(15000);
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(env.wait_for("tcp_connected"));
  ASSERT_TRUE(eventually([&] { return s.is_established(); }));

  auto lost = std::chrono::steady_clock::now();
  ::close(peer);
  ASSERT_TRUE(env.wait_for("closed"));
  EXPECT_TRUE(delay_becomes(1)) << "a lost connection resets the delay";
  int again = l.accept_one(10000);
  ASSERT_GE(again, 0);
  auto waited = std::chrono::steady_clock::now() - lost;
  EXPECT_GE(waited, 900ms);
  ASSERT_TRUE(env.wait_for("tcp_connected", 2));
  s.close();
  ::close(again);
}

// Whether a TCP socket on local port `port` talks to a remote port other
// than `peer_port`, in any state (from the kernel's tables of sockets).
bool held_by_another_connection(uint16_t port, uint16_t peer_port) {
  for (const char *path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream table(path);
    std::string line;
    std::getline(table, line); // the heading
    while (std::getline(table, line)) {
      unsigned local_port, remote_port;
      if (std::sscanf(line.c_str(), " %*u: %*[0-9A-Fa-f]:%x %*[0-9A-Fa-f]:%x", &local_port, &remote_port) == 2 &&
          local_port == port && remote_port != 0 && remote_port != peer_port)
        return true;
    }
  }
  return false;
}

// The local port of a connection that ended is anybody's: each reconnect
// binds what the owner asked for (nothing, or an address with port 0), never
// the previous connection's port, which meets that connection's remains or,
// as here, a listener that took the port meanwhile.
TEST(cvelsock, reconnect_binds_a_fresh_port_each_time) {
  const struct {
    const char *name;
    bool owner_connects_again; // as the simulated switch does
    bool local_address_asked_for;
  } cases[] = {
      {"back-off reconnect", false, false},
      {"back-off reconnect from the address asked for", false, true},
      {"the owner connects again", true, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    raw_listener l;
    ASSERT_GE(l.fd, 0);
    recorder env;
    cvelsock s(&env);
    s.set_reconnect_backoff(1, 1);
    s.set_raddr(loopback(l.port));
    if (c.local_address_asked_for)
      s.set_laddr(loopback(0));
    std::set<uint16_t> ports;
    std::vector<std::unique_ptr<raw_listener>> takers;
    s.tcp_connect(!c.owner_connects_again);
    for (size_t round = 1; round <= 3; ++round) {
      SCOPED_TRACE(round);
      const int peer = l.accept_one(5000);
      ASSERT_GE(peer, 0);
      ASSERT_TRUE(env.wait_for("tcp_connected", round));
      sockaddr_in a{};
      socklen_t len = sizeof(a);
      ASSERT_EQ(::getpeername(peer, reinterpret_cast<sockaddr *>(&a), &len), 0);
      const uint16_t port = ntohs(a.sin_port);
      EXPECT_EQ(s.get_laddr().get_port(), port) << "the address the connection has";
      EXPECT_TRUE(ports.insert(port).second) << "port " << port << " again";
      ::close(peer);
      ASSERT_TRUE(env.wait_for("closed", round));
      // What is left of the old connection (ours reuses addresses) does not
      // keep a listener from the port. The kernel may have given the same
      // port to connections of other programs to other peers as well: one
      // of them in TIME-WAIT holds it for a minute, and keeps this
      // connection's next reconnect from it as a listener would.
      auto taker = std::make_unique<raw_listener>(port);
      if (taker->fd >= 0)
        takers.push_back(std::move(taker));
      else
        EXPECT_TRUE(held_by_another_connection(port, l.port)) << "port " << port << " cannot be taken";
      if (c.owner_connects_again)
        EXPECT_NO_THROW(s.tcp_connect(false));
    }
    s.close();
  }
}

// The first connection the listener accepts in time, -1 when none came;
// any further one is closed.
int accept_first(cvelsock &listener) {
  std::list<int> fds;
  if (!eventually([&] {
        for (int fd : listener.accept())
          fds.push_back(fd);
        return !fds.empty();
      }))
    return -1;
  const int first = fds.front();
  fds.pop_front();
  for (int fd : fds)
    ::close(fd);
  return first;
}

// A command the process runs inherits none of the library's sockets: not a
// listener, not a connection it accepted, not one it connected.
TEST(cvelsock, commands_the_process_runs_inherit_no_socket) {
  const std::set<ino_t> before = own_sockets();
  recorder lenv, cenv, aenv;
  cvelsock listener(&lenv), client(&cenv), server(&aenv);
  listener.set_baddr(loopback(0));
  listener.listen();
  client.set_raddr(loopback(listener.get_laddr().get_port()));
  client.tcp_connect(false);
  const int accepted = accept_first(listener);
  ASSERT_GE(accepted, 0);
  server.tcp_accept(accepted);
  ASSERT_TRUE(cenv.wait_for("tcp_connected"));
  std::set<ino_t> library;
  for (ino_t i : own_sockets())
    if (!before.count(i))
      library.insert(i);
  ASSERT_GE(library.size(), 3u) << "a listener, a connected and an accepted socket";
  // One of the test's own, made without close-on-exec, shows the check
  // sees what a command does inherit.
  const int plain = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(plain, 0);
  const std::set<ino_t> inherited = sockets_a_command_inherits();
  EXPECT_EQ(inherited.count(inode_of(plain)), 1u);
  for (ino_t i : library)
    EXPECT_EQ(inherited.count(i), 0u) << "socket:[" << i << "] inherited";
  ::close(plain);
  client.close();
  server.close();
  listener.close();
}

// A reconnect that cannot even open a descriptor does not end the retries.
TEST(cvelsock, reconnect_survives_descriptor_exhaustion) {
  const uint16_t port = free_port();
  recorder env;
  cvelsock s(&env);
  s.set_reconnect_backoff(1, 1);
  s.set_raddr(loopback(port));
  s.tcp_connect(true);
  ASSERT_TRUE(env.wait_for("tcp_connect_refused"));
  raw_listener l(port);
  ASSERT_GE(l.fd, 0);

  // The sanitizers' type checks open a pipe on a first sighting of a type;
  // let them see the exception classes thrown below while they still can.
  velt::eSysCall warm("eSysCall", "socket", "src/velt/common/cvelsock", "tcp_connect", 1);
  EXPECT_EQ(warm.get_key("func"), "tcp_connect");
  struct rlimit old;
  getrlimit(RLIMIT_NOFILE, &old);
  struct rlimit tight = old;
  tight.rlim_cur = count_fds() + 16;
  setrlimit(RLIMIT_NOFILE, &tight);
  // Take every descriptor number left under the limit so socket() fails.
  std::vector<int> hogs;
  for (int fd; (fd = ::dup(0)) >= 0;)
    hogs.push_back(fd);
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(env.count("tcp_connected"), 0u);
  for (int fd : hogs)
    ::close(fd);
  setrlimit(RLIMIT_NOFILE, &old);
  int peer = l.accept_one(5000);
  EXPECT_GE(peer, 0) << "the back-off kept running through the failures";
  EXPECT_TRUE(env.wait_for("tcp_connected"));
  s.close();
  if (peer >= 0)
    ::close(peer);
}

// One socket object per connection, as the connections use them: connect,
// accept, close and destroy a thousand times.
TEST(cvelsock, thousand_connect_close_cycles_leak_no_descriptor) {
  recorder lenv;
  cvelsock listener(&lenv);
  listener.set_baddr(loopback(0));
  listener.listen();
  auto cycle = [&] {
    recorder cenv, aenv;
    cvelsock client(&cenv), server(&aenv);
    client.set_raddr(loopback(listener.get_laddr().get_port()));
    client.tcp_connect(false);
    const int accepted = accept_first(listener);
    ASSERT_GE(accepted, 0);
    server.tcp_accept(accepted);
    ASSERT_TRUE(cenv.wait_for("tcp_connected"));
    client.close();
    server.close();
  };
  // Warm up once so that lazily created resources are not counted.
  cycle();
  int before = count_fds();
  for (int i = 0; i < 1000; ++i) {
    cycle();
    if (HasFatalFailure())
      return;
  }
  EXPECT_TRUE(eventually([&] { return count_fds() == before; }, 2000ms))
      << "before " << before << " after " << count_fds();
}

} // namespace
