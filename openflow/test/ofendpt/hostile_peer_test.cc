// Hostile and broken peers against an endpoint on loopback. A peer that
// misbehaves may lose its own connection; it must never cost another
// connection anything, nor grow the process without bound. Each test
// prints its measures ("figure:") beside the bound it checks.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <velt/common/cvelbase.h>
#include <velt/common/openflow/cofflowmod.h>
#include <velt/common/openflow/messages/cofmsg_flow_stats.h>

#include <testing/certs/test_certs.h>

#include "peer_util.h"

namespace {
using namespace peer_test;
using velt::cauxid;
using velt::cveldpt;
using velt::cvelctl;
namespace of = velt::openflow;
using clock_type = std::chrono::steady_clock;

void figure(const std::string &what) { std::cout << "figure: " << what << std::endl; }

// A controller that counts what reaches it.
class controller : public velt::cvelbase {
public:
  controller() { versionbitmap.add_ofp_version(4); }
  ~controller() override { shutdown(); }
  void handle_dpt_open(cveldpt &) override { ++opened; }
  void handle_dpt_close(const uint32_t &) override { ++closed; }
  void handle_conn_congestion_occurred(cveldpt &, const cauxid &) override { ++congested; }
  void handle_flow_stats_reply(cveldpt &, const cauxid &, of::cofmsg_flow_stats_reply &) override { ++flow_replies; }
  void handle_flow_stats_reply_timeout(cveldpt &, uint32_t) override { ++flow_timeouts; }
  void accept_tls(const velt_test::test_certs &certs) {
    use_tls = true;
    certfile = certs.crt("server");
    keyfile = certs.key("server");
    cafile = certs.ca();
    capath = "";
    verify_mode = "PEER";
    verify_depth = "1";
  }
  uint16_t listen_for_switches() {
    return listen_on_free_port([&](const velt::csockaddr &a) { dpt_sock_listen(a); });
  }
  // Connection objects the base still holds for peers not part of a handle.
  size_t loose_connections() const { return conns_unattached_size() + conns_closing_size(); }
  std::atomic<int> opened{0}, closed{0}, flow_replies{0}, flow_timeouts{0}, congested{0};
};

// The dptid of the switch with this dpid, once it is attached.
bool attached(controller &c, uint64_t dpid, uint32_t &dptid) {
  return eventually([&] {
    for (uint32_t id = 0; id < 8; ++id)
      try {
        if (c.get_dpt(id).get_dpid() == dpid && c.get_dpt(id).get_channel().is_established()) {
          dptid = id;
          return true;
        }
      } catch (const velt::eVelBaseNotFound &) {
      }
    return false;
  });
}

// A raw switch that negotiates and then does what the test makes it do;
// once told to, it answers the endpoint's life checks on a thread of its
// own, so that only its misdeeds count against it.
struct raw_switch_peer {
  int fd = -1;
  std::atomic<bool> stop{false};
  std::thread answering;
  raw_switch_peer(uint16_t port, uint64_t dpid) {
    fd = raw_connect(port);
    send_bytes(fd, hello_bytes(4, 1, {4}));
    auto req = read_until_type(fd, 5);
    if (req.size() == 8)
      send_bytes(fd, features_reply_bytes(xid_of(req), dpid, 0));
  }
  // Whole messages, never interleaved with an answer.
  bool send(const std::vector<uint8_t> &m, clock_type::time_point deadline) {
    std::lock_guard<std::mutex> g(write_mu);
    return send_within(fd, m, deadline);
  }
  void answer_life_checks() {
    answering = std::thread([this] {
      while (!stop.load()) {
        auto m = read_msg(fd, 100);
        if (m.size() >= 8 && m[1] == 2) {
          m[1] = 3;
          send(m, clock_type::now() + std::chrono::seconds(5));
        }
      }
    });
  }
  std::mutex write_mu;
  ~raw_switch_peer() {
    stop = true;
    if (answering.joinable())
      answering.join();
    if (fd >= 0)
      ::close(fd);
  }
};

// A controller listening for switches, one well-behaved switch attached.
struct controller_and_good_switch {
  controller ctl;
  const uint16_t port = ctl.listen_for_switches();
  std::unique_ptr<good_switch> good_one = port ? std::make_unique<good_switch>(port, 0x600d) : nullptr;
  bool up() const { return good_one && good_one->is_up(); }
};

// A controller listening for switches, and the descriptors the process
// holds once it listens: what the peers of a test must leave it with.
struct listening_controller {
  explicit listening_controller(const velt_test::test_certs *tls = nullptr) {
    if (tls != nullptr)
      ctl.accept_tls(*tls);
    port = ctl.listen_for_switches();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    fds_before = count_fds();
  }
  // Descriptors and connection objects back to their baseline in time.
  bool back_to_baseline(std::chrono::milliseconds within) {
    return eventually([&] { return count_fds() == fds_before && ctl.loose_connections() == 0; }, within);
  }
  int fds_above_baseline() const { return count_fds() - fds_before; }
  controller ctl;
  uint16_t port = 0;
  int fds_before = 0;
};

// ------------------------------------------------------------ joining

TEST(hostile_peer, split_replies_nobody_asked_for_are_not_joined) {
  controller_and_good_switch setup;
  ASSERT_TRUE(setup.up());
  controller &ctl = setup.ctl;
  good_switch &good = *setup.good_one;
  const uint16_t port = setup.port;
  raw_switch_peer bad(port, 0xbad);
  uint32_t dptid;
  ASSERT_TRUE(attached(ctl, 0xbad, dptid));
  bad.answer_life_checks();

  // Replies with the MORE flag to requests never made, under a handful of
  // transaction ids: 16 MiB on the wire, or what the endpoint decodes in
  // ten seconds (a sanitizer slows it down).
  const auto segment = flow_stats_reply_bytes(0, 1, 600);
  heap_watch heap;
  rtt_probe probe(good, std::chrono::milliseconds(20));
  const auto deadline = clock_type::now() + std::chrono::seconds(10);
  size_t sent = 0;
  for (uint32_t i = 0; sent < (16u << 20); ++i) {
    auto m = segment;
    m[7] = uint8_t(i % 8); // xid
    if (!bad.send(m, deadline))
      break;
    sent += m.size();
  }
  // Everything sent is read and dealt with once a ping behind it returns.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto rtt = probe.finish();
  const double growth = heap.peak_growth_mib();
  figure("unsolicited split replies: " + std::to_string(sent >> 20) + " MiB sent, heap peak +" +
         std::to_string(growth) + " MiB; good echo median " + std::to_string(rtt.median) + " ms max " +
         std::to_string(rtt.max) + " ms");
  EXPECT_GE(sent, 1u << 20) << "the endpoint keeps reading";
  EXPECT_LT(growth, 96.0) << "MiB: nothing of an unasked-for reply is kept";
  EXPECT_EQ(ctl.flow_replies.load(), 0) << "no joined reply reaches the application";
  EXPECT_LT(rtt.median, 10.0) << "ms: the flood waits for its turn behind the good switch";
  EXPECT_LT(rtt.max, 500.0) << "ms";
  EXPECT_TRUE(good.is_up());
}

TEST(hostile_peer, a_reply_that_never_ends_stops_at_the_byte_limit) {
  controller ctl;
  const uint16_t port = ctl.listen_for_switches();
  ASSERT_NE(port, 0);
  raw_switch_peer bad(port, 0xbad);
  uint32_t dptid;
  ASSERT_TRUE(attached(ctl, 0xbad, dptid));
  cveldpt &dpt = ctl.get_dpt(dptid);
  velt::cvelconn &conn = dpt.get_channel().get_conn(cauxid(0));
  conn.set_max_segment_bytes(2u << 20);
  uint32_t xid = 0;
  dpt.send_flow_stats_request(cauxid(0), 0, of::cofflow_stats_request(4), 30, &xid);
  ASSERT_EQ(read_until_type(bad.fd, 18).size(), 56u) << "the request";
  bad.answer_life_checks();

  const auto segment = flow_stats_reply_bytes(xid, 1, 600);
  heap_watch heap;
  const auto deadline = clock_type::now() + std::chrono::seconds(30);
  size_t sent = 0;
  while (sent < (8u << 20) && bad.send(segment, deadline))
    sent += segment.size();
  // The last part, which would have completed it.
  bad.send(flow_stats_reply_bytes(xid, 0, 10), deadline);
  ASSERT_TRUE(eventually([&] { return ctl.flow_timeouts.load() == 1; }, std::chrono::milliseconds(20000)))
      << "the dropped transaction is reported";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const double growth = heap.peak_growth_mib();
  figure("endless split reply: " + std::to_string(sent >> 20) + " MiB sent against a 2 MiB limit, heap peak +" +
         std::to_string(growth) + " MiB");
  // The peak is what is decoded while in flight, not a joined reply: the
  // messages of a reply take several times their wire size as objects.
  EXPECT_LT(growth, 96.0) << "MiB";
  // The dropped transaction swallows its rest; its last part ends it.
  EXPECT_TRUE(eventually([&] { return conn.pending_segments_size() == 0; }, std::chrono::milliseconds(20000)))
      << "the last part ends the dropped transaction";
  EXPECT_EQ(ctl.flow_replies.load(), 0) << "neither the cut reply nor its tail is delivered";
}

// ------------------------------------------------------------ accepting

TEST(hostile_peer, peers_that_connect_and_reset_leave_nothing_behind) {
  listening_controller l;
  controller &ctl = l.ctl;
  const uint16_t port = l.port;
  ASSERT_NE(port, 0);
  for (int i = 0; i < 50; ++i) {
    const int fd = raw_connect(port);
    ASSERT_GE(fd, 0);
    linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
    ::close(fd);
  }
  const bool settled = l.back_to_baseline(std::chrono::milliseconds(8000));
  figure("50 connect-and-reset peers: descriptors " + std::to_string(l.fds_above_baseline()) +
         " above baseline, connection objects " + std::to_string(ctl.loose_connections()));
  EXPECT_TRUE(settled);
  good_switch good(port, 0x600d);
  EXPECT_TRUE(good.is_up()) << "the listener answers a good switch afterwards";
  EXPECT_TRUE(eventually([&] { return ctl.opened.load() == 1; }));
}

// A peer that came and went with ever new ids leaves thousands of closed
// handles, due for deletion together. Deleting them costs a switch that
// connects meanwhile nothing worth a name: neither its handshake nor its
// echoes wait behind them.
TEST(hostile_peer, thousands_of_closed_handles_go_without_stalling_a_new_switch) {
  constexpr uint32_t parked = 10000;
  // The longest a switch may wait for an answer of the controller: its
  // HELLO and FEATURES request after the connect, or the reply to an echo.
  // Generous: the deletion all in one go made it seconds.
  constexpr double longest_wait_bound_ms = 1000;
  listening_controller l;
  controller &ctl = l.ctl;
  ASSERT_NE(l.port, 0);
  // What a switch of 48 + 6 ports told its handle; its connection went with
  // the channel's drop timer long before the handle's own deletion.
  of::cofports ports(4);
  for (uint32_t no = 1; no <= 54; ++no) {
    of::cofport &p = ports.add_port(no);
    p.set_hwaddr(velt::caddress_ll("02:00:00:00:00:01"));
    p.set_name("port" + std::to_string(no));
  }
  for (uint32_t id = 0; id < parked; ++id) {
    ctl.set_dpt(id, false).get_ports().assign(ports);
    ctl.drop_dpt(id);
  }
  ASSERT_EQ(ctl.dpts_closing_size(), parked);
  // They would wait a minute: their deletion falls due now.
  velt::cthread::thread(velt::cthread::get_mgt_thread_num_from_pool())
      .add_timer(static_cast<velt::cthread_env *>(&ctl), velt::cvelbase::TIMER_ID_DROP_DPTS, velt::ctimespec::now());
  double longest = 0;
  uint32_t switches = 0;
  const auto give_up = clock_type::now() + std::chrono::seconds(120);
  // Each switch that goes parks a handle of its own.
  while (ctl.dpts_closing_size() > switches && clock_type::now() < give_up) {
    const auto start = clock_type::now();
    good_switch sw(l.port, 0x7000 + switches);
    longest = std::max(longest, std::chrono::duration<double, std::milli>(clock_type::now() - start).count());
    ASSERT_TRUE(sw.is_up());
    for (int i = 0; i < 5; ++i)
      longest = std::max(longest, sw.ping());
    ++switches;
  }
  figure(std::to_string(parked) + " closed handles deleted while " + std::to_string(switches) +
         " switches connected and echoed: longest wait " + std::to_string(longest) + " ms");
  EXPECT_TRUE(eventually([&] { return ctl.dpts_closing_size() == switches; }, std::chrono::seconds(60)))
      << ctl.dpts_closing_size() << " closed handles left";
  EXPECT_LT(longest, longest_wait_bound_ms) << "ms";
}

// ---------------------------------------------------------- not reading

// A switch-side endpoint whose application answers every flow statistics
// request with 1000 flows (about 100 KB, two segments).
class big_switch : public velt::cvelbase {
public:
  big_switch() { versionbitmap.add_ofp_version(4); }
  ~big_switch() override { shutdown(); }
  void handle_flow_stats_request(cvelctl &ctl, const cauxid &auxid, of::cofmsg_flow_stats_request &m) override {
    of::cofflowstatsarray flows(4);
    for (uint32_t i = 0; i < 1000; ++i) {
      auto &f = flows.add_flow_stats(i);
      f.set_cookie(i);
      f.set_match().set_matches().add_ofb_in_port(1);
    }
    try {
      ctl.send_flow_stats_reply(auxid, m.get_xid(), flows, 0);
    } catch (const std::exception &) {
    }
  }
  void handle_ctl_close(const velt::cctlid &) override { ++closed; }
  std::atomic<int> closed{0};
};

TEST(hostile_peer, a_peer_that_never_reads_is_bounded_and_then_dropped) {
  struct {
    const char *name;
    bool switch_side; // the endpoint answers big replies; else echoes
  } cases[] = {{"echo requests to a controller", false}, {"flow statistics requests to a switch", true}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The controller keeps a good switch beside the bad peer.
    std::unique_ptr<controller_and_good_switch> ctl;
    std::unique_ptr<big_switch> sw;
    uint16_t port;
    int bad = -1;
    std::vector<uint8_t> request;
    if (c.switch_side) {
      sw = std::make_unique<big_switch>();
      port = listen_on_free_port([&](const velt::csockaddr &a) { sw->ctl_sock_listen(a); });
      ASSERT_NE(port, 0);
      bad = raw_connect(port);
      send_bytes(bad, hello_bytes(4, 1, {4}));
      ASSERT_FALSE(read_until_type(bad, 0).empty());
      of::cofmsg_flow_stats_request req(4, 1, 0, of::cofflow_stats_request(4));
      request.resize(req.length());
      req.pack(request.data(), request.size());
    } else {
      ctl = std::make_unique<controller_and_good_switch>();
      ASSERT_TRUE(ctl->up());
      port = ctl->port;
      bad = raw_connect(port);
      send_bytes(bad, hello_bytes(4, 1, {4}));
      auto req = read_until_type(bad, 5);
      ASSERT_EQ(req.size(), 8u);
      send_bytes(bad, features_reply_bytes(xid_of(req), 0xbad, 0));
      request = header(4, 2, 8 + 1024, 7);
      request.resize(8 + 1024, 0xee);
    }
    // From here on the peer reads nothing; its receive buffer is kept small.
    int small = 4096;
    setsockopt(bad, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    // Requests up to a cap (what they ask for is far more), then the peer
    // just sits there.
    const size_t cap = c.switch_side ? (32u << 10) : (64u << 20);
    heap_watch heap;
    std::unique_ptr<rtt_probe> probe;
    if (ctl)
      probe = std::make_unique<rtt_probe>(*ctl->good_one, std::chrono::milliseconds(20));
    const auto start = clock_type::now();
    const auto deadline = start + std::chrono::seconds(40);
    size_t sent = 0;
    bool dropped = false;
    while (clock_type::now() < deadline) {
      if (sent >= cap || !send_within(bad, request, clock_type::now() + std::chrono::milliseconds(200))) {
        if (closed_unread(bad, 50)) {
          dropped = true;
          break;
        }
        continue;
      }
      sent += request.size();
    }
    const double took = std::chrono::duration<double>(clock_type::now() - start).count();
    const double growth = heap.peak_growth_mib();
    figure(std::string(c.name) + ": " + std::to_string(sent >> 10) + " KiB sent, heap peak +" +
           std::to_string(growth) + " MiB, connection " + (dropped ? "closed after " : "still open after ") +
           std::to_string(took) + " s");
    EXPECT_TRUE(dropped) << "a peer congested past the liveness time is closed";
    // 16 MiB may wait for the peer; as message objects, statistics replies
    // take several times their bytes, so the queue holds them as bytes.
    EXPECT_LT(growth, 48.0) << "MiB";
    if (probe) {
      const auto rtt = probe->finish();
      figure(std::string(c.name) + ": good echo median " + std::to_string(rtt.median) + " ms max " +
             std::to_string(rtt.max) + " ms");
      EXPECT_LT(rtt.median, 10.0) << "ms";
      EXPECT_LT(rtt.max, 500.0) << "ms; closing the bad peer holds no shared thread";
      EXPECT_TRUE(ctl->good_one->is_up());
    }
    ::close(bad);
  }
}

// A switch busy with a burst reads slowly and stays congested far longer
// than the liveness time, yet it reads: it is kept. Once it takes nothing
// at all it is closed within the liveness time.
TEST(hostile_peer, a_slow_reader_is_kept_until_it_stops_reading) {
  controller ctl;
  const uint16_t port = ctl.listen_for_switches();
  ASSERT_NE(port, 0);
  raw_switch_peer sw(port, 0x5105);
  uint32_t dptid = 0;
  ASSERT_TRUE(attached(ctl, 0x5105, dptid));
  velt::cvelconn &conn = ctl.get_dpt(dptid).get_channel().get_conn(cauxid(0));
  conn.set_timeout_lifecheck(1);
  conn.set_timeout_echo(1); // liveness: 2 s
  int small = 4096;
  setsockopt(sw.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));

  // About 200 KiB/s taken, far less than the application queues; life
  // checks answered as a switch would.
  std::atomic<bool> reading{true}, stop{false};
  std::thread reader([&] {
    size_t taken = 0;
    while (!stop.load()) {
      if (!reading.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      auto m = read_msg(sw.fd, 100);
      if (m.size() >= 8 && m[1] == 2) {
        m[1] = 3;
        sw.send(m, clock_type::now() + std::chrono::seconds(2));
      }
      taken += m.size();
      if (taken >= 4096) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20 * (taken / 4096)));
        taken %= 4096;
      }
    }
  });
  // Large messages: over loopback the kernel lets the sender's buffer grow
  // to megabytes, and a flood of small ones made by a starved thread on a
  // loaded machine does not fill that in the time.
  const std::vector<uint8_t> frame(16 << 10, 0xee);
  const of::cofactions none(4);
  auto flood_for = [&](std::chrono::seconds d) {
    const auto until = clock_type::now() + d;
    while (clock_type::now() < until && ctl.closed.load() == 0)
      try {
        if (ctl.get_dpt(dptid).send_packet_out_message(cauxid(0), 0xffffffff, 0xfffffffd, none, frame.data(),
                                                       frame.size()) == velt::cvelsock::SEND_QUEUE_FULL)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      } catch (const velt::exception &) {
        break; // closed
      }
  };
  flood_for(std::chrono::seconds(7));
  EXPECT_EQ(ctl.closed.load(), 0) << "a peer that reads, however slowly, is kept";
  EXPECT_GT(ctl.congested.load(), 0) << "the test did not congest the connection";

  reading = false;
  const auto stopped = clock_type::now();
  flood_for(std::chrono::seconds(1));
  EXPECT_TRUE(eventually([&] { return ctl.closed.load() == 1; }, std::chrono::seconds(8)))
      << "a peer that reads nothing is closed";
  figure("slow reader stopped reading: closed after " +
         std::to_string(std::chrono::duration<double>(clock_type::now() - stopped).count()) + " s");
  stop = true;
  reader.join();
}

// ------------------------------------------------------------ handshakes

TEST(hostile_peer, bad_hellos_cost_other_connections_nothing) {
  controller_and_good_switch setup;
  ASSERT_TRUE(setup.up());
  controller &ctl = setup.ctl;
  good_switch &good = *setup.good_one;
  const uint16_t port = setup.port;
  rtt_probe probe(good, std::chrono::milliseconds(10));
  // Five HELLOs a second without a common version, for three seconds.
  std::vector<int> bad;
  for (int i = 0; i < 15; ++i) {
    const int fd = raw_connect(port);
    ASSERT_GE(fd, 0);
    send_bytes(fd, hello_bytes(1, 1, {}));
    bad.push_back(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  const auto rtt = probe.finish();
  size_t refused = 0;
  for (int fd : bad) {
    refused += read_until_type(fd, 1, 3000).size() >= 12 && peer_closed(fd, 3000);
    ::close(fd);
  }
  figure("15 incompatible HELLOs at 5/s: good echo median " + std::to_string(rtt.median) + " ms, max " +
         std::to_string(rtt.max) + " ms over " + std::to_string(rtt.n) + " probes");
  EXPECT_EQ(refused, bad.size()) << "each gets HELLO_FAILED and is closed";
  EXPECT_LT(rtt.median, 10.0) << "ms";
  EXPECT_LT(rtt.max, 500.0) << "ms; a handler that sleeps on a shared thread shows as a second";
  EXPECT_TRUE(good.is_up());
  EXPECT_EQ(ctl.closed.load(), 0);
}

class tls_endpoint : public ::testing::Test {
protected:
  static std::unique_ptr<velt_test::test_certs> certs;
  static void SetUpTestSuite() {
    certs = std::make_unique<velt_test::test_certs>("ofendpt_hostile");
    ASSERT_TRUE(certs->ok());
  }
  static void TearDownTestSuite() { certs.reset(); }

  // A switch that connects over TLS: true once the endpoint has answered
  // its HELLO.
  static bool good_tls_switch(uint16_t port, std::chrono::milliseconds wait) {
    conn_recorder env;
    velt::cvelconn conn(&env);
    certs->use(conn.get_socket(), "client");
    conn.get_socket().capath = "";
    conn.get_socket().set_raddr(loopback(port));
    conn.tls_connect(versions({4}), velt::cvelconn::MODE_PEER_IS_CONTROLLER, false);
    const bool up = env.wait_for("established", 1, wait);
    conn.close();
    return up;
  }
};
std::unique_ptr<velt_test::test_certs> tls_endpoint::certs;

TEST_F(tls_endpoint, idle_and_slow_handshakes_are_closed_in_the_hello_time) {
  listening_controller l(certs.get());
  const uint16_t port = l.port;
  ASSERT_NE(port, 0);
  std::vector<int> idle;
  for (int i = 0; i < 50; ++i)
    idle.push_back(raw_connect(port));
  // One that starts a ClientHello and sends a byte every 100 ms.
  const int slow = raw_connect(port);
  std::atomic<bool> stop{false};
  std::thread dribble([&] {
    const uint8_t hello[] = {0x16, 0x03, 0x01, 0x02, 0x00, 0x01, 0x00, 0x01, 0xfc, 0x03, 0x03};
    for (size_t i = 0; !stop.load(); ++i) {
      ::send(slow, &hello[i % sizeof(hello)], 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  // Each TLS accept builds its context from the files first: under a
  // sanitizer the last of them is accepted seconds after the first.
  const auto start = clock_type::now();
  const auto deadline = start + std::chrono::seconds(15);
  auto left_ms = [&] {
    return int(std::max<int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now()).count()));
  };
  size_t closed = 0;
  for (int fd : idle)
    closed += peer_closed(fd, left_ms());
  const bool slow_closed = peer_closed(slow, left_ms());
  const double took = std::chrono::duration<double>(clock_type::now() - start).count();
  stop = true;
  dribble.join();
  for (int fd : idle)
    ::close(fd);
  ::close(slow);
  const bool settled = l.back_to_baseline(std::chrono::milliseconds(6000));
  figure("50 idle TLS peers and a slow ClientHello: " + std::to_string(closed) + " idle and " +
         (slow_closed ? "the slow one" : "not the slow one") + " closed within " + std::to_string(took) + " s");
  EXPECT_EQ(closed, idle.size());
  EXPECT_TRUE(slow_closed);
  EXPECT_TRUE(settled) << "descriptors and connection objects back to their baseline";
  EXPECT_TRUE(good_tls_switch(port, std::chrono::milliseconds(5000)));
}

TEST_F(tls_endpoint, listener_recovers_after_running_out_of_descriptors) {
  listening_controller l(certs.get());
  const uint16_t port = l.port;
  ASSERT_NE(port, 0);
  // UBSan proves an object's dynamic type, the first time it meets it, with
  // a pipe of its own; at the descriptor limit that proof fails and reads as
  // an invalid object. What the endpoint meets there is shown to it first,
  // while descriptors are still to be had: the exception it raises, and TLS
  // accepts that fail, on bytes that are not TLS and on a reset.
  { velt::eSysCall shown("eSysCall"); }
  {
    const int not_tls = raw_connect(port);
    ASSERT_GE(not_tls, 0);
    const char request[] = "GET / HTTP/1.0\r\n\r\n";
    ASSERT_GT(::send(not_tls, request, sizeof(request) - 1, MSG_NOSIGNAL), 0);
    EXPECT_TRUE(peer_closed(not_tls, 15000)) << "a peer that speaks no TLS";
    ::close(not_tls);
    const int reset = raw_connect(port);
    ASSERT_GE(reset, 0);
    const uint8_t hello_start[] = {0x16, 0x03, 0x01, 0x02, 0x00};
    ASSERT_GT(::send(reset, hello_start, sizeof(hello_start), MSG_NOSIGNAL), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const linger now{1, 0};
    setsockopt(reset, SOL_SOCKET, SO_LINGER, &now, sizeof(now));
    ::close(reset);
    ASSERT_TRUE(l.back_to_baseline(std::chrono::milliseconds(15000))) << "after the failed TLS accepts";
  }
  rlimit saved;
  getrlimit(RLIMIT_NOFILE, &saved);

  // A child process opens 200 connections and resets them all when it is let
  // go; this process may open only 16 more descriptors than it had.
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(60); // never outlives a parent that went away
    ::close(ready[0]);
    ::close(release[1]);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const linger reset{1, 0};
    for (int i = 0; i < 200; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      if (fd < 0)
        continue;
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
      ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    }
    char c = 1;
    (void)!::write(ready[1], &c, 1);
    (void)!::read(release[0], &c, 1);
    _exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  // Lets the child go, and restores the limit when the test ends, also
  // early.
  struct child_guard {
    pid_t pid;
    int release_fd, ready_fd;
    rlimit saved;
    void release_child() {
      if (pid < 0)
        return;
      ::close(release_fd); // the child ends on the pipe's end
      ::close(ready_fd);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
    ~child_guard() {
      release_child();
      setrlimit(RLIMIT_NOFILE, &saved);
    }
  } guard{child, release[1], ready[0], saved};
  rlimit low = saved;
  low.rlim_cur = rlim_t(l.fds_before + 16);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  pollfd p{ready[0], POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 20000), 1) << "the child's connections";
  std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // the endpoint at its limit
  guard.release_child();
  // The endpoint closes what the child left, also what still waited in the
  // listen queue, and nothing of it stays.
  const bool settled = l.back_to_baseline(std::chrono::milliseconds(10000));

  int answered = 0;
  for (int i = 0; i < 3; ++i)
    answered += good_tls_switch(port, std::chrono::milliseconds(10000));
  figure("after running out of descriptors, limit still low: " + std::to_string(answered) +
         " of 3 good TLS switches answered, " +
         "descriptors " + std::to_string(l.fds_above_baseline()) + " above baseline");
  EXPECT_EQ(answered, 3);
  EXPECT_TRUE(settled);
}
} // namespace
