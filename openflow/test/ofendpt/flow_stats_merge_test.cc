// An endpoint-base controller asks Open vSwitch, holding 3000 flows, for its
// flow statistics through the datapath handle: the switch splits the reply,
// and the handle's flow statistics callback sees it once, with every flow.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <velt/common/cvelbase.h>
#include <velt/common/openflow/cofflowstats.h>
#include <velt/common/openflow/messages/cofmsg_flow_stats.h>

#include <testing/ovs/ovs_switch.h>

#include "../oftrans/sock_util.h"

namespace {
using namespace oftrans_test;
using velt::cauxid;
using velt::cveldpt;
namespace of = velt::openflow;

// Loads a real switch with this many flows and checks that a split statistics reply reaches the
// application as one. At 56 bytes or more per entry, 3000 flows need at least 168,000 bytes, while
// an OpenFlow length field ends at 65,535, so the switch has to split. The controller's callbacks
// record xids, flags and cookies under mu, and the test polls them. The order is fixed: listen,
// add the bridge, wait for the attach, load the flows, then ask.
constexpr uint32_t flows = 3000;

class stats_controller : public velt::cvelbase {
public:
  stats_controller() { versionbitmap.add_ofp_version(4); }
  // Stops the base while the overrides and the members they write still exist.
  ~stats_controller() override { shutdown(); }

  void handle_dpt_open(cveldpt &) override { opened = true; }
  void handle_flow_stats_reply(cveldpt &, const cauxid &, of::cofmsg_flow_stats_reply &m) override {
    std::lock_guard<std::mutex> g(mu);
    reply_xids.push_back(m.get_xid());
    more_flags.push_back(m.get_stats_flags() & 1);
    // Replaced per callback: segments delivered singly would leave several xids and just the last
    // part's cookies.
    cookies.clear();
    for (auto &kv : m.get_body().get_entries())
      cookies.push_back(kv.second.get_cookie());
  }
  void handle_flow_stats_reply_timeout(cveldpt &, uint32_t xid) override {
    std::lock_guard<std::mutex> g(mu);
    timeouts.push_back(xid);
  }

  std::atomic<bool> opened{false};
  std::mutex mu;
  std::vector<uint32_t> reply_xids, timeouts;
  std::vector<int> more_flags;
  std::vector<uint64_t> cookies; // of the last reply
};

TEST(flow_stats_merge, flow_statistics_of_3000_flows_arrive_merged) {
  std::string why = velt_test::ovs_switch::unavailable();
  if (!why.empty())
    GTEST_SKIP() << why;
  velt_test::ovs_switch ovs;
  ASSERT_TRUE(ovs.start("ofeseg")) << ovs.error();
  const uint16_t port = free_port();
  stats_controller ctl;
  // The switch reaches the controller on the loopback of its own namespace.
  ASSERT_TRUE(ovs.in_netns([&] { ctl.dpt_sock_listen(velt::csockaddr(AF_INET, "127.0.0.1", port)); }));
  ASSERT_TRUE(ovs.add_bridge("OpenFlow13", port));
  ASSERT_TRUE(eventually([&] { return ctl.opened.load(); }, 20000ms)) << "ovs-vswitchd did not attach";

  {
    std::ofstream f(ovs.path("flows.txt"));
    // Each i gives its own match and cookie, so no flow replaces another: i = 8 becomes cookie 8,
    // priority 101, port 8.
    for (uint32_t i = 1; i <= flows; ++i)
      f << "cookie=" << i << ",priority=" << (100 + i % 7) << ",tcp,tp_dst=" << i << ",actions=drop\n";
  }
  ASSERT_EQ(ovs.run("ovs-ofctl -O OpenFlow13 add-flows " + ovs.get_bridge() + " flows.txt"), 0);

  cveldpt &dpt = ctl.get_dpt(0);
  uint32_t xid = 0;
  dpt.send_flow_stats_request(cauxid(0), 0, of::cofflow_stats_request(4), 20, &xid);
  ASSERT_TRUE(eventually(
      [&] {
        std::lock_guard<std::mutex> g(ctl.mu);
        return !ctl.reply_xids.empty();
      },
      20000ms))
      << "no flow statistics reply";
  // Slept without the lock, so that a late segment could still be recorded and fail the checks.
  std::this_thread::sleep_for(300ms);
  std::lock_guard<std::mutex> g(ctl.mu);
  EXPECT_EQ(ctl.reply_xids, std::vector<uint32_t>{xid}) << "one reply for the request, no segment on its own";
  EXPECT_EQ(ctl.more_flags, std::vector<int>{0});
  EXPECT_TRUE(ctl.timeouts.empty());
  ASSERT_EQ(ctl.cookies.size(), flows);
  // 3000 distinct integers from 1 to 3000 are exactly the cookies loaded, with none lost or
  // doubled.
  std::set<uint64_t> distinct(ctl.cookies.begin(), ctl.cookies.end());
  EXPECT_EQ(distinct.size(), flows);
  EXPECT_EQ(*distinct.begin(), 1u);
  EXPECT_EQ(*distinct.rbegin(), flows);
}

} // namespace
