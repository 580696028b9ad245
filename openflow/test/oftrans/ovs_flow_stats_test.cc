// Open vSwitch holding thousands of flows answers a flow statistics request
// with a reply too long for one message, split over several; the connection
// hands its owner one reply holding every flow.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <set>
#include <thread>

#include <velt/common/openflow/messages/cofmsg_flow_stats.h>

#include <testing/ovs/ovs_switch.h>

#include "conn_util.h"

namespace {
using namespace oftrans_test;
using velt::cvelconn;
using velt::openflow::cofflow_stats_request;
using velt::openflow::cofmsg_flow_stats_reply;
using velt::openflow::cofmsg_flow_stats_request;

// An IPv4 flow matched on its destination takes about 72 bytes in an OpenFlow 1.3 flow statistics
// reply, so 3000 of them come to some 216000, several times what the 16-bit length of one message
// can state.
constexpr uint32_t flows = 3000;

// One flow per cookie 1..n, each with its own destination.
void write_flows(const std::string &file, uint32_t n) {
  std::ofstream f(file);
  // Each index gives its own destination, 3000 giving 10.0.11.184. Two equal matches would replace
  // one another in the switch and leave fewer flows than n.
  for (uint32_t i = 1; i <= n; ++i)
    f << "cookie=" << i << ",priority=100,ip,nw_dst=10." << (i >> 16 & 0xff) << '.' << (i >> 8 & 0xff) << '.'
      << (i & 0xff) << ",actions=drop\n";
}

TEST(ovs_flow_stats, split_reply_of_3000_flows_reaches_the_owner_joined) {
  std::string why = velt_test::ovs_switch::unavailable();
  if (!why.empty())
    GTEST_SKIP() << why;
  velt_test::ovs_switch ovs;
  ASSERT_TRUE(ovs.start("oftseg")) << ovs.error();
  std::unique_ptr<raw_listener> made;
  // Built inside the callback because a socket stays in the network namespace it was created in;
  // the pointer lets the listener outlive the callback.
  ASSERT_TRUE(ovs.in_netns([&] { made = std::make_unique<raw_listener>(); }));
  raw_listener &listener = *made;
  ASSERT_TRUE(ovs.add_bridge("OpenFlow13", listener.port));
  conn_recorder env;
  cvelconn conn(&env);
  ASSERT_NO_FATAL_FAILURE(accept_datapath(listener, conn, {4}));
  ASSERT_TRUE(env.wait_for("established", 1, 10000ms));

  write_flows(ovs.path("flows.txt"), flows);
  ASSERT_EQ(ovs.run("ovs-ofctl -O OpenFlow13 add-flows " + ovs.get_bridge() + " flows.txt"), 0);

  velt::ctimespec expiry = velt::ctimespec::now();
  expiry.expire_in(20);
  conn.send_message(new cofmsg_flow_stats_request(4, 0x777, 0, cofflow_stats_request(4)), expiry);

  auto replies = [&] {
    std::vector<cofmsg_flow_stats_reply *> r;
    for (size_t i = 0; auto *m = env.recv_msg(i); ++i)
      if (auto *f = dynamic_cast<cofmsg_flow_stats_reply *>(m))
        r.push_back(f);
    return r;
  };
  ASSERT_TRUE(eventually([&] { return !replies().empty(); }, 20000ms)) << "no flow statistics reply";
  // Leaves time for a stray second reply to arrive; without it the count of one below could pass
  // too early.
  std::this_thread::sleep_for(300ms);
  auto r = replies();
  ASSERT_EQ(r.size(), 1u) << "one joined reply, no segment on its own";
  cofmsg_flow_stats_reply &reply = *r[0];
  EXPECT_EQ(reply.get_xid(), 0x777u);
  // Bit 0 is the flag for more parts to follow, which a joined reply must not carry.
  EXPECT_EQ(reply.get_stats_flags() & 1, 0);
  EXPECT_GT(reply.length(), 65535u) << "too long for one message, so it came in segments";
  // The set drops duplicates, so 3000 distinct cookies with 1 as the smallest and 3000 as the
  // largest can only be 1 to 3000 with none missing.
  std::set<uint64_t> cookies;
  for (auto &kv : reply.get_body().get_entries())
    cookies.insert(kv.second.get_cookie());
  EXPECT_EQ(reply.get_body().size(), flows);
  ASSERT_EQ(cookies.size(), flows) << "every flow once";
  EXPECT_EQ(*cookies.begin(), 1u);
  EXPECT_EQ(*cookies.rbegin(), flows);
  EXPECT_EQ(conn.pending_segments_size(), 0u);
  EXPECT_EQ(conn.pending_requests_size(), 0u);
  conn.close();
}

} // namespace
