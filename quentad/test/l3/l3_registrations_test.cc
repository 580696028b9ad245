// The store of the L3 mirror's one-shot reachability registrations: which
// registrations an event fires, in which order, what a walk does with
// registrations made or removed by its own callbacks, and which one a
// route's removal takes. No kernel: libnl addresses and callbacks that
// record what they were given.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <netlink/addr.h>

#include "netlink/nl_l3_registrations.h"

namespace quenta {
namespace {

// AF_UNSPEC lets libnl take the family from the text, so the tables can mix IPv4 and IPv6. libnl
// hands out a new address, which the returned addr_ptr owns; a text that does not parse is
// reported with its content but does not end the test.
addr_ptr addr(const char *text) {
  nl_addr *a = nullptr;
  EXPECT_EQ(0, nl_addr_parse(text, AF_UNSPEC, &a)) << text;
  return addr_ptr(a);
}

std::string text(nl_addr *a) {
  char buf[64];
  return a ? nl_addr2str(a, buf, sizeof(buf)) : "null";
}

// A callback that logs "<name> <destination>" and may act once fired.
struct recorder : nh_reachable, net_reachable {
  // The log belongs to the test and must outlive the recorder. Recorders that share one log show
  // the order of firing across callbacks, not just within each.
  recorder(std::vector<std::string> *log, std::string name)
      : log(log), name(std::move(name)) {}
  void nh_reachable_notification(rtnl_neigh *, nh_params p) override {
    // The entry goes in before the action runs, so whatever a nested walk logs comes after the
    // entry that caused it, and an action may extend log.back().
    log->push_back(name + " " + text(p.np.addr));
    if (then)
      then(p);
  }
  void net_reachable_notification(net_params p) override {
    log->push_back(name + " " + text(p.addr));
  }
  std::vector<std::string> *log;
  std::string name;
  // Empty unless a test sets it, and run for next-hop notifications only.
  std::function<void(const nh_params &)> then;
};

// The parsed addresses are temporaries that end with the return statement. The one ifindex serves
// both the destination and the next hop.
nh_params hop(const char *dst, const char *gw, int ifindex, uint32_t nhid = 0) {
  return nh_params{net_params(addr(dst).get(), ifindex),
                   nh_stub(addr(gw).get(), ifindex, nhid)};
}

// Returns what the store reports as the number fired. The recorder does not look at the neighbour,
// so none is passed, and what a registration holds is dropped here; a test that needs it calls
// store.fire itself.
size_t fire(nh_registrations<nh_reachable> &store, const char *gw,
            int ifindex) {
  return store.fire(ifindex, addr(gw).get(),
                    [](nh_reachable *cb, nh_params p, const egress_hold &) {
                      cb->nh_reachable_notification(nullptr, std::move(p));
                    });
}

// --- next hops --------------------------------------------------------------------

struct hop_case {
  const char *name;
  // Registrations made: callback ("a" or "b"), destination, gateway,
  // ifindex, next-hop object.
  struct reg {
    // "a" picks recorder a; any other text picks b.
    const char *cb, *dst, *gw;
    int ifindex;
    uint32_t nhid;
  };
  std::vector<reg> regs;
  // The neighbour that comes: gateway and ifindex.
  const char *neigh;
  int ifindex;
  std::vector<std::string> fired; // in this order
  // Registrations still in the store after the first walk.
  size_t left;
};

// In the IPv6 case both registrations sit on interface 5, so only the gateway tells them apart:
// one fires and one is left. Object 7 and object 0 fire together because an event names just a
// gateway and an interface.
const hop_case hop_cases[] = {
    {"every registration of the next hop fires, in the order made",
     {{"a", "192.0.2.0/24", "10.0.1.2", 5, 0},
      {"b", "198.51.100.0/24", "10.0.1.2", 5, 0},
      {"a", "203.0.113.0/24", "10.0.1.2", 5, 0}},
     "10.0.1.2", 5,
     {"a 192.0.2.0/24", "b 198.51.100.0/24", "a 203.0.113.0/24"}, 0},
    {"the same registration twice fires twice",
     {{"a", "192.0.2.0/24", "10.0.1.2", 5, 0},
      {"a", "192.0.2.0/24", "10.0.1.2", 5, 0}},
     "10.0.1.2", 5, {"a 192.0.2.0/24", "a 192.0.2.0/24"}, 0},
    {"an IPv4 next hop does not fire for an IPv6 neighbour of its interface",
     {{"a", "192.0.2.0/24", "10.0.1.2", 5, 0},
      {"a", "2001:db8:9::/48", "2001:db8:1::2", 5, 0}},
     "2001:db8:1::2", 5, {"a 2001:db8:9::/48"}, 1},
    {"another interface is another next hop",
     {{"a", "192.0.2.0/24", "10.0.1.2", 5, 0},
      {"a", "198.51.100.0/24", "10.0.1.2", 6, 0}},
     "10.0.1.2", 6, {"a 198.51.100.0/24"}, 1},
    {"next-hop objects of one gateway fire alike",
     {{"a", "192.0.2.0/24", "10.0.1.2", 5, 7},
      {"a", "198.51.100.0/24", "10.0.1.2", 5, 0}},
     "10.0.1.2", 5, {"a 192.0.2.0/24", "a 198.51.100.0/24"}, 0},
    {"a neighbour nobody waits for fires nothing",
     {{"a", "192.0.2.0/24", "10.0.1.2", 5, 0}},
     "10.0.1.3", 5, {}, 1},
};

TEST(nh_registrations, which_fire_and_in_which_order) {
  for (const hop_case &c : hop_cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> log;
    recorder a(&log, "a"), b(&log, "b");
    nh_registrations<nh_reachable> store;
    for (const auto &r : c.regs)
      store.add(std::string(r.cb) == "a" ? &a : &b,
                hop(r.dst, r.gw, r.ifindex, r.nhid));
    EXPECT_EQ(c.fired.size(), fire(store, c.neigh, c.ifindex));
    EXPECT_EQ(c.fired, log);
    EXPECT_EQ(c.left, store.size());
    // One-shot: the same neighbour again fires nothing.
    log.clear();
    // This also covers the cases with something left: what did not match the first time must not
    // match now.
    EXPECT_EQ(0u, fire(store, c.neigh, c.ifindex));
    EXPECT_TRUE(log.empty());
  }
}

TEST(nh_registrations, callbacks_register_and_remove_during_a_walk) {
  std::vector<std::string> log;
  recorder a(&log, "a"), b(&log, "b");
  nh_registrations<nh_reachable> store;
  store.add(&a, hop("192.0.2.0/24", "10.0.1.2", 5));
  store.add(&b, hop("198.51.100.0/24", "10.0.1.2", 5));
  store.add(&b, hop("203.0.113.0/24", "10.0.1.2", 5));
  // a registers itself again (a next hop that is still unresolved) and
  // takes b's second registration away; b registers for another next hop
  // and fires a walk of its own for it.
  bool a_acted = false, b_acted = false;
  a.then = [&](const nh_params &p) {
    // a fires again in the later walk; without this guard it would register once more and the
    // store would not end up empty.
    if (std::exchange(a_acted, true))
      return;
    store.add(&a, p);
    EXPECT_TRUE(store.remove_first(
        &b, addr("203.0.113.0/24").get(),
        nh_stub(addr("10.0.1.2").get(), 5, 0)));
  };
  b.then = [&](const nh_params &) {
    // The nested walk calls b again; without the guard each call would register and fire anew
    // without end.
    if (std::exchange(b_acted, true))
      return;
    store.add(&b, hop("198.51.100.0/24", "10.0.2.2", 6));
    EXPECT_EQ(1u, fire(store, "10.0.2.2", 6));
  };
  // Two, not three: the removed registration no longer counts, the one a just made is not taken
  // up, and the one fired inside is counted by the nested walk.
  EXPECT_EQ(2u, fire(store, "10.0.1.2", 5));
  // The third entry comes from the nested walk over 10.0.2.2.
  EXPECT_EQ((std::vector<std::string>{"a 192.0.2.0/24", "b 198.51.100.0/24",
                                       "b 198.51.100.0/24"}),
            log);
  // What a made during the walk waits for the next event.
  ASSERT_EQ(1u, store.size());
  log.clear();
  EXPECT_EQ(1u, fire(store, "10.0.1.2", 5));
  EXPECT_EQ(std::vector<std::string>{"a 192.0.2.0/24"}, log);
  EXPECT_TRUE(store.empty());
}

TEST(nh_registrations, a_removal_takes_the_first_of_its_own) {
  std::vector<std::string> log;
  recorder a(&log, "a"), b(&log, "b");
  nh_registrations<nh_reachable> store;
  auto gw = addr("10.0.1.2");
  auto dst = addr("192.0.2.0/24");
  store.add(&b, hop("192.0.2.0/24", "10.0.1.2", 5));
  store.add(&a, hop("192.0.2.0/24", "10.0.1.2", 5, 3));
  store.add(&a, hop("192.0.2.0/24", "10.0.1.2", 5));
  store.add(&a, hop("192.0.2.0/24", "10.0.1.2", 5));
  // Adds the next-hop object to the entry just logged, since a's registrations otherwise read
  // alike.
  a.then = [&](const nh_params &p) { log.back() += " nhid=" + std::to_string(p.nh.nhid); };

  struct {
    const char *name;
    nh_stub nh;
    const char *dst;
    bool removed;
  } removals[] = {
      {"another destination", nh_stub(gw.get(), 5, 0), "192.0.2.0/25", false},
      {"another interface", nh_stub(gw.get(), 6, 0), "192.0.2.0/24", false},
      {"another next-hop object", nh_stub(gw.get(), 5, 9), "192.0.2.0/24",
       false},
      {"the first of a's two", nh_stub(gw.get(), 5, 0), "192.0.2.0/24", true},
  };
  // The removals run in turn on the same store. The first three each differ from a's registrations
  // in one respect and must leave all four in place for the last.
  for (const auto &r : removals) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.removed, store.remove_first(&a, addr(r.dst).get(), r.nh));
  }
  // The registration over object 3 was made before the one removed, so the removal had to pass
  // over it.
  EXPECT_NE(nullptr, store.find(&a, dst.get(), nh_stub(gw.get(), 5, 3)));
  // The last argument is the id held, 0 for a registration made without one. b's registration has
  // the same next hop but is not counted.
  EXPECT_EQ(2u, store.count_holding(&a, 5, gw.get(), 0));
  // b's, a's over object 3 and a's second, in the order they were made.
  EXPECT_EQ(3u, fire(store, "10.0.1.2", 5));
  EXPECT_EQ((std::vector<std::string>{"b 192.0.2.0/24", "a 192.0.2.0/24 nhid=3",
                                       "a 192.0.2.0/24 nhid=0"}),
            log);
  EXPECT_FALSE(store.remove_first(&a, dst.get(), nh_stub(gw.get(), 5, 0)));

  // What a registration holds comes back with it, removed or fired.
  store.add(&a, hop("192.0.2.0/24", "10.0.1.2", 5), egress_hold{7, 5, 1, true});
  // Same callback, destination and next hop as the one before; only the held id, 7 or 8, shows
  // which of them comes back.
  store.add(&a, hop("192.0.2.0/24", "10.0.1.2", 5), egress_hold{8, 5, 1, false});
  EXPECT_EQ(1u, store.count_holding(&a, 5, gw.get(), 8));
  egress_hold held;
  ASSERT_TRUE(store.remove_first(&a, dst.get(), nh_stub(gw.get(), 5, 0), &held));
  EXPECT_EQ(7u, held.id);
  EXPECT_TRUE(held.tagged);
  // This callback never calls the recorder, so it only takes the hold out and leaves the log
  // alone.
  store.fire(5, gw.get(), [&](nh_reachable *, nh_params, const egress_hold &h) {
    held = h;
  });
  EXPECT_EQ(8u, held.id);
  EXPECT_TRUE(store.empty());
}

// --- destinations -----------------------------------------------------------------

TEST(net_registrations, a_route_fires_the_destinations_it_holds) {
  struct {
    const char *name;
    std::vector<const char *> registered;
    const char *route;
    std::vector<std::string> fired;
  } cases[] = {
      {"a host inside the prefix", {"10.0.0.5/32"}, "10.0.0.0/24",
       {"a 10.0.0.5"}},
      {"the default route holds every address", {"10.0.0.5/32"}, "0.0.0.0/0",
       {"a 10.0.0.5"}},
      {"a shorter registered prefix is compared over its own length",
       {"10.0.0.0/16"}, "10.0.5.0/24", {"a 10.0.0.0/16"}},
      {"outside the prefix", {"10.0.1.5/32"}, "10.0.0.0/24", {}},
      {"an IPv6 route holds no IPv4 destination", {"10.0.0.5/32"}, "::/0",
       {}},
      {"several, in the order made",
       {"10.0.0.9/32", "10.1.0.1/32", "10.0.0.5/32", "10.0.0.9/32"},
       "10.0.0.0/24", {"a 10.0.0.9", "a 10.0.0.5", "a 10.0.0.9"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> log;
    recorder a(&log, "a");
    net_registrations<net_reachable> store;
    for (const char *r : c.registered)
      store.add(&a, net_params(addr(r).get(), 3));
    // Fires the case's route; called twice, so that the second call shows what the first used up.
    auto fire_route = [&] {
      return store.fire(addr(c.route).get(), [](net_reachable *cb, net_params p) {
        cb->net_reachable_notification(std::move(p));
      });
    };
    EXPECT_EQ(c.fired.size(), fire_route());
    EXPECT_EQ(c.fired, log);
    EXPECT_EQ(c.registered.size() - c.fired.size(), store.size());
    // Once, and then gone.
    log.clear();
    EXPECT_EQ(0u, fire_route());
  }
}

} // namespace
} // namespace quenta
