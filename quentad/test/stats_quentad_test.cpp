// quentad run as a program: its statistics API with the simulated OF-DPA
// switch and with Open vSwitch as the datapath, and a second quentad that
// finds port 5000 taken.
//
// quentad runs in the test's own network and mount namespaces (it uses the
// fixed ports 6653 and 5000 and paths under /run).
#include <thread>
#include <algorithm>
#include <functional>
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
#include "sim_client.h"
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

// What an answer must hold: every port of `want`, in this order, each
// with the record made of the switch's counters; a port the switch does not
// list (its LOCAL port, say) is not expected, but when listed it must match.
using port_table = std::map<std::string, of_port_counters>; // by port name

std::string mismatch(const openconfig_interfaces::Interfaces &reply, const port_table &sw,
                     const std::vector<std::string> &want) {
  std::vector<std::string> listed;
  for (const auto &e : reply.interface()) {
    const std::string &name = e.state().name();
    auto it = sw.find(name);
    if (it == sw.end())
      return "a port the switch does not have: " + name;
    if (!e.state().has_counters() ||
        e.state().counters().SerializeAsString() != expected_record(it->second).SerializeAsString())
      return "counters of " + name + ": " + e.state().counters().ShortDebugString();
    if (std::find(want.begin(), want.end(), name) != want.end())
      listed.push_back(name);
  }
  if (listed != want)
    return std::to_string(listed.size()) + " of " + std::to_string(want.size()) + " ports listed in order";
  return "";
}

// quentad answers from its last 2-second poll: calls the API from `clients`
// clients at once until every answer matches the switch's counters, read
// unchanged before and after the calls. "" or why it never did.
std::string await_matching_answers(const std::function<port_table()> &read_switch,
                                   const std::vector<std::string> &want, int clients,
                                   openconfig_interfaces::Interfaces *reply) {
  std::string failure = "no answer";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const port_table before = read_switch();
    const std::vector<std::string> answers = python_calls("127.0.0.1:5000", clients);
    const port_table after = read_switch();
    if (before.empty() || !(before == after)) {
      failure = "the switch's counters were moving";
      continue;
    }
    if (answers.size() != static_cast<size_t>(clients)) {
      failure = std::to_string(answers.size()) + " answers";
      continue;
    }
    failure.clear();
    for (const auto &a : answers) {
      reply->Clear();
      if (a.rfind("OK ", 0) != 0 || !reply->ParseFromString(unhex(a.substr(3))))
        failure = "answer " + a.substr(0, 40);
      else
        failure = mismatch(*reply, before, want);
      if (!failure.empty())
        break;
    }
    if (failure.empty())
      return "";
  }
  return failure;
}

// Sends `count` frames of growing size out of a Linux interface.
std::string send_frames(const std::string &ifname, int count) {
  return "/usr/bin/python3 -c \"import socket,sys\n"
         "s=socket.socket(socket.AF_PACKET,socket.SOCK_RAW)\n"
         "s.bind((sys.argv[1],0))\n"
         "for i in range(int(sys.argv[2])): "
         "s.send(b'\\xff'*6+b'\\x02'+bytes(5)+b'\\x88\\xb5'+bytes(60+i))\" " +
         ifname + " " + std::to_string(count);
}

// Nothing but the test's frames should move the counters.
const char no_ipv6[] = "sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1";

// quentad with the simulated OF-DPA switch and ofdpa-rpcd in front of it,
// as on a switch: every port listed in name order with the switch's
// counters after traffic, the error sum wrapping, eight clients at once.
TEST_F(stats_quentad, simulated_switch_ports_and_counters) {
  ASSERT_TRUE(sh(no_ipv6));
  // Port 1 is wired to a veth end: frames sent into its peer reach the switch.
  ASSERT_TRUE(sh("ip link add simv1 type veth peer name simh1 && ip link set simv1 up && "
                 "ip link set simh1 up"));
  ofdpa_sim::sim_process::options o;
  o.ports = 10;
  o.wire = "1=simv1";
  ofdpa_sim::sim_process sw(o);
  child_process rpcd("sim_rpcd", {OFDPA_RPCD_BINARY, "--logtostderr"},
                     {"OFDPA_SIM_SOCKET=" + sw.socket_path()});
  child_process quentad("sim_quentad", {QUENTAD_BINARY, "--logtostderr"});
  ASSERT_TRUE(sw.client().wait_connected(std::chrono::seconds(30))) << sw.log() << quentad.output();

  // Counter id i of port p reads p * 1000 + i + 1; port 3's error counters
  // add up beyond 2^64.
  const char *const names[] = {"rx_packets", "tx_packets", "rx_bytes",    "tx_bytes",
                               "rx_dropped", "tx_dropped", "rx_errors",   "tx_errors",
                               "rx_frame_err", "rx_over_err", "rx_crc_err", "collisions"};
  for (uint32_t p = 2; p <= 10; ++p)
    for (size_t i = 0; i < 12; ++i)
      sw.client().set_counter(p, names[i], p * 1000 + i + 1);
  sw.client().set_counter(3, "rx_errors", ~uint64_t(0) - 2);
  sw.client().set_counter(3, "rx_over_err", 5);
  // The port device follows Linux: a device that is down sets the switch's
  // port down, and a port that is down takes no frames.
  ASSERT_TRUE(sh("for i in $(seq 300); do ip link set port1 up 2>/dev/null && exit 0; sleep 0.1; done; exit 1"));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ASSERT_TRUE(sh(send_frames("simh1", 4)));

  const auto read_switch = [&] {
    port_table t;
    for (uint32_t p = 1; p <= 10; ++p) {
      auto c = sw.client().counters(p);
      t["port" + std::to_string(p)] = {c["rx_packets"], c["rx_bytes"],   c["rx_dropped"],
                                       c["rx_errors"],  c["rx_frame_err"], c["rx_over_err"],
                                       c["rx_crc_err"], c["tx_packets"], c["tx_bytes"],
                                       c["tx_dropped"], c["tx_errors"],  c["collisions"]};
    }
    return t;
  };
  const std::vector<std::string> want = {"port1", "port10", "port2", "port3", "port4",
                                         "port5", "port6",  "port7", "port8", "port9"};
  openconfig_interfaces::Interfaces reply;
  const std::string failure = await_matching_answers(read_switch, want, 8, &reply);
  ASSERT_EQ(failure, "") << reply.DebugString() << quentad.output();
  EXPECT_EQ(reply.interface(0).state().counters().in_unicast_pkts(), 4u);
  EXPECT_EQ(reply.interface(3).state().counters().in_errors(), 2u);
}

// quentad with Open vSwitch as its datapath: the statistics API lists the
// switch's ports with the counters that ovs-ofctl dump-ports shows. The
// switch and ofdpa-rpcd run in a network namespace of their own; a veth pair
// joins it to quentad's, so that the port devices quentad makes, named after
// the switch's ports, never meet the switch's interfaces.
TEST_F(stats_quentad, open_vswitch_ports_with_their_counters) {
  const std::string why = velt_test::ovs_switch::unavailable();
  if (!why.empty())
    GTEST_SKIP() << why;
  velt_test::ovs_switch ovs;
  ASSERT_TRUE(ovs.start("stats_ovs")) << ovs.error();

  ASSERT_TRUE(sh(no_ipv6));
  bool ok = false;
  ASSERT_TRUE(ovs.in_netns([&] { ok = sh(no_ipv6); }) && ok);

  // The switch's ports, by OpenFlow port number; their names sort
  // byte-wise, not by number.
  const std::map<std::string, std::string> ports = {{"1", "ovp1"}, {"2", "ovp2"}, {"10", "ovp10"}};
  // quentad's side 10.99.0.1, the switch's 10.99.0.2
  ASSERT_TRUE(sh("ip link add stq0 type veth peer name sto0 netns " + std::to_string(ovs.vswitchd_pid()) +
                 " && ip addr add 10.99.0.1/30 dev stq0 && ip link set stq0 up"));
  std::string port_setup = "ip addr add 10.99.0.2/30 dev sto0 && ip link set sto0 up";
  for (const auto &[no, name] : ports)
    port_setup += " && ip link add " + name + " type veth peer name ovx" + no + " && ip link set " + name +
                  " up && ip link set ovx" + no + " up";
  ASSERT_TRUE(ovs.in_netns([&] { ok = sh(port_setup); }) && ok);

  // The RPC server beside the switch, which quentad calls on connect.
  std::optional<child_process> rpcd;
  ASSERT_TRUE(ovs.in_netns([&] {
    rpcd.emplace("ovs_rpcd", std::vector<std::string>{OFDPA_RPCD_BINARY, "--listen=10.99.0.2:50051",
                                                      "--logtostderr"});
  }));
  child_process quentad("ovs_quentad", {QUENTAD_BINARY, "--logtostderr"});
  ASSERT_TRUE(quentad.started());
  // quentad makes its port devices from the port list it reads when it
  // connects, not for ports added later: the ports come with the bridge.
  std::string add_ports;
  for (const auto &[no, name] : ports)
    add_ports += " -- add-port " + ovs.get_bridge() + " " + name + " -- set interface " + name +
                 " ofport_request=" + no;
  ASSERT_TRUE(ovs.add_bridge("OpenFlow13", "tcp:10.99.0.1:6653", true, add_ports)) << ovs.output("cat cmd.log");

  // The port devices quentad makes follow Linux: while one is down, quentad
  // sets the switch's port down, and a port that is down takes no frames.
  std::string up = "for i in $(seq 300); do ip link set ovp1 up 2>/dev/null && ip link set ovp2 up && "
                   "ip link set ovp10 up && exit 0; sleep 0.1; done; exit 1";
  ASSERT_TRUE(sh(up));
  // Frames are sent once vswitchd has the ports in its datapath, with the
  // link up and not set down by quentad.
  const std::string desc = "ovs-ofctl -O OpenFlow13 dump-ports-desc " + ovs.get_bridge();
  const auto ports_up = [&] {
    const std::string d = ovs.output(desc);
    const auto line_at = [&](size_t from, const char *label) {
      const size_t at = from == std::string::npos ? from : d.find(label, from);
      return at == std::string::npos ? std::string() : d.substr(at, d.find('\n', at) - at);
    };
    for (const auto &[no, name] : ports) {
      const size_t at = d.find(" " + no + "(" + name + "):");
      const std::string config = line_at(at, "config:"), state = line_at(at, "state:");
      if (config.empty() || state.empty() || config.find("PORT_DOWN") != std::string::npos ||
          state.find("LINK_DOWN") != std::string::npos)
        return false;
    }
    return true;
  };
  const auto up_until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!ports_up() && std::chrono::steady_clock::now() < up_until)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(ports_up()) << ovs.output(desc);

  // Frames into two of the ports, a different number each. A frame sent
  // in the moment quentad still sets a port down is dropped, and counted as
  // such by the sending end: it is sent again.
  const std::string in_switch_ns = "nsenter -t " + std::to_string(ovs.vswitchd_pid()) + " -n ";
  const auto kernel_rx = [&](const std::string &dev) {
    std::istringstream in(ovs.output(in_switch_ns + "cat /proc/net/dev"));
    for (std::string line; std::getline(in, line);) {
      const size_t colon = line.find(':');
      std::istringstream name(line.substr(0, colon == std::string::npos ? 0 : colon)), fields(line.substr(colon + 1));
      std::string n;
      uint64_t bytes = 0, packets = 0;
      if (colon != std::string::npos && name >> n && n == dev && fields >> bytes >> packets)
        return static_cast<int64_t>(packets);
    }
    return int64_t(-1);
  };
  const auto deliver = [&](const std::string &into, const std::string &port, int64_t want) {
    for (int i = 0; i < 100 && kernel_rx(port) >= 0 && kernel_rx(port) < want; ++i) {
      const int64_t before = kernel_rx(port);
      if (!ovs.in_netns([&] { ok = sh(send_frames(into, 1)); }) || !ok)
        return false;
      if (kernel_rx(port) == before)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return kernel_rx(port) == want;
  };
  ASSERT_TRUE(deliver("ovx1", "ovp1", 3)) << ovs.output(in_switch_ns + "ip -s link");
  ASSERT_TRUE(deliver("ovx10", "ovp10", 7)) << ovs.output(in_switch_ns + "ip -s link");

  const std::string dump = "ovs-ofctl -O OpenFlow13 dump-ports " + ovs.get_bridge();
  const auto read_switch = [&] {
    port_table t;
    for (const auto &[no, c] : parse_dump_ports(ovs.output(dump)))
      t[no == "LOCAL" ? ovs.get_bridge() : ports.count(no) ? ports.at(no) : no] = c;
    return t;
  };
  openconfig_interfaces::Interfaces reply;
  const std::string failure = await_matching_answers(read_switch, {"ovp1", "ovp10", "ovp2"}, 1, &reply);
  ASSERT_EQ(failure, "") << reply.DebugString() << ovs.output(dump) << quentad.output();
  const port_table sw = read_switch();
  EXPECT_EQ(sw.at("ovp1").rx_pkts, 3u) << ovs.output(in_switch_ns + "ip -s link");
  EXPECT_EQ(sw.at("ovp10").rx_pkts, 7u) << ovs.output(in_switch_ns + "ip -s link");
}

} // namespace
