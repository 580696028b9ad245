// The send path against a raw loopback peer: congestion reported and cleared
// with nothing lost or duplicated, results when sending is impossible, and
// messages too long for the length field.
#include <gtest/gtest.h>

#include <thread>

#include <velt/common/openflow/messages/cofmsg_barrier.h>
#include <velt/common/openflow/messages/cofmsg_echo.h>

#include "sock_util.h"

namespace {
using namespace oftrans_test;
using velt::cvelsock;
using velt::openflow::cofmsg_barrier_request;

struct accepted_pair {
  recorder env;
  cvelsock sock{&env};
  int peer = -1;
  accepted_pair() {
    raw_listener l;
    peer = ::socket(AF_INET, SOCK_STREAM, 0);
    int small = 4096;
    setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(l.port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(peer, reinterpret_cast<sockaddr *>(&a), sizeof(a));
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
  if (!saw_congested_result)
    EXPECT_EQ(p.sock.send_message(big(++accepted, 60000), true), 2u) << "queued while congested";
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
  while (!p.env.count("congestion_occurred") && xid < 3000)
    p.sock.send_message(big(++xid, 60000), true);
  ASSERT_TRUE(p.env.wait_for("congestion_occurred"));
  p.sock.set_txqueue_max_size(4);
  unsigned r = 0;
  for (int i = 0; i < 200 && r != 3; ++i)
    r = p.sock.send_message(big(++xid, 10), false);
  EXPECT_EQ(r, 3u) << "a full queue refuses and deletes";
  EXPECT_EQ(p.sock.send_message(new velt::openflow::cofmsg_echo_request(4, ++xid), false), 2u)
      << "echo ignores the queue limit";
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
  while (!p.env.count("congestion_occurred") && xid < 3000)
    p.sock.send_message(big(++xid, 60000), true);
  ASSERT_TRUE(p.env.wait_for("congestion_occurred"));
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
