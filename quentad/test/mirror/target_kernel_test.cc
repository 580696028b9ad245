// The mirror's core against the kinds of links a switch runs and the host
// kernel may lack: VLAN-filtering bridges, bonds, VRFs and VLAN devices
// (the test VM's Linux 6.12; skipped where the kernel has none of them).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <netlink/route/link.h>

#include "frame_socket.h"
#include "mirror_fixture.h"
#include "netlink/tap_manager.h"
#include "port_manager_double.h"

namespace quenta::test {
namespace {

using namespace std::chrono_literals;

class target_kernel_test : public mirror_fixture {
protected:
  void SetUp() override {
    mirror_fixture::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    if (sh("ip link add probe0 type bridge vlan_filtering 1\n"
           "ip link add probe1 type bond\n"
           "ip link add probe2 type vrf table 99\n"
           "ip link add link probe0 name probe0.5 type vlan id 5")
            .status != 0)
      GTEST_SKIP() << "this kernel lacks VLAN-filtering bridges, bonds, VRFs "
                      "or VLAN devices";
    ASSERT_TRUE(run("ip link del probe0\nip link del probe1\n"
                    "ip link del probe2"));
  }

  // A VRF device holds its module until the namespace is torn down, which
  // the kernel does later and, under emulation, slowly.
  void TearDown() override {
    if (!IsSkipped())
      sh("ip link del vrf0");
    mirror_fixture::TearDown();
  }

  // The link type of the cached object of the interface and family.
  link_type type_of(const std::string &name, int family) {
    link_type t = LT_MAX;
    int ifindex = ifindex_of(name);
    peer->run([&] {
      rtnl_link *link = nl->get_link(ifindex, family);
      if (link)
        t = get_link_type(link);
    });
    return t;
  }
};

TEST_F(target_kernel_test, link_types_of_the_switch_kinds) {
  start_mirror(std::make_shared<port_manager_double>());
  ASSERT_TRUE(run(R"(
ip link add br0 type bridge vlan_filtering 1
ip link add ve0 type veth peer name ve0p
ip link set ve0 master br0
ip link add bond0 type bond mode 802.3ad
ip link add ve1 type veth peer name ve1p
ip link set ve1 master bond0
ip link set bond0 master br0
ip link add vrf0 type vrf table 10
ip link add ve2 type veth peer name ve2p
ip link set ve2 master vrf0
ip link add link ve0p name ve0p.10 type vlan id 10
ip link set ve0p.10 master vrf0
ip link add link br0 name br0.20 type vlan id 20
ip link add dummy0 type dummy
)"));
  const bool team = sh("ip link add team0 type team").status == 0 &&
                    run("ip link add ve3 type veth peer name ve3p\n"
                        "ip link set ve3 master team0");
  ASSERT_TRUE(mirror_equals_kernel(*peer, {"link"}));

  struct {
    const char *name;
    int family;
    link_type expected;
  } cases[] = {
      {"br0", AF_UNSPEC, LT_BRIDGE},
      {"ve0", AF_UNSPEC, LT_UNSUPPORTED}, // a port keeps its own kind
      {"ve0", AF_BRIDGE, LT_BRIDGE_SLAVE},
      {"bond0", AF_UNSPEC, LT_BOND}, // a bond in a bridge stays a bond
      {"bond0", AF_BRIDGE, LT_BRIDGE_SLAVE},
      {"ve1", AF_UNSPEC, LT_BOND_SLAVE},
      {"vrf0", AF_UNSPEC, LT_VRF},
      {"ve2", AF_UNSPEC, LT_VRF_SLAVE},
      {"ve0p.10", AF_UNSPEC, LT_VRF_SLAVE},
      {"br0.20", AF_UNSPEC, LT_VLAN},
      {"dummy0", AF_UNSPEC, LT_UNSUPPORTED},
      {"ve1p", AF_UNSPEC, LT_UNSUPPORTED},
  };
  for (const auto &c : cases)
    EXPECT_EQ(c.expected, type_of(c.name, c.family))
        << c.name << " family " << c.family;
  if (team) {
    EXPECT_EQ(LT_BOND, type_of("team0", AF_UNSPEC));
    EXPECT_EQ(LT_BOND_SLAVE, type_of("ve3", AF_UNSPEC));
  }

  // The VRF's table, for its slaves and nothing else.
  int ve2 = ifindex_of("ve2"), ve0 = ifindex_of("ve0"),
      vrf = ifindex_of("vrf0");
  peer->run([&] {
    EXPECT_EQ(10, nl->get_vrf_table_id(nl->get_link(ve2, AF_UNSPEC)));
    EXPECT_EQ(0, nl->get_vrf_table_id(nl->get_link(ve0, AF_UNSPEC)));
    EXPECT_EQ(0, nl->get_vrf_table_id(nl->get_link(vrf, AF_UNSPEC)));
  });
}

// Kernel changes of the kinds only the target kernel has.
const struct {
  const char *name;
  const char *commands;
} target_steps[] = {
    {"VLAN-filtering bridge with ports", R"(
ip link add br0 type bridge vlan_filtering 1
ip link set ve0 master br0
ip link set ve1 master br0
ip link set br0 up
)"},
    {"bridge VLANs", R"(
bridge vlan add vid 10 dev ve0 pvid untagged
bridge vlan add vid 20-25 dev ve1
bridge vlan add vid 10 dev br0 self
bridge vlan del vid 22 dev ve1
bridge vlan set vid 21 dev ve1 state 4
)"},
    {"forwarding entries in VLANs", R"(
bridge fdb add 02:00:00:00:10:01 dev ve0 master vlan 10 static
bridge fdb add 02:00:00:00:20:01 dev ve1 master vlan 20 static
bridge fdb del 02:00:00:00:10:01 dev ve0 master vlan 10
)"},
    {"VLAN device on the bridge", R"(
ip link add link br0 name br0.10 type vlan id 10
ip addr add 10.1.10.1/24 dev br0.10
ip link set br0.10 up
ip route add 10.1.11.0/24 via 10.1.10.2
)"},
    {"bond with members", R"(
ip link add bond0 type bond mode active-backup
ip link set ve2 down
ip link set ve2 master bond0
ip link set bond0 up
ip addr add 10.2.0.1/24 dev bond0
ip route add 10.2.1.0/24 via 10.2.0.2
)"},
    {"bond member leaves", "ip link set ve2 nomaster"},
    {"VRF with its routes", R"(
ip link add vrf0 type vrf table 10
ip link set vrf0 up
ip link set ve3 master vrf0
ip addr add 10.3.0.1/24 dev ve3
ip link set ve3 up
ip route add 10.3.1.0/24 via 10.3.0.2 vrf vrf0
ip -6 route add 2001:db8:30::/64 dev ve3 vrf vrf0
)"},
    {"VLAN device moves into the VRF", "ip link set br0.10 master vrf0"},
    {"VRF goes", "ip link del vrf0"},
    {"bridge goes", "ip link del br0"},
};

TEST_F(target_kernel_test, caches_equal_kernel_with_the_switch_kinds) {
  start_mirror(std::make_shared<port_manager_double>());
  ASSERT_TRUE(run(R"(
sysctl -qw net.ipv6.conf.default.accept_dad=0
ip link add ve0 type veth peer name ve0p
ip link add ve1 type veth peer name ve1p
ip link add ve2 type veth peer name ve2p
ip link add ve3 type veth peer name ve3p
ip link set ve0 up
ip link set ve1 up
ip link set ve2 up
ip link set ve0p up
ip link set ve1p up
ip link set ve2p up
ip link set ve3p up
)"));
  const std::vector<std::string> kinds = {
      "link", "addr", "route", "neigh", "nexthop", "mdb", "fdb", "vlan"};
  ASSERT_TRUE(mirror_equals_kernel(*peer, kinds));
  for (const auto &step : target_steps) {
    SCOPED_TRACE(step.name);
    ASSERT_TRUE(run(step.commands));
    EXPECT_TRUE(mirror_equals_kernel(*peer, kinds));
  }
}

// Frames of 1000 stations arrive as packet-ins on one port of a bridge
// (mirrored where the kernel has VLAN filtering): every one reaches Linux,
// the bridge learns every source, the mirror sees every entry the bridge
// made and, where it mirrors the bridge, hands each back to the kernel as
// externally learned.
class learning_test : public mirror_fixture {};

TEST_F(learning_test, a_thousand_learned_stations_reach_the_mirror) {
  auto taps = std::make_shared<tap_manager>();
  start_mirror(taps);
  nbi::port_notification_data port;
  port.type = nbi::PORT_EVENT_TABLE;
  port.port_id = 1;
  port.name = "swp1";
  port.hwaddr = velt::caddress_ll("02:00:00:00:00:01");
  std::deque<nbi::port_notification_data> ports{port};
  nbi->port_notification(ports);
  ASSERT_TRUE(sw.wait_for_call("port_set_move_learn(1,6)"));
  ports[0].type = nbi::PORT_EVENT_MODIFY;
  ports[0].status = true;
  ports[0].speed = 1000000;
  ports[0].duplex = 1;
  nbi->port_notification(ports);
  const bool filtering =
      sh("ip link add br0 type bridge vlan_filtering 1").status == 0;
  ASSERT_TRUE(filtering || run("ip link add br0 type bridge"));
  ASSERT_TRUE(run("ip link set br0 up\n"
                  "ip link set swp1 master br0\n"
                  "ip link set swp1 up"));
  for (int i = 0; i < 500 && filtering && !peer->has_bridge(); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(filtering, peer->has_bridge());

  const int stations = 1000;
  for (int i = 0; i < stations; ++i) {
    std::vector<uint8_t> f = test_frame(64);
    std::fill(f.begin(), f.begin() + 6, 0xff);
    const uint8_t src[6] = {0x02, 0x10, 0, 0, static_cast<uint8_t>(i >> 8),
                            static_cast<uint8_t>(i)};
    std::copy(src, src + 6, f.begin() + 6);
    packet *p = packet_alloc(f.size());
    p->len = f.size();
    std::copy(f.begin(), f.end(), p->data);
    ASSERT_EQ(0, nbi->enqueue(1, p));
  }
  // The stations' entries in the kernel, each once, and those of them
  // that are externally learned.
  struct fdb_view {
    std::set<std::string> all, extern_learned;
  };
  auto kernel_fdb = [] {
    fdb_view v;
    std::istringstream out(sh("bridge fdb show dev swp1 master").out);
    for (std::string line; std::getline(out, line);) {
      if (line.compare(0, 12, "02:10:00:00:") != 0)
        continue;
      std::string mac = line.substr(0, 17);
      v.all.insert(mac);
      if (line.find(" extern_learn") != std::string::npos)
        v.extern_learned.insert(mac);
    }
    return v;
  };
  // The mirror takes only a VLAN-filtering bridge into the switch, and
  // writes each entry it programmed back as externally learned.
  auto done = [&](const fdb_view &v) {
    const size_t want = stations;
    return v.all.size() >= want &&
           (!filtering || v.extern_learned.size() >= want);
  };
  fdb_view v;
  for (int i = 0; i < 300 && !done(v = kernel_fdb()); ++i)
    std::this_thread::sleep_for(100ms);
  EXPECT_EQ(static_cast<size_t>(stations), v.all.size());
  if (filtering) {
    std::set<std::string> expected;
    for (int i = 0; i < stations; ++i) {
      char mac[18];
      std::snprintf(mac, sizeof mac, "02:10:00:00:%02x:%02x", i >> 8, i & 0xff);
      expected.insert(mac);
    }
    EXPECT_EQ(expected, v.extern_learned);
  }
  EXPECT_TRUE(mirror_equals_kernel(*peer, {"fdb"}, 60s));
  EXPECT_EQ(0u, peer->queued_packets());
}

} // namespace
} // namespace quenta::test
