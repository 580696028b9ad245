// A switch that goes away while its split reply is being joined: the
// connection ends on one thread while its application thread is still
// merging segments, and nothing of the reassembly state may be freed under
// the merge. Runs under ASan and TSan.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include <velt/common/openflow/messages/cofmsg_table_features_stats.h>

#include "conn_util.h"
#include "seg_util.h"

namespace {
using namespace oftrans_test;
using namespace seg_test;
using velt::cvelconn;

constexpr uint32_t reply_xid = 0x7ab1e;

// A controller-side connection to a raw switch, established, with a table
// features request of its own outstanding.
struct switch_link {
  conn_recorder env;
  std::unique_ptr<cvelconn> conn{new cvelconn(&env)};
  int peer = -1;
  switch_link() {
    raw_listener l;
    peer = raw_connect(l.port);
    conn->tcp_accept(l.accept_one(), versions({4}), cvelconn::MODE_PEER_IS_DATAPATH);
    read_until_type(peer, 0);
    send_bytes(peer, hello_bytes(4, 1, {4}));
    auto req = read_until_type(peer, 5);
    send_bytes(peer, features_reply_bytes(req.size() >= 8 ? xid_of(req) : 0, 0x42, 0));
    env.wait_for("established");
    conn->send_message(new cofmsg_table_features_stats_request(4, reply_xid, 0, coftables(4)),
                       velt::ctimespec::now() + velt::ctimespec(30, 0));
    read_until_type(peer, 18);
  }
  ~switch_link() {
    conn.reset();
    if (peer >= 0)
      ::close(peer);
  }
  void reset_peer() {
    linger l{1, 0};
    setsockopt(peer, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
    ::close(peer);
    peer = -1;
  }
};

// Segments heavy enough to keep the joining thread busy: every table carries
// a long OXM list.
std::vector<uint8_t> heavy_segment(uint8_t first_table) {
  entries es;
  for (uint32_t t = 0; t < 40; ++t)
    es.push_back({uint8_t(first_table + t), t});
  std::unique_ptr<cofmsg> m(kind("table features reply").make(4, reply_xid, 1, es));
  return bytes_of(*m);
}

TEST(close_race, connection_ending_mid_join_leaves_the_joiner_nothing_freed) {
  const std::vector<uint8_t> segments[] = {heavy_segment(0), heavy_segment(40), heavy_segment(80)};
  struct {
    const char *name;
    bool owner_closes; // else the switch resets its end
  } cases[] = {{"switch resets", false}, {"owner closes", true}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < 15; ++round) {
      switch_link s;
      for (int i = 0; i < 60; ++i)
        send_bytes(s.peer, segments[i % 3]);
      // Closed while the application thread is joining what came in.
      ASSERT_TRUE(eventually([&] { return s.conn->pending_segments_size() == 1; }, 5000ms));
      if (c.owner_closes)
        s.conn->close();
      else
        s.reset_peer();
      ASSERT_TRUE(s.env.wait_for("closed", 1, 10000ms));
      EXPECT_EQ(s.conn->pending_segments_size(), 0u);
      EXPECT_EQ(s.env.count("recv"), 0u) << "an unfinished reply is never delivered";
      std::this_thread::sleep_for(2ms);
      EXPECT_EQ(s.env.count("closed"), 1u);
    }
  }
}
} // namespace
