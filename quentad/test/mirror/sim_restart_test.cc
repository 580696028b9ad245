// quentad's kernel mirror, tap port devices and controller in this process,
// wired as quentad's main wires them, against the simulated OF-DPA switch
// and ofdpa-rpcd handing its library calls to it; the kernel state lives in
// a network namespace of the test's own. The switch (with its ofdpa-rpcd)
// restarts, and its datapath open is held between telling the Linux side
// and taking calls until the mirror's replay of the VXLAN overlay has
// called it: the switch then holds what a fresh start holds for the same
// kernel state, every tenant included.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <gtest/gtest.h>

#include <velt/common/csockaddr.h>
#include <velt/common/openflow/cofhelloelems.h>

#include "netlink/cnetlink.h"
#include "netlink/nbi_impl.h"
#include "netlink/nl_l3.h"
#include "netlink/tap_manager.h"
#include "netns.h"
#include "of-dpa/controller.h"
#include "of-dpa/controller_open_gate.h"
#include "prog_harness.h"
#include "quentad_flags.h"
#include "sim_client.h"
#include "tsan_suppressions.h"

namespace quenta::test {
namespace {

using namespace std::chrono_literals;
using lines = std::vector<std::string>;

constexpr int switch_ports = 4;

// A program as this build made it, or where the test VM has it: the test
// needs a kernel with VLAN-filtering bridges and VXLAN, which the guest
// has.
std::string program(const char *built, const char *installed) {
  return ::access(built, X_OK) == 0 ? built : installed;
}

// What outlasts the port devices: a VLAN-filtering bridge with three VXLAN
// tenants (VNI 1000, 2000 and 3000 on VLANs 100, 200 and 300), their
// remotes on the routed port 1 or behind a gateway there, flooding entries
// towards further remotes and MACs behind the remotes. IPv6 is off: the
// link-local addresses of the port devices come in their own time.
const char *const kernel_state = R"(
sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
ip addr add 10.255.0.1/32 dev lo
ip link add br0 address 02:00:00:00:0b:01 type bridge vlan_filtering 1
ip link set br0 up
ip link add vx1000 type vxlan id 1000 local 10.255.0.1 remote 192.0.2.2 dstport 4789 nolearning
ip link add vx2000 type vxlan id 2000 local 10.255.0.1 remote 198.51.100.7 dstport 4789 nolearning
ip link add vx3000 type vxlan id 3000 local 10.255.0.1 remote 192.0.2.3 dstport 8472 ttl 10 nolearning
ip link set vx1000 master br0
ip link set vx2000 master br0
ip link set vx3000 master br0
bridge vlan del dev vx1000 vid 1
bridge vlan del dev vx2000 vid 1
bridge vlan del dev vx3000 vid 1
bridge vlan add dev vx1000 vid 100 pvid untagged
bridge vlan add dev vx2000 vid 200 pvid untagged
bridge vlan add dev vx3000 vid 300 pvid untagged
ip link set vx1000 up
ip link set vx2000 up
ip link set vx3000 up
bridge fdb add 02:00:00:00:70:01 dev vx1000 dst 192.0.2.2 self permanent
bridge fdb append 00:00:00:00:00:00 dev vx1000 dst 192.0.2.3
bridge fdb add 02:00:00:00:70:03 dev vx1000 dst 192.0.2.3 self permanent
bridge fdb add 02:00:00:00:72:07 dev vx2000 dst 198.51.100.7 self permanent
bridge fdb append 00:00:00:00:00:00 dev vx3000 dst 198.51.100.7
)";

// What the next test finds gone again; the namespace is the suite's.
const char *const kernel_state_undone = R"(
ip link del vx1000
ip link del vx2000
ip link del vx3000
ip link del br0
ip addr del 10.255.0.1/32 dev lo
)";

// What a network manager configures on the port devices whenever they come:
// port 1 routed towards the remotes, port 2 tagged in all three VLANs, ports
// 3 and 4 untagged in one each with a static MAC.
const char *const port_config = R"(
ip addr add 192.0.2.1/24 dev port1
ip link set port1 up
ip neigh replace 192.0.2.2 lladdr 02:00:00:00:60:02 dev port1 nud permanent
ip neigh replace 192.0.2.3 lladdr 02:00:00:00:60:03 dev port1 nud permanent
ip neigh replace 192.0.2.254 lladdr 02:00:00:00:60:fe dev port1 nud permanent
ip route replace 198.51.100.0/24 via 192.0.2.254
ip link set port2 master br0
bridge vlan add dev port2 vid 100
bridge vlan add dev port2 vid 200
bridge vlan add dev port2 vid 300
ip link set port3 master br0
bridge vlan add dev port3 vid 100 pvid untagged
bridge fdb replace 02:00:00:00:70:08 dev port3 master static vlan 100
ip link set port4 master br0
bridge vlan add dev port4 vid 300 pvid untagged
bridge fdb replace 02:00:00:00:73:04 dev port4 master static vlan 300
ip link set port2 up
ip link set port3 up
ip link set port4 up
)";

// Holds each datapath open, once the Linux side knows of its connection,
// until a call of another thread has met it (20 s at most); counts them.
class open_holder : public open_gate::test_hooks {
public:
  open_holder() { open_gate::set_test_hooks(this); }
  ~open_holder() override { open_gate::set_test_hooks(nullptr); }

  void linux_side_told() override {
    std::unique_lock<std::mutex> lock(mutex);
    const size_t before = met.size();
    ++opens;
    changed.wait_for(lock, 20s, [&] { return met.size() > before; });
  }
  void call_meets_open(const char *func) override {
    std::lock_guard<std::mutex> lock(mutex);
    met.push_back(func);
    changed.notify_all();
  }
  std::pair<int, lines> seen() {
    std::lock_guard<std::mutex> lock(mutex);
    return {opens, met};
  }

private:
  std::mutex mutex;
  std::condition_variable changed;
  int opens = 0;
  lines met;
};

// For a switch that restarts again while the replay of its first restart is
// under way: the first call of that replay that meets an open is held on its
// thread until released, after its open went on; the open after it is held,
// once the Linux side knows of its connection, until a call meets it (20 s
// at most).
class replay_holder : public open_gate::test_hooks {
public:
  replay_holder() { open_gate::set_test_hooks(this); }
  ~replay_holder() override {
    release();
    open_gate::set_test_hooks(nullptr);
  }

  void linux_side_told() override {
    std::unique_lock<std::mutex> lock(mutex);
    const size_t before = met.size();
    ++opens;
    changed.notify_all();
    changed.wait_for(lock, 20s, [&] { return met.size() > before; });
  }
  void call_meets_open(const char *func) override {
    std::unique_lock<std::mutex> lock(mutex);
    met.push_back(func);
    changed.notify_all();
    if (met.size() == 1)
      changed.wait_for(lock, 60s, [&] { return released; });
  }
  bool wait(int n_opens, size_t n_met) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, 60s, [&] { return opens >= n_opens && met.size() >= n_met; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
  }
  lines seen() {
    std::lock_guard<std::mutex> lock(mutex);
    return met;
  }

private:
  std::mutex mutex;
  std::condition_variable changed;
  int opens = 0;
  lines met;
  bool released = false;
};

// The dump with the ids a run hands out named by what they stand for, so
// that two runs that made the same objects in another order show the same
// lines: a tenant by its VNI, its flood group by the tenant, an access port
// by its name, an endpoint by its remote and UDP port, a tunnel next hop by
// its destination and port, every other group by what it holds; the
// buckets of a flood group and all lines sorted.
lines canonical(const lines &dump) {
  std::map<std::string, std::string> names; // "kind:id" to name
  auto field = [](const std::string &line, const std::string &key) {
    std::smatch m;
    return std::regex_search(line, m, std::regex("(?:^| )" + key + "=(\\S+)")) ? m[1].str() : std::string();
  };
  auto word = [](const std::string &line, int n) {
    std::istringstream in(line);
    std::string w;
    for (int i = 0; i <= n; ++i)
      in >> w;
    return w;
  };
  for (const auto &l : dump) {
    if (l.rfind("tenant ", 0) == 0) {
      const uint32_t t = std::stoul(word(l, 1));
      char flood[16];
      std::snprintf(flood, sizeof flood, "0x%08x", 0x80000000u | (t & 0xffff) << 12 | (t & 0x3ff));
      names["t:" + word(l, 1)] = "vni" + field(l, "vni");
      names["g:" + std::string(flood)] = "flood:vni" + field(l, "vni");
    } else if (l.rfind("tunnel-port ", 0) == 0) {
      names["p:" + word(l, 1)] = field(l, "type") == "access"
                                     ? "ap:" + field(l, "name")
                                     : "ep:" + field(l, "remote") + ":" + field(l, "initiator_udp");
    } else if (l.rfind("next-hop ", 0) == 0) {
      names["n:" + word(l, 1)] = "nh:" + field(l, "dst") + "@" + field(l, "port");
    }
  }
  auto name = [&](const std::string &kind, const std::string &id) {
    auto it = names.find(kind + ":" + id);
    return it == names.end() ? id : it->second;
  };
  static const std::regex token("(^tenant |^tunnel-port |^next-hop |^group |tunnel_id=|next_hop=|output\\(|group\\()"
                                "([0-9a-fx]+)|(cookie=0x0300000000)(01[0-9a-f]{4})|(tenants=)([0-9,]+)");
  std::map<std::string, std::string> groups; // id to the rest of its line
  lines out;
  for (const auto &l : dump) {
    std::string text;
    size_t done = 0;
    for (std::sregex_iterator it(l.begin(), l.end(), token), end; it != end; ++it) {
      const std::smatch &m = *it;
      const int at = m[1].matched ? 1 : m[3].matched ? 3 : 5;
      const std::string key = m[at], id = m[at + 1];
      std::string named = id;
      if (key == "tenant " || key == "tunnel_id=")
        named = name("t", id);
      else if (key == "tunnel-port " || key == "output(")
        named = name("p", id);
      else if (at == 3) // an overlay entry's cookie holds its tunnel port
        named = "(" + name("p", "0x" + id.substr(1)) + ")";
      else if (key == "next-hop " || key == "next_hop=")
        named = name("n", id);
      else if (key == "group " || key == "group(")
        named = name("g", id);
      else {
        std::set<std::string> sorted;
        std::istringstream in(id);
        for (std::string t; std::getline(in, t, ',');)
          sorted.insert(name("t", t));
        named.clear();
        for (const auto &t : sorted)
          named += (named.empty() ? "" : ",") + t;
      }
      text += l.substr(done, m.position(0) - done) + key + named;
      done = m.position(0) + m.length(0);
    }
    text += l.substr(done);
    if (text.rfind("group 0x", 0) == 0) {
      const size_t blank = text.find(' ', 6);
      groups[text.substr(6, blank - 6)] = text.substr(blank + 1);
      continue;
    }
    // A flood group's buckets follow its members' ids.
    std::smatch b;
    if (std::regex_search(text, b, std::regex("buckets=(\\[.*\\])$")) && text.find(" l2_overlay ") != std::string::npos) {
      std::set<std::string> buckets;
      std::string all = b[1];
      for (size_t at = 0; at < all.size();) {
        const size_t end = all.find(']', at);
        buckets.insert(all.substr(at, end + 1 - at));
        at = end + 1;
      }
      text = b.prefix().str() + "buckets=";
      for (const auto &bucket : buckets)
        text += bucket;
    }
    out.push_back(text);
  }
  // The other groups by what they hold, wherever they are named.
  std::function<std::string(const std::string &, int)> expand = [&](const std::string &text, int depth) {
    std::string result;
    size_t at = 0;
    for (size_t g; (g = text.find("group(0x", at)) != std::string::npos;) {
      const size_t end = text.find(')', g);
      const auto it = groups.find(text.substr(g + 6, end - g - 6));
      result += text.substr(at, g - at);
      result += it == groups.end() || depth > 8 ? text.substr(g, end + 1 - g)
                                                : "group{" + expand(it->second, depth + 1) + "}";
      at = end + 1;
    }
    return result + text.substr(at);
  };
  for (auto &l : out)
    l = expand(l, 0);
  for (const auto &g : groups)
    out.push_back("group " + expand(g.second, 0));
  std::sort(out.begin(), out.end());
  return out;
}

class sim_restart : public ::testing::Test {
public:
  static void SetUpTestSuite() {
    setenv("TZ", ":/etc/localtime", 0);
    tzset();
    if (!enter_private_netns(&skip_reason))
      return;
    quenta_test::suppress_in_children();
    // Small enough for sanitizer builds.
    if (!limit_socket_buffer_sizes(1 << 20, &skip_reason))
      return;
    if (sh("ip link add vxprobe type vxlan id 1 dstport 4789 && ip link del vxprobe").status != 0 ||
        sh("ip link add brprobe type bridge vlan_filtering 1 && ip link del brprobe").status != 0)
      skip_reason = "no VXLAN or VLAN-filtering bridges in this kernel";
  }

  void SetUp() override {
    if (!skip_reason.empty())
      GTEST_SKIP() << skip_reason;
    FLAGS_use_knet = false;
    FLAGS_logtostderr = true;
    ofdpa_sim::sim_process::options o;
    o.binary = program(OFDPA_SIM_BINARY, "/usr/bin/ofdpa-sim");
    o.controller_port = 6653;
    o.ports = switch_ports;
    o.args = {"--reconnect_min_ms=100", "--reconnect_max_ms=200"};
    sim = std::make_unique<ofdpa_sim::sim_process>(o);
    ASSERT_TRUE(prog_test::start_rpcd(rpcd, rpcd_binary(), sim->socket_path())) << "no ofdpa-rpcd";
    ASSERT_TRUE(run(kernel_state));
  }

  void TearDown() override {
    ctl.reset();
    nl.reset();
    ports.reset();
    rpcd.kill();
    if (sim)
      sim->kill_now();
    if (skip_reason.empty()) {
      std::istringstream in(kernel_state_undone);
      for (std::string line; std::getline(in, line);)
        if (!line.empty())
          sh(line);
    }
  }

  // quentad as main makes it: the mirror, the port devices, the northbound
  // interface over both and the controller, listening for the switch. A
  // process makes one quentad and this one makes one per test, so each
  // starts with the L3 mirror's process-wide tables as a program start has
  // them: empty. The last test's mirror went before its port devices, so it
  // never saw their neighbours go; the egress objects and ECMP groups it left
  // there were its switch's alone, and a neighbour of the same port and MACs
  // would take one of them up instead of making it on this switch.
  void start_quentad() {
    l3_interface_mapping.clear();
    nl_l3::ecmp_mapping.clear();
    nl = std::make_shared<cnetlink>();
    ports = std::make_shared<tap_manager>();
    velt::openflow::cofhello_elem_versionbitmap versions;
    versions.add_ofp_version(4);
    ctl = std::make_shared<controller>(std::make_unique<nbi_impl>(nl, ports), versions, 50051);
    ctl->dpt_sock_listen(velt::csockaddr(AF_INET, "127.0.0.1", 6653));
  }

  static std::string rpcd_binary() { return program(OFDPA_RPCD_BINARY, "/usr/bin/ofdpa-rpcd"); }

  static ::testing::AssertionResult run(const std::string &commands) {
    std::istringstream in(commands);
    for (std::string line; std::getline(in, line);) {
      if (line.empty())
        continue;
      const command_result r = sh(line);
      if (r.status != 0)
        return ::testing::AssertionFailure() << "'" << line << "': " << r.out;
    }
    return ::testing::AssertionSuccess();
  }

  static bool port_devices(bool there) {
    return prog_test::wait_for(
        [&] {
          for (int n = 1; n <= switch_ports; ++n)
            if ((ifindex_of("port" + std::to_string(n)) != 0) != there)
              return false;
          return true;
        },
        60s);
  }

  // The switch and its ofdpa-rpcd die and are started again.
  void restart_switch() {
    ASSERT_TRUE(sim->kill_now());
    rpcd.kill();
    ASSERT_TRUE(port_devices(false));
    sim->restart();
    ASSERT_TRUE(prog_test::start_rpcd(rpcd, rpcd_binary(), sim->socket_path()));
  }

  // The port devices' configuration applied again, then the switch's dump
  // once it stayed the same for two seconds.
  lines configured_state() {
    EXPECT_TRUE(port_devices(true)) << sim->log();
    EXPECT_TRUE(run(port_config));
    lines last;
    int same = 0;
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (same < 10 && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(200ms);
      lines now = sim->client().dump_lines();
      same = now == last ? same + 1 : 0;
      last = std::move(now);
    }
    EXPECT_EQ(same, 10) << "the switch does not settle";
    return last;
  }

  static ::testing::AssertionResult holds(const lines &state, const std::vector<std::string> &patterns) {
    for (const auto &p : patterns) {
      const std::regex re(p);
      if (std::none_of(state.begin(), state.end(), [&](const std::string &l) { return std::regex_search(l, re); }))
        return ::testing::AssertionFailure() << "no line matches " << p;
    }
    return ::testing::AssertionSuccess();
  }

  // The lines only one of the two holds, "-" for the first, "+" for the
  // second; both are sorted.
  static std::string difference(const lines &a, const lines &b) {
    lines only_a, only_b;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(only_a));
    std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(only_b));
    std::string d;
    for (const auto &l : only_a)
      d += "- " + l + "\n";
    for (const auto &l : only_b)
      d += "+ " + l + "\n";
    return d;
  }

  static std::string text(const lines &l) {
    std::string t;
    for (const auto &line : l)
      t += line + "\n";
    return t;
  }

  gflags::FlagSaver flags;
  std::unique_ptr<ofdpa_sim::sim_process> sim;
  prog_test::child_process rpcd;
  std::shared_ptr<cnetlink> nl;
  std::shared_ptr<tap_manager> ports;
  std::shared_ptr<controller> ctl;
  static std::string skip_reason;
};

std::string sim_restart::skip_reason;

TEST_F(sim_restart, RestartWithItsOpenHeldWhileTheOverlayIsReplayedEqualsAFreshStart) {
  start_quentad();
  const lines fresh = canonical(configured_state());
  // Each tenant with its tunnel entry, flooding entry and access ports, the
  // endpoints of both remotes and the MACs behind them.
  ASSERT_TRUE(holds(fresh, {
      "^tenant vni1000 ", "^tenant vni2000 ", "^tenant vni3000 ",
      "^flow table=0 .*match=tunnel_id=vni1000,", "^flow table=0 .*match=tunnel_id=vni2000,",
      "^flow table=0 .*match=tunnel_id=vni3000,",
      "^flow table=50 priority=4 .*match=tunnel_id=vni3000 instructions=write_actions\\(group\\(flood:vni3000\\)\\)",
      "^group flood:vni1000 .*buckets=\\[output\\(ap:port2\\.100\\)\\]\\[output\\(ap:port3\\.100\\)\\]"
      "\\[output\\(ep:192\\.0\\.2\\.2:4789\\)\\]\\[output\\(ep:192\\.0\\.2\\.3:4789\\)\\]$",
      "^group flood:vni2000 .*buckets=\\[output\\(ap:port2\\.200\\)\\]\\[output\\(ep:198\\.51\\.100\\.7:4789\\)\\]$",
      "^group flood:vni3000 .*buckets=\\[output\\(ap:port2\\.300\\)\\]\\[output\\(ap:port4\\.300\\)\\]"
      "\\[output\\(ep:192\\.0\\.2\\.3:8472\\)\\]\\[output\\(ep:198\\.51\\.100\\.7:8472\\)\\]$",
      "^tunnel-port ep:198\\.51\\.100\\.7:4789 .*next_hop=nh:02:00:00:00:60:fe@1 .*tenants=vni2000$",
      "^flow table=50 .*match=eth_dst=02:00:00:00:72:07,tunnel_id=vni2000 .*output\\(ep:198\\.51\\.100\\.7:4789\\)",
      "^flow table=50 .*match=eth_dst=02:00:00:00:73:04,tunnel_id=vni3000 .*output\\(ap:port4\\.300\\)",
  })) << text(fresh);
  ASSERT_EQ(sim->client().refusals(), lines{});

  open_holder holder;
  ASSERT_TRUE(sim->kill_now());
  rpcd.kill();
  ASSERT_TRUE(port_devices(false));
  sim->restart();
  ASSERT_TRUE(prog_test::start_rpcd(rpcd, rpcd_binary(), sim->socket_path()));
  const lines restarted = canonical(configured_state());
  const auto seen = holder.seen();
  EXPECT_GE(seen.first, 1);
  EXPECT_FALSE(seen.second.empty()) << "no call met the open: the window was not reached";
  EXPECT_TRUE(restarted == fresh) << "the switch after the restart (-) and after a fresh start (+):\n"
                                  << difference(restarted, fresh);
  EXPECT_EQ(sim->client().refusals(), lines{});
}

// The switch restarts again while the mirror replays the overlay for its
// first restart, the replay held at its first call: what is left of that
// replay reaches neither switch, and the replay for the second restart makes
// the overlay anew, as a fresh start does.
TEST_F(sim_restart, RestartDuringTheReplayOfARestartEqualsAFreshStart) {
  start_quentad();
  const lines fresh = canonical(configured_state());
  ASSERT_TRUE(holds(fresh, {"^tenant vni1000 ", "^tenant vni2000 ", "^tenant vni3000 "})) << text(fresh);
  ASSERT_EQ(sim->client().refusals(), lines{});

  replay_holder holder;
  restart_switch();
  ASSERT_TRUE(holder.wait(1, 1)) << "no call of the replay met the open";
  restart_switch();
  ASSERT_TRUE(holder.wait(2, 1)) << "the second open did not come";
  holder.release();
  const lines restarted = canonical(configured_state());
  EXPECT_TRUE(restarted == fresh) << "the switch after the two restarts (-) and after a fresh start (+):\n"
                                  << difference(restarted, fresh) << "calls that met an open: " << text(holder.seen());
  EXPECT_EQ(sim->client().refusals(), lines{});
}

} // namespace
} // namespace quenta::test
