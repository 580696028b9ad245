// A switch's life told with ip and bridge against the three programs as on
// a switch: after every step the switch holds exactly what a freshly
// started system makes of the kernel state reached so far, so a step that
// leaves something behind, or loses something the earlier steps made,
// shows. Each step is applied to the running system; the reference then
// starts everything anew and applies all steps up to it at once, and the
// next step goes on from there.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "system_fixture.h"

namespace e2e {
namespace {

struct step {
  const char *what;
  std::string batch; // ip -batch lines; "bridge " lines go to bridge -batch
};

bool apply(const std::string &lines) {
  std::string ip, bridge, out;
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);)
    (line.rfind("bridge ", 0) == 0 ? bridge : ip) += (line.rfind("bridge ", 0) == 0 ? line.substr(7) : line) + "\n";
  bool ok = true;
  if (!ip.empty())
    ok = sh("printf '%s' '" + ip + "' | ip -force -batch -", &out);
  if (ok && !bridge.empty())
    ok = sh("printf '%s' '" + bridge + "' | bridge -force -batch -", &out);
  if (!ok)
    ADD_FAILURE() << lines << out;
  return ok;
}

bool vlan_filtering_bridges() {
  const bool ok = sh("ip link add e2e-probe type bridge vlan_filtering 1");
  sh("ip link del e2e-probe");
  return ok;
}

std::vector<step> scenario(bool vlan_filtering) {
  std::vector<step> s = {
      {"addresses on two routed ports",
       "addr add 192.0.2.1/24 dev port1\nlink set port1 up\naddr add 198.51.100.1/24 dev port4\nlink set port4 up\n"},
      {"neighbours on both",
       "neigh replace 192.0.2.2 lladdr 02:00:00:00:01:02 dev port1 nud permanent\n"
       "neigh replace 198.51.100.2 lladdr 02:00:00:00:04:02 dev port4 nud permanent\n"},
      {"a route and an ECMP route",
       "route add 203.0.113.0/24 via 192.0.2.2\nroute add 10.20.0.0/16 nexthop via 192.0.2.2 nexthop via 198.51.100.2\n"},
      {"a neighbour moves to another address",
       "neigh replace 198.51.100.2 lladdr 02:00:00:00:04:99 dev port4 nud permanent\n"},
  };
  if (vlan_filtering)
    s.push_back({"ports 2 and 3 in a VLAN-filtering bridge, VLAN 10 untagged, VLAN 20 tagged on port 3",
                 "link add br0 type bridge vlan_filtering 1\nlink set port2 master br0\nlink set port3 master br0\n"
                 "bridge vlan add dev port2 vid 10 pvid untagged\nbridge vlan add dev port3 vid 10 pvid untagged\n"
                 "bridge vlan add dev port3 vid 20\nlink set port2 up\nlink set port3 up\nlink set br0 up\n"
                 "bridge fdb add 02:00:00:00:00:22 dev port2 master static vlan 10\n"});
  else
    s.push_back({"ports 2 and 3 routed", "addr add 10.0.2.1/24 dev port2\naddr add 10.0.3.1/24 dev port3\n"
                                         "link set port2 up\nlink set port3 up\n"});
  s.push_back({"one route goes, the ECMP route loses a next hop",
               "route del 203.0.113.0/24\nroute replace 10.20.0.0/16 via 198.51.100.2\n"});
  s.push_back({"a port goes down and comes up", "link set port4 down\nlink set port4 up\n"});
  s.push_back({"addresses and neighbours go", "neigh flush nud permanent\naddr flush dev port1\naddr flush dev port4\n"});
  return s;
}

TEST(scenario, SwitchEqualsAFreshStartAfterEveryStep) {
  const std::string why = system_under_test::isolate();
  if (!why.empty())
    GTEST_SKIP() << why;
  const std::vector<step> steps = scenario(vlan_filtering_bridges());
  system_under_test live(system_under_test::options{});
  ASSERT_TRUE(live.start()) << live.failure() << live.logs();
  std::string so_far;
  for (const auto &s : steps) {
    SCOPED_TRACE(s.what);
    so_far += s.batch;
    ASSERT_TRUE(apply(s.batch));
    const std::string now = canonical_dump(live.settled_dump());

    // The same kernel state, programmed from nothing.
    ASSERT_TRUE(live.restart_all()) << live.failure();
    ASSERT_TRUE(apply(so_far));
    const std::string fresh = live.await_canonical(now);
    EXPECT_EQ(fresh, "") << "after \"" << s.what << "\" the running system holds\n"
                         << now << "\nwhere a fresh start holds\n"
                         << fresh;
  }
  EXPECT_EQ(live.serving(), "") << live.logs();
}

} // namespace
} // namespace e2e
