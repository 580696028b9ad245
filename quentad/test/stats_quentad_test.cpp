// quentad run as a program: its statistics API with Open vSwitch as the
// datapath, and a second quentad that finds port 5000 taken.
//
// quentad runs in the test's own network and mount namespaces (it uses the
// fixed ports 6653 and 5000 and paths under /run).
#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stats_process.h"
#include "stats_test_client.h"
#include "testing/ovs/ovs_switch.h"

namespace {

using namespace stats_test;

// The twelve OpenFlow port counters as ovs-ofctl prints them, "?" (not
// kept by the switch) read as all ones, the value OpenFlow sends for it.
struct of_port_counters {
  uint64_t rx_pkts, rx_bytes, rx_drop, rx_errs, rx_frame, rx_over, rx_crc;
  uint64_t tx_pkts, tx_bytes, tx_drop, tx_errs, tx_coll;
  bool operator==(const of_port_counters &o) const {
    return std::tie(rx_pkts, rx_bytes, rx_drop, rx_errs, rx_frame, rx_over, rx_crc, tx_pkts, tx_bytes,
                    tx_drop, tx_errs, tx_coll) ==
           std::tie(o.rx_pkts, o.rx_bytes, o.rx_drop, o.rx_errs, o.rx_frame, o.rx_over, o.rx_crc,
                    o.tx_pkts, o.tx_bytes, o.tx_drop, o.tx_errs, o.tx_coll);
  }
};

// "port  1: rx pkts=5, bytes=..., ...\n tx pkts=..." by port ("1", "LOCAL").
std::map<std::string, of_port_counters> parse_dump_ports(const std::string &text) {
  std::map<std::string, of_port_counters> ports;
  const std::regex port_re(R"(port\s+(\S+):\s+rx\s+(.*)\n\s+tx\s+(.*)\n)");
  const std::regex kv_re(R"((\w+)=([0-9?]+))");
  for (std::sregex_iterator it(text.begin(), text.end(), port_re), end; it != end; ++it) {
    std::map<std::string, uint64_t> v;
    for (const auto &[side, part] : {std::pair{"rx_", 2}, std::pair{"tx_", 3}}) {
      const std::string s = (*it)[part];
      for (std::sregex_iterator kv(s.begin(), s.end(), kv_re), kend; kv != kend; ++kv)
        v[side + (*kv)[1].str()] = (*kv)[2] == "?" ? ~uint64_t(0) : std::stoull((*kv)[2]);
    }
    ports[(*it)[1]] = {v["rx_pkts"],  v["rx_bytes"], v["rx_drop"], v["rx_errs"],
                       v["rx_frame"], v["rx_over"],  v["rx_crc"],  v["tx_pkts"],
                       v["tx_bytes"], v["tx_drop"],  v["tx_errs"], v["tx_coll"]};
  }
  return ports;
}

// The record the statistics API makes of a port's counters.
openconfig_interfaces::Interface_State_Counters expected_record(const of_port_counters &c) {
  openconfig_interfaces::Interface_State_Counters r;
  r.set_in_discards(c.rx_drop);
  r.set_in_errors(c.rx_errs + c.rx_over); // wraps, as OpenFlow's "not kept" does
  r.set_in_fcs_errors(c.rx_frame);
  r.set_in_octets(c.rx_bytes);
  r.set_in_unicast_pkts(c.rx_pkts);
  r.set_out_discards(c.tx_drop);
  r.set_out_errors(c.tx_coll);
  r.set_out_octets(c.tx_bytes);
  r.set_out_unicast_pkts(c.tx_pkts);
  return r;
}

bool sh(const std::string &cmd) { return std::system(cmd.c_str()) == 0; }

class stats_quentad : public ::testing::Test {
protected:
  static void SetUpTestSuite() { namespaced = private_namespaces(true); }
  void SetUp() override {
    if (!namespaced)
      GTEST_SKIP() << "needs network and mount namespaces of its own (root)";
  }
  static bool namespaced;
};
bool stats_quentad::namespaced = false;

TEST_F(stats_quentad, second_quentad_finds_port_5000_taken) {
  child_process first("first_quentad", {QUENTAD_BINARY, "--logtostderr"});
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(channel_to("127.0.0.1:5000")->WaitForConnected(in_seconds(30))) << first.output();

  // another OpenFlow port, the same statistics port
  child_process second("second_quentad", {QUENTAD_BINARY, "--logtostderr", "--port=6654"});
  const std::optional<int> status = second.exit_status(30);
  ASSERT_TRUE(status.has_value()) << "still running: " << second.output();
  EXPECT_NE(*status, 0) << second.output();
  EXPECT_NE(second.output().find("runGRPCServer: cannot serve the statistics API on 0.0.0.0:5000"),
            std::string::npos)
      << second.output();
  EXPECT_EQ(second.output().find("bye"), std::string::npos) << second.output();

  // the first goes on serving
  const answer a = get_statistics(channel_to("127.0.0.1:5000"));
  EXPECT_TRUE(a.status.ok()) << a.status.error_message();
  EXPECT_FALSE(first.exit_status(0).has_value());
}

// quentad with Open vSwitch as its datapath: the statistics API lists the
// switch's ports with the counters that ovs-ofctl dump-ports shows. The
// switch and ofdpa-rpcd run in a network namespace of their own; a veth pair
// joins it to quentad's, so that the port devices quentad makes, named after
// the switch's ports, never meet the switch's interfaces.

// The switch's ports: OpenFlow port number and name. The names sort
// byte-wise, not by number.
const std::vector<std::pair<int, std::string>> switch_ports = {{1, "ovp1"}, {2, "ovp2"}, {10, "ovp10"}};

TEST_F(stats_quentad, open_vswitch_ports_with_their_counters) {
  const std::string why = velt_test::ovs_switch::unavailable();
  if (!why.empty())
    GTEST_SKIP() << why;
  velt_test::ovs_switch ovs;
  ASSERT_TRUE(ovs.start("stats_ovs")) << ovs.error();

  // Nothing but the test's frames should move the counters.
  const char quiet[] = "sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1";
  ASSERT_TRUE(sh(quiet));
  bool ok = false;
  ASSERT_TRUE(ovs.in_netns([&] { ok = sh(quiet); }) && ok);

  // quentad's side 10.99.0.1, the switch's 10.99.0.2
  ASSERT_TRUE(sh("ip link add stq0 type veth peer name sto0 netns " + std::to_string(ovs.vswitchd_pid()) +
                 " && ip addr add 10.99.0.1/30 dev stq0 && ip link set stq0 up"));
  std::string port_setup = "ip addr add 10.99.0.2/30 dev sto0 && ip link set sto0 up";
  for (const auto &[no, name] : switch_ports)
    port_setup += " && ip link add " + name + " type veth peer name ovx" + std::to_string(no) +
                  " && ip link set " + name + " up && ip link set ovx" + std::to_string(no) + " up";
  ASSERT_TRUE(ovs.in_netns([&] { ok = sh(port_setup); }) && ok);

  // The RPC server beside the switch, which quentad calls on connect.
  std::optional<child_process> rpcd;
  ASSERT_TRUE(ovs.in_netns([&] {
    rpcd.emplace("ovs_rpcd", std::vector<std::string>{OFDPA_RPCD_BINARY, "--listen=10.99.0.2:50051",
                                                      "--logtostderr"});
  }));
  child_process quentad("ovs_quentad", {QUENTAD_BINARY, "--logtostderr"});
  ASSERT_TRUE(quentad.started());
  ASSERT_TRUE(ovs.add_bridge("OpenFlow13", "tcp:10.99.0.1:6653")) << ovs.output("cat cmd.log");
  for (const auto &[no, name] : switch_ports)
    ASSERT_EQ(ovs.run(ovs.vsctl() + "add-port " + ovs.get_bridge() + " " + name + " -- set interface " +
                      name + " ofport_request=" + std::to_string(no)),
              0)
        << ovs.output("cat cmd.log");

  // Frames into two of the ports, a different number each.
  const std::string send = "/usr/bin/python3 -c \"import socket,sys\n"
                           "s=socket.socket(socket.AF_PACKET,socket.SOCK_RAW)\n"
                           "s.bind((sys.argv[1],0))\n"
                           "for i in range(int(sys.argv[2])): s.send(b'\\xff'*6+b'\\x02'+bytes(5)+b'\\x88\\xb5'+bytes(60+i))\" ";
  ASSERT_TRUE(ovs.in_netns([&] { ok = sh(send + "ovx1 3") && sh(send + "ovx10 7"); }) && ok);

  // quentad answers from its last 2-second poll: wait for a reply that
  // matches the switch's counters, read before and after it unchanged.
  const std::string dump = "ovs-ofctl -O OpenFlow13 dump-ports " + ovs.get_bridge();
  std::map<std::string, of_port_counters> before, after;
  openconfig_interfaces::Interfaces reply;
  std::string failure = "no answer";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    before = parse_dump_ports(ovs.output(dump));
    const std::vector<std::string> py = python_calls("127.0.0.1:5000", 1);
    after = parse_dump_ports(ovs.output(dump));
    if (py.size() != 1 || py[0].rfind("OK ", 0) != 0) {
      failure = py.empty() ? "no answer" : py[0];
      continue;
    }
    reply.Clear();
    ASSERT_TRUE(reply.ParseFromString(unhex(py[0].substr(3))));
    if (!(before == after) || before.empty()) {
      failure = "the switch's counters were moving";
      continue;
    }
    // every listed port with the switch's counters, ours among them in name order
    failure.clear();
    std::vector<std::string> names;
    for (const auto &e : reply.interface()) {
      const std::string &name = e.state().name();
      names.push_back(name);
      std::string port_no = name == ovs.get_bridge() ? "LOCAL" : "";
      for (const auto &[no, n] : switch_ports)
        if (n == name)
          port_no = std::to_string(no);
      if (!before.count(port_no)) {
        failure = "unexpected port " + name;
        break;
      }
      if (e.state().counters().SerializeAsString() != expected_record(before[port_no]).SerializeAsString())
        failure = "counters of " + name + " differ: " + e.state().counters().ShortDebugString();
    }
    std::vector<std::string> ours;
    for (const auto &n : names)
      if (n.rfind("ovp", 0) == 0)
        ours.push_back(n);
    if (failure.empty() && ours != std::vector<std::string>{"ovp1", "ovp10", "ovp2"})
      failure = "ports listed: " + std::to_string(ours.size());
    if (failure.empty())
      break;
  }
  ASSERT_EQ(failure, "") << reply.DebugString() << ovs.output(dump) << quentad.output() << ovs.output("tail -40 vswitchd.log");
  EXPECT_EQ(before["1"].rx_pkts, 3u);
  EXPECT_EQ(before["10"].rx_pkts, 7u);
}

} // namespace
