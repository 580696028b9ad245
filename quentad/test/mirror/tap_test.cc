// Tap port devices: one per switch port, frames between them and the
// switch, the port's state in Linux, and their life cycle.
#include <chrono>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>
#include <thread>

#include <gtest/gtest.h>

#include "frame_socket.h"
#include "log_capture.h"
#include "mirror_fixture.h"
#include "netlink/ctapdev.h"
#include "netlink/tap_manager.h"

namespace quenta::test {
namespace {

using namespace std::chrono_literals;

class tap_test : public mirror_fixture {
protected:
  void SetUp() override {
    mirror_fixture::SetUp();
    if (IsSkipped())
      return;
    taps = std::make_shared<tap_manager>();
    start_mirror(taps);
  }

  using entry = nbi::port_notification_data;

  static entry port(int type, uint32_t id, const std::string &name,
                    bool up = false, uint32_t speed = 0) {
    entry e;
    e.type = static_cast<nbi::port_notification_type>(type);
    e.port_id = id;
    e.name = name;
    e.hwaddr = velt::caddress_ll(0x020000000000ull + id);
    e.status = up;
    e.speed = speed;
    e.duplex = true;
    return e;
  }

  void notify(std::deque<entry> entries) { nbi->port_notification(entries); }

  // Creates the ports and waits until the mirror has set each up.
  void create_ports(const std::vector<std::pair<uint32_t, std::string>> &ps) {
    std::deque<entry> list;
    for (const auto &p : ps)
      list.push_back(port(nbi::PORT_EVENT_TABLE, p.first, p.second));
    notify(list);
    for (const auto &p : ps)
      ASSERT_TRUE(sw.wait_for_call("port_set_move_learn(" +
                                   std::to_string(p.first) + ",6)"))
          << p.second;
  }

  bool wait_link(const std::string &name, bool present) {
    for (int i = 0; i < 500; ++i) {
      if ((ifindex_of(name) != 0) == present)
        return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // The frames of the test that reached the switch; Linux sends frames of
  // its own on a port that is up.
  std::vector<std::vector<uint8_t>> switch_frames(size_t n = 1) {
    std::vector<std::vector<uint8_t>> out;
    for (int i = 0; i < 500; ++i) {
      out.clear();
      for (auto &f : sw.frames())
        if (is_test_frame(f))
          out.push_back(f);
      if (out.size() >= n)
        break;
      std::this_thread::sleep_for(20ms);
    }
    return out;
  }

  static packet *to_packet(const std::vector<uint8_t> &frame) {
    packet *p = packet_alloc(frame.size());
    p->len = frame.size();
    std::copy(frame.begin(), frame.end(), p->data);
    return p;
  }

  std::shared_ptr<tap_manager> taps;
};

TEST_F(tap_test, each_port_gets_a_device_with_its_name_address_speed_carrier) {
  create_ports({{1, "port1"}, {2, "port2"}});
  ASSERT_TRUE(run("ip link set port1 up"));
  command_result link = sh("ip -o link show port1");
  EXPECT_NE(std::string::npos, link.out.find("02:00:00:00:00:01")) << link.out;
  EXPECT_NE(std::string::npos, link.out.find("NO-CARRIER")) << link.out;
  EXPECT_NE(0, ifindex_of("port2"));
  EXPECT_EQ(ifindex_of("port1"), taps->get_ifindex(1));

  notify({port(nbi::PORT_EVENT_MODIFY, 1, "port1", true, 10000000)});
  command_result eth = sh("ethtool port1");
  EXPECT_NE(std::string::npos, eth.out.find("Speed: 10000Mb/s")) << eth.out;
  EXPECT_NE(std::string::npos, eth.out.find("Duplex: Full")) << eth.out;
  EXPECT_EQ("1\n", sh("cat /sys/class/net/port1/carrier").out);

  notify({port(nbi::PORT_EVENT_MODIFY, 1, "port1", false)});
  EXPECT_EQ("0\n", sh("cat /sys/class/net/port1/carrier").out);
}

TEST_F(tap_test, frames_pass_byte_identical_both_ways) {
  create_ports({{1, "port1"}});
  ASSERT_TRUE(run("ip link set port1 up"));
  notify({port(nbi::PORT_EVENT_MODIFY, 1, "port1", true, 1000000)});
  ASSERT_TRUE(wait_transmitting("port1"));
  frame_socket linux_side("port1");
  ASSERT_TRUE(linux_side.ok());

  // Linux sends on the port device: the switch gets a packet-out.
  auto out = test_frame(100, 1);
  ASSERT_TRUE(linux_side.send(out));
  auto got = switch_frames();
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(out, got[0]);
  for (const auto &c : sw.calls()) {
    if (c.op == "enqueue") {
      EXPECT_EQ("tap_io", c.thread);
    }
  }

  // A packet-in of the port reaches Linux on its device.
  auto in = test_frame(200, 7);
  ASSERT_EQ(0, nbi->enqueue(1, to_packet(in)));
  EXPECT_EQ(in, linux_side.receive());
}

TEST_F(tap_test, jumbo_frames_pass_once_the_mtu_is_9000) {
  create_ports({{1, "port1"}});
  ASSERT_TRUE(run("ip link set port1 mtu 9000\nip link set port1 up"));
  notify({port(nbi::PORT_EVENT_MODIFY, 1, "port1", true, 1000000)});
  ASSERT_TRUE(mirror_equals_kernel(*peer, {"link"}));
  ASSERT_TRUE(wait_transmitting("port1"));
  frame_socket linux_side("port1");
  ASSERT_TRUE(linux_side.ok());

  // The MTU, an Ethernet header and two VLAN tags.
  auto in = test_frame(9022, 3);
  ASSERT_EQ(0, nbi->enqueue(1, to_packet(in)));
  EXPECT_EQ(in, linux_side.receive());

  // The largest frame Linux sends on the device: the MTU, a header, a tag.
  auto out = tagged_test_frame(9018, 100);
  ASSERT_TRUE(linux_side.send(out));
  auto got = switch_frames();
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(out, got[0]);
}

TEST_F(tap_test, a_failing_port_loses_only_its_own_frames) {
  create_ports({{1, "port1"}, {2, "port2"}});
  ASSERT_TRUE(run("ip link set port1 up"));
  notify({port(nbi::PORT_EVENT_MODIFY, 1, "port1", true, 1000000)});
  ASSERT_TRUE(wait_transmitting("port1"));
  frame_socket linux_side("port1");
  ASSERT_TRUE(linux_side.ok());
  // port2 is down: writing to its tap fails with EIO.
  for (uint8_t i = 0; i < 100; ++i) {
    nbi->enqueue(2, to_packet(test_frame(60, i)));
    nbi->enqueue(1, to_packet(test_frame(60, i)));
  }
  std::set<uint8_t> seen;
  for (int i = 0; i < 100; ++i) {
    auto f = linux_side.receive(5s);
    if (f.empty())
      break;
    seen.insert(static_cast<uint8_t>(f[14] - 14));
  }
  EXPECT_EQ(100u, seen.size());
}

TEST_F(tap_test, removing_a_port_removes_its_device) {
  create_ports({{1, "port1"}, {2, "port2"}});
  int fds = open_descriptors();
  notify({port(nbi::PORT_EVENT_DEL, 1, "port1")});
  EXPECT_TRUE(wait_link("port1", false));
  EXPECT_NE(0, ifindex_of("port2"));
  ASSERT_TRUE(mirror_equals_kernel(*peer, {"link"}));
  EXPECT_EQ(0, taps->get_ifindex(1));
  EXPECT_EQ(-EINVAL, taps->get_fd(1));
  EXPECT_EQ(fds - 1, open_descriptors());
  // Nothing for the port any more, nothing crashes.
  nbi->enqueue(1, to_packet(test_frame(60)));
  EXPECT_EQ(-EINVAL, taps->change_port_status("port1", true));
}

TEST_F(tap_test, a_device_deleted_in_linux_comes_back_and_carries_frames) {
  create_ports({{1, "port1"}});
  int old_index = ifindex_of("port1");
  int fds = open_descriptors();
  ASSERT_TRUE(run("ip link del port1"));
  // Recreated under the same name, with a new interface index.
  for (int i = 0; i < 500 && (ifindex_of("port1") == 0 ||
                              ifindex_of("port1") == old_index);
       ++i)
    std::this_thread::sleep_for(20ms);
  ASSERT_NE(0, ifindex_of("port1"));
  ASSERT_NE(old_index, ifindex_of("port1"));
  ASSERT_TRUE(mirror_equals_kernel(*peer, {"link"}));
  for (int i = 0; i < 500 && taps->get_ifindex(1) != ifindex_of("port1"); ++i)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ifindex_of("port1"), taps->get_ifindex(1));
  // The old descriptor is closed (on a closer thread, at once).
  for (int i = 0; i < 500 && open_descriptors() != fds; ++i)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(fds, open_descriptors());

  ASSERT_TRUE(run("ip link set port1 up"));
  notify({port(nbi::PORT_EVENT_MODIFY, 1, "port1", true, 1000000)});
  ASSERT_TRUE(wait_transmitting("port1"));
  frame_socket linux_side("port1");
  ASSERT_TRUE(linux_side.ok());
  auto out = test_frame(80, 5);
  ASSERT_TRUE(linux_side.send(out));
  auto got = switch_frames();
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(out, got[0]);
  auto in = test_frame(90, 6);
  ASSERT_EQ(0, nbi->enqueue(1, to_packet(in)));
  EXPECT_EQ(in, linux_side.receive());
}

TEST_F(tap_test, names_and_repeats) {
  create_ports({{1, "port1"}});
  // A second creation of the same port or name creates nothing.
  int fds = open_descriptors();
  notify({port(nbi::PORT_EVENT_TABLE, 1, "port1b"),
          port(nbi::PORT_EVENT_TABLE, 5, "port1")});
  EXPECT_EQ(fds, open_descriptors());
  EXPECT_EQ(0, ifindex_of("port1b"));
  // A name of 16 characters cannot be a Linux interface.
  EXPECT_EQ(-EINVAL, taps->create_portdev(9, "abcdefghijklmnop",
                                          velt::caddress_ll(), *nbi));
  EXPECT_EQ(0u, taps->get_registered_ports().count("abcdefghijklmnop"));
  EXPECT_EQ(-EINVAL, taps->change_port_status("nosuchport", true));
  // Speeds go to ethtool in whole Mbit/s (0 shows as unknown).
  struct {
    uint32_t kbits;
    const char *shown;
  } speeds[] = {{1999, "Speed: 1Mb/s"},
                {999, "Speed: Unknown!"},
                {100000000, "Speed: 100000Mb/s"}};
  for (const auto &c : speeds) {
    EXPECT_EQ(0, taps->set_port_speed("port1", c.kbits, 1));
    EXPECT_NE(std::string::npos, sh("ethtool port1").out.find(c.shown))
        << c.kbits;
  }
}

// Port names the kernel refuses, or that interfaces of other programs carry,
// cost only their own port its device. quentad neither takes over another
// program's tap device nor changes anything of those interfaces.
TEST_F(tap_test, refused_names_cost_only_their_port) {
  ASSERT_TRUE(run("ip tuntap add utap0 mode tap\n"
                  "ip link add fdum0 address 02:00:00:00:99:01 type veth peer name fdum0p"));
  const auto identity = [](const std::string &name) {
    return sh("cat /sys/class/net/" + name + "/ifindex /sys/class/net/" + name +
              "/address /sys/class/net/" + name + "/flags; ethtool " + name +
              " | grep -e Speed -e Duplex")
        .out;
  };
  const std::vector<std::string> others = {"utap0", "fdum0", "lo"};
  std::vector<std::string> before;
  for (const auto &o : others)
    before.push_back(identity(o));

  const std::pair<uint32_t, std::string> refused[] = {
      {1, "lo"},    {2, "x/y"},   {3, ".."},   {4, "sp ace"},
      {5, "utap0"}, {6, "fdum0"}, {7, "abcdefghijklmnop"},
      {8, ""},      {10, "a%d"},
  };
  log_capture log;
  std::deque<entry> list;
  for (const auto &r : refused)
    list.push_back(port(nbi::PORT_EVENT_TABLE, r.first, r.second));
  list.push_back(port(nbi::PORT_EVENT_TABLE, 9, "okport9"));
  notify(list);
  ASSERT_TRUE(sw.wait_for_call("port_set_move_learn(9,6)"));
  EXPECT_EQ((std::map<std::string, uint32_t>{{"okport9", 9}}),
            taps->get_registered_ports());
  for (const auto &r : refused) {
    SCOPED_TRACE(r.second);
    EXPECT_EQ(1, log.count("create_portdev: no device for port_id=" +
                           std::to_string(r.first) + " "));
  }
  EXPECT_EQ(0, ifindex_of("a0"));
  for (size_t i = 0; i < others.size(); ++i) {
    EXPECT_EQ(before[i], identity(others[i])) << others[i];
    EXPECT_EQ(0u, taps->get_port_id(ifindex_of(others[i]))) << others[i];
  }
  // Status and speed of a port without a device touch nothing either.
  notify({port(nbi::PORT_EVENT_MODIFY, 5, "utap0", true, 1000000)});
  EXPECT_EQ(before[0], identity("utap0"));
  EXPECT_TRUE(run("ip link del utap0\nip link del fdum0"));
}

// Many ports go at once: their devices are closed together, each once, and
// the names are free again for the next port list.
TEST_F(tap_test, many_ports_go_together_and_come_back) {
  const int fds = open_descriptors();
  std::vector<std::pair<uint32_t, std::string>> ports;
  for (uint32_t id = 1; id <= 300; ++id)
    ports.emplace_back(id, "mp" + std::to_string(id));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::deque<entry> add, del;
    for (const auto &p : ports) {
      add.push_back(port(nbi::PORT_EVENT_TABLE, p.first, p.second));
      del.push_back(port(nbi::PORT_EVENT_DEL, p.first, p.second));
    }
    notify(add);
    EXPECT_EQ(ports.size(), taps->get_registered_ports().size());
    for (const auto &p : {ports.front(), ports.back()})
      EXPECT_TRUE(wait_link(p.second, true)) << p.second;
    notify(del);
    EXPECT_TRUE(taps->get_registered_ports().empty());
    for (const auto &p : ports)
      ASSERT_TRUE(wait_link(p.second, false)) << p.second;
  }
  ASSERT_TRUE(mirror_equals_kernel(*peer, {"link"}));
  EXPECT_EQ(fds, open_descriptors());
}

// The benchmark runs 10,000 cycles and reports the growth; deleting a
// network device takes the kernel milliseconds.
TEST_F(tap_test, port_cycles_leave_nothing_behind) {
  create_ports({{1, "port1"}});
  notify({port(nbi::PORT_EVENT_DEL, 1, "port1")});
  ASSERT_TRUE(wait_link("port1", false));
  ASSERT_TRUE(mirror_equals_kernel(*peer, {"link"}));
  int fds = open_descriptors();
  for (int i = 0; i < 200; ++i) {
    notify({port(nbi::PORT_EVENT_TABLE, 1, "port1")});
    notify({port(nbi::PORT_EVENT_DEL, 1, "port1")});
  }
  ASSERT_TRUE(wait_link("port1", false));
  ASSERT_TRUE(mirror_equals_kernel(*peer, {"link"}));
  EXPECT_EQ(fds, open_descriptors());
  EXPECT_TRUE(taps->get_registered_ports().empty());
  EXPECT_EQ(0, taps->get_ifindex(1));
}

} // namespace
} // namespace quenta::test
