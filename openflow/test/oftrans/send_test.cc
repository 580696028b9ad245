// The send path against a raw loopback peer: congestion reported and cleared
// with nothing lost or duplicated, results when sending is impossible, and
// messages too long for the length field.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <velt/common/openflow/messages/cofmsg_barrier.h>
#include <velt/common/openflow/messages/cofmsg_echo.h>

#include "capture_util.h"
#include "sock_util.h"

namespace {
using namespace oftrans_test;
using velt::cvelsock;
using velt::openflow::cofmsg_barrier_request;

// A raw peer connected to port with a small receive buffer, so that a
// sender fills its window after a few messages; -1 when it cannot connect.
int small_window_peer(uint16_t port) {
  int peer = ::socket(AF_INET, SOCK_STREAM, 0);
  int small = 4096;
  setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(peer, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) {
    ::close(peer);
    return -1;
  }
  return peer;
}

struct accepted_pair {
  recorder env;
  cvelsock sock{&env};
  int peer = -1;
  accepted_pair() {
    raw_listener l;
    peer = small_window_peer(l.port);
    sock.tcp_accept(l.accept_one());
    env.wait_for("tcp_accepted");
  }
  ~accepted_pair() {
    sock.close();
    ::close(peer);
  }
};

cofmsg_barrier_request *big(uint32_t xid, size_t body) {
  std::vector<uint8_t> data(body, uint8_t(xid));
  return new cofmsg_barrier_request(4, xid, data.data(), data.size());
}

// Sends 60 KB messages until the socket reports congestion; xid is the last
// one sent.
void fill_until_congested(accepted_pair &p, uint32_t &xid) {
  while (!p.env.count("congestion_occurred") && xid < 3000)
    p.sock.send_message(big(++xid, 60000), true);
  ASSERT_TRUE(p.env.wait_for("congestion_occurred"));
}

TEST(send_path, congestion_is_reported_and_cleared_without_loss) {
  accepted_pair p;
  uint32_t accepted = 0;
  bool saw_congested_result = false;
  for (uint32_t xid = 1; xid <= 2000; ++xid) {
    unsigned r = p.sock.send_message(big(xid, 60000), true);
    ASSERT_TRUE(r == 1 || r == 2) << r;
    ++accepted;
    if (r == 2) {
      saw_congested_result = true;
      if (accepted > 20 + xid / 2)
        break;
    }
    if (p.env.count("congestion_occurred") && xid > 400)
      break;
  }
  ASSERT_TRUE(p.env.wait_for("congestion_occurred"));
  if (!saw_congested_result) {
    EXPECT_EQ(p.sock.send_message(big(++accepted, 60000), true), 2u) << "queued while congested";
  }
  EXPECT_GT(p.sock.get_txqueue_size_congestion_occurred(), 0u);
  EXPECT_EQ(p.sock.get_txqueue_size_tx_threshold(), p.sock.get_txqueue_size_congestion_occurred() / 2);
  EXPECT_EQ(p.env.count("congestion_occurred"), 1u) << "one indication per congestion";

  // Drain: every message exactly once, in order, whole.
  int big_buf = 1 << 20;
  setsockopt(p.peer, SOL_SOCKET, SO_RCVBUF, &big_buf, sizeof(big_buf));
  for (uint32_t xid = 1; xid <= accepted; ++xid) {
    auto m = read_msg(p.peer, 10000);
    ASSERT_EQ(m.size(), 60008u) << "message " << xid;
    uint32_t got = (m[4] << 24) | (m[5] << 16) | (m[6] << 8) | m[7];
    ASSERT_EQ(got, xid);
    ASSERT_EQ(m[20000], uint8_t(xid));
  }
  ASSERT_TRUE(p.env.wait_for("congestion_solved"));
  EXPECT_EQ(p.env.count("congestion_solved"), 1u);
  EXPECT_FALSE(p.sock.is_congested());
  EXPECT_EQ(p.sock.send_message(big(accepted + 1, 10), false), 1u) << "queued normally again";
  auto m = read_msg(p.peer);
  EXPECT_EQ(m.size(), 18u);
  EXPECT_TRUE(read_n(p.peer, 1, 200).empty()) << "nothing duplicated";
}

TEST(send_path, full_queue_refuses_but_echo_passes) {
  accepted_pair p;
  // Block the transmit thread by filling the kernel buffers first.
  uint32_t xid = 0;
  ASSERT_NO_FATAL_FAILURE(fill_until_congested(p, xid));
  p.sock.set_txqueue_max_size(4);
  unsigned r = 0;
  for (int i = 0; i < 200 && r != 3; ++i)
    r = p.sock.send_message(big(++xid, 10), false);
  EXPECT_EQ(r, 3u) << "a full queue refuses and deletes";
  // Queued, whether or not the congestion is still indicated: when it began
  // with few messages queued, the kernel may take enough of them meanwhile
  // to end it.
  r = p.sock.send_message(new velt::openflow::cofmsg_echo_request(4, ++xid), false);
  EXPECT_TRUE(r == 1u || r == 2u) << "echo ignores the queue limit: " << r;
}

// What is queued for one socket is bounded in bytes for every kind of
// message, echo replies and segments included; the segments of one message
// go all or none.
TEST(send_path, byte_limit_holds_for_every_kind) {
  accepted_pair p;
  p.sock.set_txqueue_max_bytes(3000);
  std::vector<uint8_t> data(4000, 1);
  EXPECT_EQ(p.sock.send_message(new velt::openflow::cofmsg_echo_reply(4, 1, data.data(), data.size()), false), 3u)
      << "an echo reply passes the count, never the bytes";
  EXPECT_EQ(p.sock.send_messages({big(2, 1000), big(3, 1000), big(4, 1000)}, true), 3u)
      << "three segments that do not all fit";
  EXPECT_EQ(p.sock.send_messages({big(5, 1000), big(6, 1000)}, true), 1u) << "two that fit";
  for (uint32_t xid : {5, 6}) {
    auto m = read_msg(p.peer);
    ASSERT_EQ(m.size(), 1008u);
    EXPECT_EQ(m[7], xid) << "nothing of the refused ones";
  }
  EXPECT_TRUE(read_n(p.peer, 1, 200).empty());
  EXPECT_TRUE(eventually([&] { return p.sock.get_txqueue_bytes() == 0; })) << "every byte counted out";
}

TEST(send_path, length_field_limits_and_disabled_sending) {
  accepted_pair p;
  EXPECT_EQ(p.sock.send_message(big(1, 65536 - 8), false), 0u) << "one byte too long: refused, not truncated";
  EXPECT_EQ(p.sock.send_message(big(2, 65535 - 8), false), 1u);
  auto m = read_msg(p.peer);
  ASSERT_EQ(m.size(), 65535u);
  EXPECT_EQ(m[7], 2);
  p.sock.tx_disable();
  EXPECT_EQ(p.sock.send_message(big(3, 8), false), 5u);
  p.sock.tx_enable();
  EXPECT_EQ(p.sock.send_message(big(4, 8), false), 1u);
  m = read_msg(p.peer);
  ASSERT_EQ(m.size(), 16u);
  EXPECT_EQ(m[7], 4);
}

} // namespace

namespace {
// A congested connection's queued messages and half-written buffer are not
// carried over to the next connection of the same socket object.
TEST(send_path, new_connection_starts_with_empty_queues_and_buffer) {
  accepted_pair p;
  uint32_t xid = 0;
  ASSERT_NO_FATAL_FAILURE(fill_until_congested(p, xid));
  raw_listener l;
  int peer2 = raw_connect(l.port);
  p.sock.tcp_accept(l.accept_one());
  ASSERT_TRUE(p.env.wait_for("tcp_accepted", 2));
  EXPECT_EQ(p.sock.get_txqueue_pending_pkts(), 0u);
  EXPECT_FALSE(p.sock.is_congested());
  EXPECT_EQ(p.sock.send_message(new velt::openflow::cofmsg_echo_request(4, 0xbeef), false), 1u)
      << "no congestion carried over";
  auto m = read_msg(peer2);
  ASSERT_EQ(m.size(), 8u);
  EXPECT_EQ(m[1], 2);
  EXPECT_EQ((m[6] << 8) | m[7], 0xbeef);
  EXPECT_TRUE(read_n(peer2, 1, 300).empty()) << "nothing of the old connection";
  ::close(peer2);
}
} // namespace

namespace {
// A peer that stops reading and later resumes: results 1 and then 2 while
// congestion is indicated, one indication each way, and tshark, capturing
// on lo, finds every message on the wire exactly once and in order. Small
// kernel buffers make the congestion come after a few messages.
TEST(send_path, congested_peer_counted_on_the_wire) {
  raw_listener l;
  lo_capture cap(l.port);
  if (!cap.ok())
    GTEST_SKIP() << cap.reason();
  recorder env;
  cvelsock sock{&env};
  int peer = small_window_peer(l.port);
  ASSERT_GE(peer, 0);
  sock.tcp_accept(l.accept_one());
  ASSERT_TRUE(env.wait_for("tcp_accepted"));
  int sndbuf = 8192;
  setsockopt(sock.get_sd(), SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof(sndbuf));

  const size_t body = 4000;
  uint32_t xid = 0;
  unsigned ones = 0, twos = 0;
  while (twos < 5 && xid < 5000) {
    unsigned r = sock.send_message(big(++xid, body), true);
    ASSERT_TRUE(r == 1 || r == 2) << r;
    (r == 1 ? ones : twos) += 1;
    if (r == 1 && !env.count("congestion_occurred"))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GT(ones, 0u);
  EXPECT_EQ(twos, 5u) << "queued while congested";
  ASSERT_TRUE(env.wait_for("congestion_occurred"));

  // The reader resumes: everything arrives whole, once, in order.
  for (uint32_t x = 1; x <= xid; ++x) {
    auto m = read_msg(peer, 10000);
    ASSERT_EQ(m.size(), body + 8) << "message " << x;
    ASSERT_EQ((m[4] << 24) | (m[5] << 16) | (m[6] << 8) | m[7], static_cast<int>(x));
  }
  ASSERT_TRUE(env.wait_for("congestion_solved"));
  EXPECT_EQ(sock.send_message(big(++xid, 10), false), 1u) << "queued normally again";
  EXPECT_EQ(read_msg(peer).size(), 18u);
  EXPECT_TRUE(read_n(peer, 1, 200).empty()) << "nothing duplicated";
  // One indication each way per congestion: a reader slower than the
  // draining (a loaded machine) may make it congest again meanwhile.
  std::vector<std::string> indications;
  for (auto &e : env.snapshot())
    if (e == "congestion_occurred" || e == "congestion_solved")
      indications.push_back(e);
  ASSERT_FALSE(indications.empty());
  for (size_t i = 0; i < indications.size(); ++i)
    EXPECT_EQ(indications[i], i % 2 ? "congestion_solved" : "congestion_occurred") << "indication " << i;
  EXPECT_EQ(indications.back(), "congestion_solved");
  sock.close();
  ::close(peer);

  std::vector<wire_message> wire = cap.messages();
  std::vector<uint32_t> seen;
  for (const auto &m : wire) {
    EXPECT_EQ(m.type, 20u) << "xid " << m.xid;
    seen.push_back(m.xid);
  }
  std::vector<uint32_t> expected;
  for (uint32_t x = 1; x <= xid; ++x)
    expected.push_back(x);
  EXPECT_EQ(seen, expected) << "each message once on the wire, in order";
}
} // namespace

namespace {
// Senders on several threads at once, in bursts and after pauses: a sender
// then writes on its own thread, or the TX thread writes many messages with
// one call. Every message reaches the peer once, whole, and each sender's
// messages in the order it sent them.
TEST(send_path, concurrent_senders_lose_and_reorder_nothing) {
  accepted_pair p;
  int big_buf = 1 << 20;
  setsockopt(p.peer, SOL_SOCKET, SO_RCVBUF, &big_buf, sizeof(big_buf));
  const uint32_t senders = 4, per_sender = 1500;
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < senders; ++t)
    threads.emplace_back([&p, t] {
      for (uint32_t i = 1; i <= per_sender; ++i) {
        if (i % 100 == 0)
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        unsigned r = p.sock.send_message(big((t << 24) | i, i % 7 * 50), true);
        EXPECT_TRUE(r == 1 || r == 2) << r;
      }
    });
  std::vector<uint32_t> next(senders, 1);
  for (uint32_t n = 0; n < senders * per_sender; ++n) {
    auto m = read_msg(p.peer, 10000);
    ASSERT_GE(m.size(), 8u) << "after " << n << " messages";
    uint32_t xid = (m[4] << 24) | (m[5] << 16) | (m[6] << 8) | m[7];
    uint32_t t = xid >> 24, i = xid & 0xffffff;
    ASSERT_LT(t, senders);
    ASSERT_EQ(i, next[t]) << "sender " << t;
    ASSERT_EQ(m.size(), 8 + i % 7 * 50);
    ++next[t];
  }
  for (auto &th : threads)
    th.join();
  EXPECT_TRUE(read_n(p.peer, 1, 200).empty()) << "nothing duplicated";
  EXPECT_TRUE(eventually([&] { return p.sock.get_txqueue_pending_pkts() == 0; })) << "every message counted out";
}
} // namespace

namespace {
// Closing after the kernel took everything we sent (its send buffer had
// room, so no write was refused and no congestion was seen): a peer that
// reads gets every byte and then the end of the stream; for a peer that
// takes nothing the kernel still holds the bytes its closed window keeps
// back, and the connection must end for it all the same: a FIN would wait
// behind those bytes for ever.
TEST(send_path, close_ends_the_stream_for_readers_and_for_peers_that_take_nothing) {
  for (bool reads : {true, false}) {
    SCOPED_TRACE(reads ? "peer reads" : "peer takes nothing");
    accepted_pair p;
    int want = 4 << 20;
    setsockopt(p.sock.get_sd(), SOL_SOCKET, SO_SNDBUF, &want, sizeof(want));
    int have = 0;
    socklen_t len = sizeof(have);
    getsockopt(p.sock.get_sd(), SOL_SOCKET, SO_SNDBUF, &have, &len);
    const size_t total = std::min<size_t>(1 << 20, size_t(have) / 4) / 16000 * 16000;
    std::atomic<size_t> got{0};
    std::atomic<bool> eof{false};
    std::thread reader;
    if (reads)
      reader = std::thread([&] {
        std::vector<uint8_t> buf(65536);
        for (;;) {
          pollfd pf{p.peer, POLLIN, 0};
          if (poll(&pf, 1, 5000) <= 0)
            return;
          ssize_t n = ::recv(p.peer, buf.data(), buf.size(), 0);
          if (n <= 0) {
            eof = n == 0;
            return;
          }
          got += size_t(n);
        }
      });
    for (uint32_t xid = 1; xid * 16000 <= total; ++xid)
      ASSERT_EQ(p.sock.send_message(big(xid, 16000 - 8), true), 1u);
    ASSERT_TRUE(eventually([&] { return p.sock.get_txqueue_pending_pkts() == 0; })) << "all in the kernel";
    ASSERT_FALSE(p.sock.is_congestion_indicated());
    p.sock.close();
    if (reads) {
      reader.join();
      EXPECT_EQ(got.load(), total) << "every byte before the end";
      EXPECT_TRUE(eof.load()) << "a graceful end";
    } else {
      pollfd pf{p.peer, POLLRDHUP, 0};
      EXPECT_TRUE(poll(&pf, 1, 3000) > 0 && (pf.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0)
          << "the peer sees the connection end";
    }
  }
}
} // namespace
