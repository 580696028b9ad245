// The datapath handle's port cache: port status and port modifications
// change exactly what they name, and copies taken on other threads never
// race with a port being deleted.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <velt/common/cveldpt_ports.h>
#include <velt/common/exception.h>

namespace {

using namespace velt;
using openflow::cofport;

cofport port_desc(uint32_t no, const std::string &name, uint32_t config = 0) {
  cofport p(4);
  p.set_port_no(no);
  p.set_name(name);
  p.set_config(config);
  p.set_hwaddr(caddress_ll("02:00:00:00:00:0" + std::to_string(no % 10)));
  return p;
}

struct status_case {
  std::string name;
  uint8_t reason;
  uint32_t port_no;
  bool cached_after;
  std::string name_after;
};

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
    cache.port_status(4, 0, port_desc(1, "old", 0x20));
    cache.port_status(4, c.reason, port_desc(c.port_no, "new"));
    EXPECT_EQ(cache.get_version(), 4);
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
  p = cache.get_port(3);
  EXPECT_EQ(p.get_config(), 0x21u);
  EXPECT_EQ(p.get_properties().get_port_desc_ethernet().get_advertised(), 0x2au);
  // An uncached port is not created.
  EXPECT_FALSE(cache.port_mod(9, mac, 1, 1, 0));
  EXPECT_FALSE(cache.has_port(9));
}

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

// Port status on the connection thread against copies and port-mods on
// application threads.
TEST(PortCache, CopiesNeverRaceWithDeletes) {
  cveldpt_ports cache;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 3000; ++i) {
      const uint32_t no = 1 + i % 4;
      cache.port_status(4, static_cast<uint8_t>(i % 3), port_desc(no, "p" + std::to_string(i)));
    }
    stop = true;
  });
  std::vector<std::thread> readers;
  for (int t = 0; t < 2; ++t)
    readers.emplace_back([&, t] {
      const caddress_ll mac("02:00:00:00:00:aa");
      while (!stop.load()) {
        openflow::cofports copy = cache.get_ports();
        for (uint32_t no : copy.keys())
          EXPECT_EQ(copy.get_port(no).get_port_no(), no);
        cache.port_mod(1 + t, mac, 1, 1, 0);
        try {
          EXPECT_EQ(cache.get_port(2).get_port_no(), 2u);
        } catch (const openflow::ePortsNotFound &) {
        }
      }
    });
  writer.join();
  for (auto &r : readers)
    r.join();
}

} // namespace
