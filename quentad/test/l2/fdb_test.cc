// The bridge's forwarding and multicast databases: ageing time, forwarding
// entries as far as this kernel lets them be written back (the kernel tests
// in the VM do the rest), and multicast memberships.
#include <gtest/gtest.h>

#include <linux/neighbour.h>

#include <cstdlib>
#include <cstring>

#include <netlink/addr.h>
#include <netlink/route/neighbour.h>

#include "l2_fixture.h"

namespace quenta::test {
namespace {

using strings = std::vector<std::string>;

// The result is the nearest second, with two exceptions. Zero stays zero because it means no
// ageing, so a small non-zero time such as 30 must become 1 and not round down to 0. At the top,
// 6553550 would round to 65536, one more than uint16_t holds. Adding 50 to 0xffffffff in 32 bits
// would wrap to 49, which the last case would show.
TEST(ageing, kernel_centiseconds_become_switch_seconds) {
  struct {
    uint32_t centisecs;
    uint16_t seconds;
  } cases[] = {
      {0, 0},             // no ageing
      {30, 1},            // below a second: raised to one
      {49, 1},            {50, 1},
      {149, 1},           {150, 2}, // to the nearest second
      {30000, 300},       // the kernel's default
      {6553549, 65535},   // the largest the switch holds
      {6553550, 65535},   // beyond: limited
      {0xffffffffu, 65535}, // no wrap-around on the way
  };
  for (const auto &c : cases)
    EXPECT_EQ(c.seconds, nl_bridge::ageing_time_seconds(c.centisecs))
        << c.centisecs << " cs";
}

// An entry of the bridge's forwarding database.
nl_ptr<rtnl_neigh> fdb_entry(int ifindex, int master, int vid,
                             const char *mac, int state = NUD_REACHABLE,
                             unsigned flags = NTF_MASTER) {
  // The smart pointer owns the neighbour, so a caller may pass fdb_entry(...).get() straight to a
  // call: the temporary lives until that call returns.
  nl_ptr<rtnl_neigh> n(rtnl_neigh_alloc());
  rtnl_neigh_set_family(n.get(), AF_BRIDGE);
  rtnl_neigh_set_ifindex(n.get(), ifindex);
  rtnl_neigh_set_master(n.get(), master);
  // A negative vid leaves the VLAN attribute unset, which is not the same as setting VLAN 0.
  if (vid >= 0)
    rtnl_neigh_set_vlan(n.get(), vid);
  if (mac) {
    // Any number of bytes, as a malformed message could carry.
    std::vector<uint8_t> bytes;
    // strtoul stops at the colon, strcspn moves to the colon or the end, and the colon is then
    // skipped. "02:aa:00" thus gives the three bytes 02, aa and 00.
    for (const char *p = mac; *p;) {
      bytes.push_back(static_cast<uint8_t>(std::strtoul(p, nullptr, 16)));
      p += std::strcspn(p, ":");
      if (*p)
        ++p;
    }
    // The address gets its own copy of the bytes, so the vector may go out of scope.
    nl_addr *a = nl_addr_build(AF_LLC, bytes.data(), bytes.size());
    rtnl_neigh_set_lladdr(n.get(), a);
    // The neighbour took its own reference in rtnl_neigh_set_lladdr; this gives back the one from
    // nl_addr_build.
    nl_addr_put(a);
  }
  rtnl_neigh_set_state(n.get(), state);
  rtnl_neigh_set_flags(n.get(), flags);
  return n;
}

// Each test starts with two bridge ports in VLAN 10. The links br + 1 and br + 2 appear as ports 1
// and 2 in the recorded switch calls.
class fdb_test : public l2_fixture {
protected:
  void SetUp() override {
    l2_fixture::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // checked here before the bridge is used.
    if (IsSkipped() || HasFatalFailure())
      return;
    bridge_with_ports(2);
    join(1, {{10, true, true}});
    join(2, {{10, true, true}});
    // The tests compare the whole list of calls, so those made by the setup must not be in it.
    sw.clear();
  }
  nl_bridge &bridge() { return *peer->bridge(); }
};

TEST_F(fdb_test, a_static_entry_is_permanent_and_stays_out_of_the_l2_cache) {
  log_capture log;
  on_nl([&](synthetic_links &) {
    auto e = fdb_entry(br + 1, br, 10, "02:aa:00:00:00:01", NUD_NOARP);
    bridge().add_neigh_to_fdb(e.get());
    EXPECT_FALSE(bridge().is_mac_in_l2_cache(e.get()));
  });
  // The last but one argument is 1 for this static entry; the learned entry in the next test has 0
  // there.
  EXPECT_EQ((strings{"l2_addr_add(1,10,02:aa:00:00:00:01,1,1,0)"}),
            sw.texts());
  // Writing an entry for this made-up port back to the kernel would fail and be logged, so a count
  // of zero shows that no write was tried.
  EXPECT_EQ(0, log.count("failed to send netlink message"));
}

TEST_F(fdb_test, a_learned_entry_the_kernel_refuses_is_not_cached) {
  log_capture log;
  on_nl([&](synthetic_links &) {
    // The made-up port does not exist in the kernel.
    auto e = fdb_entry(br + 1, br, 10, "02:aa:00:00:00:02");
    bridge().add_neigh_to_fdb(e.get());
    EXPECT_FALSE(bridge().is_mac_in_l2_cache(e.get()));
    // An idle report for it finds nothing to delete.
    EXPECT_EQ(0, bridge().fdb_timeout(nl->get_link(br + 1, AF_BRIDGE), 10,
                                      velt::caddress_ll("02:aa:00:00:00:02")));
  });
  // The switch is still told of the entry, although the kernel refuses it.
  EXPECT_EQ((strings{"l2_addr_add(1,10,02:aa:00:00:00:02,1,0,0)"}),
            sw.texts());
  EXPECT_EQ(1, log.count("add_neigh_to_fdb: failed to send netlink message"));
}

TEST_F(fdb_test, entries_without_port_vlan_or_address_are_skipped) {
  on_nl([&](synthetic_links &) {
    // In turn: an interface that is no known port, no VLAN, no address, and an address of three
    // bytes instead of six.
    bridge().add_neigh_to_fdb(fdb_entry(br + 9, br, 10, "02:aa:00:00:00:03").get());
    bridge().add_neigh_to_fdb(fdb_entry(br + 1, br, -1, "02:aa:00:00:00:03").get());
    bridge().add_neigh_to_fdb(fdb_entry(br + 1, br, 10, nullptr).get());
    bridge().add_neigh_to_fdb(fdb_entry(br + 1, br, 10, "02:aa:00").get());
    bridge().remove_neigh_from_fdb(fdb_entry(br + 1, br, -1, "02:aa:00:00:00:03").get());
    bridge().remove_neigh_from_fdb(fdb_entry(br + 1, br, 10, nullptr).get());
  });
  EXPECT_TRUE(sw.calls().empty()) << ::testing::PrintToString(sw.texts());
}

TEST_F(fdb_test, removal_takes_the_switch_entry_but_never_the_bridges_own) {
  on_nl([&](synthetic_links &) {
    // A static entry: no NTF_EXT_LEARNED, nothing cached.
    bridge().remove_neigh_from_fdb(
        fdb_entry(br + 1, br, 10, "02:aa:00:00:00:04", NUD_NOARP).get());
    // The bridge's own address.
    bridge().remove_neigh_from_fdb(
        fdb_entry(br + 1, br, 10, "02:00:00:00:0b:00", NUD_PERMANENT).get());
    // An externally learned entry this mirror does not know.
    bridge().remove_neigh_from_fdb(
        fdb_entry(br + 1, br, 10, "02:aa:00:00:00:05", NUD_REACHABLE,
                  NTF_MASTER | NTF_EXT_LEARNED)
            .get());
  });
  // Comparing the full list also proves that the other two removals made no call.
  EXPECT_EQ((strings{"l2_addr_remove(1,10,02:aa:00:00:00:04)"}), sw.texts());
}

TEST_F(fdb_test, a_new_ageing_time_reaches_the_switch) {
  on_nl([&](synthetic_links &l) {
    l.updated(bridge_spec(br, "br0", 1, 1000));
    l.updated(bridge_spec(br, "br0", 1, 1000)); // unchanged: nothing
  });
  // 1000 centiseconds are 10 seconds; the repeated update adds no second call.
  EXPECT_EQ((strings{"l2_set_idle_timeout(10)"}), sw.texts());
}

// --- multicast ---------------------------------------------------------------------

TEST_F(fdb_test, memberships_join_and_leave_once) {
  on_nl([&](synthetic_links &l) {
    // mdb_update takes the old and the new entry: a null old one means an addition, a null new one
    // a removal.
    bridge().mdb_update(nullptr, l.put_mdb(br, br + 1, 10, "239.1.1.1"));
    bridge().mdb_update(nullptr, l.put_mdb(br, br + 2, 10, "ff0e::1:2"));
    bridge().mdb_update(l.remove_mdb(br, br + 1, 10, "239.1.1.1").get(),
                        nullptr);
  });
  // IPv4 groups put their low 23 bits behind 01:00:5e, and IPv6 groups their low 32 bits behind
  // 33:33, so ff0e::1:2 becomes 33:33:00:01:00:02.
  EXPECT_EQ((strings{
                "l2_multicast_group_join(1,10,01:00:5e:01:01:01)",
                "l2_multicast_group_join(2,10,33:33:00:01:00:02)",
                "l2_multicast_group_leave(1,10,01:00:5e:01:01:01,0)",
            }),
            sw.texts());
}

TEST_F(fdb_test, link_local_groups_and_the_bridge_itself_stay_out) {
  on_nl([&](synthetic_links &l) {
    for (const char *group :
         {"224.0.0.251", "ff02::1", "ff01::1", "ff00::1",
          "01:80:c2:00:00:0e" /* a layer-2 entry */}) {
      bridge().mdb_update(nullptr, l.put_mdb(br, br + 1, 10, group));
      // The removal is tried as well, since a group that was never joined must not cause a leave.
      bridge().mdb_update(l.remove_mdb(br, br + 1, 10, group).get(), nullptr);
    }
    // The bridge's own membership, and a port that is no switch port.
    bridge().mdb_update(nullptr, l.put_mdb(br, br, 10, "239.1.1.1"));
    bridge().mdb_update(nullptr, l.put_mdb(br, br + 9, 10, "239.1.1.1"));
  });
  EXPECT_TRUE(sw.calls().empty()) << ::testing::PrintToString(sw.texts());
}

TEST_F(fdb_test, groups_sharing_a_switch_membership_leave_with_the_last) {
  on_nl([&](synthetic_links &l) {
    // 239.1.1.1 and 239.129.1.1 share 01:00:5e:01:01:01; two sources of one
    // group are two kernel entries.
    bridge().mdb_update(nullptr, l.put_mdb(br, br + 1, 10, "239.1.1.1"));
    // 129 is 0x81, and its top bit falls outside the 23 bits that are mapped, leaving 01 as for
    // 239.1.1.1.
    bridge().mdb_update(nullptr, l.put_mdb(br, br + 1, 10, "239.129.1.1"));
    bridge().mdb_update(nullptr,
                        l.put_mdb(br, br + 1, 10, "239.2.2.2", "10.0.0.1"));
    bridge().mdb_update(nullptr,
                        l.put_mdb(br, br + 1, 10, "239.2.2.2", "10.0.0.2"));
  });
  // Four kernel entries make two joins, one for each port, VLAN and group MAC.
  EXPECT_EQ((strings{
                "l2_multicast_group_join(1,10,01:00:5e:01:01:01)",
                "l2_multicast_group_join(1,10,01:00:5e:02:02:02)",
            }),
            sw.texts());
  sw.clear();
  on_nl([&](synthetic_links &l) {
    // One of the two entries behind each membership goes, so the other still holds it and the
    // switch must hear nothing.
    bridge().mdb_update(l.remove_mdb(br, br + 1, 10, "239.1.1.1").get(),
                        nullptr);
    bridge().mdb_update(
        l.remove_mdb(br, br + 1, 10, "239.2.2.2", "10.0.0.1").get(), nullptr);
  });
  EXPECT_TRUE(sw.calls().empty()) << ::testing::PrintToString(sw.texts());
  on_nl([&](synthetic_links &l) {
    bridge().mdb_update(l.remove_mdb(br, br + 1, 10, "239.129.1.1").get(),
                        nullptr);
    bridge().mdb_update(
        l.remove_mdb(br, br + 1, 10, "239.2.2.2", "10.0.0.2").get(), nullptr);
  });
  // Now the last holder of each membership is gone, and each gets exactly one leave.
  EXPECT_EQ((strings{
                "l2_multicast_group_leave(1,10,01:00:5e:01:01:01,0)",
                "l2_multicast_group_leave(1,10,01:00:5e:02:02:02,0)",
            }),
            sw.texts());
}

TEST_F(fdb_test, another_bridges_database_is_refused) {
  on_nl([&](synthetic_links &l) {
    std::set<nl_bridge::mdb_member> members;
    // The entry names br + 70 as its bridge. The call must fail without adding to the set, even
    // though the port br + 1 belongs to this bridge.
    EXPECT_EQ(-EINVAL,
              bridge().mdb_to_set(l.put_mdb(br + 70, br + 1, 10, "239.1.1.1"),
                                  &members));
    EXPECT_TRUE(members.empty());
  });
}

} // namespace
} // namespace quenta::test
