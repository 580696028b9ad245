// The controller with Open vSwitch as its datapath (a userspace bridge in a
// namespace of its own): it clears the switch on connect, learns the ports,
// hears of port changes, and its port statistics are the switch's.
#include <regex>
#include <set>
#include <sstream>

#include <testing/ovs/ovs_switch.h>

#include "controller_fixture.h"
#include "netlink/packet.h"

namespace quenta_test {
namespace {

using quenta::nbi;
using quenta::switch_interface;

class with_ovs : public controller_fixture {
protected:
  void SetUp() override {
    const std::string why = velt_test::ovs_switch::unavailable();
    if (!why.empty())
      GTEST_SKIP() << why;
    FLAGS_ofdpa_rpcd_transport = "tcp";
    FLAGS_logtostderr = true;
    ASSERT_TRUE(rpcd.start("127.0.0.1:0"));
    warm_up_rpc_client(rpcd.port());
    velt::openflow::cofhello_elem_versionbitmap versions;
    versions.add_ofp_version(4);
    ctl = std::make_shared<quenta::controller>(std::make_unique<recording_nbi>(nbi), versions,
                                               static_cast<uint16_t>(rpcd.port()));
    ASSERT_TRUE(ovs.start("quenta_ovs")) << ovs.error();
    bridge = ovs.get_bridge();
    of_port = free_tcp_port();
    // The controller listens in the switch's namespace, where the switch
    // finds it on its loopback.
    ASSERT_TRUE(ovs.in_netns([&] { ctl->dpt_sock_listen(velt::csockaddr(AF_INET, "127.0.0.1", of_port)); }));
  }

  void add_port(const std::string &name) {
    ASSERT_EQ(0, ovs.run(ovs.vsctl() + "add-port " + bridge + " " + name + " -- set interface " + name +
                         " type=internal"));
  }
  uint32_t ofport(const std::string &name) {
    return uint32_t(std::stoul(ovs.output(ovs.vsctl() + "get interface " + name + " ofport")));
  }
  std::string ofctl(const std::string &cmd) { return ovs.output("ovs-ofctl -O OpenFlow13 " + cmd); }

  bool wait_connected(size_t opens) {
    return rpcd.recorder.log.wait([&](rpc_calls &l) { return l.count("ofdpaRxRateSet") >= opens; }, 30s) &&
           eventually([&] { return ctl->is_connected(); });
  }

  // The twelve counters of a port as ovs-ofctl dump-ports shows them, in
  // the order of get_statistics; a counter the switch does not keep ("?")
  // is all ones.
  std::vector<uint64_t> dump_ports(uint32_t port) {
    const std::string out = ofctl("dump-ports " + bridge + " " + std::to_string(port));
    auto value = [&](const std::string &dir, const std::string &key) -> uint64_t {
      const std::regex re(dir + "[^\\n]*?" + key + "=([0-9?]+)");
      std::smatch m;
      if (!std::regex_search(out, m, re))
        return 0xdeadbeef;
      return m[1] == "?" ? ~uint64_t{0} : std::stoull(m[1]);
    };
    return {value("rx", "pkts"),  value("tx", "pkts"),  value("rx", "bytes"), value("tx", "bytes"),
            value("rx", "drop"),  value("tx", "drop"),  value("rx", "errs"),  value("tx", "errs"),
            value("rx", "frame"), value("rx", "over"),  value("rx", "crc"),   value("tx", "coll")};
  }
  std::vector<uint64_t> statistics(uint32_t port) {
    std::vector<switch_interface::sai_port_stat_t> ids;
    for (uint32_t id = 0; id < 12; ++id)
      ids.push_back(static_cast<switch_interface::sai_port_stat_t>(id));
    std::vector<uint64_t> values(ids.size());
    if (ctl->get_statistics(port, uint32_t(ids.size()), ids.data(), values.data()) != 0)
      return {};
    return values;
  }

  velt_test::ovs_switch ovs;
  std::string bridge;
};

TEST_F(with_ovs, AcceptedAsDatapathItLearnsThePortsAndClearsTheSwitch) {
  ASSERT_TRUE(ovs.add_bridge("OpenFlow13", of_port));
  ASSERT_TRUE(wait_connected(1)) << ovs.output("cat ovs-vswitchd.log");
  add_port("qp1");
  add_port("qp2");

  // What the switch holds before the next connection goes, and the ports
  // are in that connection's port list.
  ASSERT_EQ(0, ovs.run("ovs-ofctl -O OpenFlow13 add-flow " + bridge + " priority=5,in_port=1,actions=drop"));
  ASSERT_EQ(0, ovs.run("ovs-ofctl -O OpenFlow13 add-group " + bridge + " group_id=7,type=all,bucket=output:1"));
  ASSERT_NE(std::string::npos, ofctl("dump-flows " + bridge).find("priority=5"));
  ASSERT_NE(std::string::npos, ofctl("dump-groups " + bridge).find("group_id=7"));
  const size_t calls = nbi->with([](nbi_events &e) { return e.port_calls.size(); });
  ASSERT_EQ(0, ovs.run(ovs.vsctl() + "del-controller " + bridge));
  ASSERT_EQ(0, ovs.run(ovs.vsctl() + "set-controller " + bridge + " tcp:127.0.0.1:" + std::to_string(of_port)));
  ASSERT_TRUE(wait_connected(2));
  EXPECT_TRUE(eventually([&] { return ofctl("dump-flows " + bridge).find("priority=5") == std::string::npos; }));
  EXPECT_TRUE(eventually([&] { return ofctl("dump-groups " + bridge).find("group_id=7") == std::string::npos; }));

  // The list of the new connection names both ports with their real
  // numbers and addresses.
  std::vector<nbi::port_notification_data> list;
  ASSERT_TRUE(nbi->wait([&](nbi_events &e) {
    for (size_t i = calls; i < e.port_calls.size(); ++i)
      if (!e.port_calls[i].empty() && e.port_calls[i][0].type == nbi::PORT_EVENT_TABLE) {
        list = e.port_calls[i];
        return true;
      }
    return false;
  }));
  const std::string desc = ofctl("dump-ports-desc " + bridge);
  std::set<std::string> names;
  for (const auto &r : list) {
    names.insert(r.name);
    EXPECT_NE(std::string::npos, desc.find("(" + r.name + "): addr:" + r.hwaddr.addr2str())) << r.name;
  }
  EXPECT_EQ(1u, names.count("qp1"));
  EXPECT_EQ(1u, names.count("qp2"));
  EXPECT_EQ(ofport("qp1"), [&] {
    for (const auto &r : list)
      if (r.name == "qp1")
        return r.port_id;
    return 0u;
  }());
}

TEST_F(with_ovs, PortChangesReachTheLinuxSide) {
  ASSERT_TRUE(ovs.add_bridge("OpenFlow13", of_port));
  ASSERT_TRUE(wait_connected(1));
  ASSERT_TRUE(nbi->wait([](nbi_events &e) { return !e.port_calls.empty(); }));

  auto saw = [&](int type, const std::string &name, bool status) {
    return nbi->wait([&](nbi_events &e) {
      for (const auto &r : e.all_records())
        if (r.type == type && r.name == name && r.status == status)
          return true;
      return false;
    });
  };
  add_port("qp3");
  EXPECT_TRUE(saw(nbi::PORT_EVENT_ADD, "qp3", false) || saw(nbi::PORT_EVENT_ADD, "qp3", true));
  // Up as a device in the switch's namespace, then down by a port-mod.
  int rv = -1;
  ASSERT_TRUE(ovs.in_netns([&] { rv = std::system("ip link set qp3 up"); }));
  ASSERT_EQ(0, rv);
  EXPECT_TRUE(saw(nbi::PORT_EVENT_MODIFY, "qp3", true));
  ASSERT_EQ(0, ovs.run("ovs-ofctl -O OpenFlow13 mod-port " + bridge + " qp3 down"));
  EXPECT_TRUE(saw(nbi::PORT_EVENT_MODIFY, "qp3", false));
  ASSERT_EQ(0, ovs.run(ovs.vsctl() + "del-port " + bridge + " qp3"));
  EXPECT_TRUE(saw(nbi::PORT_EVENT_DEL, "qp3", false) || saw(nbi::PORT_EVENT_DEL, "qp3", true));
}

TEST_F(with_ovs, PortStatisticsAreTheSwitchCounters) {
  ASSERT_TRUE(ovs.add_bridge("OpenFlow13", of_port));
  ASSERT_TRUE(wait_connected(1));
  add_port("qp4");
  int rv = -1;
  ASSERT_TRUE(ovs.in_netns([&] { rv = std::system("ip link set qp4 up"); }));
  ASSERT_EQ(0, rv);
  const uint32_t port = ofport("qp4");
  ASSERT_TRUE(nbi->wait([&](nbi_events &e) {
    for (const auto &r : e.all_records())
      if (r.port_id == port)
        return true;
    return false;
  }));
  // Frames out of the port through the controller.
  constexpr int frames = 25;
  for (int i = 0; i < frames; ++i) {
    quenta::packet *pkt = quenta::packet_alloc(60);
    pkt->len = 60;
    for (size_t b = 0; b < 60; ++b)
      pkt->data[b] = b < 6 ? 0xff : uint8_t(b + i);
    ASSERT_EQ(0, ctl->enqueue(port, pkt));
  }
  // The poll runs every two seconds; wait until it has caught up with the
  // switch and compare all twelve counters.
  std::vector<uint64_t> ours, theirs;
  EXPECT_TRUE(eventually(
      [&] {
        theirs = dump_ports(port);
        ours = statistics(port);
        // Sent, or dropped by the switch: either way counted.
        return !ours.empty() && ours == theirs && ours[1] + ours[5] >= uint64_t(frames);
      },
      20s))
      << ofctl("dump-ports " + bridge + " " + std::to_string(port));
  EXPECT_EQ(theirs, ours);
}

} // namespace
} // namespace quenta_test
