// The receive path against a raw loopback peer: framing of the byte stream,
// decoding by version, error replies for undecodable requests, and garbage.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

#include <velt/common/openflow/messages/cofmsg_echo.h>

#include "sock_util.h"

namespace {
using namespace oftrans_test;
using velt::cvelsock;

// A socket on an accepted loopback connection and the raw peer facing it.
struct accepted_pair {
  // Declared before sock, which is given its address, so it is built first and destroyed after it.
  recorder env;
  cvelsock sock{&env};
  int peer = -1;
  accepted_pair() {
    // Needed for the setup alone; the accepted connection outlives its listener.
    raw_listener l;
    peer = raw_connect(l.port);
    int fd = l.accept_one();
    sock.tcp_accept(fd);
    env.wait_for("tcp_accepted");
  }
  ~accepted_pair() {
    sock.close();
    if (peer >= 0)
      ::close(peer);
  }
  // A failed or short write ends this helper, not the test that called it.
  void send(const std::vector<uint8_t> &b) { ASSERT_EQ(::send(peer, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size())); }
};

// The length field matches the real size: body 5 gives 13. A body above 65527 bytes would wrap the
// 16-bit length.
std::vector<uint8_t> message(uint8_t version, uint8_t type, uint32_t xid, size_t body, uint8_t fill = 0xab) {
  auto m = header(version, type, uint16_t(8 + body), xid);
  m.resize(8 + body, fill);
  return m;
}

TEST(framing, byte_drip_assembles_one_message) {
  accepted_pair p;
  auto m = message(4, 2, 0x01020304, 5);
  // The pauses let the receiver meet partial headers and partial bodies; the length, 13, is
  // complete with the fourth byte.
  for (uint8_t b : m) {
    p.send({b});
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_TRUE(p.env.wait_for("recv"));
  auto *msg = p.env.msg(0);
  EXPECT_NE(dynamic_cast<velt::openflow::cofmsg_echo_request *>(msg), nullptr);
  EXPECT_EQ(msg->get_xid(), 0x01020304u);
  EXPECT_EQ(msg->get_length(), 13);
  // Two messages in one write are both delivered, nothing mixed.
  auto two = message(4, 20, 7, 0);
  auto second = message(4, 2, 8, 3);
  two.insert(two.end(), second.begin(), second.end());
  p.send(two);
  // The count is cumulative: the dripped message plus these two.
  ASSERT_TRUE(p.env.wait_for("recv", 3));
  EXPECT_EQ(p.env.msg(1)->get_type(), 20);
  EXPECT_EQ(p.env.msg(2)->get_xid(), 8u);
}

struct bad_request_case {
  const char *name;
  std::vector<uint8_t> bytes;
  uint8_t reply_version;
  uint16_t code;
  // Leading bytes of the request expected back in the error, at most 64 in these cases: the
  // 100-byte request gives a reply of 12 + 64 = 76 bytes.
  size_t data_len;
};

TEST(framing, undecodable_requests_get_bad_request_errors_and_the_stream_goes_on) {
  // A 1.3 multipart request has 16 fixed bytes, so 12 is too short for the decoder although the
  // framing is sound.
  auto mp13_short = header(4, 18, 12, 5);
  mp13_short.resize(12, 0);
  auto mp13_stat14 = header(4, 18, 16, 6);
  mp13_stat14.resize(16, 0);
  // Low byte of the big-endian statistics type in bytes 8 and 9. The length of 16 suffices here,
  // so the type is what gets refused.
  mp13_stat14[9] = 14;
  // Types 30 and 22 lie just past the last message type of 1.3 and 1.0 respectively.
  const bad_request_case cases[] = {
      {"version 2, 100 bytes", message(2, 0, 1, 92), 2, 0, 64},
      {"version 2, 20 bytes", message(2, 0, 2, 12), 2, 0, 20},
      {"version 0", message(0, 0, 3, 0), 0, 0, 8},
      {"1.3 type 30", message(4, 30, 4, 4), 4, 1, 12},
      {"1.0 type 22", message(1, 22, 5, 0), 1, 1, 8},
      {"1.3 multipart of 12 bytes", mp13_short, 4, 6, 12},
      {"1.3 multipart stats type 14", mp13_stat14, 4, 2, 16},
  };
  // One connection serves all the cases, so a refusal that lost its place in the stream would
  // spoil the case after it.
  accepted_pair p;
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    p.send(c.bytes);
    auto r = read_msg(p.peer);
    // Eight header bytes plus the error's type and code; checked first because the lines below
    // index up to r[11].
    ASSERT_GE(r.size(), 12u);
    EXPECT_EQ(r[0], c.reply_version);
    EXPECT_EQ(r[1], 1) << "an ERROR message";
    EXPECT_EQ(std::vector<uint8_t>(r.begin() + 4, r.begin() + 8), std::vector<uint8_t>(c.bytes.begin() + 4, c.bytes.begin() + 8))
        << "the request's xid";
    EXPECT_EQ((r[8] << 8) | r[9], 1) << "BAD_REQUEST";
    EXPECT_EQ((r[10] << 8) | r[11], c.code);
    ASSERT_EQ(r.size(), 12 + c.data_len);
    EXPECT_TRUE(std::equal(r.begin() + 12, r.end(), c.bytes.begin()));
  }
  p.send(message(4, 2, 99, 0));
  ASSERT_TRUE(p.env.wait_for("recv"));
  EXPECT_EQ(p.env.msg(0)->get_xid(), 99u) << "the connection survived every refusal";
  EXPECT_EQ(p.env.count("closed"), 0u);
}

struct closing_case {
  const char *name;
  std::vector<uint8_t> bytes;
  // Set where the bytes are merely incomplete, such as 100 of a claimed 65535: the receiver would
  // wait for the rest, so the end of the stream has to bring the close.
  bool peer_closes;
};

TEST(framing, broken_streams_close_once) {
  auto huge = header(4, 2, 65535, 1);
  huge.resize(100, 0);
  const closing_case cases[] = {
      {"length field 4", header(4, 0, 4, 1), false},
      {"length field 0", header(4, 0, 0, 1), false},
      {"huge length then peer shutdown", huge, true},
      {"half a header then peer shutdown", {4, 0, 0}, true},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    accepted_pair p;
    p.send(c.bytes);
    // A half-close: the peer can still read, and so can notice the socket closing its own side.
    if (c.peer_closes)
      ::shutdown(p.peer, SHUT_WR);
    ASSERT_TRUE(p.env.wait_for("closed"));
    EXPECT_TRUE(peer_closed(p.peer));
    // Leaves time for a second closed event to turn up before the count is checked.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(p.env.count("closed"), 1u);
    EXPECT_EQ(p.env.count("recv"), 0u);
    EXPECT_EQ(p.sock.get_state(), cvelsock::STATE_IDLE);
  }
}

TEST(framing, garbage_streams_never_crash) {
  // The fixed seed yields the same junk in each run, so a failing round can be repeated.
  std::mt19937 rng(4711);
  for (int round = 0; round < 20; ++round) {
    accepted_pair p;
    std::vector<uint8_t> junk(4096 + rng() % 8192);
    for (auto &b : junk)
      b = uint8_t(rng());
    // Keep most headers plausible so the decoders, not only the framing, see junk.
    for (size_t i = 0; i + 8 < junk.size(); i += 64) {
      // Three picks in four are a fixed version number, the fourth is a random byte.
      junk[i] = std::array<uint8_t, 4>{1, 3, 4, uint8_t(rng())}[rng() % 4];
      junk[i + 2] = 0;
      // Gives 8 to 63: at least a whole header, and less than the 64-byte stride.
      junk[i + 3] = uint8_t(8 + rng() % 56);
    }
    ::send(p.peer, junk.data(), junk.size(), MSG_NOSIGNAL);
    ::shutdown(p.peer, SHUT_WR);
    ASSERT_TRUE(p.env.wait_for("closed", 1, 10000ms)) << "round " << round;
  }
}

TEST(framing, rx_disable_pauses_between_messages) {
  accepted_pair p;
  // Switched off before anything is sent, so that none of the three messages can slip through
  // early.
  p.sock.rx_disable();
  auto three = message(4, 2, 1, 0);
  for (uint32_t x = 2; x <= 3; ++x) {
    auto m = message(4, 2, x, 0);
    three.insert(three.end(), m.begin(), m.end());
  }
  p.send(three);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(p.env.count("recv"), 0u);
  p.sock.rx_enable();
  ASSERT_TRUE(p.env.wait_for("recv", 3));
}

// Reads take whatever the kernel holds, so message boundaries fall anywhere
// within a read: long and short messages back to back, the longest allowed
// among them, arrive whole and in order; a broken length after good
// messages closes the stream after those.
TEST(framing, message_stream_across_read_boundaries) {
  accepted_pair p;
  // Indexed by x % 9, so xid 1 has 5 body bytes and xid 9 has none. Whole messages run from 8 to
  // 65535 bytes, the most the length field can hold; ten passes make 1722340 bytes.
  const size_t bodies[] = {0, 5, 992, 65535 - 8, 40000, 92, 3, 65535 - 9, 17};
  std::vector<uint8_t> stream;
  const uint32_t n = 90;
  for (uint32_t x = 1; x <= n; ++x) {
    // The xid also fills the body. With 90 messages the fill bytes all differ, so bytes taken from
    // a neighbour would show.
    auto m = message(4, 2, x, bodies[x % 9], uint8_t(x));
    stream.insert(stream.end(), m.begin(), m.end());
  }
  auto bad = header(4, 2, 4, n + 1);
  stream.insert(stream.end(), bad.begin(), bad.end());
  // The send can block once the socket buffers are full, so it runs aside while the test waits for
  // the messages.
  std::thread writer([&] { ::send(p.peer, stream.data(), stream.size(), MSG_NOSIGNAL); });
  bool all = p.env.wait_for("recv", n, 20000ms);
  // Joined before the assertion, whose early return would otherwise destroy a joinable thread and
  // terminate the program.
  writer.join();
  ASSERT_TRUE(all);
  ASSERT_TRUE(p.env.wait_for("closed"));
  ASSERT_EQ(p.env.nmsgs(), n);
  for (uint32_t x = 1; x <= n; ++x) {
    auto *msg = p.env.msg(x - 1);
    ASSERT_EQ(msg->get_xid(), x);
    ASSERT_EQ(msg->get_length(), 8 + bodies[x % 9]) << "message " << x;
    std::vector<uint8_t> packed(msg->length());
    msg->pack(packed.data(), packed.size());
    ASSERT_TRUE(std::all_of(packed.begin() + 8, packed.end(), [&](uint8_t b) { return b == uint8_t(x); }))
        << "message " << x;
  }
  EXPECT_EQ(p.env.count("closed"), 1u);
}

// Reception switched off by the receiver while further messages sit in the
// socket's buffer already: they wait for rx_enable and need no new data.
class disabling_recorder : public recorder {
public:
  void handle_recv(velt::cvelsock &s, velt::openflow::cofmsg *msg) override {
    // The count is still 0 for the first message because the base class records it below.
    // Disabling first means reception is already off when a test sees the recv event.
    if (disable_on_first && nmsgs() == 0)
      s.rx_disable();
    recorder::handle_recv(s, msg);
  }
  bool disable_on_first = true;
};

TEST(framing, rx_disable_from_the_receiver_holds_buffered_messages) {
  raw_listener l;
  disabling_recorder env;
  cvelsock sock{&env};
  int peer = raw_connect(l.port);
  sock.tcp_accept(l.accept_one());
  ASSERT_TRUE(env.wait_for("tcp_accepted"));
  std::vector<uint8_t> three;
  for (uint32_t x = 1; x <= 3; ++x) {
    auto m = message(4, 2, x, 0);
    three.insert(three.end(), m.begin(), m.end());
  }
  ::send(peer, three.data(), three.size(), MSG_NOSIGNAL);
  ASSERT_TRUE(env.wait_for("recv"));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(env.count("recv"), 1u) << "exactly the message in hand";
  sock.rx_enable();
  ASSERT_TRUE(env.wait_for("recv", 3));
  EXPECT_EQ(env.msg(1)->get_xid(), 2u);
  EXPECT_EQ(env.msg(2)->get_xid(), 3u);
  sock.close();
  ::close(peer);
}

} // namespace

namespace {
// Bytes of a half-received message must not survive into the next
// connection of the same socket object.
TEST(framing, new_connection_starts_with_an_empty_receive_buffer) {
  accepted_pair p;
  // Five bytes of a message that claims 20, so the receiver is left holding an incomplete one.
  p.send({4, 2, 0, 20, 0});
  std::this_thread::sleep_for(100ms);
  raw_listener l;
  int peer2 = raw_connect(l.port);
  p.sock.tcp_accept(l.accept_one());
  // The first tcp_accepted came from the constructor of accepted_pair.
  ASSERT_TRUE(p.env.wait_for("tcp_accepted", 2));
  auto m = message(4, 2, 0x1234, 0);
  ::send(peer2, m.data(), m.size(), MSG_NOSIGNAL);
  // With the five old bytes still in front, the buffer would hold 5 + 8 = 13 of the 20 bytes
  // claimed, and no message would be delivered.
  ASSERT_TRUE(p.env.wait_for("recv"));
  EXPECT_EQ(p.env.msg(0)->get_xid(), 0x1234u);
  EXPECT_EQ(p.env.msg(0)->get_length(), 8);
  ::close(peer2);
}
} // namespace
