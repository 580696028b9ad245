// Switch agents that describe ports no switch has, against the control
// plane of a switch: names the kernel refuses or that other interfaces
// carry, and agents that come and go one after the other. quentad stays
// up, touches no interface it did not make, and once the (simulated)
// switch connects again it holds what a fresh start makes.
#include "agent_fixture.h"

namespace e2e {
namespace {

TEST_F(hostile_agents, NamesTheKernelRefusesCostOnlyTheirPort) {
  // Interfaces of other programs, among them a tap device of the kind
  // quentad makes.
  ASSERT_TRUE(sh("ip tuntap add utap0 mode tap && ip link add fdum0 address 02:00:00:00:99:01 type veth peer name fdum0p"));
  const std::string utap = identity("utap0"), fdum = identity("fdum0");
  const std::string lo = identity("lo");

  struct refused {
    uint32_t number;
    std::string name;
  } const cases[] = {
      {1, "lo"},      {2, "x/y"},   {3, ".."},   {4, "sp ace"},          {5, "utap0"},
      {6, "fdum0"},   {7, "abcdefghijklmnop"},   {8, ""},                {10, "a%d"},
  };
  std::vector<scripted_agent::port> ports;
  for (const auto &c : cases)
    ports.push_back({c.number, c.name});
  ports.push_back({9, "okport9"});
  ports.push_back({11, "okport11"});
  scripted_agent agent(0x51, ports);
  const size_t before = lists();
  ASSERT_TRUE(agent.connect());
  ASSERT_TRUE(listed(agent, before)) << sys->logs();
  // The ports with usable names have their devices; the switch's earlier
  // devices are gone.
  EXPECT_TRUE(eventually([&] { return tap_devices() == std::set<std::string>{"okport9", "okport11", "utap0"}; }, 30s))
      << sys->logs();
  EXPECT_TRUE(sys->quentad_alive()) << sys->logs();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(sys->quentad_log().find("create_portdev: no device for port_id=" + std::to_string(c.number) + " "),
              std::string::npos);
  }
  // Nothing of the other programs' interfaces changed.
  EXPECT_EQ(identity("utap0"), utap);
  EXPECT_EQ(identity("fdum0"), fdum);
  EXPECT_EQ(identity("lo"), lo);

  agent.disconnect();
  EXPECT_TRUE(eventually([&] { return tap_devices() == std::set<std::string>{"utap0"}; }, 30s)) << sys->logs();
  EXPECT_EQ(identity("utap0"), utap);
  EXPECT_EQ(identity("fdum0"), fdum);
  switch_served_as_after_a_fresh_start({"utap0"});
  EXPECT_EQ(identity("utap0"), utap);
  ASSERT_TRUE(sh("ip link del utap0 && ip link del fdum0"));
}

// Two agents connect and go in turn: the first one's close comes while the
// second is the current one. Nothing of either stays, and the switch's port
// 2 gets its device although the first agent had a port 2.
TEST_F(hostile_agents, AgentsThatComeAndGoLeaveNothingBehind) {
  scripted_agent x(1, {{1, "x1"}, {2, "x2"}});
  scripted_agent y(2, {{1, "y1"}});
  size_t before = lists();
  ASSERT_TRUE(x.connect());
  ASSERT_TRUE(listed(x, before)) << sys->logs();
  EXPECT_TRUE(eventually([&] { return tap_devices() == std::set<std::string>{"x1", "x2"}; }, 30s)) << sys->logs();
  before = lists();
  ASSERT_TRUE(y.connect());
  ASSERT_TRUE(listed(y, before)) << sys->logs();
  EXPECT_TRUE(eventually([&] { return tap_devices() == std::set<std::string>{"y1"}; }, 30s)) << sys->logs();
  x.disconnect();
  y.disconnect();
  EXPECT_TRUE(eventually([&] { return tap_devices().empty(); }, 30s)) << sys->logs();
  switch_served_as_after_a_fresh_start();
}

} // namespace
} // namespace e2e
