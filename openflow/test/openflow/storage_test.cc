// The containers keep a few elements in their own storage and the rest on
// the heap, and decoding into a message again reuses what it holds. These
// cases cross both boundaries: more elements than fit inside, references
// kept while the container grows, copies, and a second decode that must
// leave nothing of the first behind.
#include <gtest/gtest.h>

#include <velt/common/openflow/cofflowmod.h>
#include <velt/common/openflow/cofflowstats.h>
#include <velt/common/openflow/messages/cofmsg_flow_mod.h>
#include <velt/common/openflow/messages/cofmsg_flow_stats.h>
#include <velt/common/openflow/slot_store.h>

#include <memory>
#include <regex>

#include "test_util.h"

using namespace velt;
using namespace velt::openflow;
using oftest::bytes;

namespace {

// Text forms print where byte blocks live; two equal objects differ there only.
std::string text_of(const std::string &t) {
  return std::regex_replace(t, std::regex("data:0x[0-9a-f]+"), "data:");
}
template <typename T>
std::string text_of(const T &obj) {
  return text_of(oftest::text(obj));
}

// A match with more fields than the set holds in its own storage, among
// them 128-bit and experimenter entries that never fit there.
void fill_wide_match(coxmatches &m) {
  m.add_ofb_in_port(7);
  m.add_ofb_eth_type(0x86dd);
  m.add_ofb_vlan_vid(0x1005, 0x1fff);
  m.add_ofb_eth_dst(caddress_ll("00:11:22:33:44:55"));
  m.add_ofb_eth_src(caddress_ll("00:11:22:33:44:66"));
  m.add_ofb_ip_proto(17);
  m.add_ofb_udp_dst(4789);
  m.add_ofb_ipv6_dst(caddress_in6("fe80::1"), caddress_in6("ffff::"));
  m.add_ofb_metadata(0x1122334455667788ULL);
  coxmatch_exp &e = m.add_exp_match(0x00abcdef, 0xffff0206);
  e.set_value(cmemory(oftest::hex("01 02").data(), 2));
}

}  // namespace

TEST(OfStorage, OxmSetBeyondItsOwnStorage) {
  coxmatches m;
  const coxmatch_ofb_in_phy_port &first = m.add_ofb_in_phy_port(7);
  fill_wide_match(m);
  // The reference taken before the set grew still reads the entry.
  EXPECT_EQ(&first, &m.get_ofb_in_phy_port());
  EXPECT_EQ(first.get_u32value(), 7u);
  EXPECT_EQ(m.size(), 11u);

  bytes wire(m.length());
  m.pack(wire.data(), wire.size());
  coxmatches back;
  back.unpack(wire.data(), wire.size());
  EXPECT_TRUE(back == m);
  EXPECT_EQ(text_of(back), text_of(m));

  // A copy owns entries of its own.
  coxmatches copy(m);
  EXPECT_TRUE(copy == m);
  copy.add_ofb_udp_dst(53);
  copy.drop_ofb_eth_src();
  EXPECT_EQ(m.get_ofb_udp_dst().get_u16value(), 4789);
  EXPECT_TRUE(m.has_ofb_eth_src());
  copy = m;
  EXPECT_TRUE(copy == m);

  // Dropping and adding again in every order keeps the key order on the wire.
  m.drop_ofb_in_port();
  m.drop_ofb_metadata();
  m.add_ofb_metadata(1);
  m.add_ofb_in_port(9);
  bytes again(m.length());
  m.pack(again.data(), again.size());
  back.unpack(again.data(), again.size());
  EXPECT_EQ(back.keys(), m.keys());
  EXPECT_EQ(back.get_ofb_in_port().get_u32value(), 9u);
}

TEST(OfStorage, ListsBeyondTheirOwnStorage) {
  cofactions actions(4);
  cofaction_output &out = actions.add_action_output(cindex(0));
  out.set_port_no(1);
  actions.add_action_push_vlan(cindex(1)).set_eth_type(0x8100);
  actions.add_action_set_field(cindex(2)).set_oxm(coxmatch_ofb_vlan_vid(0x1002));
  actions.add_action_group(cindex(3)).set_group_id(0x0b000001);
  actions.add_action_output(cindex(4)).set_port_no(2);
  EXPECT_EQ(&out, &actions.get_action_output(cindex(0)));
  actions.drop_action(cindex(1));
  actions.add_action_pop_vlan(cindex(1));
  EXPECT_EQ(actions.actions_output_ports(), (std::list<uint32_t>{1, 2}));

  cofinstructions insts(4);
  insts.add_inst_goto_table().set_table_id(60);
  insts.add_inst_write_metadata().set_metadata(5);
  insts.add_inst_write_actions().set_actions() = actions;
  insts.add_inst_apply_actions().set_actions() = actions;
  insts.add_inst_clear_actions();
  insts.add_inst_meter().set_meter_id(3);
  insts.add_inst_experimenter().set_exp_id(0x2320);
  bytes wire(insts.length());
  insts.pack(wire.data(), wire.size());

  cofinstructions back(4);
  back.unpack(wire.data(), wire.size());
  EXPECT_EQ(text_of(back), text_of(insts));
  EXPECT_EQ(oftest::packed(back), wire);
  cofinstructions copy(insts);
  EXPECT_EQ(oftest::packed(copy), wire);
  EXPECT_EQ(copy.get_inst_apply_actions().get_actions().get_action_group(cindex(3)).get_group_id(), 0x0b000001u);
}

// Each flow-mod decoded into one message in turn must read exactly as it
// does decoded into a message of its own.
TEST(OfStorage, FlowModDecodedIntoTheSameMessage) {
  auto wide = [](uint8_t v) {
    cofflowmod fm(v);
    fm.set_table_id(50);
    fm.set_cookie(0x77);
    if (v == 1) {
      fm.set_match().set_matches().add_ofb_in_port(3);
      fm.set_actions().add_action_output(cindex(0)).set_port_no(2);
      fm.set_actions().add_action_set_vlan_vid(cindex(1)).set_vlan_vid(5);
      fm.set_actions().add_action_output(cindex(2)).set_port_no(4);
      return fm;
    }
    fill_wide_match(fm.set_match().set_matches());
    auto &a = fm.set_instructions().add_inst_apply_actions().set_actions();
    a.add_action_push_vlan(cindex(0)).set_eth_type(0x8100);
    a.add_action_group(cindex(1)).set_group_id(9);
    a.add_action_output(cindex(2)).set_port_no(6);
    fm.set_instructions().add_inst_write_metadata().set_metadata(8);
    fm.set_instructions().add_inst_goto_table().set_table_id(60);
    return fm;
  };
  auto narrow = [](uint8_t v) {
    cofflowmod fm(v);
    fm.set_priority(9);
    fm.set_match().set_matches().add_ofb_eth_type(0x0800);
    if (v != 1)
      fm.set_instructions().add_inst_goto_table().set_table_id(20);
    return fm;
  };
  // An OpenFlow 1.0 body leaves the fields it lacks (table, out group,
  // cookie mask) as they were, so one message serves one version here.
  for (uint8_t v : {4, 3, 1}) {
    SCOPED_TRACE(static_cast<int>(v));
    cofmsg_flow_mod reused;
    for (const cofflowmod &fm : {wide(v), narrow(v), cofflowmod(v), wide(v)}) {
      cofmsg_flow_mod msg(v, 1, fm);
      bytes w = oftest::packed(msg);
      reused.unpack(w.data(), w.size());
      cofmsg_flow_mod fresh;
      fresh.unpack(w.data(), w.size());
      EXPECT_EQ(text_of(reused.str()), text_of(fresh.str()));
      EXPECT_EQ(oftest::packed(reused), w);
    }
  }
}

TEST(OfStorage, FlowStatsDecodedIntoTheSameMessage) {
  auto reply = [](uint8_t v, uint32_t flows, uint16_t flags) {
    cofflowstatsarray a(v);
    for (uint32_t i = 0; i < flows; i++) {
      cofflow_stats_reply &e = a.add_flow_stats(i);
      e.set_table_id(static_cast<uint8_t>(i));
      e.set_flags(flags);
      e.set_packet_count(i * 10);
      e.set_match().set_matches().add_ofb_in_port(i + 1);
      if (i % 2)
        e.set_match().set_matches().add_ofb_eth_type(0x0800);
      e.set_instructions().add_inst_goto_table().set_table_id(60);
      if (i % 3 == 0)
        e.set_instructions().add_inst_apply_actions().set_actions().add_action_output(cindex(0)).set_port_no(i);
    }
    cofmsg_flow_stats_reply msg(v, 2, 0, a);
    return oftest::packed(msg);
  };
  // Flags travel in 1.3 only: a 1.2 reply after a 1.3 one must not keep them.
  std::vector<bytes> wires = {reply(4, 20, 1), reply(3, 5, 0), reply(4, 0, 0), reply(4, 30, 3), reply(3, 30, 0)};
  cofmsg_flow_stats_reply reused;
  for (bytes &w : wires) {
    reused.unpack(w.data(), w.size());
    cofmsg_flow_stats_reply fresh;
    fresh.unpack(w.data(), w.size());
    ASSERT_EQ(reused.get_body().size(), fresh.get_body().size());
    for (uint32_t k : fresh.get_body().keys()) {
      EXPECT_TRUE(reused.get_body().get_flow_stats(k) == fresh.get_body().get_flow_stats(k)) << k;
      EXPECT_EQ(reused.get_body().get_flow_stats(k).get_flags(), fresh.get_body().get_flow_stats(k).get_flags());
    }
    EXPECT_EQ(oftest::packed(reused), w);
  }
  // An entry added after a decode is a fresh one, whatever the array held.
  cofflow_stats_reply &added = reused.get_body().add_flow_stats(100);
  EXPECT_EQ(added.get_packet_count(), 0u);
  EXPECT_EQ(added.get_match().get_matches().size(), 0u);
  EXPECT_EQ(added.get_instructions().size(), 0u);
}

namespace {
// Elements that count their destructor calls; the plain kind declares it
// needs none, as the small OXM fields do.
struct counted {
  static int destroyed;
  virtual ~counted() { ++destroyed; }
};
int counted::destroyed = 0;
struct plain_elem : counted {
  static constexpr bool slot_plain = true;
};
struct big_elem : counted {
  char room[64] = {};
};
}  // namespace

// Emptying a store must end every element that lives on the heap or needs
// its destructor, whatever else it holds, and leave its own slots free for
// the next fill. ASan reports any heap element a clear forgets.
TEST(OfStorage, ClearEndsWhatItMust) {
  using store = slot_store<int, counted, 3, 16>;
  struct mix {
    const char *name;
    int plain, needs_destructor, on_heap;
  };
  const mix mixes[] = {
      {"all plain inside", 3, 0, 0},
      {"plain inside, one on the heap", 2, 0, 1},
      {"plain inside, the slots full, more on the heap", 3, 0, 2},
      {"one inside needs its destructor", 2, 1, 0},
      {"only on the heap", 0, 0, 2},
  };
  for (const mix &m : mixes) {
    SCOPED_TRACE(m.name);
    store s;
    for (int round = 0; round < 2; ++round) {
      int key = 0;
      for (int i = 0; i < m.plain; ++i)
        s.emplace<plain_elem>(key++, 0);
      // A non-plain element of slot size still lives inside while room is left.
      for (int i = 0; i < m.needs_destructor; ++i)
        s.emplace<counted>(key++, 0);
      for (int i = 0; i < m.on_heap; ++i)
        s.emplace<big_elem>(key++, 0);
      ASSERT_EQ(s.size(), static_cast<size_t>(key));
      counted::destroyed = 0;
      s.clear();
      EXPECT_TRUE(s.empty());
      // Plain elements inside are ended without a call; the rest with one.
      int called_at_least = m.needs_destructor + m.on_heap;
      EXPECT_GE(counted::destroyed, called_at_least);
      EXPECT_LE(counted::destroyed, key);
    }
    // All slots are free again: three more small ones fit inside.
    for (int i = 0; i < 3; ++i)
      EXPECT_NE(s.take(sizeof(plain_elem)), nullptr);
  }
}

namespace {
cofflowstatsarray numbered_flows(uint32_t flows) {
  cofflowstatsarray a(4);
  for (uint32_t i = 0; i < flows; i++) {
    cofflow_stats_reply &e = a.add_flow_stats(i);
    e.set_cookie(i);
    e.set_match().set_matches().add_ofb_in_port(i + 1);
    e.set_instructions().add_inst_goto_table().set_table_id(60);
  }
  return a;
}
bytes packed_flows(const cofflowstatsarray &a) {
  cofmsg_flow_stats_reply msg(4, 2, 0, a);
  return oftest::packed(msg);
}
}  // namespace

// An array's entries live in blocks the array owns. Whatever was copied out
// of it, the array itself or its entries' tree, must stay whole once the
// array is gone, and entries added, replaced and decoded again must read as
// a fresh array would. ASan reports any node left in a freed block.
TEST(OfStorage, FlowStatsCopiesOutliveTheArray) {
  const bytes wire = packed_flows(numbered_flows(30));
  auto decoded = std::make_unique<cofmsg_flow_stats_reply>();
  decoded->unpack(const_cast<uint8_t *>(wire.data()), wire.size());

  cofflowstatsarray copied(decoded->get_body());
  cofflowstatsarray assigned(4);
  assigned.add_flow_stats(7).set_cookie(99);
  assigned = decoded->get_body();
  auto tree = decoded->get_body().get_entries();
  cofmsg_flow_stats_reply message_copy(*decoded);
  decoded.reset();

  EXPECT_EQ(packed_flows(copied), wire);
  EXPECT_EQ(packed_flows(assigned), wire);
  EXPECT_EQ(oftest::packed(message_copy), wire);
  ASSERT_EQ(tree.size(), 30u);
  EXPECT_EQ(tree.rbegin()->second.get_cookie(), 29u);

  // More entries than any one block holds, each replaced once, then a
  // decode over all of it.
  cofflowstatsarray grown(4);
  for (int round = 0; round < 2; round++)
    for (uint32_t i = 0; i < 600; i++)
      grown.add_flow_stats(i).set_cookie(round * 1000 + i);
  EXPECT_EQ(grown.get_flow_stats(599).get_cookie(), 1599u);
  cofmsg_flow_stats_reply refilled(4, 2, 0, grown);
  refilled.unpack(const_cast<uint8_t *>(wire.data()), wire.size());
  EXPECT_EQ(oftest::packed(refilled), wire);
  EXPECT_EQ(packed_flows(grown), packed_flows(cofflowstatsarray(grown)));
}
