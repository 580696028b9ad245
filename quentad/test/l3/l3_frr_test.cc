// Route churn from a routing daemon: FRR's zebra and bgpd in quentad's
// namespace install what two eBGP peers announce, 100,000 routes (fewer in
// sanitizer builds, QUENTA_L3_CHURN_ROUTES to choose), every tenth over both
// peers and so over two next hops. The second path goes and comes back, all
// routes go and come back, and zebra stops with the routes installed; after
// each step the switch holds exactly the kernel's routes, none left and
// none missing.
#include "frr_daemons.h"
#include "l3_churn_fixture.h"

namespace l3_test {
namespace {

const int routes = churn_routes(5000, 2000);
// Each wait for the daemons is bounded; sanitizer builds of quentad do not
// slow the daemons down.
constexpr int daemon_seconds = 300;

TEST_F(l3_churn, routes_from_a_routing_daemon) {
  const std::string missing = frr_daemons::missing();
  if (!missing.empty())
    GTEST_SKIP() << missing;
  add_next_hops();
  frr_peer all{"10.0.1.2", {}}, tenth{"10.0.2.2", {}};
  for (int i = 0; i < routes; ++i) {
    all.prefixes.push_back(churn_prefix(i));
    if (i % 10 == 0)
      tenth.prefixes.push_back(churn_prefix(i));
  }
  const size_t total = all.prefixes.size(), ecmp = tenth.prefixes.size();
  frr_daemons frr({all, tenth});
  ASSERT_EQ("", frr.start_router());
  ASSERT_EQ("", frr.start_peer(0));
  ASSERT_EQ("", frr.start_peer(1));
  ASSERT_TRUE(kernel_routes_reach(total, ecmp, daemon_seconds)) << frr.logs();
  EXPECT_TRUE(switch_equals_kernel()) << "after the routes came";

  frr.stop_peer(1);
  ASSERT_TRUE(kernel_routes_reach(total, 0, daemon_seconds)) << frr.logs();
  EXPECT_TRUE(switch_equals_kernel()) << "after the second paths went";
  ASSERT_EQ("", frr.start_peer(1));
  ASSERT_TRUE(kernel_routes_reach(total, ecmp, daemon_seconds)) << frr.logs();
  EXPECT_TRUE(switch_equals_kernel()) << "after the second paths came back";

  frr.stop_peer(0);
  frr.stop_peer(1);
  ASSERT_TRUE(kernel_routes_reach(0, 0, daemon_seconds)) << frr.logs();
  EXPECT_TRUE(switch_equals_kernel()) << "after all routes went";
  EXPECT_EQ(0u, groups_of("l3_ecmp"));

  ASSERT_EQ("", frr.start_peer(0));
  ASSERT_EQ("", frr.start_peer(1));
  ASSERT_TRUE(kernel_routes_reach(total, ecmp, daemon_seconds)) << frr.logs();
  EXPECT_TRUE(switch_equals_kernel()) << "after the routes came again";

  // zebra takes its routes out of the kernel as it goes; whatever it
  // leaves (when killed), the switch holds what the kernel holds.
  frr.stop_zebra();
  EXPECT_TRUE(switch_equals_kernel()) << "after zebra stopped";
  if (sh("ip -4 route show table main root 20.0.0.0/8").out.empty()) {
    EXPECT_EQ(0u, groups_of("l3_ecmp"));
  }
}

} // namespace
} // namespace l3_test
