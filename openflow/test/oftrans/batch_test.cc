// Batches of sends against a raw loopback peer: what a batch holds arrives
// whole and in the order it was sent, across queue classes too; the
// transmit thread is woken once per batch (and on the way as a batch
// grows), while a lone message outside a batch is still written by its
// sender at once; congestion in the middle of a batch is reported and
// solved as without one; a socket that goes while a batch holds messages
// for it is left alone.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <thread>

#include <velt/common/cvelsock_batch.h>
#include <velt/common/openflow/messages/cofmsg_barrier.h>

#include "sock_util.h"

namespace {
using namespace oftrans_test;
using velt::cvelsock;
using velt::cvelsock_batch;

// A message of OpenFlow 1.3 type `type` with `body` bytes after the header,
// each the low byte of its xid.
velt::openflow::cofmsg *msg_of(uint8_t type, uint32_t xid, size_t body = 0) {
  std::vector<uint8_t> data(body, uint8_t(xid));
  auto *m = new velt::openflow::cofmsg_barrier_request(4, xid, data.data(), data.size());
  m->set_type(type);
  return m;
}

uint32_t xid_of(const std::vector<uint8_t> &m) { return (m[4] << 24) | (m[5] << 16) | (m[6] << 8) | m[7]; }

// A socket accepted from a raw peer, which reads only when told to.
struct peer_pair {
  recorder env;
  cvelsock sock{&env};
  int peer = -1;
  explicit peer_pair(int peer_rcvbuf = 1 << 20) {
    raw_listener l;
    peer = ::socket(AF_INET, SOCK_STREAM, 0);
    setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &peer_rcvbuf, sizeof(peer_rcvbuf));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(l.port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(peer, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
    sock.tcp_accept(l.accept_one());
    EXPECT_TRUE(env.wait_for("tcp_accepted"));
  }
  ~peer_pair() {
    sock.close();
    ::close(peer);
  }
  // The next n messages: their xids must be first..first+n-1, each with the
  // type and body length of `expect(xid)`.
  void expect_messages(uint32_t first, uint32_t n, const std::function<std::pair<uint8_t, size_t>(uint32_t)> &expect) {
    for (uint32_t xid = first; xid < first + n; ++xid) {
      auto m = read_msg(peer, 10000);
      ASSERT_GE(m.size(), 8u) << "message " << xid << " missing";
      ASSERT_EQ(xid_of(m), xid) << "out of order";
      auto [type, body] = expect(xid);
      ASSERT_EQ(m[1], type) << "xid " << xid;
      ASSERT_EQ(m.size(), 8 + body) << "xid " << xid;
      for (size_t i = 8; i < m.size(); ++i)
        ASSERT_EQ(m[i], uint8_t(xid)) << "xid " << xid << " byte " << i;
    }
  }
  bool nothing_more() { return read_n(peer, 1, 200).empty(); }
};

// Queue classes taken in turn, with bodies of several sizes: the weighted
// rounds would serve management before flow messages and packets last.
TEST(send_batch, messages_arrive_whole_and_in_send_order_across_classes) {
  struct kind {
    uint8_t type;
    size_t body;
  };
  const kind kinds[] = {
      {14, 100},  // FLOW_MOD
      {20, 0},    // BARRIER_REQUEST
      {18, 40},   // MULTIPART_REQUEST (management)
      {13, 300},  // PACKET_OUT
      {15, 60},   // GROUP_MOD
      {2, 8},     // ECHO_REQUEST
      {20, 0},    // BARRIER_REQUEST
      {5, 0},     // FEATURES_REQUEST (management)
      {13, 1500}, // PACKET_OUT
      {14, 5000}, // FLOW_MOD
  };
  auto expect = [&](uint32_t xid) {
    const kind &k = kinds[(xid - 1) % std::size(kinds)];
    return std::make_pair(k.type, k.body);
  };
  peer_pair p;
  const uint32_t n = 200;
  {
    cvelsock_batch batch;
    for (uint32_t xid = 1; xid <= n; ++xid) {
      auto [type, body] = expect(xid);
      ASSERT_EQ(p.sock.send_message(msg_of(type, xid, body), true), 1u);
    }
  }
  p.expect_messages(1, n, expect);
  EXPECT_TRUE(p.nothing_more()) << "nothing duplicated";
  EXPECT_TRUE(eventually([&] { return p.sock.get_txqueue_pending_pkts() == 0; }));
}

// Outside a batch a message after a quiet spell is written on the sending
// thread before send_message returns; in a batch it waits for the batch's
// end, which asks the transmit thread once. A nested scope joins the outer
// one, and flush hands over what is held while the batch stays open.
TEST(send_batch, lone_message_goes_at_once_and_a_batch_wakes_once) {
  peer_pair p;
  auto flow_mod = [](uint32_t) { return std::make_pair(uint8_t(14), size_t(100)); };
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const uint64_t wakes = p.sock.get_tx_wakeups();
  ASSERT_EQ(p.sock.send_message(msg_of(14, 1, 100)), 1u);
  EXPECT_EQ(p.sock.get_tx_msgs_written(), p.sock.get_tx_msgs_queued()) << "written by the sender";
  EXPECT_EQ(p.sock.get_tx_wakeups(), wakes) << "no thread woken for it";
  p.expect_messages(1, 1, flow_mod);

  {
    cvelsock_batch outer;
    {
      cvelsock_batch inner;
      for (uint32_t xid = 2; xid <= 11; ++xid)
        ASSERT_EQ(p.sock.send_message(msg_of(14, xid, 100)), 1u);
    }
    EXPECT_EQ(p.sock.get_tx_wakeups(), wakes) << "an inner scope hands nothing over";
    EXPECT_EQ(p.sock.get_txqueue_pending_pkts(), 10u) << "held until the batch ends";
    EXPECT_TRUE(p.nothing_more());
  }
  EXPECT_EQ(p.sock.get_tx_wakeups(), wakes + 1) << "one wake-up for the batch";
  p.expect_messages(2, 10, flow_mod);

  // The pass that wrote them may still be ending: it takes what is sent
  // meanwhile, which then is not held and needs no wake-up.
  uint64_t flushed = 0;
  {
    cvelsock_batch batch;
    for (uint32_t xid = 12; xid <= 14; ++xid)
      ASSERT_EQ(p.sock.send_message(msg_of(14, xid, 100)), 1u);
    cvelsock_batch::flush();
    flushed = p.sock.get_tx_wakeups();
    EXPECT_LE(flushed, wakes + 2);
    p.expect_messages(12, 3, flow_mod);
    cvelsock_batch::flush(); // nothing held: nobody woken
    EXPECT_EQ(p.sock.get_tx_wakeups(), flushed);
  }
  EXPECT_EQ(p.sock.get_tx_wakeups(), flushed) << "nothing held at the end";
  EXPECT_TRUE(p.nothing_more());
  cvelsock_batch::flush(); // no batch open: does nothing
}

// A batch that grows is handed over on the way: the peer starts on it long
// before the batch ends, with a wake-up per few dozen messages at most,
// never one per message, and nothing held beyond that.
TEST(send_batch, growing_batch_is_handed_over_on_the_way) {
  peer_pair p;
  const uint64_t wakes = p.sock.get_tx_wakeups();
  const uint32_t n = 3000;
  {
    cvelsock_batch batch;
    for (uint32_t xid = 1; xid <= n; ++xid) {
      ASSERT_EQ(p.sock.send_message(msg_of(xid % 2 ? 14 : 20, xid, xid % 2 ? 90 : 0), true), 1u);
      if (xid == n / 2) {
        EXPECT_TRUE(eventually([&] { return p.sock.get_tx_msgs_written() >= n / 4; }))
            << "what the batch held on the way is written while it is open";
      }
    }
  }
  p.expect_messages(1, n, [](uint32_t xid) { return std::make_pair(uint8_t(xid % 2 ? 14 : 20), size_t(xid % 2 ? 90 : 0)); });
  const uint64_t used = p.sock.get_tx_wakeups() - wakes;
  EXPECT_GE(used, 1u);
  EXPECT_LE(used, n / cvelsock_batch::HOLD_MSGS + 1) << "a wake-up per message";
  EXPECT_TRUE(p.nothing_more());
}

// The peer stops reading in the middle of a batch: congestion is indicated
// once, later sends of the batch say so, and once the peer reads again
// everything arrives, the congestion is solved once and sending is normal.
TEST(send_batch, congestion_in_the_middle_of_a_batch) {
  peer_pair p(4096);
  int sndbuf = 8192;
  setsockopt(p.sock.get_sd(), SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof(sndbuf));
  // Small enough for the first few to be held before anything is written.
  const size_t body = 2000;
  uint32_t xid = 0;
  unsigned ones = 0, twos = 0;
  {
    cvelsock_batch batch;
    while (twos < 5 && xid < 5000) {
      unsigned r = p.sock.send_message(msg_of(14, ++xid, body), true);
      ASSERT_TRUE(r == 1 || r == 2) << r;
      (r == 1 ? ones : twos) += 1;
      if (r == 1 && !p.env.count("congestion_occurred"))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(p.env.wait_for("congestion_occurred"));
    EXPECT_EQ(p.env.count("congestion_occurred"), 1u) << "indicated once, while the batch is open";
  }
  EXPECT_GT(ones, 0u);
  EXPECT_EQ(twos, 5u) << "queued while congested";
  EXPECT_EQ(p.env.count("congestion_occurred"), 1u) << "the batch's end indicates nothing more";

  int big = 1 << 20;
  setsockopt(p.peer, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
  p.expect_messages(1, xid, [&](uint32_t) { return std::make_pair(uint8_t(14), body); });
  ASSERT_TRUE(p.env.wait_for("congestion_solved"));
  EXPECT_EQ(p.env.count("congestion_solved"), 1u);
  EXPECT_EQ(p.sock.send_message(msg_of(14, ++xid, 10)), 1u) << "queued normally again";
  p.expect_messages(xid, 1, [](uint32_t) { return std::make_pair(uint8_t(14), size_t(10)); });
  EXPECT_TRUE(p.nothing_more());
}

// A socket destroyed while a batch holds messages for it, and another made
// in its place meanwhile: the batch's end leaves the gone one alone and
// still hands the new one what it holds.
TEST(send_batch, socket_gone_while_held) {
  auto first = std::make_unique<peer_pair>();
  cvelsock_batch batch;
  ASSERT_EQ(first->sock.send_message(msg_of(14, 1, 50)), 1u);
  first.reset();
  peer_pair second;
  ASSERT_EQ(second.sock.send_message(msg_of(14, 2, 50)), 1u);
  cvelsock_batch::flush();
  second.expect_messages(2, 1, [](uint32_t) { return std::make_pair(uint8_t(14), size_t(50)); });
}

// Senders on several threads, some of them in batches of changing size and
// some not: every message arrives once, whole, and each sender's messages
// of one queue class in the order it sent them (the rounds of a pass under
// way serve the classes in their own order, batch or not).
TEST(send_batch, batched_and_plain_senders_together) {
  peer_pair p;
  const uint32_t senders = 4, per_sender = 2000;
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < senders; ++t)
    threads.emplace_back([&p, t] {
      std::unique_ptr<cvelsock_batch> batch;
      for (uint32_t i = 1; i <= per_sender; ++i) {
        if (t % 2 == 0 && i % (7 + t) == 1)
          batch = std::make_unique<cvelsock_batch>();
        if (i % 97 == 0) {
          batch.reset();
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const uint8_t type = i % 5 == 0 ? 13 : i % 3 == 0 ? 20 : 14;
        unsigned r = p.sock.send_message(msg_of(type, (t << 24) | i, i % 11 * 30), true);
        EXPECT_TRUE(r == 1 || r == 2) << r;
      }
    });
  // The last message seen of each sender's packets and flow messages.
  std::vector<std::array<uint32_t, 2>> last(senders, {0, 0});
  for (uint32_t n = 0; n < senders * per_sender; ++n) {
    auto m = read_msg(p.peer, 10000);
    ASSERT_GE(m.size(), 8u) << "after " << n << " messages";
    uint32_t x = xid_of(m), t = x >> 24, i = x & 0xffffff;
    ASSERT_LT(t, senders);
    ASSERT_EQ(m.size(), 8 + i % 11 * 30);
    uint32_t &prev = last[t][m[1] == 13 ? 0 : 1];
    ASSERT_GT(i, prev) << "sender " << t << " type " << unsigned(m[1]);
    prev = i;
  }
  for (auto &th : threads)
    th.join();
  EXPECT_TRUE(p.nothing_more()) << "nothing duplicated";
  EXPECT_TRUE(eventually([&] { return p.sock.get_txqueue_pending_pkts() == 0; }));
}

} // namespace
