// A non-strict request reads only the entries that share its rarest exact
// field, and still finds every entry it covers: in the same dump order, after
// adds, replacements and removals. The order the tables keep lazily is the
// order of a full sort, whenever they are read.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <tuple>

#include <string>
#include <vector>

#include "flow_tables.h"
#include "of13_text.h"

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

// Random adds, replacements and removals, with reads at random moments,
// against a plain sorted map of the same entries.
TEST(flow_tables, the_kept_order_is_the_sorted_order) {
  using key = std::tuple<uint8_t, int, std::string, std::vector<std::tuple<uint8_t, std::vector<uint8_t>, std::vector<uint8_t>>>>;
  auto key_of = [](const flow_entry &e) {
    std::vector<std::tuple<uint8_t, std::vector<uint8_t>, std::vector<uint8_t>>> fields;
    for (const auto &f : e.fm.match)
      fields.emplace_back(f.field, f.value, f.mask);
    // Priority high to low, then the match as text, then the match itself.
    return key{e.fm.table, -int(e.fm.priority), match_text(e.fm.match), fields};
  };
  std::mt19937 rng(11);
  auto pick = [&](uint32_t n) { return rng() % n; };
  // A small universe, so that entries meet again: hosts, prefixes written
  // with and without host bits, VLANs; a few priorities, two tables.
  auto random_entry = [&] {
    oxm_fields m;
    if (pick(4))
      m.push_back(v4);
    switch (pick(3)) {
    case 0: m.push_back(dst(uint8_t(pick(12)))); break;
    case 1: m.push_back(field(IPV4_DST, {10, 0, uint8_t(pick(3)), uint8_t(pick(2))}, {255, 255, uint8_t(pick(2) ? 255 : 0), 0})); break;
    default: break;
    }
    if (pick(3) == 0)
      m.push_back(field(VLAN_VID, {0x10, uint8_t(pick(3))}));
    flow_entry e = entry(uint16_t(1 + pick(3)), m, rng());
    e.fm.table = pick(4) ? 30 : 50;
    return e;
  };
  flow_tables t;
  std::map<key, uint64_t> model; // -> cookie
  auto check_order = [&](uint8_t table) {
    std::vector<uint64_t> got, want;
    t.for_each(table, [&](uint8_t id, flow_entry &e) {
      EXPECT_EQ(id, e.fm.table);
      got.push_back(e.fm.cookie);
    });
    for (const auto &m : model)
      if (table == 0xff || std::get<0>(m.first) == table)
        want.push_back(m.second);
    ASSERT_EQ(got, want);
    EXPECT_EQ(t.count(table), want.size());
  };
  for (int step = 0; step < 20000; ++step) {
    const uint32_t op = pick(10);
    if (op < 5) {
      flow_entry e = random_entry();
      model[key_of(e)] = e.fm.cookie;
      t.put(e);
    } else if (op < 7) {
      flow_entry e = random_entry();
      const auto it = model.find(key_of(e));
      flow_entry *found = t.find(e.fm.table, e.fm.priority, e.fm.match);
      ASSERT_EQ(found != nullptr, it != model.end());
      if (found) {
        EXPECT_EQ(found->fm.cookie, it->second);
        t.remove(*found, [](uint8_t, flow_entry &) {});
        model.erase(it);
      }
    } else if (op < 8) {
      // A non-strict delete: what it covers goes, in dump order.
      const oxm_fields request = random_entry().fm.match;
      const uint8_t table = pick(2) ? 30 : 0xff;
      std::vector<uint64_t> gone, want;
      for (auto it = model.begin(); it != model.end();) {
        flow_entry probe;
        if ((table == 0xff || std::get<0>(it->first) == table) &&
            covers(request, [&] {
              oxm_fields m;
              for (const auto &f : std::get<3>(it->first)) {
                oxm_field x = field(std::get<0>(f), std::get<1>(f), std::get<2>(f));
                m.push_back(x);
              }
              return m;
            }())) {
          want.push_back(it->second);
          it = model.erase(it);
        } else {
          ++it;
        }
      }
      t.remove_if(
          table, [&](const flow_entry &e) { return covers(request, e.fm.match); },
          [&](uint8_t, flow_entry &e) { gone.push_back(e.fm.cookie); }, &request);
      ASSERT_EQ(gone, want);
    } else {
      check_order(pick(3) ? 30 : 0xff);
    }
  }
  check_order(0xff);
}

} // namespace
