#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <velt/common/openflow/coxmatches.h>

using namespace velt;
using namespace velt::openflow;

// Lookups of the OXM set may run on several threads while another adds and
// drops other fields: the set's lock guards its map.
TEST(OfOxmConcurrency, LookupsBesideAddsAndDrops) {
  coxmatches set;
  set.add_ofb_in_port(7);
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> found{0};
  std::atomic<int> started{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; i++) {
    readers.emplace_back([&] {
      started++;
      do {
        if (set.get_ofb_in_port().get_u32value() == 7)
          found++;
        set.has_ofb_vlan_vid();
        try {
          set.get_ofb_eth_type();
        } catch (const eOxmInval &) {
        }
      } while (!stop.load());
    });
  }
  // On a loaded machine the writer could otherwise be done before any reader
  // ran, and the test would show no concurrency at all.
  std::thread writer([&] {
    while (started.load() < 3)
      std::this_thread::yield();
    for (int i = 0; i < 2000; i++) {
      set.add_ofb_vlan_vid(static_cast<uint16_t>(i));
      set.add_ofb_eth_type(0x0800);
      set.drop_ofb_eth_type();
      set.drop_ofb_vlan_vid();
    }
    stop = true;
  });
  writer.join();
  for (auto &t : readers)
    t.join();
  EXPECT_GT(found.load(), 0u);
  EXPECT_EQ(set.size(), 1u);
}

// Copies take the source's read lock while the target's own lock guards it.
TEST(OfOxmConcurrency, CopiesWhileOtherThreadsCopy) {
  coxmatches source;
  source.add_ofb_in_port(1);
  source.add_ofb_eth_type(0x86dd);
  source.add_ofb_ipv6_dst(caddress_in6("2001:db8::1"));
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; i++) {
    threads.emplace_back([&] {
      for (int j = 0; j < 500; j++) {
        coxmatches copy(source);
        coxmatches other;
        other = copy;
        EXPECT_TRUE(other == source);
      }
    });
  }
  for (auto &t : threads)
    t.join();
}
