// A non-strict request reads only the entries that share its rarest exact
// field, and still finds every entry it covers: in the same dump order, after
// adds, replacements and removals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flow_tables.h"

namespace {
using namespace ofdpa_sim;

constexpr uint8_t ETH_TYPE = 5, VLAN_VID = 6, IPV4_DST = 12;

oxm_field field(uint8_t id, std::vector<uint8_t> value, std::vector<uint8_t> mask = {}) {
  oxm_field f;
  f.cls = 0x8000;
  f.field = id;
  f.value = std::move(value);
  f.mask = std::move(mask);
  return f;
}

const oxm_field v4 = field(ETH_TYPE, {0x08, 0x00});
oxm_field dst(uint8_t last) { return field(IPV4_DST, {10, 0, 0, last}); }

flow_entry entry(uint16_t priority, oxm_fields match, uint64_t cookie) {
  flow_entry e;
  e.fm.table = 30;
  e.fm.priority = priority;
  std::sort(match.begin(), match.end());
  e.fm.match = match;
  e.fm.cookie = cookie;
  return e;
}

// The cookies of the entries a request visits and covers.
std::vector<uint64_t> covered(flow_tables &t, const oxm_fields *request, uint8_t table = 30) {
  std::vector<uint64_t> out;
  t.for_each(
      table,
      [&](uint8_t, flow_entry &e) {
        if (!request || covers(*request, e.fm.match))
          out.push_back(e.fm.cookie);
      },
      request);
  return out;
}

TEST(flow_tables, narrowed_requests_find_every_covered_entry) {
  flow_tables t;
  t.put(entry(3, {v4, dst(1)}, 1));
  t.put(entry(3, {v4, dst(2)}, 2));
  t.put(entry(2, {v4, field(IPV4_DST, {10, 0, 0, 0}, {255, 255, 255, 0})}, 3));
  t.put(entry(3, {v4, dst(1), field(VLAN_VID, {0x10, 0x0a})}, 4));
  // An exact field written with a full mask is still exact.
  t.put(entry(3, {v4, field(IPV4_DST, {10, 0, 0, 5}, {255, 255, 255, 255})}, 5));
  t.put(entry(3, {v4, dst(2)}, 6)); // replaces 2

  struct {
    const char *name;
    oxm_fields request;
    std::vector<uint64_t> expected;
  } cases[] = {
      {"one host", {v4, dst(1)}, {1, 4}},
      {"a host written with a full mask", {v4, field(IPV4_DST, {10, 0, 0, 5}, {255, 255, 255, 255})}, {5}},
      {"the host with a full mask, asked exactly", {v4, dst(5)}, {5}},
      {"a prefix", {v4, field(IPV4_DST, {10, 0, 0, 0}, {255, 255, 255, 0})}, {1, 6, 5, 4, 3}},
      {"every IPv4 entry", {v4}, {1, 6, 5, 4, 3}},
      {"a host nobody has", {v4, dst(9)}, {}},
      {"the whole table", {}, {1, 6, 5, 4, 3}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(covered(t, &c.request), c.expected);
    std::vector<uint64_t> scanned;
    for (uint64_t cookie : covered(t, nullptr))
      for (uint64_t want : c.expected)
        if (cookie == want)
          scanned.push_back(cookie);
    EXPECT_EQ(scanned, c.expected) << "the order of a full scan";
  }
  EXPECT_TRUE(covered(t, &cases[0].request, 31).empty()) << "another table";

  // Removed entries leave the index with the table.
  const oxm_fields host1 = {v4, dst(1)};
  t.remove_if(
      30, [&](const flow_entry &e) { return covers(host1, e.fm.match); }, [](uint8_t, flow_entry &) {}, &host1);
  EXPECT_TRUE(covered(t, &host1).empty());
  const oxm_fields all_v4 = {v4};
  EXPECT_EQ(covered(t, &all_v4), (std::vector<uint64_t>{6, 5, 3}));
  t.put(entry(3, {v4, dst(1)}, 7));
  EXPECT_EQ(covered(t, &host1), (std::vector<uint64_t>{7}));
}

} // namespace
