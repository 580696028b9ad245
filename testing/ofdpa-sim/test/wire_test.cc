// A switch port wired to one end of a veth pair, the other end in a host's
// network namespace: the host's kernel answers the controller's ARP
// requests through the switch, a tagged frame the host sends reaches the
// controller with its tag (which the kernel takes off into the packet's
// metadata on the way), and the port counts the frames.
#include <algorithm>
#include <cstdlib>
#include <string>

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "sim_fixture.h"

namespace {

using sim_test::eventually;

bool sh(const std::string &command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string sh_output(const std::string &command) {
  std::string out;
  if (FILE *p = popen(command.c_str(), "r")) {
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p))
      out.append(buf, n);
    pclose(p);
  }
  return out;
}

const std::vector<uint8_t> controller_mac = {0x02, 0x00, 0x00, 0x00, 0xaa, 0x01};

// An ARP request from the controller's address.
std::vector<uint8_t> arp_request(const std::vector<uint8_t> &sender_ip, const std::vector<uint8_t> &target_ip) {
  std::vector<uint8_t> f = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  f.insert(f.end(), controller_mac.begin(), controller_mac.end());
  f.insert(f.end(), {0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x01});
  f.insert(f.end(), controller_mac.begin(), controller_mac.end());
  f.insert(f.end(), sender_ip.begin(), sender_ip.end());
  f.insert(f.end(), 6, 0);
  f.insert(f.end(), target_ip.begin(), target_ip.end());
  return f;
}

// Whether a frame is an ARP reply from `ip` to the controller.
bool arp_reply_from(const std::vector<uint8_t> &f, const std::vector<uint8_t> &ip) {
  return f.size() >= 42 && std::equal(controller_mac.begin(), controller_mac.end(), f.begin()) && f[12] == 0x08 &&
         f[13] == 0x06 && f[21] == 2 && std::equal(ip.begin(), ip.end(), f.begin() + 28);
}

// A frame in VLAN 10 (priority 3) to the controller, of a local Ethertype.
const std::vector<uint8_t> tagged_frame = {0x02, 0x00, 0x00, 0x00, 0xaa, 0x01, 0x02, 0x00, 0x00, 0x00, 0xbb,
                                           0x02, 0x81, 0x00, 0x60, 0x0a, 0x88, 0xb5, 't',  'a',  'g'};

// The host's own sender: each byte on `commands` sends tagged_frame out of
// host1; the host ends when the pipe closes.
[[noreturn]] void host_main(int commands) {
  char c;
  while (read(commands, &c, 1) == 1) {
    const int fd = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_ifindex = static_cast<int>(if_nametoindex("host1"));
    to.sll_halen = 6;
    (void)!sendto(fd, tagged_frame.data(), tagged_frame.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    close(fd);
  }
  _exit(0);
}

class wired_port : public sim_test::sim_fixture {
protected:
  void SetUp() override {
    if (!sim_test::private_netns())
      GTEST_SKIP() << "no network namespace can be made here";
    if (!sh("command -v ip") || !sh("command -v nsenter"))
      GTEST_SKIP() << "ip and nsenter are needed";
    ASSERT_TRUE(sh("ip link add sw1 type veth peer name host1"));
    int ready[2], commands[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(commands), 0);
    const pid_t parent = getpid();
    host_ = fork();
    if (host_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent || unshare(CLONE_NEWNET) != 0)
        _exit(1);
      ::close(commands[1]);
      (void)!write(ready[1], "x", 1);
      host_main(commands[0]);
    }
    char x;
    ::close(commands[0]);
    commands_ = commands[1];
    ::close(ready[1]);
    ASSERT_EQ(read(ready[0], &x, 1), 1);
    ::close(ready[0]);
    const std::string in_host = "nsenter -t " + std::to_string(host_) + " -n ";
    ASSERT_TRUE(sh("ip link set host1 netns " + std::to_string(host_)));
    ASSERT_TRUE(sh(in_host + "ip link set lo up"));
    ASSERT_TRUE(sh(in_host + "ip link set host1 up"));
    ASSERT_TRUE(sh(in_host + "ip addr add 10.0.0.2/24 dev host1"));
    sim_fixture::SetUp();
  }
  void TearDown() override {
    sim_fixture::TearDown();
    if (commands_ >= 0)
      ::close(commands_);
    if (host_ > 0) {
      ::kill(host_, SIGKILL);
      waitpid(host_, nullptr, 0);
    }
    sh("ip link del sw1");
  }
  ofdpa_sim::sim_process::options sim_options() override {
    auto o = sim_fixture::sim_options();
    o.ports = 2;
    o.wire = "1=sw1";
    return o;
  }
  std::string host_neighbours() { return sh_output("nsenter -t " + std::to_string(host_) + " -n ip neigh show"); }

  void host_sends_tagged_frame() { ASSERT_EQ(write(commands_, "t", 1), 1); }

  pid_t host_ = -1;
  int commands_ = -1;
};

TEST_F(wired_port, a_host_answers_the_controller_through_the_switch) {
  EXPECT_NE(client().dump({"port"}).find("port 1 name=port1 hwaddr=02:00:00:00:00:01 admin=up link=up "
                                         "speed=10000000 backing=sw1"),
            std::string::npos);
  const std::vector<uint8_t> host_ip = {10, 0, 0, 2}, controller_ip = {10, 0, 0, 1};
  ctl->packet_out(1, arp_request(controller_ip, host_ip));
  // The host may send frames of its own (IPv6 neighbour discovery); the
  // answer is the one ARP reply among them.
  auto seen = [&](const std::function<bool(const std::vector<uint8_t> &)> &wanted) {
    return eventually([&] {
      const auto ins = ctl->packet_ins();
      return std::any_of(ins.begin(), ins.end(),
                         [&](const sim_test::packet_in_record &p) { return p.port == 1 && wanted(p.data); });
    });
  };
  ASSERT_TRUE(seen([&](const std::vector<uint8_t> &f) { return arp_reply_from(f, host_ip); })) << sim->log();
  // The host learned the controller's address from the request.
  const std::string neighbours = host_neighbours();
  EXPECT_NE(neighbours.find("10.0.0.1 dev host1 lladdr 02:00:00:00:aa:01"), std::string::npos) << neighbours;

  host_sends_tagged_frame();
  ASSERT_TRUE(seen([&](const std::vector<uint8_t> &f) { return f == tagged_frame; })) << sim->log();

  const auto counters = client().counters(1);
  EXPECT_EQ(counters.at("tx_packets"), 1u);
  EXPECT_GE(counters.at("rx_packets"), 2u);
  EXPECT_EQ(client().counters(2).at("rx_packets"), 0u);

  // A port whose link is down passes nothing either way.
  client().port_link(1, false);
  const size_t before = ctl->packet_ins().size();
  ctl->packet_out(1, arp_request(controller_ip, host_ip));
  host_sends_tagged_frame();
  ASSERT_TRUE(eventually([&] { return client().counters(1).at("tx_dropped") == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(ctl->packet_ins().size(), before);
}

} // namespace
