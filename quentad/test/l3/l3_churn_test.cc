// Route churn: 100,000 routes (every tenth over two next hops; fewer in
// sanitizer builds, QUENTA_L3_CHURN_ROUTES to choose) go into the kernel at
// once, half of them go again, a tenth change their next hops,
// and then all go; after each round the switch holds exactly the kernel's
// routes with the kernel's next hops, none left and none missing.
#include "l3_churn_fixture.h"

namespace l3_test {
namespace {

const int routes = churn_routes(10000, 10000);

TEST_F(l3_churn, routes_in_and_out_at_once) {
  add_next_hops();
  auto add = [](int i) {
    return "route add " + churn_prefix(i) +
           (i % 10 ? " via 10.0.1.2"
                   : " nexthop via 10.0.1.2 nexthop via 10.0.2.2");
  };
  batch("add", add, 0, routes);
  EXPECT_TRUE(switch_equals_kernel()) << "after adding";

  batch("del_half", [](int i) { return "route del " + churn_prefix(i); }, 0, routes, 2);
  batch("change", [](int i) {
    return "route replace " + churn_prefix(i) +
           (i % 6 == 1 ? " via 10.0.2.2"
                       : " nexthop via 10.0.1.2 nexthop via 10.0.2.2");
  }, 1, routes, 5);
  EXPECT_TRUE(switch_equals_kernel()) << "after deleting half and changing";

  // The rest: the odd ones, and the even ones the replace put back.
  batch("del_rest", [](int i) {
    return i % 2 || i % 5 == 1 ? "route del " + churn_prefix(i) : "";
  }, 0, routes);
  EXPECT_EQ("", sh("ip -4 route show table main root 20.0.0.0/8").out);
  EXPECT_TRUE(switch_equals_kernel()) << "after deleting all";
  EXPECT_EQ(0u, groups_of("l3_ecmp"));
}

} // namespace
} // namespace l3_test
