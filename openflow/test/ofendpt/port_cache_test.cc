// The datapath handle's port cache: port status and port modifications
// change exactly what they name, and copies taken on other threads never
// race with a port being deleted.
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <velt/common/cveldpt_ports.h>
#include <velt/common/exception.h>

namespace {

using namespace velt;
using openflow::cofport;

// Builds a version 4 port description. Only the last digit of the number goes into the hardware
// address, which keeps the string well formed for any port: port 12 gets 02:00:00:00:00:02. Ports
// ten apart therefore share an address.
cofport port_desc(uint32_t no, const std::string &name, uint32_t config = 0) {
  cofport p(4);
  p.set_port_no(no);
  p.set_name(name);
  p.set_config(config);
  p.set_hwaddr(caddress_ll("02:00:00:00:00:0" + std::to_string(no % 10)));
  return p;
}

// One port status sent to a cache that already holds port 1, so port_no 1 exercises the cached
// path and 7 the absent one. name_after is compared only when cached_after is true.
struct status_case {
  std::string name;
  uint8_t reason;
  uint32_t port_no;
  bool cached_after;
  std::string name_after;
};

// Reason 0 adds, 1 deletes and 2 modifies; add and modify both store the description whether or
// not the port was cached. Any other value leaves the cache as it was, so reason 200 for port 1
// still shows "old".
TEST(PortCache, PortStatusByReason) {
  const std::vector<status_case> cases = {
      {"add new", 0, 7, true, "new"},
      {"add over cached replaces", 0, 1, true, "new"},
      {"delete cached", 1, 1, false, ""},
      {"delete absent", 1, 7, false, ""},
      {"modify cached", 2, 1, true, "new"},
      {"modify absent creates", 2, 7, true, "new"},
      {"unknown reason", 3, 7, false, ""},
      {"large reason", 200, 1, true, "old"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    cveldpt_ports cache;
    // The seed carries config 0x20 while the second status carries 0, so a merge of the two
    // descriptions would show up in the config check below.
    cache.port_status(4, 0, port_desc(1, "old", 0x20));
    cache.port_status(4, c.reason, port_desc(c.port_no, "new"));
    EXPECT_EQ(cache.get_version(), 4);
    // Fatal on mismatch, because get_port throws for a port that is not cached.
    ASSERT_EQ(cache.has_port(c.port_no), c.cached_after);
    if (c.cached_after) {
      const cofport p = cache.get_port(c.port_no);
      EXPECT_EQ(p.get_name(), c.name_after);
      // A replacement keeps nothing of the earlier description.
      if (c.name_after == "new") {
        EXPECT_EQ(p.get_config(), 0u);
      }
    }
  }
}

// The new config is the old one with just the masked bits taken from the argument. Starting at
// 0x24, config 0x01 under mask 0x01 gives 0x25; then config 0x00 under mask 0x04 clears that bit
// and gives 0x21. The hardware address and the advertised features are overwritten on each call.
TEST(PortCache, PortModChangesOnlyMaskedConfigBits) {
  cveldpt_ports cache;
  cache.port_status(4, 0, port_desc(3, "p3", 0x24));
  const caddress_ll mac("0a:0b:0c:0d:0e:0f");
  ASSERT_TRUE(cache.port_mod(3, mac, 0x01, 0x01, 0));
  cofport p = cache.get_port(3);
  EXPECT_EQ(p.get_config(), 0x25u);
  EXPECT_EQ(p.get_hwaddr(), mac);
  EXPECT_EQ(p.get_properties().get_port_desc_ethernet().get_advertised(), 0u);
  // Bits outside the mask stay whatever the config argument says.
  ASSERT_TRUE(cache.port_mod(3, mac, 0x00, 0x04, 0x2a));
  // p is a copy, so it has to be fetched again to see the second modification.
  p = cache.get_port(3);
  EXPECT_EQ(p.get_config(), 0x21u);
  EXPECT_EQ(p.get_properties().get_port_desc_ethernet().get_advertised(), 0x2au);
  // An uncached port is not created.
  EXPECT_FALSE(cache.port_mod(9, mac, 1, 1, 0));
  EXPECT_FALSE(cache.has_port(9));
}

// Port 1 is cached beforehand and missing from the list, so its disappearance shows that assign
// replaces the contents instead of adding to them.
TEST(PortCache, AssignReplacesTheWholeList) {
  cveldpt_ports cache;
  cache.port_status(4, 0, port_desc(1, "a"));
  openflow::cofports list(4);
  list.add_port(2) = port_desc(2, "b");
  list.add_port(3) = port_desc(3, "c");
  cache.assign(list);
  EXPECT_FALSE(cache.has_port(1));
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.get_port(3).get_name(), "c");
  EXPECT_THROW(cache.get_port(1), openflow::ePortsNotFound);
}

// The names the cache holds, by port number.
std::map<uint32_t, std::string> names(const cveldpt_ports &cache) {
  // Works on a single copy of the ports, so the keys and the names looked up by them belong to the
  // same moment.
  std::map<uint32_t, std::string> out;
  const openflow::cofports copy = cache.get_ports();
  for (uint32_t no : copy.keys())
    out[no] = copy.get_port(no).get_name();
  return out;
}

// The switch's answer to a port-description request: ports 1 to 3.
openflow::cofports described_ports() {
  openflow::cofports list(4);
  for (uint32_t no = 1; no <= 3; ++no)
    list.add_port(no) = port_desc(no, "p" + std::to_string(no));
  return list;
}

// One port status arriving between the request and its reply. The name is empty for deletes, where
// only the number matters.
struct heard_status {
  uint8_t reason;
  uint32_t port_no;
  std::string name;
};

// The connection delivers port-status messages ahead of a multipart reply
// that came before them: what they changed outlasts the older list.
TEST(PortCache, ADescriptionReplyDoesNotTakeBackLaterStatus) {
  struct reply_case {
    std::string name;
    std::vector<heard_status> heard;
    std::map<uint32_t, std::string> after;
  };
  // Statuses are applied over the list in the order heard, so the last one for a port decides:
  // port 2 deleted and then added ends as "again", while port 5 added and then deleted is absent.
  const std::vector<reply_case> cases = {
      {"nothing heard", {}, {{1, "p1"}, {2, "p2"}, {3, "p3"}}},
      {"a port added", {{0, 4, "p4"}}, {{1, "p1"}, {2, "p2"}, {3, "p3"}, {4, "p4"}}},
      {"a port deleted", {{1, 3, ""}}, {{1, "p1"}, {2, "p2"}}},
      {"a port changed", {{2, 2, "changed"}}, {{1, "p1"}, {2, "changed"}, {3, "p3"}}},
      {"deleted and added again", {{1, 2, ""}, {0, 2, "again"}}, {{1, "p1"}, {2, "again"}, {3, "p3"}}},
      {"added and deleted", {{0, 5, "p5"}, {1, 5, ""}}, {{1, "p1"}, {2, "p2"}, {3, "p3"}}},
      {"what the list shows already", {{0, 3, "p3"}}, {{1, "p1"}, {2, "p2"}, {3, "p3"}}},
      {"an unknown reason", {{3, 6, "p6"}}, {{1, "p1"}, {2, "p2"}, {3, "p3"}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    cveldpt_ports cache;
    // The request has to be registered before the statuses arrive, since those heard with no
    // request in flight do not outlast a list.
    cache.description_requested(7);
    for (const auto &h : c.heard)
      cache.port_status(4, h.reason, port_desc(h.port_no, h.name));
    cache.description_reply(7, described_ports());
    EXPECT_EQ(names(cache), c.after);
  }
}

// Status is kept only while a request is in flight: once the switch has
// answered, a later list is taken as it is.
TEST(PortCache, StatusIsKeptWhileARequestIsInFlight) {
  // Each op maps to one cache call in the switch below. Steps left at unchecked run without
  // comparing the cache, which suits intermediate states.
  enum op_t { ask, not_sent, add_p4, reply };
  enum cached_t { unchecked, listed, with_p4 };
  struct step {
    op_t op;
    uint32_t xid = 0;
    cached_t after = unchecked;
  };
  struct flight_case {
    std::string name;
    std::vector<step> steps;
  };
  // A reply settles its own request and those asked before it. With 1 and 2 in flight, reply 1
  // leaves 2 pending and p4 survives reply 2, whereas reply 2 first settles both and a following
  // reply 1 drops p4. A reply with an xid that was never asked settles nothing, so p4 outlasts
  // reply 5.
  const std::vector<flight_case> cases = {
      {"heard before any request", {{add_p4}, {ask, 1}, {reply, 1, listed}}},
      {"a second reply after the first was answered",
       {{ask, 1}, {add_p4}, {reply, 1, with_p4}, {reply, 9, listed}}},
      {"a request asked again: the first reply leaves the second in flight",
       {{ask, 1}, {ask, 2}, {add_p4}, {reply, 1}, {reply, 2, with_p4}, {reply, 3, listed}}},
      {"the reply to a later request answers the earlier one too",
       {{ask, 1}, {ask, 2}, {add_p4}, {reply, 2}, {reply, 1, listed}}},
      {"a request that could not be sent", {{ask, 1}, {add_p4}, {not_sent, 1}, {reply, 1, listed}}},
      {"an unknown reply while a request is in flight",
       {{ask, 1}, {add_p4}, {reply, 5, with_p4}, {reply, 1, with_p4}, {reply, 1, listed}}},
  };
  const std::map<uint32_t, std::string> names_listed = {{1, "p1"}, {2, "p2"}, {3, "p3"}};
  std::map<uint32_t, std::string> names_with_p4 = names_listed;
  names_with_p4[4] = "p4";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    cveldpt_ports cache;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      // Xids repeat within a case, so the step index is what identifies a failing reply.
      SCOPED_TRACE("step " + std::to_string(i));
      const step &s = c.steps[i];
      switch (s.op) {
      case ask: cache.description_requested(s.xid); break;
      case not_sent: cache.description_not_requested(s.xid); break;
      case add_p4: cache.port_status(4, 0, port_desc(4, "p4")); break;
      case reply: cache.description_reply(s.xid, described_ports()); break;
      }
      if (s.after != unchecked)
        EXPECT_EQ(names(cache), s.after == listed ? names_listed : names_with_p4);
    }
  }
}

// Port status on the connection thread against copies and port-mods on
// application threads.
TEST(PortCache, CopiesNeverRaceWithDeletes) {
  cveldpt_ports cache;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    // The periods 4 and 3 share no factor, so within every 12 rounds each port receives an add, a
    // delete and a modify.
    for (int i = 0; i < 3000; ++i) {
      const uint32_t no = 1 + i % 4;
      cache.port_status(4, static_cast<uint8_t>(i % 3), port_desc(no, "p" + std::to_string(i)));
    }
    // Ends the readers' loops; without it they would run forever and the joins below would hang.
    stop = true;
  });
  std::vector<std::thread> readers;
  // t is captured by value because the loop variable changes and goes away while the threads run.
  // The two readers modify ports 1 and 2.
  for (int t = 0; t < 2; ++t)
    readers.emplace_back([&, t] {
      const caddress_ll mac("02:00:00:00:00:aa");
      while (!stop.load()) {
        // Keys and lookups both use the private copy, so get_port cannot miss here even if the
        // writer deletes the port meanwhile.
        openflow::cofports copy = cache.get_ports();
        for (uint32_t no : copy.keys())
          EXPECT_EQ(copy.get_port(no).get_port_no(), no);
        // The result is ignored, as the port may be deleted at this moment and false is then a
        // valid answer.
        cache.port_mod(1 + t, mac, 1, 1, 0);
        // Port 2 comes and goes, so not finding it is as acceptable as finding it; what must hold
        // is that a returned port is intact.
        try {
          EXPECT_EQ(cache.get_port(2).get_port_no(), 2u);
        } catch (const openflow::ePortsNotFound &) {
        }
      }
    });
  // All threads use cache and stop by reference, so each must be joined before these locals are
  // destroyed.
  writer.join();
  for (auto &r : readers)
    r.join();
}

} // namespace
