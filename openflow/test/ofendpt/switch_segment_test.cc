// The switch side answers ovs-ofctl's statistics requests with thousands of
// entries: the replies go out split, ovs-ofctl prints every entry, and a
// relay between the two cuts our byte stream into messages to check each
// segment as it passed on the wire.
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include <velt/common/cvelbase.h>
#include <velt/common/openflow/cofports.h>
#include <velt/common/openflow/messages/cofmsg_barrier.h>
#include <velt/common/openflow/messages/cofmsg_features.h>
#include <velt/common/openflow/messages/cofmsg_flow_stats.h>
#include <velt/common/openflow/messages/cofmsg_port_desc_stats.h>
#include <velt/common/openflow/messages/cofmsg_port_stats.h>

#include <testing/ovs/ovs_switch.h>

#include "../oftrans/sock_util.h"

namespace {
using namespace oftrans_test;
using velt::cauxid;
using velt::cvelctl;
namespace of = velt::openflow;

// Enough to overflow one message, whose 16-bit length ends at 65535: at 64 bytes per port
// description, 3000 entries take 192000 bytes, so at least three segments are needed.
constexpr uint32_t entries = 3000;

// Each handler passes its complete array to one send call and leaves the splitting to the library,
// which is the behaviour under test.
class big_datapath : public velt::cvelbase {
public:
  big_datapath() { versionbitmap.add_ofp_version(4); }
  // Ends the handlers before the derived part they belong to is destroyed.
  ~big_datapath() override { shutdown(); }

  static of::cofports ports(uint8_t v) {
    of::cofports ps(v);
    for (uint32_t no = 1; no <= entries; ++no) {
      auto &p = ps.add_port(no);
      p.set_port_no(no);
      p.set_name("vp" + std::to_string(no));
      // The number fills the low bytes of the address: port 3000, 0xbb8, gets 02:00:00:00:0b:b8.
      p.set_hwaddr(velt::caddress_ll(uint64_t(0x020000000000ull + no)));
    }
    return ps;
  }
  void handle_features_request(cvelctl &ctl, const cauxid &auxid, of::cofmsg_features_request &m) override {
    // The port list stays empty because a 1.3 features reply has none; the ports are sent on a
    // port description request.
    ctl.send_features_reply(auxid, m.get_xid(), 0x5e9, 256, 1, 0x47, 0, 0, of::cofports(4));
  }
  void handle_flow_stats_request(cvelctl &ctl, const cauxid &auxid, of::cofmsg_flow_stats_request &m) override {
    of::cofflowstatsarray flows(4);
    for (uint32_t i = 1; i <= entries; ++i) {
      auto &f = flows.add_flow_stats(i);
      // The cookie is what tells one printed flow from another in the test, so it must be unique.
      f.set_cookie(i);
      f.set_priority(100);
      f.set_packet_count(i);
    }
    ctl.send_flow_stats_reply(auxid, m.get_xid(), flows, 0);
  }
  void handle_port_stats_request(cvelctl &ctl, const cauxid &auxid, of::cofmsg_port_stats_request &m) override {
    of::cofportstatsarray stats(4);
    for (uint32_t no = 1; no <= entries; ++no) {
      auto &s = stats.add_port_stats(no);
      s.set_port_no(no);
      s.set_rx_packets(no);
    }
    ctl.send_port_stats_reply(auxid, m.get_xid(), stats, 0);
  }
  void handle_port_desc_stats_request(cvelctl &ctl, const cauxid &auxid,
                                      of::cofmsg_port_desc_stats_request &m) override {
    ctl.send_port_desc_stats_reply(auxid, m.get_xid(), ports(ctl.get_version()), 0);
  }
  void handle_barrier_request(cvelctl &ctl, const cauxid &auxid, of::cofmsg_barrier_request &m) override {
    ctl.send_barrier_reply(auxid, m.get_xid());
  }
};

using wire_msg = std::vector<uint8_t>;

// Relays TCP connections from clients to a server port on loopback, one at
// a time, and cuts what the server sends into OpenFlow messages by their
// length fields; a length below the header ends the cutting as broken.
class framing_relay {
public:
  explicit framing_relay(uint16_t server) : server(server), th([this] { loop(); }) {}
  // The thread sees the flag after at most one poll timeout, about 100 ms when idle, and is joined
  // before the members it uses go away.
  ~framing_relay() {
    stop = true;
    th.join();
  }
  uint16_t port() const { return listener.port; }
  // Returns a copy taken under the lock, because the relay thread may append meanwhile.
  std::vector<wire_msg> messages() {
    std::lock_guard<std::mutex> g(mu);
    return msgs;
  }
  bool broken() {
    std::lock_guard<std::mutex> g(mu);
    return bad;
  }

private:
  void loop() {
    while (!stop) {
      // The timeout is there so that stop is looked at even when no client comes.
      pollfd l{listener.fd, POLLIN, 0};
      if (poll(&l, 1, 100) <= 0)
        continue;
      int client = ::accept(listener.fd, nullptr, nullptr);
      // Each client gets a server connection of its own. If either side fails, nothing is relayed
      // and whichever socket did open is closed.
      int upstream = raw_connect(server);
      if (client >= 0 && upstream >= 0)
        relay(client, upstream);
      if (client >= 0)
        ::close(client);
      if (upstream >= 0)
        ::close(upstream);
    }
  }
  void relay(int client, int upstream) {
    // Local to the connection, so an incomplete message left by one client cannot shift the
    // framing of the next.
    wire_msg pending;
    std::array<uint8_t, 65536> buf;
    while (!stop) {
      pollfd p[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
      if (poll(p, 2, 100) <= 0)
        continue;
      for (int i = 0; i < 2; ++i) {
        // Hang-ups and errors are let through as well: recv then returns 0 or less, which ends the
        // relay instead of spinning on poll.
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
          continue;
        ssize_t n = ::recv(p[i].fd, buf.data(), buf.size(), 0);
        if (n <= 0)
          return;
        // MSG_NOSIGNAL keeps a client that has already left from killing the test process with
        // SIGPIPE. A short write ends the relay, as the rest would be lost.
        if (::send(p[1 - i].fd, buf.data(), size_t(n), MSG_NOSIGNAL) != n)
          return;
        // Only the server's bytes are cut, and only after they were forwarded, so the client can
        // be finished before its last message is recorded.
        if (i == 1)
          cut(pending, buf.data(), size_t(n));
      }
    }
  }
  void cut(wire_msg &pending, const uint8_t *data, size_t n) {
    pending.insert(pending.end(), data, data + n);
    std::lock_guard<std::mutex> g(mu);
    while (!bad && pending.size() >= 8) {
      // The length is big-endian in bytes 2 and 3: 0x01 0x10 gives 272. It counts the header, so a
      // value below 8 is impossible, and 0 would keep this loop from advancing.
      size_t len = size_t(pending[2] << 8 | pending[3]);
      if (len < 8) {
        bad = true;
        return;
      }
      // The message is still incomplete; its bytes wait in pending for the next read.
      if (pending.size() < len)
        return;
      msgs.emplace_back(pending.begin(), pending.begin() + long(len));
      pending.erase(pending.begin(), pending.begin() + long(len));
    }
  }

  raw_listener listener;
  uint16_t server;
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::vector<wire_msg> msgs;
  bool bad = false;
  // Declared last so that the listener, mutex and flags are initialized before the thread starts
  // using them.
  std::thread th;
};

std::string run(const std::string &cmd) { return velt_test::command_output(cmd + " 2>&1"); }

// Distinct first captures of the pattern in the text.
std::set<std::string> captures(const std::string &text, const std::string &pattern) {
  // A set, so an entry printed twice counts once and cannot hide a missing one.
  std::set<std::string> found;
  std::regex re(pattern);
  for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it)
    found.insert((*it)[1]);
  return found;
}

TEST(switch_segment, ovs_ofctl_prints_every_entry_of_split_replies) {
  if (std::system("command -v ovs-ofctl >/dev/null") != 0)
    GTEST_SKIP() << "ovs-ofctl is not installed";
  const uint16_t port = free_port();
  big_datapath app;
  app.ctl_sock_listen(velt::csockaddr(AF_INET, "127.0.0.1", port));
  // Declared after app, so it is destroyed first and stops relaying while the endpoint is still
  // up.
  framing_relay relay(port);
  const std::string target = " tcp:127.0.0.1:" + std::to_string(relay.port());

  struct {
    const char *command;
    uint16_t multipart_type;
    const char *entry; // one capture per printed entry
  } cases[] = {
      {"dump-flows", of::OFPMP_FLOW, R"(cookie=0x([0-9a-f]+),)"},
      {"dump-ports", of::OFPMP_PORT_STATS, R"(port +(\d+): rx pkts=)"},
      {"dump-ports-desc", of::OFPMP_PORT_DESC, R"( (\d+)\(vp\d+\): addr:)"},
  };
  // Index of the first message not yet examined; the relay keeps the messages of all commands in
  // one list.
  size_t seen = 0;
  for (auto &c : cases) {
    SCOPED_TRACE(c.command);
    const std::string out = run(std::string("timeout 30 ovs-ofctl --no-names -O OpenFlow13 ") + c.command + target);
    EXPECT_EQ(captures(out, c.entry).size(), entries) << out.substr(0, 2000);

    // Recording trails forwarding, so the test waits for the first new message and then allows a
    // moment for the last ones.
    ASSERT_TRUE(eventually([&] { return relay.messages().size() > seen; }));
    std::this_thread::sleep_for(100ms);
    auto msgs = relay.messages();
    ASSERT_FALSE(relay.broken()) << "a length field that does not frame the stream";
    std::vector<wire_msg> segments;
    for (size_t i = seen; i < msgs.size(); ++i) {
      const wire_msg &m = msgs[i];
      EXPECT_EQ(m[0], 4);
      // Type 19 is a multipart reply, with its multipart type in bytes 8 and 9. The size check
      // also covers the flags read at byte 11 below.
      if (m[1] == 19 && m.size() >= 16 && (m[8] << 8 | m[9]) == c.multipart_type)
        segments.push_back(m);
    }
    seen = msgs.size();
    ASSERT_GE(segments.size(), 2u) << "split into segments";
    for (size_t i = 0; i < segments.size(); ++i) {
      EXPECT_LE(segments[i].size(), 65535u);
      // MORE is the lowest bit of the flags in bytes 10 and 11: three segments must show 1, 1, 0.
      EXPECT_EQ(segments[i][11] & 1, i + 1 < segments.size() ? 1 : 0) << "MORE on all but the last";
      // Bytes 4 to 7 hold the xid, by which the client joins the segments into one reply.
      EXPECT_TRUE(std::equal(segments[i].begin() + 4, segments[i].begin() + 8, segments[0].begin() + 4))
          << "one xid";
    }
  }
}

} // namespace
