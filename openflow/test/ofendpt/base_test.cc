// The endpoint base's datapath registry: ids, look-ups, the handle shared by
// all connections of one switch, and parked handles that never leak.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <velt/common/cvelbase.h>
#include <velt/common/exception.h>
#include <velt/common/openflow/cofmatch.h>
#include <velt/common/openflow/messages/cofmsg_packet_in.h>

#include "../oftrans/conn_util.h"

namespace {
using namespace oftrans_test;
using velt::cauxid;
using velt::cveldpt;

// Overrides only what the tests watch.
class counting_base : public velt::cvelbase {
public:
  counting_base() { versionbitmap.add_ofp_version(4); }
  ~counting_base() override { shutdown(); }
  void handle_dpt_open(cveldpt &) override { ++opened; }
  void handle_conn_established(cveldpt &, const cauxid &) override { ++conns; }
  std::atomic<int> opened{0}, conns{0};
};

// A base that overrides no operation.
class plain_base : public velt::cvelbase {
public:
  plain_base() { versionbitmap.add_ofp_version(4); }
  ~plain_base() override { shutdown(); }
};

TEST(BaseRegistry, IdsLookupsAndParking) {
  plain_base base;
  cveldpt &first = base.set_dpt(uint64_t{0xa});
  EXPECT_EQ(first.get_dptid(), 0u);
  // The caller names the switch of a new handle.
  first.set_dpid(0xa);
  EXPECT_EQ(base.set_dpt(uint64_t{0xa}).get_dptid(), 0u);
  cveldpt &second = base.set_dpt(uint64_t{0xb});
  second.set_dpid(0xb);
  EXPECT_EQ(second.get_dptid(), 1u);
  EXPECT_THROW(base.set_dpt(uint32_t{7}, true), velt::eVelBaseNotFound);
  EXPECT_EQ(base.set_dpt(uint32_t{7}, false).get_dptid(), 7u);
  try {
    base.get_dpt(5);
    FAIL();
  } catch (const velt::eVelBaseNotFound &e) {
    EXPECT_EQ(std::string(e.what()).rfind("velt::cvelbase::get_dpt() dptid not found", 0), 0u);
  }
  // A dropped id is free again at once while its handle waits.
  base.drop_dpt(0);
  base.drop_dpt(0);
  EXPECT_EQ(base.dpts_closing_size(), 1u);
  EXPECT_EQ(base.set_dpt(uint64_t{0xc}).get_dptid(), 0u);
  // The parked handle goes with the base (LeakSanitizer checks).
}

TEST(BaseRegistry, ConcurrentLookupsCreateOneHandlePerSwitch) {
  plain_base base;
  std::vector<std::thread> ts;
  std::atomic<int> ready{0};
  std::vector<uint32_t> ids(8);
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&, i] {
      ++ready;
      while (ready.load() < 8) {
      }
      cveldpt &d = base.set_dpt(uint64_t{0});
      ids[i] = d.get_dptid();
      base.get_dpt(d.get_dptid());
    });
  for (auto &t : ts)
    t.join();
  EXPECT_EQ(std::set<uint32_t>(ids.begin(), ids.end()).size(), 1u);
  EXPECT_EQ(base.dpts_size(), 1u);
}

TEST(BaseRegistry, ConnectionsOfOneNewSwitchShareOneHandle) {
  counting_base base;
  const uint16_t port = free_port();
  base.dpt_sock_listen(velt::csockaddr(AF_INET, "127.0.0.1", port));
  std::unique_ptr<raw_switch_conn> main_conn, aux_conn;
  std::thread a([&] { main_conn = std::make_unique<raw_switch_conn>(port, 0x77, 0); });
  std::thread b([&] { aux_conn = std::make_unique<raw_switch_conn>(port, 0x77, 1); });
  a.join();
  b.join();
  ASSERT_TRUE(eventually([&] { return base.conns.load() == 2; }));
  EXPECT_EQ(base.dpts_size(), 1u);
  EXPECT_EQ(base.opened.load(), 1);
  cveldpt &dpt = base.get_dpt(0);
  EXPECT_EQ(dpt.get_dpid(), 0x77u);
  EXPECT_EQ(dpt.get_channel().size(), 2u);
  EXPECT_TRUE(dpt.get_channel().is_established());

  // The switch goes: the handle is parked, its id free again.
  main_conn.reset();
  ASSERT_TRUE(eventually([&] { return base.dpts_closing_size() == 1; }));
  EXPECT_EQ(base.dpts_size(), 0u);
}

// A switch comes back on a new connection while the controller has yet to
// handle the features reply of its old one (the old one's thread is slow),
// then the old one goes. The old connection, handled last, does not take
// the handle from the new one: the new one stays, its open reported once,
// and the old one is closed by the controller.
TEST(BaseRegistry, AnEarlierConnectionHandledLastLeavesTheLaterOneInPlace) {
  counting_base base;
  const uint16_t port = free_port();
  base.dpt_sock_listen(velt::csockaddr(AF_INET, "127.0.0.1", port));
  // The old connection, accepted first, up to its features request.
  const int old_fd = raw_connect(port);
  send_bytes(old_fd, hello_bytes(4, 1, {4}));
  const auto req = read_until_type(old_fd, 5);
  ASSERT_EQ(req.size(), 8u);
  raw_switch_conn later(port, 0x78, 0);
  ASSERT_TRUE(eventually([&] { return base.opened.load() == 1; }));
  // The old connection's features reply, handled only now.
  send_bytes(old_fd, features_reply_bytes(xid_of(req), 0x78, 0));
  // The controller closes it: its peer reads the end of the stream.
  EXPECT_TRUE(peer_closed(old_fd));
  ::close(old_fd);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(base.opened.load(), 1);
  EXPECT_EQ(base.dpts_size(), 1u);
  ASSERT_NO_THROW(base.get_dpt(0));
  EXPECT_TRUE(base.get_dpt(0).get_channel().is_established());
  EXPECT_EQ(base.get_dpt(0).get_channel().size(), 1u);
}

// Handles a datapath's close until the switch is back on a new main
// connection, as an application whose clean-up takes a while does.
class slow_close_base : public counting_base {
public:
  ~slow_close_base() override { shutdown(); }
  void handle_dpt_open(cveldpt &dpt) override {
    std::lock_guard<std::mutex> g(mu);
    counting_base::handle_dpt_open(dpt);
    cv.notify_all();
  }
  void handle_dpt_close(const uint32_t &) override {
    std::unique_lock<std::mutex> g(mu);
    closing = true;
    cv.notify_all();
    back_in_time = cv.wait_for(g, 5s, [&] { return opened.load() == 2; });
    ++closed;
  }
  bool wait_closing() {
    std::unique_lock<std::mutex> g(mu);
    return cv.wait_for(g, 5s, [&] { return closing; });
  }
  std::mutex mu;
  std::condition_variable cv;
  bool closing = false;
  std::atomic<bool> back_in_time{false};
  std::atomic<int> closed{0};
};

// The switch is back while its old main connection's close is still being
// handled: the new connection joined the handle, which is still registered
// under the switch's dpid, and its open was reported. The close must not
// take the handle, and the new connection with it, away afterwards.
TEST(BaseRegistry, ASwitchBackWhileItsCloseIsHandledKeepsTheNewConnection) {
  slow_close_base base;
  const uint16_t port = free_port();
  base.dpt_sock_listen(velt::csockaddr(AF_INET, "127.0.0.1", port));
  auto first = std::make_unique<raw_switch_conn>(port, 0x77, 0);
  ASSERT_TRUE(eventually([&] { return base.opened.load() == 1; }));
  first.reset();
  ASSERT_TRUE(base.wait_closing());
  raw_switch_conn second(port, 0x77, 0);
  ASSERT_TRUE(eventually([&] { return base.closed.load() == 1; }));
  ASSERT_TRUE(base.back_in_time.load()) << "the switch came back only after the close was handled";
  EXPECT_EQ(base.dpts_size(), 1u);
  EXPECT_EQ(base.dpts_closing_size(), 0u);
  ASSERT_NO_THROW(base.get_dpt(0));
  EXPECT_TRUE(base.get_dpt(0).get_channel().is_established());
  EXPECT_FALSE(peer_closed(second.fd, 300)) << "the new connection was closed";

  // Its own close later goes as any other.
  ::close(second.fd);
  second.fd = -1;
  ASSERT_TRUE(eventually([&] { return base.closed.load() == 2; }));
  EXPECT_TRUE(eventually([&] { return base.dpts_closing_size() == 1; }));
  EXPECT_EQ(base.dpts_size(), 0u);
}

// Holds the first report of one kind that one connection makes, between the
// moment it found its owner and the call, as a preempted thread would.
class held_report : public velt::cvelconn::test_hooks {
public:
  held_report() { velt::cvelconn::set_test_hooks(this); }
  ~held_report() override {
    release();
    velt::cvelconn::set_test_hooks(nullptr);
  }
  void hold(const velt::cvelconn *c, report_t r) {
    std::lock_guard<std::mutex> g(mu);
    conn = c;
    report = r;
  }
  void owner_found(velt::cvelconn &c, velt::cvelconn_env &, report_t r) override {
    std::unique_lock<std::mutex> g(mu);
    if (&c != conn || r != report || entered)
      return;
    entered = true;
    cv.notify_all();
    cv.wait_for(g, 30s, [&] { return released; });
  }
  bool wait_entered() {
    std::unique_lock<std::mutex> g(mu);
    return cv.wait_for(g, 10s, [&] { return entered; });
  }
  void release() {
    std::lock_guard<std::mutex> g(mu);
    released = true;
    cv.notify_all();
  }

private:
  const velt::cvelconn *conn = nullptr;
  report_t report = closed;
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, released = false;
};

// Counts what the application hears of the switch's handle.
class replacement_base : public counting_base {
public:
  ~replacement_base() override { shutdown(); }
  void handle_dpt_close(const uint32_t &) override { ++closed; }
  void handle_packet_in(cveldpt &, const cauxid &, velt::openflow::cofmsg_packet_in &) override { ++packet_ins; }
  std::atomic<int> closed{0}, packet_ins{0};
};

uint16_t local_port(int fd) {
  sockaddr_in a{};
  socklen_t l = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &l);
  return ntohs(a.sin_port);
}

std::vector<uint8_t> packet_in_bytes() {
  static const uint8_t frame[64] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  velt::openflow::cofmatch match(4);
  match.set_matches().add_ofb_in_port(1);
  velt::openflow::cofmsg_packet_in pi(4, 9, 0xffffffff, sizeof(frame), 0, 0, 0, 0, match, frame, sizeof(frame));
  std::vector<uint8_t> b(pi.length());
  pi.pack(b.data(), b.size());
  return b;
}

// A switch back at once on a new connection with the auxid of an old one,
// while a report of the old one is on its way: the report was made before
// the new connection joined and arrives after. It changes nothing and
// reaches nobody; the new connection stays up, the application hears no
// close, and the switch keeps its one handle.
TEST(BaseRegistry, LateReportsOfAReplacedConnectionChangeNothing) {
  using report_t = velt::cvelconn::test_hooks::report_t;
  enum trigger_t { main_peer_goes, held_peer_goes, held_peer_sends };
  const struct {
    const char *name;
    uint8_t held;        // auxid of the old connection whose report is held
    report_t report;     // what it reports
    trigger_t trigger;   // what makes it report
    uint8_t rejoining;   // auxid of the switch's new connection
  } cases[] = {
      {"the main connection's close", 0, report_t::closed, held_peer_goes, 0},
      {"a message on the main connection", 0, report_t::recv, held_peer_sends, 0},
      {"an auxiliary connection's close", 1, report_t::closed, held_peer_goes, 1},
      {"a message on an auxiliary connection", 1, report_t::recv, held_peer_sends, 1},
      // The main connection's close is let through before the new main
      // connection joins; the close of the auxiliary one it brings about is
      // held, and with it the channel's close.
      {"the close of the main connection let through", 1, report_t::closed, main_peer_goes, 0},
  };
  // Keeps the library's threads from one case to the next.
  plain_base keeper;
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Outlives the base: no report can be in it once the base is gone.
    held_report hold;
    replacement_base base;
    const uint16_t port = free_port();
    base.dpt_sock_listen(velt::csockaddr(AF_INET, "127.0.0.1", port));
    std::unique_ptr<raw_switch_conn> old_main = std::make_unique<raw_switch_conn>(port, 0xab, 0);
    ASSERT_TRUE(eventually([&] { return base.conns.load() == 1; }));
    std::unique_ptr<raw_switch_conn> old_aux = std::make_unique<raw_switch_conn>(port, 0xab, 1);
    ASSERT_TRUE(eventually([&] { return base.conns.load() == 2; }));
    velt::cvelchan &chan = base.get_dpt(0).get_channel();
    hold.hold(&chan.get_conn(cauxid(c.held)), c.report);
    std::unique_ptr<raw_switch_conn> &held_peer = c.held == 0 ? old_main : old_aux;
    switch (c.trigger) {
      case main_peer_goes: old_main.reset(); break;
      case held_peer_goes: held_peer.reset(); break;
      case held_peer_sends: send_bytes(held_peer->fd, packet_in_bytes()); break;
    }
    ASSERT_TRUE(hold.wait_entered());
    raw_switch_conn back(port, 0xab, c.rejoining);
    ASSERT_TRUE(eventually([&] { return base.conns.load() == 3; }));
    hold.release();
    EXPECT_FALSE(peer_closed(back.fd, 500)) << "the new connection was closed";
    EXPECT_EQ(base.closed.load(), 0) << "the application heard the switch close";
    EXPECT_EQ(base.packet_ins.load(), 0) << "a replaced connection's message reached the application";
    EXPECT_EQ(base.dpts_size(), 1u);
    EXPECT_EQ(base.dpts_closing_size(), 0u);
    ASSERT_NO_THROW(base.get_dpt(0));
    EXPECT_EQ(&base.get_dpt(0).get_channel(), &chan);
    EXPECT_TRUE(chan.is_established());
    EXPECT_EQ(chan.get_conn(cauxid(c.rejoining)).get_raddr().get_port(), local_port(back.fd))
        << "the new connection is not the channel's";
  }
}

// A command the process runs inherits neither the base's listener nor the
// connections it accepted.
TEST(BaseAccept, CommandsTheProcessRunsInheritNoSocket) {
  const std::set<ino_t> before = own_sockets();
  counting_base base;
  const uint16_t port = free_port();
  base.dpt_sock_listen(velt::csockaddr(AF_INET, "127.0.0.1", port));
  raw_switch_conn sw(port, 0x55, 0);
  ASSERT_TRUE(eventually([&] { return base.conns.load() == 1; }));
  std::set<ino_t> library;
  for (ino_t i : own_sockets())
    if (!before.count(i) && i != inode_of(sw.fd))
      library.insert(i);
  ASSERT_GE(library.size(), 2u) << "the listener and the accepted connection";
  const std::set<ino_t> inherited = sockets_a_command_inherits();
  EXPECT_EQ(inherited.count(inode_of(sw.fd)), 1u) << "the test's own socket is inherited";
  for (ino_t i : library)
    EXPECT_EQ(inherited.count(i), 0u) << "socket:[" << i << "] inherited";
}

TEST(BaseRegistry, BaseOverridingNothingServesAController) {
  auto base = std::make_unique<plain_base>();
  const uint16_t port = free_port();
  base->ctl_sock_listen(velt::csockaddr(AF_INET, "127.0.0.1", port));
  {
    const int fd = raw_connect(port);
    send_bytes(fd, hello_bytes(4, 1, {4}));
    ASSERT_EQ(read_until_type(fd, 0).size(), 16u);
    // Requests nobody handles are dropped and freed; what the handle
    // answers itself still comes back.
    for (uint8_t type : {5, 7, 20, 18, 13, 14, 15, 29, 4})
      send_bytes(fd, header(4, type, 8, 0x10 + type));
    auto role = header(4, 24, 24, 0x30);
    role.resize(24, 0);
    role[11] = 2; // MASTER
    send_bytes(fd, role);
    EXPECT_EQ(read_until_type(fd, 25).size(), 24u);
    send_bytes(fd, header(4, 26, 8, 0x31));
    EXPECT_EQ(read_until_type(fd, 27).size(), 32u);
    ::close(fd);
  }
  ASSERT_TRUE(eventually([&] { return base->ctls_closing_size() == 1; }));
  base.reset(); // LeakSanitizer checks what the session left.
}

// Counts the failures of accepted connections that never reach a handle.
class failure_counting_base : public plain_base {
public:
  ~failure_counting_base() override { shutdown(); }
  void handle_negotiation_failed(velt::cvelconn &conn) override {
    ++failed;
    plain_base::handle_negotiation_failed(conn);
  }
  void handle_closed(velt::cvelconn &conn) override {
    ++closed;
    plain_base::handle_closed(conn);
  }
  std::atomic<int> failed{0}, closed{0};
};

TEST(BaseAccept, ConnectionsThatNeverAttachAreFreedOnce) {
  failure_counting_base base;
  const uint16_t port = free_port();
  base.dpt_sock_listen(velt::csockaddr(AF_INET, "127.0.0.1", port));
  // Each peer ends its connection before negotiation completes; the
  // connection reports more than one event for it, and must be freed once,
  // never while it is still reporting.
  const struct {
    const char *name;
    std::vector<uint8_t> hello;
    bool negotiation_fails;
  } peers[] = {
      {"no common version", hello_bytes(2, 1, {2}), true},
      {"gone before its hello", {}, false},
      {"gone after its hello", hello_bytes(4, 1, {4}), false},
  };
  int failed = 0, closed = 0;
  for (auto &p : peers) {
    SCOPED_TRACE(p.name);
    const int fd = raw_connect(port);
    if (!p.hello.empty())
      send_bytes(fd, p.hello);
    if (p.negotiation_fails) {
      EXPECT_TRUE(peer_closed(fd));
    }
    ::close(fd);
    failed += p.negotiation_fails;
    ++closed;
    EXPECT_TRUE(eventually([&] { return base.failed.load() == failed && base.closed.load() >= closed; }));
  }
  EXPECT_EQ(base.dpts_size(), 0u);
  // Deleted a little later, on the base's own thread.
  EXPECT_TRUE(eventually([&] { return base.conns_unattached_size() == 0 && base.conns_closing_size() == 0; },
                         10000ms));
}

// Threads of this process. A sanitizer may start a helper thread with the
// first thread a process creates; one thread made and joined first keeps
// that out of the counts compared.
size_t threads_now() {
  static const bool helpers_started = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)helpers_started;
  size_t n = 0;
  if (DIR *d = opendir("/proc/self/task")) {
    while (dirent *e = readdir(d))
      n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// Threads of the shared pool. A joined thread may stay listed in /proc for
// a moment until the kernel has reaped it.
size_t pool_threads_now() {
  size_t n = 0;
  if (DIR *d = opendir("/proc/self/task")) {
    while (dirent *e = readdir(d)) {
      if (e->d_name[0] == '.')
        continue;
      std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
      std::string name;
      std::getline(comm, name);
      n += name.rfind("velt-", 0) == 0;
    }
    closedir(d);
  }
  return n;
}

// Stops whatever pool an earlier test in this process left running, and
// waits until its threads are gone.
void no_pool() {
  velt::cthread::pool_terminate();
  ASSERT_TRUE(eventually([] { return pool_threads_now() == 0; })) << pool_threads_now() << " pool threads";
}

TEST(BaseRegistry, BaseOverridingNothingRunsASession) {
  no_pool();
  const size_t before = threads_now();
  auto base = std::make_unique<plain_base>();
  const uint16_t port = free_port();
  base->dpt_sock_listen(velt::csockaddr(AF_INET, "127.0.0.1", port));
  {
    raw_switch_conn sw(port, 0x99, 0);
    ASSERT_TRUE(eventually([&] { return base->dpts_size() == 1; }));
    // Messages nobody handles are freed; errors and port status alike.
    send_bytes(sw.fd, header(4, 21, 8, 3));
    send_bytes(sw.fd, header(4, 2, 8, 4));
    cveldpt &dpt = base->get_dpt(0);
    dpt.send_barrier_request(cauxid(0), 5);
    EXPECT_EQ(read_until_type(sw.fd, 20).size(), 8u);
    // A listen on an address in use fails at bind and records nothing.
    raw_listener taken;
    EXPECT_THROW(base->dpt_sock_listen(velt::csockaddr(AF_INET, "127.0.0.1", taken.port)), velt::eSysCall);
  }
  // The switch goes; its parked handle, connections and the pool's threads
  // all go with the base (LeakSanitizer checks the memory).
  ASSERT_TRUE(eventually([&] { return base->dpts_closing_size() == 1; }));
  base.reset();
  EXPECT_TRUE(eventually([&] { return threads_now() == before; })) << threads_now() << " threads, " << before
                                                                    << " before";
}

TEST(BasePool, SharedByAllBasesAndStoppedWithTheLast) {
  no_pool();
  auto first = std::make_unique<plain_base>();
  // 16 application, 8 I/O and 1 management thread.
  const size_t running = 25;
  EXPECT_EQ(pool_threads_now(), running);
  auto second = std::make_unique<plain_base>();
  EXPECT_EQ(pool_threads_now(), running);
  first.reset();
  EXPECT_EQ(pool_threads_now(), running);
  second.reset();
  EXPECT_TRUE(eventually([&] { return pool_threads_now() == 0; }));
  // A base after that starts the pool anew.
  plain_base third;
  EXPECT_EQ(pool_threads_now(), running);
}

} // namespace
