// Port devices of quentad as it runs on a switch without KNET: the
// simulated OF-DPA switch connects to quentad on 127.0.0.1:6653, ofdpa-rpcd
// hands its library calls to the switch, and every port of the switch gets
// a tap device. The test process, the three programs and the kernel state
// live in a network and mount namespace of the test's own; one set of
// programs serves all steps.
#include <sys/mount.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "frame_socket.h"
#include "netns.h"
#include "prog_harness.h"
#include "sim_client.h"
#include "tsan_suppressions.h"

namespace quenta::test {
namespace {

using namespace std::chrono_literals;

constexpr const char *quentad_log_path = "/run/quentad.log";
constexpr int switch_ports = 4;

std::string port_name(int n) { return "port" + std::to_string(n); }

class sim_ports : public ::testing::Test {
public:
  static void SetUpTestSuite() {
    setenv("TZ", ":/etc/localtime", 0);
    tzset();
    if (!prog_test::isolate(&skip_reason))
      return;
    // /sys/class/net of this network namespace.
    if (mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0) {
      skip_reason = "cannot mount sysfs";
      return;
    }
    // From here on, what does not come up is a failure of every test.
    quenta_test::suppress_in_children();
    ofdpa_sim::sim_process::options o;
    o.controller_port = 6653;
    o.ports = switch_ports;
    o.args = {"--reconnect_min_ms=100", "--reconnect_max_ms=200"};
    sim = std::make_unique<ofdpa_sim::sim_process>(o);
    rpcd = std::make_unique<prog_test::child_process>();
    if (!prog_test::start_rpcd(*rpcd, OFDPA_RPCD_BINARY, sim->socket_path())) {
      failure = "ofdpa-rpcd did not come up";
      return;
    }
    quentad = std::make_unique<prog_test::child_process>();
    if (!quentad->start({QUENTAD_BINARY, "--logtostderr", "-v=1"}, {},
                        quentad_log_path)) {
      failure = "quentad did not start";
      return;
    }
    bool ready = prog_test::wait_for(
        [] {
          for (int n = 1; n <= switch_ports; ++n)
            if (ifindex_of(port_name(n)) == 0)
              return false;
          return true;
        },
        60s);
    if (!ready)
      failure = "no port devices\nquentad:\n" + log() + "ofdpa-sim:\n" +
                sim->log();
  }

  static void TearDownTestSuite() {
    if (quentad)
      quentad->stop();
    if (rpcd)
      rpcd->stop();
    if (sim)
      sim->stop();
    quentad.reset();
    rpcd.reset();
    sim.reset();
  }

  void SetUp() override {
    if (!skip_reason.empty())
      GTEST_SKIP() << skip_reason;
    if (!failure.empty())
      FAIL() << failure;
  }
  void TearDown() override {
    if (HasFailure() && failure.empty() && quentad)
      std::cerr << "quentad:\n" << log() << "ofdpa-sim:\n" << sim->log();
  }

  // The last lines quentad logged (glog's lines only).
  static std::string log(size_t lines = 80) {
    std::ifstream in(quentad_log_path);
    std::vector<std::string> all;
    std::string line;
    while (std::getline(in, line))
      if (line.size() > 1 && std::strchr("IWEF", line[0]) &&
          std::isdigit(static_cast<unsigned char>(line[1])))
        all.push_back(line);
    std::string out;
    for (size_t i = all.size() > lines ? all.size() - lines : 0;
         i < all.size(); ++i)
      out += all[i] + "\n";
    return out;
  }

  static ofdpa_sim::sim_client &client() { return sim->client(); }

  // Waits until the command's output holds (or no longer holds) the text.
  static ::testing::AssertionResult shows(const std::string &command,
                                          const std::string &text,
                                          bool want = true) {
    std::string out;
    bool ok = prog_test::wait_for(
        [&] {
          out = sh(command).out;
          return (out.find(text) != std::string::npos) == want;
        },
        20s);
    if (ok)
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "'" << command << "' " << (want ? "never showed" : "still shows")
           << " '" << text << "':\n" << out;
  }

  // The packet-outs of the test's frames, waiting for at least n.
  static std::vector<ofdpa_sim::packet_out_record>
  test_packet_outs(size_t n, std::chrono::milliseconds timeout = 20s) {
    std::vector<ofdpa_sim::packet_out_record> got;
    prog_test::wait_for(
        [&] {
          for (auto &p : client().packet_outs())
            if (is_test_frame(p.data))
              got.push_back(p);
          return got.size() >= n;
        },
        timeout);
    return got;
  }

  static std::unique_ptr<ofdpa_sim::sim_process> sim;
  static std::unique_ptr<prog_test::child_process> rpcd;
  static std::unique_ptr<prog_test::child_process> quentad;
  static std::string skip_reason;
  static std::string failure;
};

std::unique_ptr<ofdpa_sim::sim_process> sim_ports::sim;
std::unique_ptr<prog_test::child_process> sim_ports::rpcd;
std::unique_ptr<prog_test::child_process> sim_ports::quentad;
std::string sim_ports::skip_reason;
std::string sim_ports::failure;

using fx = sim_ports;

void each_port_has_a_device_with_its_name_address_speed_carrier() {
  for (int n = 1; n <= switch_ports; ++n) {
    SCOPED_TRACE(port_name(n));
    const std::string dev = port_name(n);
    ASSERT_EQ(0, sh("ip link set " + dev + " up").status);
    EXPECT_TRUE(fx::shows("ip -o link show " + dev,
                      "link/ether 02:00:00:00:00:0" + std::to_string(n)));
    // The switch reports 10 Gbit/s full duplex, link up.
    EXPECT_TRUE(fx::shows("ethtool " + dev, "Speed: 10000Mb/s"));
    EXPECT_TRUE(fx::shows("ethtool " + dev, "Duplex: Full"));
    EXPECT_TRUE(fx::shows("cat /sys/class/net/" + dev + "/carrier", "1"));
  }
  // The carrier follows the link of the switch port.
  fx::client().port_link(2, false);
  EXPECT_TRUE(fx::shows("cat /sys/class/net/port2/carrier", "0"));
  fx::client().port_link(2, true);
  EXPECT_TRUE(fx::shows("cat /sys/class/net/port2/carrier", "1"));
}

void frames_pass_byte_identical_both_ways() {
  ASSERT_EQ(0, sh("ip link set port3 up").status);
  ASSERT_TRUE(fx::shows("cat /sys/class/net/port3/carrier", "1"));
  ASSERT_TRUE(wait_transmitting("port3"));
  frame_socket linux_side("port3");
  ASSERT_TRUE(linux_side.ok());
  fx::client().packet_outs(); // forget what came before

  // Linux sends on the port device: the switch sends it out of port 3.
  const auto out = test_frame(100, 1);
  ASSERT_TRUE(linux_side.send(out));
  auto outs = fx::test_packet_outs(1);
  ASSERT_EQ(1u, outs.size());
  EXPECT_EQ(3u, outs[0].port);
  EXPECT_EQ(out, outs[0].data);

  // A frame arriving at port 3 of the switch reaches Linux on port3.
  const auto in = test_frame(200, 7);
  fx::client().inject(3, in);
  EXPECT_EQ(in, linux_side.receive());
}

void jumbo_frames_pass_with_mtu_9000() {
  ASSERT_EQ(0, sh("ip link set port4 mtu 9000 up").status);
  ASSERT_TRUE(fx::shows("cat /sys/class/net/port4/carrier", "1"));
  ASSERT_TRUE(wait_transmitting("port4"));
  frame_socket linux_side("port4");
  ASSERT_TRUE(linux_side.ok());
  fx::client().packet_outs();

  // The MTU, an Ethernet header and two VLAN tags.
  const auto in = test_frame(9022, 3);
  fx::client().inject(4, in);
  EXPECT_EQ(in, linux_side.receive());

  // The largest frame Linux sends: the MTU, a header and a tag. The MTU
  // reaches the tap thread through the kernel's link event, so Linux sends
  // again until the frame comes through whole.
  const auto out = tagged_test_frame(9018, 100);
  std::vector<ofdpa_sim::packet_out_record> outs;
  for (int i = 0; i < 20 && (outs.empty() || outs.back().data != out); ++i) {
    ASSERT_TRUE(linux_side.send(out));
    outs = fx::test_packet_outs(1, 1s);
  }
  ASSERT_FALSE(outs.empty());
  EXPECT_EQ(4u, outs.back().port);
  EXPECT_EQ(out, outs.back().data);
}

void removing_a_port_removes_its_device() {
  ASSERT_NE(0, ifindex_of("port1"));
  fx::client().port_del(1);
  EXPECT_TRUE(prog_test::wait_for([] { return ifindex_of("port1") == 0; },
                                  20s));
  for (int n = 2; n <= switch_ports; ++n)
    EXPECT_NE(0, ifindex_of(port_name(n))) << port_name(n);
}

// One run of the programs for all steps: starting them is most of the cost.
TEST_F(sim_ports, port_devices_of_the_switch) {
  const struct {
    const char *name;
    void (*step)();
  } steps[] = {
      {"devices", each_port_has_a_device_with_its_name_address_speed_carrier},
      {"frames", frames_pass_byte_identical_both_ways},
      {"jumbo frames", jumbo_frames_pass_with_mtu_9000},
      // Last: only the switch's first port list makes devices.
      {"removal", removing_a_port_removes_its_device},
  };
  for (const auto &s : steps) {
    SCOPED_TRACE(s.name);
    s.step();
    if (HasFatalFailure())
      return;
  }
}

} // namespace
} // namespace quenta::test
