// The VXLAN mirror against the kernel's own VXLAN links, neighbours, routes
// and VXLAN forwarding entries in a namespace of the test's own, with the
// recording switch: tenants, access ports, endpoints shared between VNIs
// and released again, next hops that resolve later, and the forwarding
// entries behind endpoints. The host kernel may lack bridges, so the
// operations are called as the link life cycle and the bridge mirror call
// them, without a bridge port.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <netlink/cache.h>
#include <netlink/object.h>
#include <netlink/route/link.h>
#include <netlink/route/neighbour.h>

#include "mirror_fixture.h"
#include "netlink/nl_l3.h"
#include "netlink/nl_vxlan.h"
#include "netlink/nl_vxlan_tables.h"
#include "netns.h"
#include "port_manager_double.h"

namespace quenta::test {
namespace {

using calls = std::vector<std::string>;

// Ops of the tunnel objects, in the order the switch got them.
calls tunnel_calls(const recording_switch &sw) {
  calls out;
  for (const auto &c : sw.calls())
    if (c.op.rfind("tunnel_", 0) == 0 || c.op.find("overlay") != std::string::npos)
      out.push_back(c.text());
  return out;
}

class vxlan_test : public mirror_fixture {
protected:
  std::shared_ptr<port_manager_double> ports =
      std::make_shared<port_manager_double>();

  // swp1 (port 1) is the underlay: 10.0.0.1/24 with the neighbour 10.0.0.2.
  // vx100 and vx200 point at 10.0.0.2; vx300 at 10.0.0.3, whose neighbour
  // is not known.
  void SetUp() override {
    mirror_fixture::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    ports->add_port("swp1", 1);
    // The mirror sees swp1 appear, so that it becomes port 1's device.
    if (!run("ip link add vxprobe type vxlan id 1 dstport 4789"))
      GTEST_SKIP() << "no VXLAN in this kernel";
    start_mirror(ports);
    ASSERT_TRUE(run(R"(
      ip link add swp1 type veth peer name peer1
      ip link set swp1 address 02:00:00:00:00:01
      ip link set swp1 up
      ip link set peer1 up
      ip addr add 10.0.0.1/24 dev swp1
      ip neigh add 10.0.0.2 lladdr 02:aa:00:00:00:02 dev swp1 nud permanent
      ip link add vx100 type vxlan id 100 local 10.0.0.1 remote 10.0.0.2 dstport 4789
      ip link add vx200 type vxlan id 200 local 10.0.0.1 remote 10.0.0.2 dstport 4789
      ip link add vx300 type vxlan id 300 local 10.0.0.1 remote 10.0.0.3 dstport 8472 ttl 7
    )"));
    ASSERT_TRUE(mirror_equals_kernel(*peer, {"link", "neigh", "route"}));
    sw.clear();
  }

  rtnl_link *link(const char *name) {
    return reinterpret_cast<rtnl_link *>(
        rtnl_link_get_by_name(peer->cache(NL_LINK_CACHE), name));
  }

  // Runs fn on the netlink thread with the VXLAN mirror and the named link
  // (held while fn runs).
  int with(const char *name,
           const std::function<int(nl_vxlan &, rtnl_link *)> &fn) {
    int rv = 0;
    peer->run([&] {
      rtnl_link *l = link(name);
      rv = fn(peer->vxlan(), l);
      if (l)
        rtnl_link_put(l);
    });
    return rv;
  }

  // Runs f with the VXLAN link's FDB entry of this MAC and destination.
  template <typename F>
  int with_fdb(const char *dev, const char *mac, const char *dst, F f) {
    int rv = -1;
    peer->run([&] {
      rtnl_link *l = link(dev);
      struct scan {
        int ifindex;
        std::string mac, dst;
        rtnl_neigh *found;
      } s{rtnl_link_get_ifindex(l), mac, dst, nullptr};
      nl_cache_foreach(
          peer->cache(NL_NEIGH_CACHE),
          [](nl_object *o, void *arg) {
            auto *s = static_cast<scan *>(arg);
            auto *n = reinterpret_cast<rtnl_neigh *>(o);
            char mac[64], dst[64];
            if (rtnl_neigh_get_family(n) == AF_BRIDGE &&
                rtnl_neigh_get_ifindex(n) == s->ifindex &&
                rtnl_neigh_get_lladdr(n) && rtnl_neigh_get_dst(n) &&
                s->mac == nl_addr2str(rtnl_neigh_get_lladdr(n), mac,
                                      sizeof(mac)) &&
                s->dst == nl_addr2str(rtnl_neigh_get_dst(n), dst, sizeof(dst)))
              s->found = n;
          },
          &s);
      rv = s.found ? f(peer->vxlan(), s.found, l) : -ENOENT;
      rtnl_link_put(l);
    });
    return rv;
  }

  void TearDown() override {
    // The tunnel tables are the process's: what a test left would meet the
    // next test.
    if (nl && peer) {
      EXPECT_EQ(0u, tables_in_use()) << "the test left tunnel objects";
    }
    mirror_fixture::TearDown();
  }

  size_t tables_in_use() {
    vxlan_table_sizes s{};
    peer->run([&] { s = vxlan_tables(); });
    return s.access_ports + s.endpoints + s.next_hops;
  }

  // The destination MAC of the tunnel next hop of the one endpoint, "none"
  // without an endpoint; what else the tables hold is named after it.
  std::string underlay() {
    std::string out;
    peer->run([&] {
      vxlan_tables_t &t = tables();
      if (t.endpoint_tunnel_ports.empty()) {
        out = "none";
      } else {
        auto nh = t.tunnel_next_hop_ids.find(
            t.endpoint_tunnel_ports.begin()->second.next_hop_id);
        char mac[32] = "no next hop";
        if (nh != t.tunnel_next_hop_ids.end()) {
          uint64_t m = nh->second.dst_mac;
          std::snprintf(mac, sizeof(mac), "%02x:%02x:%02x:%02x:%02x:%02x",
                        unsigned(m >> 40 & 0xff), unsigned(m >> 32 & 0xff),
                        unsigned(m >> 24 & 0xff), unsigned(m >> 16 & 0xff),
                        unsigned(m >> 8 & 0xff), unsigned(m & 0xff));
        }
        out = mac;
      }
      if (t.endpoint_tunnel_ports.size() > 1 || t.tunnel_next_hops.size() > 1 ||
          t.tunnel_next_hops.size() != t.endpoint_tunnel_ports.size())
        out += " with " + std::to_string(t.endpoint_tunnel_ports.size()) +
               " endpoints and " + std::to_string(t.tunnel_next_hops.size()) +
               " next hops";
    });
    return out;
  }

  // Whether pred holds within 10 s.
  template <typename Pred> static bool eventually(Pred pred) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
};

TEST_F(vxlan_test, tenants_per_vni_with_ids_from_10) {
  EXPECT_EQ(0, with("vx100", [](nl_vxlan &v, rtnl_link *l) { return v.create_vni(l); }));
  EXPECT_EQ(0, with("vx100", [](nl_vxlan &v, rtnl_link *l) { return v.create_vni(l); }));
  // A failed overlay takes its tenant back and leaves the id for the next.
  sw.set_result("overlay_tunnel_add", -5);
  EXPECT_EQ(-EINVAL, with("vx200", [](nl_vxlan &v, rtnl_link *l) { return v.create_vni(l); }));
  sw.set_result("overlay_tunnel_add", 0);
  EXPECT_EQ(0, with("vx200", [](nl_vxlan &v, rtnl_link *l) { return v.create_vni(l); }));
  EXPECT_EQ(-EINVAL, with("peer1", [](nl_vxlan &v, rtnl_link *l) { return v.create_vni(l); }));
  uint32_t tunnel = 0;
  EXPECT_EQ(0, with("vx200", [&](nl_vxlan &v, rtnl_link *l) {
              return v.get_tunnel_id(l, nullptr, &tunnel);
            }));
  EXPECT_EQ(11u, tunnel);

  // A tenant the switch does not delete stays mapped, and a later removal
  // tries again.
  sw.set_result("tunnel_tenant_delete", -5);
  EXPECT_EQ(-5, with("vx100", [](nl_vxlan &v, rtnl_link *l) { return v.remove_vni(l); }));
  sw.set_result("tunnel_tenant_delete", 0);
  EXPECT_EQ(0, with("vx100", [](nl_vxlan &v, rtnl_link *l) { return v.remove_vni(l); }));
  EXPECT_EQ(-EINVAL, with("vx100", [](nl_vxlan &v, rtnl_link *l) { return v.remove_vni(l); }));
  EXPECT_EQ(0, with("vx200", [](nl_vxlan &v, rtnl_link *l) { return v.remove_vni(l); }));
  EXPECT_EQ((calls{"tunnel_tenant_create(10,100)", "overlay_tunnel_add(10)",
                   "tunnel_tenant_create(11,200)", "overlay_tunnel_add(11)",
                   "tunnel_tenant_delete(11)", "tunnel_tenant_create(11,200)",
                   "overlay_tunnel_add(11)", "overlay_tunnel_remove(10)",
                   "tunnel_tenant_delete(10)", "overlay_tunnel_remove(10)",
                   "tunnel_tenant_delete(10)", "overlay_tunnel_remove(11)",
                   "tunnel_tenant_delete(11)"}),
            tunnel_calls(sw));
}

// Two VNIs towards one remote share its endpoint; each release gives back
// exactly what its creation took, so the last one clears the switch.
TEST_F(vxlan_test, endpoint_shared_by_two_vnis_and_released) {
  for (const char *l : {"vx100", "vx200"})
    ASSERT_EQ(0, with(l, [](nl_vxlan &v, rtnl_link *k) { return v.create_vni(k); }));
  sw.clear();
  for (const char *l : {"vx100", "vx200"})
    EXPECT_EQ(0, with(l, [](nl_vxlan &v, rtnl_link *k) {
                return v.create_endpoint(k, nullptr);
              }));
  // 10.0.0.2 = 0xa000002, MACs as 48-bit numbers, port 1 on VLAN 1.
  EXPECT_EQ((calls{"tunnel_next_hop_create(1,2199023255553,2929167695874,1,1)",
                   "tunnel_enpoint_create(65537,vx100,167772162,167772161,45,1,4789,4789,0,1)",
                   "tunnel_port_tenant_add(65537,10)",
                   "tunnel_port_tenant_add(65537,11)"}),
            tunnel_calls(sw));
  sw.clear();
  for (const char *l : {"vx200", "vx100"})
    EXPECT_EQ(0, with(l, [](nl_vxlan &v, rtnl_link *k) { return v.delete_endpoint(k); }));
  EXPECT_EQ((calls{"del_l2_overlay_flood(11,65537)",
                   "tunnel_port_tenant_remove(65537,11)",
                   "del_l2_overlay_flood(10,65537)",
                   "tunnel_port_tenant_remove(65537,10)",
                   "tunnel_port_delete(65537)", "tunnel_next_hop_delete(1)"}),
            tunnel_calls(sw));
  // Gone already: a warning, nothing on the switch.
  sw.clear();
  EXPECT_EQ(0, with("vx100", [](nl_vxlan &v, rtnl_link *k) { return v.delete_endpoint(k); }));
  EXPECT_EQ(calls{}, tunnel_calls(sw));
  for (const char *l : {"vx100", "vx200"})
    with(l, [](nl_vxlan &v, rtnl_link *k) { return v.remove_vni(k); });
}

// The remote's neighbour is unknown: the endpoint waits for it and is made
// when the neighbour resolves, with the link's own port and TTL.
TEST_F(vxlan_test, endpoint_waits_for_the_next_hop_neighbour) {
  ASSERT_EQ(0, with("vx300", [](nl_vxlan &v, rtnl_link *k) { return v.create_vni(k); }));
  EXPECT_EQ(-EDESTADDRREQ, with("vx300", [](nl_vxlan &v, rtnl_link *k) {
              nl_addr *remote = nullptr;
              nl_addr_parse("10.0.0.3", AF_INET, &remote);
              int rv = v.create_endpoint(k, nullptr, remote);
              nl_addr_put(remote);
              return rv;
            }));
  EXPECT_TRUE(sw.calls_of("tunnel_enpoint_create").empty());
  ASSERT_TRUE(run("ip neigh add 10.0.0.3 lladdr 02:aa:00:00:00:03 dev swp1 nud reachable"));
  ASSERT_TRUE(sw.wait_for_call(
      "tunnel_enpoint_create(65537,vx300,167772163,167772161,7,1,4789,8472,0,1)"))
      << ::testing::PrintToString(sw.texts());
  EXPECT_TRUE(sw.wait_for_call("tunnel_port_tenant_add(65537,10)"));
  drain();
  EXPECT_EQ(1u, sw.calls_of("tunnel_port_tenant_add").size());
  EXPECT_EQ(0, with("vx300", [](nl_vxlan &v, rtnl_link *k) { return v.delete_endpoint(k); }));
  with("vx300", [](nl_vxlan &v, rtnl_link *k) { return v.remove_vni(k); });
}

// A remote without a route, like one reached only off the switch, waits
// for a route through the switch: a VXLAN device is often set up before
// the routing daemon has learnt its underlay.
TEST_F(vxlan_test, remote_without_route_or_only_off_the_switch) {
  ASSERT_TRUE(run(R"(
    ip link add mgmt type veth peer name mgmtp
    ip link set mgmt up
    ip link set mgmtp up
    ip addr add 172.16.0.1/24 dev mgmt
  )"));
  ASSERT_EQ(0, with("vx100", [](nl_vxlan &v, rtnl_link *k) { return v.create_vni(k); }));
  auto endpoint = [&](const char *remote,
                      int (*op)(nl_vxlan &, rtnl_link *, nl_addr *)) {
    return with("vx100", [&](nl_vxlan &v, rtnl_link *k) {
      nl_addr *a = nullptr;
      nl_addr_parse(remote, AF_UNSPEC, &a);
      int rv = op(v, k, a);
      nl_addr_put(a);
      return rv;
    });
  };
  auto create = [](nl_vxlan &v, rtnl_link *k, nl_addr *a) {
    return v.create_endpoint(k, nullptr, a);
  };
  auto release = [](nl_vxlan &v, rtnl_link *k, nl_addr *a) {
    nl_addr *local = nullptr;
    nl_addr_parse("10.0.0.1", AF_INET, &local);
    int rv = v.delete_endpoint(k, local, a);
    nl_addr_put(local);
    return rv;
  };
  EXPECT_EQ(-ENETUNREACH, endpoint("192.0.2.9", create)); // no route at all
  EXPECT_EQ(-ENETUNREACH,
            endpoint("172.16.0.9", create));           // not through the switch
  EXPECT_EQ(-EINVAL, endpoint("2001:db8::1", create)); // IPv4 only
  EXPECT_TRUE(sw.calls_of("tunnel_enpoint_create").empty());
  // Routes through the switch port appear: both remotes get their
  // endpoints, 192.0.2.9 (3221225993) first.
  ASSERT_TRUE(run(R"(
    ip route add 192.0.2.0/24 via 10.0.0.2
    ip route add 172.16.0.9/32 via 10.0.0.2
  )"));
  ASSERT_TRUE(sw.wait_for_call("tunnel_enpoint_create(65538,vx100,2886729737,"
                               "167772161,45,1,4789,4789,0,1)"))
      << ::testing::PrintToString(sw.texts());
  EXPECT_EQ((calls{"tunnel_enpoint_create(65537,vx100,3221225993,167772161,45,"
                   "1,4789,4789,0,1)",
                   "tunnel_enpoint_create(65538,vx100,2886729737,167772161,45,"
                   "1,4789,4789,0,1)"}),
            sw.calls_of("tunnel_enpoint_create"));
  EXPECT_EQ(0, endpoint("192.0.2.9", release));
  EXPECT_EQ(0, endpoint("172.16.0.9", release));
  with("vx100", [](nl_vxlan &v, rtnl_link *k) { return v.remove_vni(k); });
}

// The endpoint's tunnel next hop goes where the kernel's route to the
// remote goes, through each change of the route and of its gateway's
// neighbour; while the kernel has no way there the switch has no endpoint
// and no next hop left, and the way back brings them again.
TEST_F(vxlan_test, endpoint_follows_the_route_to_its_remote) {
  ASSERT_TRUE(run(R"(
    ip neigh add 10.0.0.4 lladdr 02:aa:00:00:00:04 dev swp1 nud permanent
    ip link add vx400 type vxlan id 400 local 10.0.0.1 remote 192.0.2.9 dstport 4789
  )"));
  ASSERT_TRUE(mirror_equals_kernel(*peer, {"link", "neigh"}));
  ASSERT_EQ(0, with("vx400",
                    [](nl_vxlan &v, rtnl_link *k) { return v.create_vni(k); }));
  // 192.0.2.9 has no route yet.
  EXPECT_EQ(0, with("vx400", [](nl_vxlan &v, rtnl_link *k) {
              return v.create_endpoint(k, nullptr);
            }));
  EXPECT_EQ("none", underlay());
  const struct {
    const char *change;
    const char *underlay; // the gateway's MAC, and what the tables hold
  } steps[] = {
      {"ip route add 192.0.2.0/24 via 10.0.0.2", "02:aa:00:00:00:02"},
      {"ip route replace 192.0.2.0/24 via 10.0.0.4", "02:aa:00:00:00:04"},
      {"ip route add 192.0.2.9/32 via 10.0.0.2", "02:aa:00:00:00:02"},
      {"ip route del 192.0.2.9/32", "02:aa:00:00:00:04"},
      {"ip neigh del 10.0.0.4 dev swp1", "none"},
      {"ip neigh add 10.0.0.4 lladdr 02:aa:00:00:00:04 dev swp1 nud permanent",
       "02:aa:00:00:00:04"},
      {"ip route del 192.0.2.0/24", "none"},
      {"ip route add 192.0.2.0/24 via 10.0.0.2", "02:aa:00:00:00:02"},
  };
  for (const auto &step : steps) {
    SCOPED_TRACE(step.change);
    ASSERT_TRUE(run(step.change));
    EXPECT_TRUE(eventually([&] { return underlay() == step.underlay; }))
        << underlay();
  }
  EXPECT_EQ(0, with("vx400", [](nl_vxlan &v, rtnl_link *k) {
              return v.delete_endpoint(k);
            }));
  with("vx400", [](nl_vxlan &v, rtnl_link *k) { return v.remove_vni(k); });
}

// A new switch connection: the switch was cleared, and what the mirror
// made on the old one is forgotten, down to the waits for next hops of the
// old one; made again, the objects have the ids of a fresh start.
TEST_F(vxlan_test, a_new_switch_connection_forgets_the_old_switchs_objects) {
  for (const char *l : {"vx100", "vx300"})
    ASSERT_EQ(
        0, with(l, [](nl_vxlan &v, rtnl_link *k) { return v.create_vni(k); }));
  // vx100's endpoint is made, vx300's waits for the neighbour 10.0.0.3.
  for (const char *l : {"vx100", "vx300"})
    EXPECT_EQ(0, with(l, [](nl_vxlan &v, rtnl_link *k) {
                return v.create_endpoint(k, nullptr);
              }));
  ASSERT_EQ(2u, tables_in_use());
  nbi->switch_state_notification(nbi::SWITCH_STATE_UP);
  drain();
  drain();
  EXPECT_EQ(0u, tables_in_use());
  sw.clear();
  ASSERT_TRUE(run(
      "ip neigh add 10.0.0.3 lladdr 02:aa:00:00:00:03 dev swp1 nud permanent"));
  ASSERT_TRUE(mirror_equals_kernel(*peer, {"neigh"}));
  drain();
  EXPECT_EQ(calls{}, tunnel_calls(sw));
  ASSERT_EQ(0, with("vx100",
                    [](nl_vxlan &v, rtnl_link *k) { return v.create_vni(k); }));
  EXPECT_EQ(0, with("vx100", [](nl_vxlan &v, rtnl_link *k) {
              return v.create_endpoint(k, nullptr);
            }));
  EXPECT_EQ((calls{"tunnel_tenant_create(10,100)", "overlay_tunnel_add(10)",
                   "tunnel_next_hop_create(1,2199023255553,2929167695874,1,1)",
                   "tunnel_enpoint_create(65537,vx100,167772162,167772161,45,1,"
                   "4789,4789,0,1)",
                   "tunnel_port_tenant_add(65537,10)"}),
            tunnel_calls(sw));
  EXPECT_EQ(0, with("vx100", [](nl_vxlan &v, rtnl_link *k) {
              return v.delete_endpoint(k);
            }));
  for (const char *l : {"vx100", "vx300"})
    with(l, [](nl_vxlan &v, rtnl_link *k) { return v.remove_vni(k); });
}

// A switch that refuses the access port is asked 50 times; a port that
// cannot join its tenant is deleted again, so the next one has an id of its
// own and nothing collides.
TEST_F(vxlan_test, access_ports_retry_and_undo) {
  peer->run([&] {
    nl_vxlan &v = peer->vxlan();
    sw.set_result("tunnel_access_port_create", -5);
    EXPECT_EQ(-5, v.create_access_port(nullptr, 10, "swp1", 1, 100, false, nullptr));
    sw.set_result("tunnel_access_port_create", 0);
    EXPECT_EQ(50u, sw.calls_of("tunnel_access_port_create").size());
    sw.clear();

    sw.set_result("tunnel_port_tenant_add", -5);
    uint32_t lport = 0;
    EXPECT_EQ(-5, v.create_access_port(nullptr, 10, "swp1", 1, 100, true, &lport));
    sw.set_result("tunnel_port_tenant_add", 0);
    EXPECT_EQ(0, v.create_access_port(nullptr, 10, "swp1", 1, 100, true, &lport));
    EXPECT_EQ(0x10002u, lport);
    EXPECT_EQ(-EINVAL, v.create_access_port(nullptr, 10, "swp1", 1, 100, true, &lport));
    access_tunnel_port p = get_access_tunnel_port(1, 100);
    EXPECT_EQ(0x10002u, p.port_id);
    EXPECT_EQ(10u, p.tunnel_id);
  });
  EXPECT_EQ((calls{"tunnel_access_port_create(65537,swp1.100,1,100,1)",
                   "tunnel_port_tenant_add(65537,10)",
                   "tunnel_port_delete(65537)",
                   "tunnel_access_port_create(65538,swp1.100,1,100,1)",
                   "tunnel_port_tenant_add(65538,10)"}),
            tunnel_calls(sw));
  sw.clear();
  peer->run([&] {
    rtnl_link *l = link("swp1");
    EXPECT_EQ(0, peer->vxlan().delete_access_port(l, 1, 100, true));
    EXPECT_EQ(0, peer->vxlan().delete_access_port(l, 1, 100, true));
    rtnl_link_put(l);
  });
  EXPECT_EQ((calls{"l2_overlay_addr_remove(10,65538,ff:ff:ff:ff:ff:ff)",
                   "tunnel_port_tenant_remove(65538,10)",
                   "tunnel_port_delete(65538)"}),
            tunnel_calls(sw));
}

// Forwarding entries of the VXLAN link: a flooding entry towards another
// remote makes its endpoint, a MAC behind it is an overlay entry holding the
// endpoint, and both going release it; the link's own remote is ignored.
TEST_F(vxlan_test, forwarding_entries_behind_endpoints) {
  ASSERT_TRUE(run(R"(
    ip neigh add 10.0.0.4 lladdr 02:aa:00:00:00:04 dev swp1 nud permanent
    bridge fdb append 00:00:00:00:00:00 dev vx100 dst 10.0.0.4
    bridge fdb append 00:00:00:00:00:00 dev vx100 dst 10.0.0.2
    bridge fdb add 02:bb:00:00:00:01 dev vx100 dst 10.0.0.4 permanent
    bridge fdb add 02:bb:00:00:00:09 dev vx100 dst 10.0.0.9 permanent
  )"));
  ASSERT_TRUE(mirror_equals_kernel(*peer, {"fdb", "neigh"}));
  ASSERT_EQ(0, with("vx100", [](nl_vxlan &v, rtnl_link *k) { return v.create_vni(k); }));
  sw.clear();
  auto add = [](nl_vxlan &v, rtnl_neigh *n, rtnl_link *l) {
    return v.add_l2_neigh(n, l, nullptr);
  };
  auto del = [](nl_vxlan &v, rtnl_neigh *n, rtnl_link *l) {
    return v.delete_l2_neigh(n, l, nullptr);
  };
  // Without its endpoint a MAC has nowhere to go.
  EXPECT_EQ(-EINVAL, with_fdb("vx100", "02:bb:00:00:00:01", "10.0.0.4", add));
  EXPECT_EQ(-EINVAL, with_fdb("vx100", "02:bb:00:00:00:09", "10.0.0.9", add));
  // The flooding entries: 10.0.0.2 is the link's own remote.
  EXPECT_EQ(0, with_fdb("vx100", "00:00:00:00:00:00", "10.0.0.2", add));
  EXPECT_EQ(0, with_fdb("vx100", "00:00:00:00:00:00", "10.0.0.4", add));
  // 10.0.0.4 = 167772164; the MAC entry behind it was replayed, and only
  // that one.
  EXPECT_EQ((calls{"tunnel_next_hop_create(1,2199023255553,2929167695876,1,1)",
                   "tunnel_enpoint_create(65537,vx100,167772164,167772161,45,1,4789,4789,0,1)",
                   "tunnel_port_tenant_add(65537,10)",
                   "l2_overlay_addr_add(65537,10,02:bb:00:00:00:01,1)"}),
            tunnel_calls(sw));
  // The replayed entry holds the endpoint as one that came later would:
  // its removal leaves the endpoint to the flooding entry.
  sw.clear();
  EXPECT_EQ(0, with_fdb("vx100", "02:bb:00:00:00:01", "10.0.0.4", del));
  EXPECT_EQ((calls{"l2_overlay_addr_remove(10,0,02:bb:00:00:00:01)"}),
            tunnel_calls(sw));
  EXPECT_EQ(0, with_fdb("vx100", "02:bb:00:00:00:01", "10.0.0.4", add));
  EXPECT_EQ(0, with_fdb("vx100", "02:bb:00:00:00:01", "10.0.0.4", del));
  sw.clear();
  EXPECT_EQ(0, with_fdb("vx100", "00:00:00:00:00:00", "10.0.0.2", del));
  EXPECT_EQ(0, with_fdb("vx100", "00:00:00:00:00:00", "10.0.0.4", del));
  EXPECT_EQ((calls{"del_l2_overlay_flood(10,65537)",
                   "tunnel_port_tenant_remove(65537,10)",
                   "tunnel_port_delete(65537)", "tunnel_next_hop_delete(1)"}),
            tunnel_calls(sw));
  with("vx100", [](nl_vxlan &v, rtnl_link *k) { return v.remove_vni(k); });
}

// The same forwarding entries may be handed to the mirror more than once:
// set-up replays the entries behind a new endpoint, and a replay of the
// link's entries (the bridge bound, the device taken up) meets them again.
// Each holds its endpoint once, so that their removal releases it.
TEST_F(vxlan_test, forwarding_entries_met_twice_hold_their_endpoint_once) {
  ASSERT_TRUE(run(R"(
    ip neigh add 10.0.0.4 lladdr 02:aa:00:00:00:04 dev swp1 nud permanent
    bridge fdb append 00:00:00:00:00:00 dev vx100 dst 10.0.0.4
    bridge fdb add 02:bb:00:00:00:04 dev vx100 dst 10.0.0.4 permanent
  )"));
  ASSERT_TRUE(mirror_equals_kernel(*peer, {"fdb", "neigh"}));
  ASSERT_EQ(0, with("vx100",
                    [](nl_vxlan &v, rtnl_link *k) { return v.create_vni(k); }));
  auto add = [](nl_vxlan &v, rtnl_neigh *n, rtnl_link *l) {
    return v.add_l2_neigh(n, l, nullptr);
  };
  auto del = [](nl_vxlan &v, rtnl_neigh *n, rtnl_link *l) {
    return v.delete_l2_neigh(n, l, nullptr);
  };
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(0, with_fdb("vx100", "00:00:00:00:00:00", "10.0.0.4", add));
    EXPECT_EQ(0, with_fdb("vx100", "02:bb:00:00:00:04", "10.0.0.4", add));
  }
  EXPECT_EQ(1u, sw.calls_of("tunnel_port_tenant_add").size());
  sw.clear();
  EXPECT_EQ(0, with_fdb("vx100", "02:bb:00:00:00:04", "10.0.0.4", del));
  EXPECT_EQ(0, with_fdb("vx100", "00:00:00:00:00:00", "10.0.0.4", del));
  EXPECT_EQ((calls{"l2_overlay_addr_remove(10,0,02:bb:00:00:00:04)",
                   "del_l2_overlay_flood(10,65537)",
                   "tunnel_port_tenant_remove(65537,10)",
                   "tunnel_port_delete(65537)", "tunnel_next_hop_delete(1)"}),
            tunnel_calls(sw));
  with("vx100", [](nl_vxlan &v, rtnl_link *k) { return v.remove_vni(k); });
}

} // namespace
} // namespace quenta::test
