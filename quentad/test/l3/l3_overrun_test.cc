// Routes that change while the netlink thread cannot read: the socket
// overruns, the mirror reads the kernel again, and the switch must end as
// the kernel is, with the routes added, deleted and moved to other next
// hops meanwhile; then again after every route went during a second
// overrun. Kernel state in a namespace of the test's own, the recording
// switch as the controller, the socket's buffer small. Under the address
// sanitizer whatever a resync leaves unreleased is reported as a leak when
// the test ends.
#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "log_capture.h"
#include "routed_ports_fixture.h"

namespace quenta::test {
namespace {

using namespace std::chrono_literals;

const std::map<std::string, std::string> next_hop_macs = {
    {"10.0.1.2", "02:aa:00:00:00:02"},
    {"10.0.2.2", "02:aa:00:00:00:03"},
};

std::string prefix(int i) { return "20." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".0"; }

// Routes under 20.0.0.0/8 as "<network> <next hop MACs>", from what the
// switch was told: routes, egress objects and ECMP groups as the calls
// left them.
std::vector<std::string> switch_routes(const std::vector<recording_switch::call> &calls, size_t *groups) {
  std::map<std::string, std::pair<uint32_t, bool>> routes; // network: egress or group id, is ECMP
  std::map<uint32_t, std::string> egress;                  // id: destination MAC
  std::map<uint32_t, std::set<uint32_t>> ecmp;
  for (const auto &c : calls) {
    std::vector<std::string> a;
    std::string args = c.args;
    // ECMP members come in braces: "7,{1,2}".
    const size_t brace = args.find('{');
    std::string members = brace == std::string::npos ? "" : args.substr(brace + 1, args.find('}') - brace - 1);
    if (brace != std::string::npos)
      args.erase(brace);
    std::istringstream in(args);
    for (std::string f; std::getline(in, f, ',');)
      a.push_back(f);
    std::set<uint32_t> ids;
    std::istringstream m(members);
    for (std::string f; std::getline(m, f, ',');)
      ids.insert(uint32_t(std::stoul(f)));
    if (c.op == "l3_unicast_route_add" && a[0].rfind("20.", 0) == 0)
      routes[a[0]] = {uint32_t(std::stoul(a[2])), a[3] == "1"};
    else if (c.op == "l3_unicast_route_remove")
      routes.erase(a[0]);
    else if (c.op == "l3_egress_create" || c.op == "l3_egress_update")
      egress[uint32_t(std::stoul(a[4]))] = a[3];
    else if (c.op == "l3_egress_remove")
      egress.erase(uint32_t(std::stoul(a[0])));
    else if (c.op == "l3_ecmp_add" || c.op == "l3_ecmp_update")
      ecmp[uint32_t(std::stoul(a[0]))] = ids;
    else if (c.op == "l3_ecmp_remove")
      ecmp.erase(uint32_t(std::stoul(a[0])));
  }
  *groups = ecmp.size();
  std::vector<std::string> out;
  for (const auto &r : routes) {
    std::set<std::string> macs;
    const std::set<uint32_t> via = r.second.second ? ecmp[r.second.first] : std::set<uint32_t>{r.second.first};
    for (uint32_t id : via)
      macs.insert(egress.count(id) ? egress[id] : "egress " + std::to_string(id) + "?");
    std::string line = r.first;
    for (const auto &mac : macs)
      line += " " + mac;
    out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The kernel's routes under 20.0.0.0/8 in the same form.
std::vector<std::string> kernel_routes() {
  std::vector<std::string> out;
  std::istringstream in(sh("ip -4 -o route show root 20.0.0.0/8").out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string network, w;
    words >> network;
    std::set<std::string> macs;
    while (words >> w)
      if (w == "via" && words >> w)
        macs.insert(next_hop_macs.count(w) ? next_hop_macs.at(w) : "unknown " + w);
    std::string text = network.substr(0, network.find('/'));
    for (const auto &mac : macs)
      text += " " + mac;
    out.push_back(text);
  }
  std::sort(out.begin(), out.end());
  return out;
}

class l3_overrun : public routed_ports_fixture {
protected:
  std::string more_commands() const override {
    return R"(
      ip neigh add 10.0.1.2 lladdr 02:aa:00:00:00:02 dev swp1 nud permanent
      ip neigh add 10.0.2.2 lladdr 02:aa:00:00:00:03 dev swp2 nud permanent
    )";
  }

  // One ip -batch of the lines, with the netlink thread held back while
  // the kernel takes them when `held`.
  void batch(const std::vector<std::string> &lines, bool held) {
    {
      std::ofstream out("/run/routes.batch");
      for (const auto &l : lines)
        out << l << "\n";
    }
    std::optional<cnetlink_peer::hold_back> hold;
    if (held)
      hold.emplace(*peer);
    command_result r = sh("ip -batch /run/routes.batch");
    hold.reset();
    ASSERT_EQ(0, r.status) << r.out;
  }

  // Waits until the switch holds the kernel's routes; the difference when
  // it does not.
  ::testing::AssertionResult switch_equals_kernel(size_t *groups) {
    const std::vector<std::string> kernel = kernel_routes();
    std::vector<std::string> got;
    for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
      got = switch_routes(sw.calls(), groups);
      if (got == kernel)
        return ::testing::AssertionSuccess();
      std::this_thread::sleep_for(200ms);
    }
    return ::testing::AssertionFailure() << line_diff(got, kernel);
  }
};

std::string via(int i) {
  return i % 5 ? " via 10.0.1.2" : " nexthop via 10.0.1.2 nexthop via 10.0.2.2";
}

TEST_F(l3_overrun, the_switch_equals_the_kernel_after_overruns) {
  const int first = 1000, more = 2000;
  std::vector<std::string> lines;
  for (int i = 0; i < first; ++i)
    lines.push_back("route add " + prefix(i) + "/24 proto static" + via(i));
  batch(lines, false);
  size_t groups = 0;
  ASSERT_TRUE(switch_equals_kernel(&groups)) << "before any overrun";
  // The ECMP routes share their next hops, and so one group.
  EXPECT_EQ(1u, groups);

  // Half of them go, a quarter move to other next hops (single to ECMP and
  // back), and twice as many come, all while nobody reads.
  log_capture log;
  lines.clear();
  for (int i = 0; i < first; i += 2)
    lines.push_back("route del " + prefix(i) + "/24 proto static");
  for (int i = 1; i < first; i += 4)
    lines.push_back("route replace " + prefix(i) + "/24 proto static" + via(i + 1));
  for (int i = first; i < first + more; ++i)
    lines.push_back("route add " + prefix(i) + "/24 proto static" + via(i));
  batch(lines, true);
  EXPECT_TRUE(switch_equals_kernel(&groups)) << "after the first overrun";
  EXPECT_LE(1, log.count("resync_caches: resynchronising with the kernel (")) << "no overrun";

  // Everything goes during a second one.
  lines.clear();
  for (int i = 1; i < first + more; ++i)
    if (i >= first || i % 2)
      lines.push_back("route del " + prefix(i) + "/24 proto static");
  const int overruns = log.count("resync_caches: resynchronising with the kernel (");
  batch(lines, true);
  EXPECT_TRUE(switch_equals_kernel(&groups)) << "after deleting everything";
  EXPECT_EQ(0u, groups) << "ECMP groups left over";
  EXPECT_LT(overruns, log.count("resync_caches: resynchronising with the kernel (")) << "no second overrun";
}

// A port's device goes and comes back with its neighbour and routes while
// nobody reads, as after a switch's reconnect on a loaded machine: the
// kernel drops the old device's routes without a word, so each route comes
// back as a change of the one the mirror still holds on the gone device,
// whose entry the change must not take away with it.
TEST_F(l3_overrun, routes_of_a_device_that_came_back_within_one_read_stay) {
  const int count = 50;
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i)
    lines.push_back("route add " + prefix(i) + "/24 proto static via 10.0.1.2");
  batch(lines, false);
  size_t groups = 0;
  ASSERT_TRUE(switch_equals_kernel(&groups)) << "before the device went";

  lines = {"link del swp1",
           "link add swp1 type veth peer name peer1",
           "link set swp1 address 02:00:00:00:00:01",
           "link set swp1 up",
           "link set peer1 up",
           "addr add 10.0.1.1/24 dev swp1",
           "neigh add 10.0.1.2 lladdr 02:aa:00:00:00:02 dev swp1 nud permanent"};
  for (int i = 0; i < count; ++i)
    lines.push_back("route add " + prefix(i) + "/24 proto static via 10.0.1.2");
  batch(lines, true);
  EXPECT_TRUE(switch_equals_kernel(&groups)) << "after the device came back";
}

} // namespace
} // namespace quenta::test
