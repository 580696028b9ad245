// The connection against a raw OpenFlow peer on loopback: version
// negotiation, the FEATURES exchange, errors while negotiating, echo-based
// liveness, transactions, delivery of queued messages and the joining of
// split multipart replies.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <velt/common/openflow/messages/cofmsg_barrier.h>
#include <velt/common/openflow/messages/cofmsg_experimenter.h>
#include <velt/common/openflow/messages/cofmsg_port_stats.h>

#include "conn_util.h"

namespace {
using namespace oftrans_test;
using velt::cvelconn;

// Our connection accepted from a raw peer socket.
struct raw_peer {
  conn_recorder env;
  cvelconn conn{&env};
  int peer = -1;
  raw_peer(std::initializer_list<uint8_t> offer, cvelconn::cvelconn_mode_t mode) {
    raw_listener l;
    peer = raw_connect(l.port);
    conn.tcp_accept(l.accept_one(), versions(offer), mode);
  }
  ~raw_peer() {
    conn.close();
    ::close(peer);
  }
  // Our HELLO as the peer sees it.
  std::vector<uint8_t> our_hello() { return read_until_type(peer, 0); }
};

struct negotiation_case {
  const char *name;
  std::initializer_list<uint8_t> offer;
  std::vector<uint8_t> peer_hello;
  int version; // 0: negotiation fails
};

TEST(negotiation, versions_table) {
  const negotiation_case cases[] = {
      {"1.0+1.3 offered, 1.0/1.2/1.3 bitmap", {1, 4}, hello_bytes(4, 1, {1, 3, 4}), 4},
      {"1.3 peer without bitmap", {4}, hello_bytes(4, 2, {}), 4},
      {"1.0 peer header only", {1, 4}, hello_bytes(1, 3, {}), 1},
      {"1.2 peer, elements ignored", {3, 4}, hello_bytes(3, 4, {4}), 3},
      {"bitmap lacking the header version used as received", {1}, hello_bytes(4, 5, {1}), 1},
      {"1.0 peer against 1.3 only", {4}, hello_bytes(1, 6, {}), 0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    raw_peer p(c.offer, cvelconn::MODE_PEER_IS_CONTROLLER);
    auto ours = p.our_hello();
    ASSERT_GE(ours.size(), 8u);
    send_bytes(p.peer, c.peer_hello);
    if (c.version) {
      ASSERT_TRUE(p.env.wait_for("established"));
      EXPECT_EQ(p.env.version.load(), c.version);
      EXPECT_EQ(p.conn.get_version(), c.version);
    } else {
      auto err = read_until_type(p.peer, 1);
      ASSERT_GE(err.size(), 12u);
      EXPECT_EQ(err[0], c.peer_hello[0]) << "error in the HELLO's version";
      EXPECT_EQ(xid_of(err), xid_of(c.peer_hello));
      EXPECT_EQ((err[8] << 8) | err[9], 0) << "HELLO_FAILED";
      EXPECT_EQ((err[10] << 8) | err[11], 0) << "INCOMPATIBLE";
      EXPECT_EQ(std::vector<uint8_t>(err.begin() + 12, err.end()), c.peer_hello);
      ASSERT_TRUE(p.env.wait_for("closed"));
      EXPECT_EQ(p.env.snapshot(), (std::vector<std::string>{"negotiation_failed", "closed"}));
    }
  }
}

TEST(negotiation, features_exchange_learns_dpid_and_delivers_early_messages) {
  raw_peer p({1, 4}, cvelconn::MODE_PEER_IS_DATAPATH);
  auto ours = p.our_hello();
  ASSERT_EQ(ours[0], 4);
  send_bytes(p.peer, hello_bytes(4, 9, {1, 3, 4}));
  auto req = read_until_type(p.peer, 5);
  ASSERT_EQ(req.size(), 8u) << "FEATURES_REQUEST";
  EXPECT_EQ(p.env.count("established"), 0u) << "not before the FEATURES_REPLY";
  // A message the switch sends before its FEATURES_REPLY is kept and
  // delivered once the connection is up.
  send_bytes(p.peer, header(4, 20, 8, 77));
  send_bytes(p.peer, features_reply_bytes(xid_of(req), 0x0000abcdef012345ull, 3));
  ASSERT_TRUE(p.env.wait_for("established"));
  EXPECT_EQ(p.conn.get_dpid(), 0x0000abcdef012345ull);
  EXPECT_EQ(p.conn.get_auxid().get_id(), 3);
  ASSERT_TRUE(p.env.wait_for("recv")) << "the message queued during the exchange";
  EXPECT_EQ(p.env.recv_types(), (std::vector<uint8_t>{20}));
}

TEST(negotiation, errors_while_negotiating) {
  struct {
    const char *name;
    std::vector<uint8_t> error;
    bool fails_at_once;
  } cases[] = {
      {"HELLO_FAILED ends negotiation", [] {
         auto m = header(4, 1, 12, 1);
         m.insert(m.end(), {0, 0, 0, 0});
         return m;
       }(), true},
      {"BAD_REQUEST leaves the hello wait running", [] {
         auto m = header(4, 1, 12, 2);
         m.insert(m.end(), {0, 1, 0, 1});
         return m;
       }(), false},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The hello wait (3 s) was armed when the stream was accepted.
    raw_peer p({4}, cvelconn::MODE_PEER_IS_DATAPATH);
    p.our_hello();
    auto start = std::chrono::steady_clock::now();
    send_bytes(p.peer, c.error);
    ASSERT_TRUE(p.env.wait_for("negotiation_failed", 1, 8000ms)) << "the handshake never hangs";
    auto took = std::chrono::steady_clock::now() - start;
    if (c.fails_at_once)
      EXPECT_LT(took, 700ms);
    else
      EXPECT_GE(took, 700ms) << "ended by the hello timer";
    EXPECT_TRUE(p.env.wait_for("closed"));
  }
}

TEST(negotiation, features_wait_expires) {
  raw_peer p({4}, cvelconn::MODE_PEER_IS_DATAPATH);
  p.conn.set_timeout_features(1);
  p.our_hello();
  send_bytes(p.peer, hello_bytes(4, 1, {4}));
  ASSERT_FALSE(read_until_type(p.peer, 5).empty());
  ASSERT_TRUE(p.env.wait_for("negotiation_failed", 1, 3000ms));
  EXPECT_TRUE(p.env.wait_for("closed"));
  EXPECT_EQ(p.env.count("established"), 0u);
}

// An established 1.3 connection with a raw peer acting as controller side.
struct established : raw_peer {
  established() : raw_peer({4}, cvelconn::MODE_PEER_IS_CONTROLLER) {
    our_hello();
    send_bytes(peer, hello_bytes(4, 1, {4}));
    env.wait_for("established");
  }
};

TEST(liveness, echo_is_answered_at_once_with_its_data) {
  established p;
  auto req = header(4, 2, 11, 0x55);
  req.insert(req.end(), {7, 8, 9});
  send_bytes(p.peer, req);
  auto rep = read_until_type(p.peer, 3);
  ASSERT_EQ(rep.size(), 11u);
  EXPECT_EQ(rep[0], 4);
  EXPECT_EQ(xid_of(rep), 0x55u);
  EXPECT_EQ(std::vector<uint8_t>(rep.begin() + 8, rep.end()), (std::vector<uint8_t>{7, 8, 9}));
  EXPECT_EQ(p.env.count("recv"), 0u) << "echo never reaches the owner";
}

TEST(liveness, wrong_version_gets_bad_version_with_64_bytes) {
  established p;
  auto m = header(1, 10, 200, 0x66);
  m.resize(200, 0xee);
  send_bytes(p.peer, m);
  auto err = read_until_type(p.peer, 1);
  ASSERT_EQ(err.size(), 12u + 64);
  EXPECT_EQ(err[0], 4);
  EXPECT_EQ((err[8] << 8) | err[9], 1);
  EXPECT_EQ((err[10] << 8) | err[11], 0);
  EXPECT_EQ(xid_of(err), 0x66u);
  EXPECT_TRUE(p.conn.is_established());
}

// The peer's close is reported behind everything it sent before, on the
// thread that delivers, however slow the owner is.
TEST(liveness, close_comes_after_the_messages_sent_before_it) {
  established p;
  p.env.on_recv = [](cvelconn &, velt::openflow::cofmsg *) { std::this_thread::sleep_for(5ms); };
  for (uint32_t xid = 1; xid <= 200; ++xid)
    send_bytes(p.peer, header(4, 20, 8, xid));
  ::shutdown(p.peer, SHUT_WR);
  ASSERT_TRUE(p.env.wait_for("closed", 1, 20000ms));
  auto events = p.env.snapshot();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.back(), "closed");
  EXPECT_EQ(std::count(events.begin(), events.end(), "recv"), 200);
}

// A stream of two classes, with echoes among them: the owner gets every
// message of a class in the order the peer sent it, and an owner that
// throws on one message gets the rest of the stream after it.
TEST(delivery, each_class_arrives_whole_and_in_order) {
  established p;
  const uint32_t failing = 500;
  p.env.on_recv = [&](cvelconn &, velt::openflow::cofmsg *m) {
    if (m->get_xid() == failing) {
      delete m;
      throw std::runtime_error("the owner failed on one message");
    }
  };
  const uint32_t n = 3000;
  std::vector<uint8_t> stream;
  std::vector<uint32_t> want[2];
  for (uint32_t xid = 1; xid <= n; ++xid) {
    // Barrier requests go to the flow-mod queue, get-config requests to the
    // management one.
    const bool barrier = xid % 3 != 0;
    auto m = header(4, barrier ? 20 : 7, 8, xid);
    stream.insert(stream.end(), m.begin(), m.end());
    if (xid != failing)
      want[barrier].push_back(xid);
    if (xid % 100 == 0) {
      auto echo = header(4, 2, 8, xid);
      stream.insert(stream.end(), echo.begin(), echo.end());
    }
  }
  send_bytes(p.peer, stream);
  ASSERT_TRUE(p.env.wait_for("recv", n - 1, 20000ms));
  std::vector<uint32_t> got[2];
  for (size_t i = 0; i < n - 1; ++i) {
    velt::openflow::cofmsg *m = p.env.recv_msg(i);
    ASSERT_NE(m, nullptr);
    got[m->get_type() == 20].push_back(m->get_xid());
  }
  EXPECT_EQ(got[0], want[0]);
  EXPECT_EQ(got[1], want[1]);
  EXPECT_EQ(p.env.count("recv"), n - 1u);
}

// An owner that closes the connection on one message of a stream: the
// close is reported once, and what was received but not delivered goes
// with the connection.
TEST(delivery, owner_closes_in_the_middle_of_a_stream) {
  established p;
  p.env.on_recv = [](cvelconn &c, velt::openflow::cofmsg *m) {
    if (m->get_xid() == 10)
      c.close();
  };
  std::vector<uint8_t> stream;
  for (uint32_t xid = 1; xid <= 500; ++xid) {
    auto m = header(4, 20, 8, xid);
    stream.insert(stream.end(), m.begin(), m.end());
  }
  send_bytes(p.peer, stream);
  ASSERT_TRUE(p.env.wait_for("closed"));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(p.env.count("closed"), 1u);
  EXPECT_GE(p.env.count("recv"), 10u);
  EXPECT_LE(p.env.count("recv"), 500u);
  EXPECT_FALSE(p.conn.is_established());
}

TEST(liveness, silent_peer_is_detected) {
  struct {
    const char *name;
    bool barrier_pending;
  } cases[] = {{"nothing pending", false}, {"a barrier request pending", true}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    established p;
    p.conn.set_timeout_echo(1);
    if (c.barrier_pending) {
      velt::ctimespec far = velt::ctimespec::now();
      far.expire_in(3600);
      p.conn.send_message(new velt::openflow::cofmsg_barrier_request(4, 42), far);
    }
    auto start = std::chrono::steady_clock::now();
    // The peer answers nothing from here on.
    ASSERT_TRUE(p.env.wait_for("closed", 1, 10000ms));
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 1500ms);
    EXPECT_LT(took, c.barrier_pending ? 7000ms : 4000ms);
    EXPECT_FALSE(p.conn.is_established());
    EXPECT_EQ(p.conn.pending_requests_size(), 0u) << "transactions end with the connection";
  }
}

TEST(liveness, answered_echoes_keep_the_connection) {
  established p;
  std::atomic<bool> stop{false};
  std::thread answer([&] {
    while (!stop) {
      auto m = read_msg(p.peer, 200);
      if (m.size() >= 8 && m[1] == 2) {
        m[1] = 3;
        send_bytes(p.peer, m);
      }
    }
  });
  std::this_thread::sleep_for(5000ms);
  EXPECT_TRUE(p.conn.is_established());
  EXPECT_EQ(p.env.count("closed"), 0u);
  stop = true;
  answer.join();
}

// n messages of `bytes` each, handed to a connection's socket at once, as a
// controller sends a burst of flow-mods.
void burst(cvelconn &conn, int n, size_t bytes) {
  std::vector<uint8_t> body(bytes - 16, 0xab);
  for (int i = 0; i < n; ++i)
    conn.get_socket().send_message(new velt::openflow::cofmsg_experimenter(4, i, 0x2320, 1, body.data(), body.size()),
                                   true);
}

// A peer that works through what it is handed strictly in order, at `rate`
// messages a second, and stops for good after `stop_after` of them (never
// when negative), as a hung process does.
struct peer_pace {
  peer_pace(int rate_, int stop_after_) : rate(rate_), stop_after(stop_after_) {}
  int rate;
  int stop_after;
  std::atomic<int> handled{0};
  // Echo requests among them, answered in their turn.
  std::atomic<int> echoes{0};
  std::atomic<bool> released{false};
  std::chrono::steady_clock::time_point t0;
  // Handles one message; false once the peer has stopped and was released.
  bool work() {
    if (handled == 0)
      t0 = std::chrono::steady_clock::now();
    if (stop_after >= 0 && handled >= stop_after) {
      while (!released)
        std::this_thread::sleep_for(10ms);
      return false;
    }
    std::this_thread::sleep_until(t0 + std::chrono::microseconds(int64_t(handled) * 1000000 / rate));
    ++handled;
    return true;
  }
};

// The burst's sender, and a peer of another make: a plain socket with the
// kernel's own, autotuned buffers, which answers echo requests in their
// turn. It either reads each message as it comes to it, leaving the rest to
// its kernel, or reads everything its kernel holds into a queue of its own
// first, as an agent with an input queue does.
struct plain_peer : established {
  enum reading { AS_IT_WORKS, QUEUE_FIRST };
  peer_pace pace;
  std::thread reader, worker;
  std::mutex mu;
  std::deque<std::vector<uint8_t>> queue;
  std::atomic<bool> quit{false};

  plain_peer(reading how, int rate, int stop_after) : pace(rate, stop_after) {
    if (how == AS_IT_WORKS) {
      worker = std::thread([this] {
        while (!quit) {
          auto m = read_msg(peer, 100);
          if (m.size() >= 8 && !handle(m))
            return;
        }
      });
      return;
    }
    reader = std::thread([this] {
      std::vector<uint8_t> bytes;
      uint8_t buf[65536];
      while (!quit) {
        if (pace.stop_after >= 0 && pace.handled >= pace.stop_after)
          return;
        pollfd p{peer, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
          continue;
        ssize_t r = ::recv(peer, buf, sizeof(buf), MSG_DONTWAIT);
        if (r <= 0)
          continue;
        bytes.insert(bytes.end(), buf, buf + r);
        size_t at = 0;
        std::lock_guard<std::mutex> g(mu);
        while (bytes.size() - at >= 8) {
          const size_t len = (bytes[at + 2] << 8) | bytes[at + 3];
          if (len < 8 || bytes.size() - at < len)
            break;
          queue.emplace_back(bytes.begin() + at, bytes.begin() + at + len);
          at += len;
        }
        bytes.erase(bytes.begin(), bytes.begin() + at);
      }
    });
    worker = std::thread([this] {
      while (!quit) {
        std::vector<uint8_t> m;
        {
          std::lock_guard<std::mutex> g(mu);
          if (!queue.empty()) {
            m = std::move(queue.front());
            queue.pop_front();
          }
        }
        if (m.empty())
          std::this_thread::sleep_for(1ms);
        else if (!handle(m))
          return;
      }
    });
  }
  ~plain_peer() {
    pace.released = true;
    quit = true;
    if (reader.joinable())
      reader.join();
    worker.join();
  }
  bool handle(std::vector<uint8_t> &m) {
    if (!pace.work())
      return false;
    if (m[1] == 2) {
      m[1] = 3;
      send_bytes(peer, m);
      ++pace.echoes;
    }
    return true;
  }
  cvelconn &sender() { return conn; }
  conn_recorder &sender_env() { return env; }
};

// Two connections of ours over loopback, each taking the other for a
// controller: the sender accepted, the receiver connected to it, whose
// owner works through the burst at the peer's pace. Made one after the
// other, they run on different application threads, so that a receiver
// that stops does not stop the sender's looks at it.
struct our_peer {
  conn_recorder s_env, r_env;
  // Before the connections: the receiver's owner uses it until they go.
  peer_pace pace;
  cvelconn s{&s_env}, r{&r_env};
  our_peer(int rate, int stop_after) : pace(rate, stop_after) {
    raw_listener l;
    r.get_socket().set_raddr(loopback(l.port));
    r.tcp_connect(versions({4}), cvelconn::MODE_PEER_IS_CONTROLLER, false);
    s.tcp_accept(l.accept_one(), versions({4}), cvelconn::MODE_PEER_IS_CONTROLLER);
    r_env.on_recv = [this](cvelconn &, velt::openflow::cofmsg *) { pace.work(); };
    s_env.wait_for("established");
    r_env.wait_for("established");
  }
  ~our_peer() {
    pace.released = true;
    s.close();
    r.close();
  }
  cvelconn &sender() { return s; }
  conn_recorder &sender_env() { return s_env; }
};

// Peers far behind a burst of ours, whatever their buffers and however they
// read: one that works through it at a rate above the slowest we keep is
// kept to the end, however long that takes; one that stops is closed once
// what it was handed would have taken that slowest rate and an echo time.
TEST(liveness, busy_and_stopped_peers) {
  const int rate = 2000;
  // About 20 s of the peer's work, ten echo times.
  const int busy_burst = 40000;
  const int stop_burst = 4000;
  const int64_t echo = 2;
  auto prepare = [&](cvelconn &sender) {
    sender.set_timeout_echo(echo);
    sender.set_timeout_lifecheck(1);
    EXPECT_EQ(sender.get_peer_floor_rate(), cvelconn::DEFAULT_PEER_FLOOR_RATE);
    EXPECT_LE(int64_t(sender.get_peer_floor_rate()) * 3 / 2, rate) << "the peers work above the slowest rate kept";
  };
  {
    SCOPED_TRACE("busy peers");
    our_peer ours(rate, -1);
    plain_peer as_it_works(plain_peer::AS_IT_WORKS, rate, -1);
    plain_peer queue_first(plain_peer::QUEUE_FIRST, rate, -1);
    ASSERT_TRUE(as_it_works.sender_env().saw("established"));
    ASSERT_TRUE(queue_first.sender_env().saw("established"));
    const char *names[] = {"peer of ours", "plain peer reading as it works", "plain peer queueing first"};
    peer_pace *paces[] = {&ours.pace, &as_it_works.pace, &queue_first.pace};
    cvelconn *senders[] = {&ours.sender(), &as_it_works.sender(), &queue_first.sender()};
    conn_recorder *envs[] = {&ours.sender_env(), &as_it_works.sender_env(), &queue_first.sender_env()};
    for (cvelconn *c : senders) {
      prepare(*c);
      burst(*c, busy_burst, 128);
    }
    // The plain peers answer an echo request once through what came
    // before it; the last message is handled only after at least one.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(names[i]);
      auto burst_handled = [&] { return paces[i]->handled - paces[i]->echoes; };
      // An echo request sent once the burst was written comes after all of
      // it.
      auto through = [&] { return burst_handled() >= busy_burst && (i == 0 || paces[i]->echoes > 0); };
      while (!through() && envs[i]->count("closed") == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
      EXPECT_EQ(burst_handled(), busy_burst);
      if (i > 0) {
        EXPECT_GE(paces[i]->echoes.load(), 1) << "an echo request waited behind the burst";
      }
      EXPECT_EQ(envs[i]->count("closed"), 0u);
      EXPECT_TRUE(senders[i]->is_established());
    }
  }
  {
    SCOPED_TRACE("peers that stop");
    const int stop_after = 1000;
    our_peer ours(rate, stop_after);
    plain_peer as_it_works(plain_peer::AS_IT_WORKS, rate, stop_after);
    plain_peer queue_first(plain_peer::QUEUE_FIRST, rate, stop_after);
    ASSERT_TRUE(as_it_works.sender_env().saw("established"));
    ASSERT_TRUE(queue_first.sender_env().saw("established"));
    const char *names[] = {"peer of ours", "plain peer reading as it works", "plain peer queueing first"};
    cvelconn *senders[] = {&ours.sender(), &as_it_works.sender(), &queue_first.sender()};
    conn_recorder *envs[] = {&ours.sender_env(), &as_it_works.sender_env(), &queue_first.sender_env()};
    const auto start = std::chrono::steady_clock::now();
    for (cvelconn *c : senders) {
      prepare(*c);
      burst(*c, stop_burst, 128);
    }
    // The life check, then the burst at the slowest rate and an echo time,
    // looked at once a second; and room for a loaded machine.
    const auto bound =
        std::chrono::nanoseconds(velt::cvelliveness::allowance_ns(
            stop_burst + cvelconn::ECHO_AHEAD_IN_QUEUE, cvelconn::DEFAULT_PEER_FLOOR_RATE)) +
        std::chrono::seconds(1 + echo + 2 * cvelconn::LIVENESS_LOOK_INTERVAL + 3);
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(names[i]);
      ASSERT_TRUE(envs[i]->wait_for("closed", 1, std::chrono::duration_cast<std::chrono::milliseconds>(bound) + 30s));
      EXPECT_LT(std::chrono::steady_clock::now() - start, bound);
      EXPECT_FALSE(senders[i]->is_established());
    }
  }
}

TEST(transactions, same_deadline_both_time_out_and_replies_end_them) {
  established p;
  velt::ctimespec soon = velt::ctimespec::now();
  soon.expire_in(1);
  p.conn.send_message(new velt::openflow::cofmsg_barrier_request(4, 100), soon);
  p.conn.send_message(new velt::openflow::cofmsg_barrier_request(4, 101), soon);
  p.conn.send_message(new velt::openflow::cofmsg_barrier_request(4, 102), soon);
  EXPECT_EQ(p.conn.pending_requests_size(), 3u);
  send_bytes(p.peer, header(4, 21, 8, 102));
  ASSERT_TRUE(p.env.wait_for("transaction_timeout", 2, 3000ms));
  std::this_thread::sleep_for(200ms);
  auto t = p.env.timeouts();
  std::sort(t.begin(), t.end());
  EXPECT_EQ(t, (std::vector<uint32_t>{100, 101}));
  EXPECT_EQ(p.env.recv_types(), (std::vector<uint8_t>{21}));
}

TEST(connection, close_reports_closed_and_resets) {
  conn_recorder env;
  cvelconn c(&env);
  EXPECT_EQ(c.get_state(), cvelconn::STATE_DISCONNECTED);
  c.close();
  EXPECT_EQ(env.snapshot(), (std::vector<std::string>{"closed"}));
  EXPECT_THROW(c.tcp_connect(velt::openflow::cofhello_elem_versionbitmap(), cvelconn::MODE_PEER_IS_DATAPATH, false),
               velt::eVelConnInvalid);
  EXPECT_EQ(c.get_state(), cvelconn::STATE_DISCONNECTED);
}

TEST(connection, refused_connect_and_null_env) {
  const uint16_t port = free_port();
  conn_recorder env;
  cvelconn c(&env);
  c.get_socket().set_raddr(loopback(port));
  c.tcp_connect(versions({4}), cvelconn::MODE_PEER_IS_DATAPATH, false);
  ASSERT_TRUE(env.wait_for("connect_refused"));
  EXPECT_EQ(c.get_state(), cvelconn::STATE_DISCONNECTED);
  c.set_env(nullptr);
  c.tcp_connect(versions({4}), cvelconn::MODE_PEER_IS_DATAPATH, false);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(env.count("connect_refused"), 1u) << "no upcalls without an env";
}

} // namespace

namespace {
// A HELLO already waiting when the stream is handed over may be taken by
// the RX thread before the accept is reported; either order establishes.
TEST(negotiation, hello_waiting_before_accept) {
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    raw_listener l;
    int peer = raw_connect(l.port);
    send_bytes(peer, hello_bytes(4, 1, {4}));
    int fd = l.accept_one();
    std::this_thread::sleep_for(std::chrono::milliseconds(i % 3));
    conn_recorder env;
    velt::cvelconn conn(&env);
    conn.tcp_accept(fd, versions({4}), velt::cvelconn::MODE_PEER_IS_DATAPATH);
    auto req = read_until_type(peer, 5);
    ASSERT_EQ(req.size(), 8u);
    send_bytes(peer, features_reply_bytes(xid_of(req), 7, 0));
    EXPECT_TRUE(env.wait_for("established"));
    EXPECT_EQ(conn.get_dpid(), 7u);
    conn.close();
    ::close(peer);
  }
}
} // namespace

namespace {
using velt::openflow::cofmsg_port_stats_reply;
using velt::openflow::cofportstatsarray;

std::vector<uint8_t> port_stats_reply(uint32_t xid, uint16_t flags, std::initializer_list<uint32_t> ports) {
  cofportstatsarray a(4);
  for (uint32_t p : ports) {
    auto &e = a.add_port_stats(p);
    e.set_port_no(p);
    e.set_rx_packets(1000 + p);
  }
  cofmsg_port_stats_reply m(4, xid, flags, a);
  std::vector<uint8_t> b(m.length());
  m.pack(b.data(), b.size());
  return b;
}

// A multipart request of ours under xid: only a reply to one is joined.
void open_transaction(cvelconn &conn, uint32_t xid) {
  conn.send_message(new velt::openflow::cofmsg_port_stats_request(4, xid, 0, velt::openflow::cofport_stats_request(4)),
                    velt::ctimespec::now() + velt::ctimespec(60, 0));
}

TEST(multipart, split_reply_reaches_the_owner_joined) {
  established p;
  open_transaction(p.conn, 500);
  send_bytes(p.peer, port_stats_reply(500, 1, {1, 2}));
  send_bytes(p.peer, port_stats_reply(500, 1, {3}));
  send_bytes(p.peer, port_stats_reply(501, 0, {9}));
  send_bytes(p.peer, port_stats_reply(500, 0, {4, 2}));
  ASSERT_TRUE(p.env.wait_for("recv", 2));
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(p.env.count("recv"), 2u) << "one message per transaction, no segment on its own";
  p.env.on_recv = nullptr;
  auto check = [&](size_t i, uint32_t xid, std::vector<uint32_t> ports) {
    auto *m = dynamic_cast<cofmsg_port_stats_reply *>(p.env.recv_msg(i));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->get_xid(), xid);
    EXPECT_EQ(m->get_stats_flags() & 1, 0) << "the joined message carries no MORE flag";
    auto keys = m->get_body().keys();
    EXPECT_EQ(std::vector<uint32_t>(keys.begin(), keys.end()), ports);
    EXPECT_EQ(m->get_body().get_port_stats(ports.back()).get_rx_packets(), 1000 + ports.back());
  };
  check(0, 501, {9});
  check(1, 500, {1, 2, 3, 4});
  EXPECT_EQ(p.conn.pending_segments_size(), 0u);
}

TEST(multipart, unfinished_transactions_end_with_the_connection) {
  established p;
  open_transaction(p.conn, 600);
  send_bytes(p.peer, port_stats_reply(600, 1, {1}));
  ASSERT_TRUE(eventually([&] { return p.conn.pending_segments_size() == 1; }));
  p.conn.close();
  EXPECT_EQ(p.conn.pending_segments_size(), 0u);
  EXPECT_EQ(p.env.count("recv"), 0u);
}
} // namespace

namespace {
TEST(multipart, long_reply_goes_out_in_segments_within_the_length_field) {
  established p;
  cofportstatsarray a(4);
  for (uint32_t port = 1; port <= 1000; ++port)
    a.add_port_stats(port).set_port_no(port);
  auto *m = new cofmsg_port_stats_reply(4, 700, 0, a);
  ASSERT_GT(m->length(), 65535u);
  EXPECT_EQ(p.conn.segment_and_send_message(m), 1u);
  size_t entries = 0;
  for (int seg = 0;; ++seg) {
    auto r = read_until_type(p.peer, 19);
    ASSERT_GE(r.size(), 16u);
    size_t len = (r[2] << 8) | r[3];
    EXPECT_EQ(len, r.size());
    EXPECT_LE(len, 65535u);
    EXPECT_EQ(xid_of(r), 700u);
    entries += (r.size() - 16) / 112;
    if (!(r[11] & 1))
      break;
    ASSERT_LT(seg, 10);
  }
  EXPECT_EQ(entries, 1000u);
}
} // namespace
