// The view of the switch's dump that the L3 scenario tests compare.
#include "switch_view.h"

#include <gtest/gtest.h>

namespace l3_test {
namespace {

TEST(prefix_of, masks_become_lengths) {
  struct {
    const char *in, *out;
  } cases[] = {
      {"10.0.1.0/255.255.255.0", "10.0.1.0/24"},
      {"0.0.0.0/0.0.0.0", "0.0.0.0/0"},
      {"10.0.1.2", "10.0.1.2/32"},
      {"2001:db8:1::/ffff:ffff:ffff:ffff::", "2001:db8:1::/64"},
      {"2001:db8::1", "2001:db8::1/128"},
      {"fe80::/ffc0::", "fe80::/10"},
      {"nonsense", ""},
      {"10.0.0.0/nonsense", ""},
  };
  // The input is printed on failure to tell the pairs apart, and EXPECT lets the remaining ones
  // run.
  for (const auto &c : cases)
    EXPECT_EQ(c.out, prefix_of(c.in)) << c.in;
}

// The ECMP group 0x70000001 lists its p2 member first, yet p1 is expected first because members
// are sorted. 0x20000002 is reached only through that group and so must not be reported as unused,
// while 0x20000003 and the empty 0x70000002 must be. The port line, the table 20 flow and the
// l2_interface groups give no lines of their own.
TEST(l3_view, groups_become_what_they_do) {
  std::vector<std::string> dump = {
      "port 1 name=port1 hwaddr=02:00:00:00:00:01 admin=up link=up speed=1 backing=-",
      "flow table=20 priority=2 cookie=0x0 idle=0 hard=0 flags=none match=in_port=1 instructions=goto_table(30)",
      "flow table=30 priority=3 cookie=0x0 idle=0 hard=0 flags=none match=eth_type=0x0800,ipv4_dst=10.0.1.2 instructions=write_actions(dec_nw_ttl,group(0x20000001)),goto_table(60)",
      "flow table=30 priority=2 cookie=0x0 idle=0 hard=0 flags=none match=eth_type=0x0800,ipv4_dst=10.0.1.0/255.255.255.0 instructions=write_actions(output(controller,max_len=65535)),goto_table(60)",
      "flow table=30 priority=2 cookie=0x0 idle=0 hard=0 flags=none match=eth_type=0x0800,vrf=10,ipv4_dst=192.0.2.0/255.255.255.0 instructions=write_actions(group(0x70000001),dec_nw_ttl),goto_table(60)",
      "flow table=30 priority=2 cookie=0x0 idle=0 hard=0 flags=none match=eth_type=0x86dd,ipv6_dst=2001:db8::/ffff:ffff:: instructions=write_actions(group(0x20000009)),goto_table(60)",
      "group 0x00010001 l2_interface type=indirect buckets=[pop_vlan,set_field(allow_vlan_translation=0),output(1)]",
      "group 0x00010002 l2_interface type=indirect buckets=[pop_vlan,output(2)]",
      "group 0x20000001 l3_unicast type=indirect buckets=[set_field(eth_src=02:00:00:00:00:01),set_field(eth_dst=02:aa:00:00:00:02),set_field(vlan_vid=0x1001),group(0x00010001)]",
      "group 0x20000002 l3_unicast type=indirect buckets=[set_field(eth_src=02:00:00:00:00:02),set_field(eth_dst=02:aa:00:00:00:03),set_field(vlan_vid=0x1001),group(0x00010002)]",
      "group 0x20000003 l3_unicast type=indirect buckets=[set_field(eth_dst=02:aa:00:00:00:09),set_field(vlan_vid=0x1001),group(0x00010002)]",
      "group 0x70000001 l3_ecmp type=select buckets=[group(0x20000002)][group(0x20000001)]",
      "group 0x70000002 l3_ecmp type=select buckets=none",
  };
  // The comparison is exact, so these lines stand in the sorted order of l3_view(). No group line
  // defines 0x20000009, hence "missing".
  EXPECT_EQ((std::vector<std::string>{
                "10.0.1.0/24 -> controller",
                "10.0.1.2/32 -> p1/v1/02:aa:00:00:00:02",
                "192.0.2.0/24 vrf 10 -> ecmp[p1/v1/02:aa:00:00:00:02,p2/v1/02:aa:00:00:00:03]",
                "2001:db8::/32 -> missing(0x20000009)",
                "unused ecmp[]",
                "unused p2/v1/02:aa:00:00:00:09",
            }),
            l3_view(dump));
}

} // namespace
} // namespace l3_test
