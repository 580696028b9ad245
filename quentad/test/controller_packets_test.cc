// Frames between the switch and the Linux side: packet-ins, packet-outs
// from enqueue, and idled bridging entries.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "controller_fixture.h"
#include "netlink/packet.h"

namespace quenta_test {
namespace {

namespace of = velt::openflow;

quenta::packet *make_packet(const std::vector<uint8_t> &bytes) {
  quenta::packet *pkt = quenta::packet_alloc(bytes.size());
  pkt->len = bytes.size();
  if (!bytes.empty())
    std::memcpy(pkt->data, bytes.data(), bytes.size());
  return pkt;
}

of::cofmatch in_port_match(uint32_t port) {
  of::cofmatch m(4);
  m.set_matches().add_ofb_in_port(port);
  return m;
}

class packets : public controller_fixture {};

TEST_F(packets, PacketInGoesToTheLinuxSideWithItsIngressPort) {
  fake_switch &sw = connect_switch(0x1234, {port(7), port(8)});
  const auto frame = frame_of(60, 1);
  sw.send_packet_in(in_port_match(7), frame);
  ASSERT_TRUE(nbi->wait([](nbi_events &e) { return e.frames.size() == 1; }));
  nbi->with([&](nbi_events &e) {
    EXPECT_EQ(7u, e.frames[0].port_id);
    EXPECT_EQ(frame, e.frames[0].bytes);
  });
}

// Packet-ins that cannot be placed are dropped; the one after them shows
// that they were handled.
TEST_F(packets, PacketInWithoutAKnownIngressPortIsDropped) {
  log_capture log;
  fake_switch &sw = connect_switch(0x1234, {port(7)});
  sw.send_packet_in(of::cofmatch(4), frame_of(60, 2));
  sw.send_packet_in(in_port_match(9), frame_of(60, 3));
  sw.send_packet_in(in_port_match(7), frame_of(20, 4));
  ASSERT_TRUE(nbi->wait([](nbi_events &e) { return !e.frames.empty(); }));
  std::this_thread::sleep_for(200ms);
  nbi->with([&](nbi_events &e) {
    ASSERT_EQ(1u, e.frames.size());
    EXPECT_EQ(frame_of(20, 4), e.frames[0].bytes);
  });
  EXPECT_TRUE(log.saw("send_packet_in_to_cpu exception: coxmatches::get_ofb_in_port() not found"));
}

TEST_F(packets, IdledBridgingEntryReachesTheLinuxBridge) {
  fake_switch &sw = connect_switch(0x1234, {port(5)});
  velt::caddress_ll mac;
  mac.str2addr("00:11:22:33:44:55");
  of::cofmatch full(4);
  full.set_matches().add_ofb_vlan_vid(0x1064);
  full.set_matches().add_ofb_eth_dst(mac);
  of::cofmatch no_vlan(4);
  no_vlan.set_matches().add_ofb_eth_dst(mac);
  struct removal_case {
    const of::cofmatch *match;
    uint8_t table, reason;
    uint64_t cookie;
  } ignored[] = {
      {&full, 50, 1, 5},    // hard timeout
      {&full, 50, 2, 5},    // deleted
      {&full, 60, 0, 5},    // another table
      {&no_vlan, 50, 0, 5}, // no VLAN to name
  };
  for (const auto &c : ignored)
    sw.send_flow_removed(*c.match, c.table, c.reason, c.cookie);
  // The port is the low half of the cookie.
  sw.send_flow_removed(full, 50, 0, 0xab00000005ULL);
  ASSERT_TRUE(nbi->wait([](nbi_events &e) { return !e.fdb_timeouts.empty(); }));
  std::this_thread::sleep_for(200ms);
  nbi->with([](nbi_events &e) {
    ASSERT_EQ(1u, e.fdb_timeouts.size());
    EXPECT_EQ(5u, e.fdb_timeouts[0].port_id);
    EXPECT_EQ(100u, e.fdb_timeouts[0].vid);
    EXPECT_EQ("00:11:22:33:44:55", e.fdb_timeouts[0].mac);
  });
}

TEST_F(packets, EnqueueSendsTheFrameOutOfThePort) {
  fake_switch &sw = connect_switch(0x1234, {port(3)});
  const auto frame = frame_of(60, 9);
  EXPECT_EQ(0, ctl->enqueue(3, make_packet(frame)));
  ASSERT_TRUE(sw.events.wait([](switch_events &e) { return e.packet_outs.size() == 1; }));
  sw.events.with([&](switch_events &e) {
    const auto &out = e.packet_outs[0];
    EXPECT_EQ(0xffffffffu, out.buffer_id);
    EXPECT_EQ(0xfffffffdu, out.in_port);
    EXPECT_EQ(std::vector<uint32_t>{3}, out.out_ports);
    EXPECT_EQ(frame, out.frame);
  });
}

TEST_F(packets, EnqueueRefusalsFreeTheFrame) {
  log_capture log;
  // No datapath handle at all.
  EXPECT_EQ(-EINVAL, ctl->enqueue(3, make_packet(frame_of(60, 1))));
  EXPECT_EQ(-EINVAL, ctl->enqueue(3, nullptr));
  fake_switch &sw = connect_switch(0x1234, {port(3)});
  // A port the switch does not have: logged and dropped, not an error.
  EXPECT_EQ(0, ctl->enqueue(0x22, make_packet(frame_of(60, 1))));
  EXPECT_TRUE(log.saw("enqueue: packet sent to invalid port_id 0x22"));
  EXPECT_EQ(0, ctl->enqueue(3, make_packet(frame_of(60, 2))));
  ASSERT_TRUE(sw.events.wait([](switch_events &e) { return e.packet_outs.size() == 1; }));
  EXPECT_EQ(frame_of(60, 2), sw.events.with([](switch_events &e) { return e.packet_outs[0].frame; }));
}

class verbose_packets : public packets {
  int verbosity() const override { return 3; }
};

// The verbose line reads the frame's addresses only where the frame has
// them.
TEST_F(verbose_packets, ShortFramesAreLoggedWithinTheirLength) {
  log_capture log;
  fake_switch &sw = connect_switch(0x1234, {port(3)});
  struct short_case {
    size_t len;
    const char *text;
  } cases[] = {{0, "eth.dst=- eth.src=-"},
               {4, "eth.dst=- eth.src=-"},
               {8, "eth.dst=01:02:03:04:05:06 eth.src=-"},
               {12, "eth.dst=01:02:03:04:05:06 eth.src=07:08:09:0A:0B:0C"}};
  for (const auto &c : cases) {
    EXPECT_EQ(0, ctl->enqueue(3, make_packet(frame_of(c.len, 1))));
    EXPECT_TRUE(log.saw(" pkg.len=" + std::to_string(c.len) + " " + c.text)) << c.len;
  }
  EXPECT_TRUE(sw.events.wait([](switch_events &e) { return e.packet_outs.size() == 4; }));
}

// The tap thread sends while packet-ins arrive and the statistics server
// reads counters.
TEST_F(packets, FramesBothWaysFromSeveralThreads) {
  fake_switch &sw = connect_switch(0x1234, {port(1), port(2)});
  constexpr int per_thread = 200;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (uint32_t p = 1; p <= 2; ++p)
    threads.emplace_back([&, p] {
      for (int i = 0; i < per_thread; ++i)
        if (ctl->enqueue(p, make_packet(frame_of(64, uint8_t(i)))) != 0)
          ++failures;
    });
  // A slow switch-side writer lets its queue fill up; the switch paces
  // instead of dropping, so that every frame is owed to the Linux side.
  threads.emplace_back([&] {
    for (int i = 0; i < per_thread; ++i)
      while (!sw.send_packet_in(in_port_match(1 + i % 2), frame_of(64, uint8_t(i))))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  threads.emplace_back([&] {
    const quenta::switch_interface::sai_port_stat_t id = quenta::switch_interface::SAI_PORT_STAT_TX_PACKETS;
    uint64_t value = 0;
    for (int i = 0; i < per_thread; ++i)
      ctl->get_statistics(1, 1, &id, &value);
  });
  for (auto &t : threads)
    t.join();
  EXPECT_EQ(0, failures.load());
  EXPECT_TRUE(sw.events.wait([](switch_events &e) { return e.packet_outs.size() == 2 * per_thread; }));
  EXPECT_TRUE(nbi->wait([](nbi_events &e) { return e.frames.size() == per_thread; }));
}

// A switch that answers the handshake and then reads nothing: the
// controller's frames pile up in the socket and then in its send queue.
class silent_switch {
public:
  explicit silent_switch(uint16_t port) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0)
      return;
    const uint8_t hello[] = {4, 0, 0, 8, 0, 0, 0, 1};
    ok = ::write(fd, hello, sizeof(hello)) == sizeof(hello);
  }
  ~silent_switch() { ::close(fd); }
  // Reads messages until the features request and answers it.
  bool handshake() {
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    while (ok) {
      uint8_t header[8];
      if (!read_all(header, 8))
        return false;
      const size_t len = size_t(header[2]) << 8 | header[3];
      std::vector<uint8_t> body(len > 8 ? len - 8 : 0);
      if (!body.empty() && !read_all(body.data(), body.size()))
        return false;
      if (header[1] != 5) // FEATURES_REQUEST
        continue;
      uint8_t reply[32] = {4, 6, 0, 32, header[4], header[5], header[6], header[7], 0, 0, 0, 0, 0, 0, 0x12, 0x34};
      reply[20] = 0xff; // tables
      return ::write(fd, reply, sizeof(reply)) == sizeof(reply);
    }
    return false;
  }
  // A port-status ADD of port 1, so that the controller knows the port.
  bool add_port_1() {
    uint8_t status[80] = {4, 12, 0, 80, 0, 0, 0, 2, 0 /* ADD */};
    status[19] = 1;                             // port_no
    status[20] = 0x02;                          // hw_addr 02:00:00:00:00:01
    status[25] = 0x01;
    std::memcpy(status + 32, "port1", 5);       // name
    return ::write(fd, status, sizeof(status)) == sizeof(status);
  }

private:
  bool read_all(uint8_t *buf, size_t n) {
    while (n) {
      const ssize_t r = ::read(fd, buf, n);
      if (r <= 0)
        return false;
      buf += r;
      n -= size_t(r);
    }
    return true;
  }
  int fd = -1;
  bool ok = false;
};

// A frame the library could not queue is a failure for the caller, not a
// frame reported as sent.
TEST_F(packets, EnqueueIntoAFullSendQueueFails) {
  silent_switch sw(of_port);
  ASSERT_TRUE(sw.handshake());
  ASSERT_TRUE(eventually([&] { return ctl->is_connected(); }));
  ASSERT_TRUE(sw.add_port_1());
  ASSERT_TRUE(eventually([&] { return ctl->get_dpt(0).get_ports().has_port(1); }));
  ctl->get_dpt(0).get_channel().set_conn(velt::cauxid(0)).get_socket().set_txqueue_max_size(4);
  const std::vector<uint8_t> frame = frame_of(1400, 1);
  velt::cvelsock &sock = ctl->get_dpt(0).get_channel().set_conn(velt::cauxid(0)).get_socket();
  int rv = 0, sent = 0;
  // Frames go until the socket and the queue are full. A full queue alone
  // may only be a writer that lags on a loaded machine, with room left in
  // the kernel that it fills meanwhile.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (sent < 200000 && std::chrono::steady_clock::now() < give_up) {
    if ((rv = ctl->enqueue(1, make_packet(frame))) == 0)
      ++sent;
    else if (sock.is_congested())
      break;
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_NE(0, rv) << "every one of " << sent << " frames reported as sent";
  velt::caddress_ll mac;
  mac.str2addr("02:00:00:00:00:01");
  // Port modifications have a queue of their own, which fills up as well,
  // once the writer's batch behind the stuck bytes is full (16 KiB, some
  // 400 of them).
  rv = 0;
  for (int i = 0; i < 2000 && rv == 0; ++i)
    rv = ctl->port_set_config(1, mac, i % 2);
  EXPECT_NE(0, rv);
}

} // namespace
} // namespace quenta_test
