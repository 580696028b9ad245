// A bridge port leaving a VLAN: what the switch gets, and in which order
// within the group modifications, for ports and LAGs with and without a
// flood group of the VLAN.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "controller_fixture.h"

namespace quenta_test {
namespace {

namespace of = velt::openflow;

class vlan_removal : public controller_fixture {
protected:
  // Sends a group of its own behind everything sent so far and waits for
  // it: the group modifications before it are then all there (the switch
  // gets them in order). The numbers of group and flow modifications then.
  std::pair<size_t, size_t> marker(fake_switch &sw, uint16_t vid) {
    EXPECT_EQ(0, ctl->egress_port_vlan_add(1, vid, false, false));
    const uint32_t id = uint32_t(vid) << 16 | 1;
    EXPECT_TRUE(sw.events.wait([&](switch_events &e) {
      return !e.group_mods.empty() && e.group_mods.back().get_group_id() == id;
    }));
    return sw.events.with([](switch_events &e) {
      return std::make_pair(e.group_mods.size(), e.flow_mods.size());
    });
  }
};

constexpr uint8_t group_modify = 1, group_delete = 2;
constexpr uint8_t flow_delete = 3;

TEST_F(vlan_removal, TheFloodGroupLetsGoBeforeTheInterfaceGroupGoes) {
  fake_switch &sw = connect_switch(0x1234, {port(1), port(2)});
  uint32_t lag = 0;
  ASSERT_EQ(0, ctl->lag_create(&lag, "bond0", 4));
  const uint32_t trunk = lag & 0xffff;
  // VLAN 10: ports 1 and 2 flood; VLAN 20: port 1 floods, the LAG is in it;
  // VLAN 30: the LAG alone, no flood group; VLAN 40: port 2 alone.
  for (const auto &add : std::vector<std::pair<uint32_t, uint16_t>>{
           {1, 10}, {2, 10}, {1, 20}, {lag, 20}, {lag, 30}, {2, 40}})
    ASSERT_EQ(0, ctl->egress_bridge_port_vlan_add(add.first, add.second, false));

  using group_mod = std::pair<uint32_t, uint8_t>; // id, command
  struct removal {
    const char *what;
    uint32_t port;
    uint16_t vid;
    std::vector<group_mod> groups;
    std::vector<uint8_t> flows; // commands
  } removals[] = {
      {"a port of two", 1, 10, {{0x400a000a, group_modify}, {0x000a0001, group_delete}}, {}},
      // The LAG is no member, but the VLAN's flood group is rewritten all
      // the same, keeping port 1.
      {"a LAG beside a flooded port", lag, 20,
       {{0x40140014, group_modify}, {0xc0140000 | trunk, group_delete}}, {}},
      // Nothing to flood, the trunk group still goes.
      {"a LAG without a flood group", lag, 30, {{0xc01e0000 | trunk, group_delete}}, {}},
      {"the last flooded port", 2, 40,
       {{0x40280028, group_delete}, {0x00280002, group_delete}}, {flow_delete}},
  };
  uint16_t marker_vid = 100;
  auto before = marker(sw, marker_vid++);
  for (const auto &r : removals) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(0, ctl->egress_bridge_port_vlan_remove(r.port, r.vid));
    ASSERT_TRUE(sw.events.wait([&](switch_events &e) {
      return e.flow_mods.size() >= before.second + r.flows.size();
    }));
    const auto after = marker(sw, marker_vid++);
    std::vector<group_mod> groups;
    std::vector<uint8_t> flows;
    sw.events.with([&](switch_events &e) {
      for (size_t i = before.first; i + 1 < after.first; ++i)
        groups.emplace_back(e.group_mods[i].get_group_id(), e.group_mods[i].get_command());
      for (size_t i = before.second; i < after.second; ++i)
        flows.push_back(e.flow_mods[i].get_command());
    });
    EXPECT_EQ(r.groups, groups);
    EXPECT_EQ(r.flows, flows);
    before = after;
  }
  // The LAG's group in VLAN 20 went, port 1's stays in the flood group.
  sw.events.with([&](switch_events &e) {
    const of::cofgroupmod *flood = nullptr;
    for (const auto &g : e.group_mods)
      if (g.get_group_id() == 0x40140014)
        flood = &g;
    ASSERT_NE(nullptr, flood);
    EXPECT_EQ(1u, flood->get_buckets().size());
  });
}

} // namespace
} // namespace quenta_test
