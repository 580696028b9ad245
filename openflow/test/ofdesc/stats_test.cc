/*
 * Checks statistics requests, replies and the arrays that hold them, mostly by packing, decoding
 * and packing again. Flow entries get their numbers from their position in the body, while port,
 * queue, table and group records are filed under ids read from the record. Arrays ignore a body
 * too short for one record, but a wrong length inside a record throws in some arrays and ends the
 * parse quietly in others. Each array's version selects its record size and is checked even for an
 * empty body where the version is unsupported.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include <velt/common/openflow/cofdescstats.h>
#include <velt/common/openflow/cofflowstats.h>
#include <velt/common/openflow/cofgroupdescstats.h>
#include <velt/common/openflow/cofgroupstats.h>
#include <velt/common/openflow/cofportstats.h>
#include <velt/common/openflow/cofqueuestats.h>
#include <velt/common/openflow/coftablestats.h>

#include "test_util.h"

using namespace velt;
using namespace velt::openflow;
using namespace ofdesc_test;

TEST(FlowStatsRequest, DefaultsPerVersion) {
  // A 40-byte match comes first, then the table id at offset 40 and the out port at 42. An
  // untouched flow request sets both to all ones, while the aggregate request below leaves them 0.
  cofflow_stats_request f(1);
  bytes b = packed(f);
  ASSERT_EQ(b.size(), 44u);
  EXPECT_EQ(b[40], 0xff);
  EXPECT_EQ(b[42], 0xff);
  EXPECT_EQ(b[43], 0xff);
  cofaggr_stats_request a(1);
  bytes c = packed(a);
  EXPECT_EQ(c[40], 0);
  EXPECT_EQ(c[43], 0);
  // Without a version the flow request packs and unpacks without an error, but the aggregate
  // request refuses both.
  cofflow_stats_request v0;
  v0.pack(b.data(), b.size());
  v0.unpack(b.data(), b.size());
  cofaggr_stats_request a0;
  EXPECT_THROW(a0.pack(b.data(), b.size()), eBadVersion);
  EXPECT_THROW(a0.unpack(b.data(), b.size()), eBadVersion);
}

TEST(FlowStatsRequest, RoundTrip13) {
  for (uint8_t v : {3, 4}) {
    cofflow_stats_request f(v);
    f.set_table_id(3);
    f.set_out_port(5);
    f.set_out_group(6);
    f.set_cookie(0x1122334455667788ull);
    f.set_cookie_mask(~0ull);
    f.set_match().set_matches().add_ofb_in_port(9);
    bytes b = packed(f);
    // The match is 4 header bytes plus 8 for the in-port field, 12 in all, padded to 16 behind 32
    // fixed bytes.
    EXPECT_EQ(b.size(), 32u + 16u);
    cofflow_stats_request back(v);
    back.unpack(b.data(), b.size());
    EXPECT_EQ(packed(back), b);
    EXPECT_EQ(back.get_cookie(), 0x1122334455667788ull);
    // The shortest valid request is 32 fixed bytes and an empty match of length 4 padded to 8. One
    // byte less throws.
    bytes min = hex("ff000000 ffffffff ffffffff 00000000 0000000000000000 0000000000000000 00010004 00000000");
    back.unpack(min.data(), min.size());
    EXPECT_EQ(back.get_table_id(), 0xff);
    EXPECT_THROW(back.unpack(min.data(), 39), eInvalid);
  }
}

TEST(FlowStats, EntryRoundTripPerVersion) {
  for (uint8_t v : {1, 3, 4}) {
    SCOPED_TRACE(int(v));
    cofflowstatsarray arr(v);
    auto &e = arr.add_flow_stats(0);
    e.set_table_id(2);
    e.set_duration_sec(10);
    e.set_priority(100);
    e.set_cookie(0xabcdef);
    e.set_packet_count(5);
    e.set_byte_count(500);
    e.set_flags(v == 4 ? 1 : 0);
    e.set_match().set_matches().add_ofb_in_port(1);
    // Version 1 carries actions directly in the entry; later versions wrap them in an instruction.
    if (v == 1)
      e.set_actions().add_action_output(cindex(0)).set_port_no(2);
    else
      e.set_instructions().add_inst_apply_actions().set_actions().add_action_output(cindex(0)).set_port_no(2);
    // The reference e to entry 0 must stay valid while entry 1 is added.
    arr.add_flow_stats(1) = e;
    bytes b = packed(arr);
    cofflowstatsarray back(v);
    back.unpack(b.data(), b.size());
    EXPECT_EQ(back.keys(), (std::list<uint32_t>{0, 1}));
    EXPECT_EQ(packed(back), b);
    EXPECT_EQ(back.get_flow_stats(1).get_cookie(), 0xabcdefu);
  }
}

// A body of n entries numbered from 0, each told apart by its cookie and
// its number of match fields.
bytes flow_body(uint32_t n, uint64_t seed) {
  cofflowstatsarray arr(4);
  for (uint32_t i = 0; i < n; i++) {
    // With seed 2, entry 1 has cookie 201. The match gets a second field when i + seed is odd, so
    // neighbouring entries differ in size and a decoder cannot get by with a fixed step.
    auto &e = arr.add_flow_stats(i);
    e.set_cookie(seed * 100 + i);
    auto &m = e.set_match().set_matches();
    m.add_ofb_in_port(i + 1);
    if ((i + seed) % 2)
      m.add_ofb_eth_type(0x0800);
    e.set_instructions().add_inst_goto_table().set_table_id(static_cast<uint8_t>(seed));
  }
  return packed(arr);
}

// Decoding into an array that held entries, emptied before or not, gives
// exactly what a fresh array decodes; a decode that fails half way keeps
// only the entries read before the fault, nothing of the earlier content.
TEST(FlowStats, DecodeIntoUsedArrayEqualsFreshDecode) {
  struct prior {
    const char *name;
    std::function<void(cofflowstatsarray &)> fill;
  };
  // The earlier content uses seed 1 or 3 and the new body seed 2, so at equal numbers the extra
  // match field is present in one and absent in the other. A field left over from before would
  // show.
  const prior priors[] = {
      {"empty", [](cofflowstatsarray &) {}},
      {"five decoded", [](cofflowstatsarray &a) { bytes b = flow_body(5, 1); a.unpack(b.data(), b.size()); }},
      {"five decoded, emptied",
       [](cofflowstatsarray &a) {
         bytes b = flow_body(5, 1);
         a.unpack(b.data(), b.size());
         a.clear();
       }},
      {"emptied twice",
       [](cofflowstatsarray &a) {
         bytes b = flow_body(5, 1);
         a.unpack(b.data(), b.size());
         a.clear();
         b = flow_body(2, 3);
         a.unpack(b.data(), b.size());
         a.clear();
       }},
      {"numbers with a gap",
       [](cofflowstatsarray &a) {
         // Numbers 0 and 9 do not match the run from 0 that decoding produces, so entry 9 must be
         // gone afterwards.
         a.add_flow_stats(0).set_cookie(7);
         a.add_flow_stats(9).set_cookie(8);
       }},
      {"numbers with a gap, emptied",
       [](cofflowstatsarray &a) {
         a.add_flow_stats(1).set_cookie(7);
         a.clear();
       }},
  };
  for (const auto &p : priors) {
    // The counts lie below, at and above the five earlier entries, so entries have to be removed,
    // overwritten and newly made.
    for (uint32_t n : {0u, 1u, 3u, 5u, 8u}) {
      SCOPED_TRACE(std::string(p.name) + ", " + std::to_string(n) + " entries");
      bytes b = flow_body(n, 2);
      cofflowstatsarray fresh(4), used(4);
      fresh.unpack(b.data(), b.size());
      p.fill(used);
      used.unpack(b.data(), b.size());
      EXPECT_EQ(used.size(), n);
      EXPECT_TRUE(used == fresh);
      EXPECT_EQ(packed(used), b);
    }
    SCOPED_TRACE(std::string(p.name) + ", fault in the third entry");
    bytes b = flow_body(4, 2);
    // Adds up the big-endian lengths of two entries to find the third. The first is 48 + 16 + 8 =
    // 72 bytes and the second, with its larger match, 48 + 24 + 8 = 80, so the third starts at
    // 152.
    size_t third = 0;
    for (int i = 0; i < 2; i++)
      third += size_t(b[third]) << 8 | b[third + 1];
    b[third] = 0xff;  // its length field beyond the body
    cofflowstatsarray used(4);
    p.fill(used);
    EXPECT_THROW(used.unpack(b.data(), b.size()), eInvalid);
    EXPECT_EQ(used.keys(), (std::list<uint32_t>{0, 1}));
    EXPECT_EQ(used.get_flow_stats(1).get_cookie(), 201u);
  }
}

TEST(FlowStats, MatchLengthRoundedUp) {
  // match length field 12: parsed as 16 bytes, instructions at 64
  bytes b = hex("0048 02 00 00000001 00000002 0064 0000 0000 0000 00000000"
                "0000000000000001 0000000000000002 0000000000000003"
                "0001000c 80000004 00000005 00000000"
                "00010008 05000000");
  // The match starts at 48 and its 12 bytes end at 60. Reading instructions from there would take
  // the padding for an instruction header; the real one is at 64 and ends at 72, the entry's
  // length 0x48.
  cofflow_stats_reply e(4);
  e.unpack(b.data(), b.size());
  EXPECT_TRUE(e.get_match().get_matches().has_ofb_in_port());
  EXPECT_EQ(e.get_instructions().get_inst_goto_table().get_table_id(), 5);
}

TEST(FlowStats, ArrayBodies) {
  struct tc {
    const char *name;
    uint8_t version;
    size_t size;
    uint16_t first_len;
    bool throws;
    size_t entries;
  } cases[] = {
      {"55 bytes, 1.3", 4, 55, 55, false, 0},
      {"length 40 below minimum", 4, 64, 40, true, 0},
      {"length beyond body", 4, 64, 200, true, 0},
      {"1.0 length beyond body", 1, 100, 300, true, 0},
      {"87 bytes, 1.0", 1, 87, 87, false, 0},
  };
  // The smallest entry is 56 bytes in version 4 and 88 in version 1. A body one byte below that
  // holds no entry and is ignored, whereas a body long enough for an entry with a wrong length
  // field throws.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    bytes b(c.size);
    b[0] = static_cast<uint8_t>(c.first_len >> 8);
    b[1] = static_cast<uint8_t>(c.first_len);
    cofflowstatsarray arr(c.version);
    if (c.throws)
      EXPECT_THROW(arr.unpack(b.data(), b.size()), eInvalid);
    else
      arr.unpack(b.data(), b.size());
    EXPECT_EQ(arr.size(), c.entries);
  }
  // The version is refused even when there is no body to read.
  for (uint8_t v : {2, 5}) {
    cofflowstatsarray arr(v);
    EXPECT_THROW(arr.unpack(nullptr, 0), eBadRequestBadVersion);
  }
}

TEST(FlowStats, MergeAndLookup) {
  cofflowstatsarray a(4), b(4);
  a.add_flow_stats(0);
  a.add_flow_stats(5);
  b.add_flow_stats(0).set_cookie(1);
  b.add_flow_stats(1).set_cookie(2);
  // Merging appends instead of matching numbers: the entries of b go after the highest number, 5,
  // and become 6 and 7.
  a += b;
  EXPECT_EQ(a.keys(), (std::list<uint32_t>{0, 5, 6, 7}));
  EXPECT_EQ(a.get_flow_stats(7).get_cookie(), 2u);
  EXPECT_THROW(a.get_flow_stats(9), eFlowStatsNotFound);
  a.add_flow_stats(6).set_cookie(9);
  // Adding number 6 again gives a new entry with cookie 0, not the one just changed.
  EXPECT_EQ(a.add_flow_stats(6).get_cookie(), 0u);
  bytes small(a.length() - 1);
  EXPECT_THROW(a.pack(small.data(), small.size()), eInvalid);
}

TEST(AggrStats, Reply) {
  cofaggr_stats_reply r(4);
  r.set_packet_count(1);
  r.set_byte_count(2);
  r.set_flow_count(3);
  // The four padding bytes at the end keep the 0xaa filling, so pack requires 24 bytes but writes
  // only the first 20.
  bytes b(24, 0xaa);
  r.pack(b.data(), b.size());
  EXPECT_EQ(b, hex("0000000000000001 0000000000000002 00000003 aaaaaaaa"));
  cofaggr_stats_reply back(1);
  back.unpack(b.data(), b.size());
  EXPECT_EQ(back.get_flow_count(), 3u);
  EXPECT_THROW(back.unpack(b.data(), 23), eInvalid);
  cofaggr_stats_reply v0;
  EXPECT_THROW(v0.pack(b.data(), b.size()), eBadVersion);
}

TEST(DescStats, FieldsAndText) {
  cofdesc_stats_reply d(4);
  // The percent sign must come through as plain text.
  d.set_mfr_desc("maker %s");
  // The serial number field is 32 bytes at offset 768. Forty characters are cut to 31 and a NUL at
  // offset 799.
  d.set_serial_num(std::string(40, 'S'));
  bytes b = packed(d);
  ASSERT_EQ(b.size(), 1056u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(b.data()), 8), "maker %s");
  EXPECT_EQ(b[799], 0);
  EXPECT_EQ(b[798], 'S');
  // Filled without a NUL, the field must be read as exactly 32 characters and not run on into the
  // next one.
  for (int i = 0; i < 32; i++)
    b[768 + i] = 'x';
  cofdesc_stats_reply back(4);
  back.unpack(b.data(), b.size());
  EXPECT_EQ(back.get_serial_num(), std::string(32, 'x'));
  EXPECT_THROW(back.unpack(b.data(), 1055), eInvalid);
  bytes small(1055);
  EXPECT_THROW(d.pack(small.data(), small.size()), eInvalid);
  cofdesc_stats_reply v2(2);
  EXPECT_THROW(v2.length(), eBadVersion);
  std::ostringstream bad;
  // Printing needs a supported version too, so it throws as length does.
  EXPECT_THROW(bad << v2, eBadVersion);
  std::ostringstream os;
  os << cofdesc_stats_reply(3);
  EXPECT_EQ(os.str(),
            "<cofdesc_stats_reply ofp-version:3 >\n<mfr-desc:  >\n<hw-desc:  >\n<sw-desc:  >\n<serial-num:  >\n"
            "<dp-desc:  >\n");
}

TEST(PortStats, RequestAndRecords) {
  // The default port number goes out as 0xffff in the 16-bit field, followed by six bytes of
  // padding.
  cofport_stats_request r(1);
  bytes b = packed(r);
  EXPECT_EQ(b, hex("ffff000000000000"));
  bytes five = hex("0005000000000000");
  r.unpack(five.data(), five.size());
  EXPECT_EQ(r.get_port_no(), 5u);
  EXPECT_THROW(r.unpack(five.data(), 7), eInvalid);
  cofport_stats_reply v5(5);
  EXPECT_THROW(v5.length(), eBadVersion);
}

TEST(PortStats, ArrayBodies) {
  struct tc {
    uint8_t version;
    size_t size;
    size_t records;
  } cases[] = {{4, 224, 2}, {4, 230, 2}, {4, 111, 0}, {1, 208, 2}, {3, 103, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.size);
    bytes b(c.size);
    // Version 4 records are 112 bytes, the others here 104. So 230 bytes hold two records and 6
    // ignored bytes, and 111 hold none.
    size_t rec = c.version == 4 ? 112 : 104;
    // Gives each record its own port number, since records with equal numbers would fall onto one
    // key. The low byte is at offset 1 in version 1 and at 3 in the wider field.
    for (size_t i = 0; i + rec <= c.size; i += rec)
      b[i + (c.version == 1 ? 1 : 3)] = static_cast<uint8_t>(1 + i / rec);
    cofportstatsarray arr(c.version);
    arr.unpack(b.data(), b.size());
    EXPECT_EQ(arr.size(), c.records);
    if (c.records) {
      bytes whole(b.begin(), b.begin() + c.records * rec);
      EXPECT_EQ(packed(arr), whole);
    }
  }
  cofportstatsarray v2(2);
  EXPECT_THROW(v2.unpack(nullptr, 0), eBadRequestBadVersion);
}

TEST(PortStats, ArrayOperations) {
  cofportstatsarray a(4);
  auto &r = a.add_port_stats(7);
  r.set_port_no(7);
  r.set_rx_packets(11);
  EXPECT_EQ(a.add_port_stats(7).get_rx_packets(), 0u);
  EXPECT_THROW(a.get_port_stats(8), ePortStatsNotFound);
  EXPECT_FALSE(a.has_port_stats(8));
  // The length stays at 112, not the 104 of version 1: the record already in the array keeps its
  // own version.
  a.set_version(1);
  EXPECT_EQ(a.length(), 112u);
  cofportstatsarray b(4);
  b.add_port_stats(7).set_tx_bytes(3);
  b.add_port_stats(9);
  // Unlike flow entries, port records merge by number, so b's record 7 takes the place of the one
  // held here.
  a += b;
  EXPECT_EQ(a.get_port_stats(7).get_tx_bytes(), 3u);
  EXPECT_EQ(a.keys(), (std::list<uint32_t>{7, 9}));
  a.pack(nullptr, 100);
  std::ostringstream os;
  os << a.get_port_stats(7);
  int lines = 0;
  for (char ch : os.str())
    lines += ch == '\n';
  EXPECT_EQ(lines, 16);
}

TEST(QueueStats, RecordsAndArray) {
  cofqueue_stats_request r(1, 0xffffffff, 0xffffffff);
  EXPECT_EQ(packed(r), hex("ffff0000 ffffffff"));
  bytes z;
  EXPECT_THROW(r.pack(z.data(), 0), eInvalid);
  cofqueuestatsarray a(4);
  // Added out of order on purpose. Records are 40 bytes and pack by port and then queue: (1,4) at
  // 0, (1,9) at 40 and (2,1) at 80, so byte 47 is queue 9 and byte 83 is port 2.
  for (auto pq : {std::make_pair(2u, 1u), std::make_pair(1u, 9u), std::make_pair(1u, 4u)}) {
    auto &e = a.add_queue_stats(pq.first, pq.second);
    e.set_port_no(pq.first);
    e.set_queue_id(pq.second);
  }
  bytes b = packed(a);
  ASSERT_EQ(b.size(), 120u);
  EXPECT_EQ(b[3], 1);
  EXPECT_EQ(b[7], 4);
  EXPECT_EQ(b[47], 9);
  EXPECT_EQ(b[83], 2);
  // Five bytes after the third record are ignored.
  b.resize(125);
  cofqueuestatsarray back(4);
  back.unpack(b.data(), b.size());
  EXPECT_EQ(back.size(), 3u);
  // An unknown queue on a known port and an unknown port give the same exception.
  EXPECT_THROW(back.get_queue_stats(1, 5), eQueueStatsNotFound);
  EXPECT_THROW(back.get_queue_stats(3, 1), eQueueStatsNotFound);
  cofqueuestatsarray v1(1);
  // The version 1 record has a 2-byte port number with padding and three counters, 32 bytes in
  // all.
  bytes rec = hex("0003 0000 00000002 0000000000000001 0000000000000002 0000000000000003");
  v1.unpack(rec.data(), rec.size());
  EXPECT_EQ(v1.get_queue_stats(3, 2).get_tx_errors(), 3u);
  EXPECT_EQ(packed(v1), rec);
  cofqueuestatsarray v5(5);
  EXPECT_THROW(v5.unpack(nullptr, 0), eBadRequestBadVersion);
}

TEST(TableStats, LayoutsAndArray) {
  coftablestatsarray a(4);
  a.add_table_stats(3).set_table_id(3);
  a.add_table_stats(1).set_table_id(1);
  bytes b = packed(a);
  ASSERT_EQ(b.size(), 48u);
  EXPECT_EQ(b[0], 1);
  // Ten bytes after two 24-byte records are ignored.
  b.resize(58);
  coftablestatsarray back(4);
  back.unpack(b.data(), b.size());
  EXPECT_EQ(back.size(), 2u);
  // One byte short of a record is no error, but the two tables decoded before are still removed.
  back.unpack(b.data(), 23);
  EXPECT_EQ(back.size(), 0u);
  EXPECT_EQ(a.add_table_stats(7).get_table_id(), 0xff);

  coftable_stats_reply v1(1);
  // Only the low 32 bits of the wildcards fit in version 1, so 0x100000001 goes out as 1, ending
  // at offset 39. The name sits at 4 to 35 and is cut to 31 characters and a NUL.
  v1.set_wildcards(0x100000001ull);
  v1.set_name(std::string(40, 'n'));
  bytes p1 = packed(v1);
  EXPECT_EQ(p1.size(), 64u);
  EXPECT_EQ(p1[39], 1);
  EXPECT_EQ(p1[34], 'n');
  EXPECT_EQ(p1[35], 0);

  coftable_stats_reply v3(3);
  v3.set_table_id(4);
  v3.set_name("t4");
  v3.set_match(0x21);
  v3.set_instructions(0x3e);
  v3.set_matched_count(9);
  bytes p3 = packed(v3);
  coftable_stats_reply r3(3);
  r3.unpack(p3.data(), p3.size());
  EXPECT_EQ(r3, v3);
  coftable_stats_reply r4(4);
  r4.set_name("keep");
  // The version 4 record is just 24 bytes and has no name, so unpack must leave the one set
  // before.
  r4.unpack(p3.data(), 24);
  EXPECT_EQ(r4.get_name(), "keep");
  coftablestatsarray v2(2);
  EXPECT_THROW(v2.unpack(nullptr, 0), eBadRequestBadVersion);
}

TEST(GroupStats, Records) {
  struct tc {
    uint8_t version;
    uint16_t len;
    size_t counters;
  } cases[] = {{4, 72, 2}, {4, 40, 0}, {4, 47, 0}, {4, 55, 0}, {4, 60, 1}, {3, 48, 1}};
  // After 40 fixed bytes, or 32 in version 3, each full 16 bytes make a counter. A length of 72
  // gives (72 - 40) / 16 = 2, 60 gives one with 4 bytes over, and 55 gives none.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.len);
    bytes b(c.len);
    b[0] = static_cast<uint8_t>(c.len >> 8);
    b[1] = static_cast<uint8_t>(c.len);
    cofgroup_stats_reply r(c.version);
    r.unpack(b.data(), b.size());
    EXPECT_EQ(r.get_bucket_counters().size(), c.counters);
  }
  bytes b(40);
  // The record claims 56 bytes but the buffer has 40.
  b[1] = 56;
  cofgroup_stats_reply r(4);
  EXPECT_THROW(r.unpack(b.data(), b.size()), eInvalid);
  cofgroup_stats_request q(4);
  EXPECT_EQ(packed(q), hex("fffffffc 00000000"));
  cofgroup_stats_request q1(1);
  EXPECT_THROW(q1.length(), eBadVersion);
  cofgroup_features_stats_reply f1(1);
  EXPECT_THROW(f1.length(), eBadVersion);
}

TEST(GroupStats, ArrayBodies) {
  cofgroupstatsarray a(4);
  auto &g = a.add_group_stats(2);
  // The number passed to add_group_stats is only the key; the record's own id starts at a default
  // and must be set separately, or decoding would file it elsewhere.
  EXPECT_EQ(g.get_group_id(), 0xfffffffcu);
  g.set_group_id(2);
  g.set_packet_count(7);
  g.set_bucket_counters().add_bucket_counter(0).set_packet_count(3);
  a.add_group_stats(1).set_group_id(1);
  bytes b = packed(a);
  ASSERT_EQ(b.size(), 40u + 56u);
  cofgroupstatsarray back(4);
  back.unpack(b.data(), b.size());
  EXPECT_EQ(packed(back), b);
  EXPECT_EQ(back.get_group_stats(2).get_bucket_counters().size(), 1u);
  bytes broken = b;
  // Group 1 fills the first 40 bytes, so offset 41 is the low byte of the second length. Inside an
  // array a bad length ends the parse and keeps group 1, where a single reply would throw.
  broken[41] = 20;  // second record's length below the fixed part
  back.unpack(broken.data(), broken.size());
  EXPECT_EQ(back.keys(), (std::list<uint32_t>{1}));
  broken[41] = 200;  // reaches past the body
  back.unpack(broken.data(), broken.size());
  EXPECT_EQ(back.keys(), (std::list<uint32_t>{1}));
  back.unpack(b.data(), 39);
  EXPECT_EQ(back.size(), 0u);
  cofgroupstatsarray c(4);
  c.add_group_stats(2).set_packet_count(99);
  c.add_group_stats(3);
  back.unpack(b.data(), b.size());
  // Group 2 is in both arrays, and the one on the right replaces the one held, counters included.
  back += c;
  EXPECT_EQ(back.keys(), (std::list<uint32_t>{1, 2, 3}));
  EXPECT_EQ(back.get_group_stats(2).get_packet_count(), 99u);
  EXPECT_THROW(back.get_group_stats(4), eGroupStatsNotFound);
  cofgroupstatsarray v3(3);
  v3.add_group_stats(1);
  // Here the new version does reach the records held: 40 bytes is the version 4 size, against 32
  // in version 3.
  v3.set_version(4);
  EXPECT_EQ(v3.length(), 40u);
}

TEST(GroupFeatures, RoundTrip) {
  cofgroup_features_stats_reply f(3);
  f.set_types(0xf);
  f.set_capabilities(0x5);
  f.set_max_groups({1, 2, 3, 4});
  f.set_actions({5, 6, 7, 8});
  bytes b = packed(f);
  ASSERT_EQ(b.size(), 40u);
  cofgroup_features_stats_reply back(3);
  back.unpack(b.data(), b.size());
  EXPECT_EQ(back, f);
  // Types and capabilities take 8 bytes, the two four-value lists 16 each, so 39 is one short.
  EXPECT_THROW(back.unpack(b.data(), 39), eInvalid);
}

TEST(GroupDescStats, ArrayBodies) {
  cofgroupdescstatsarray a(4);
  auto &g = a.add_group_desc_stats(5);
  // The default id is 0 here, not the 0xfffffffc of group statistics.
  EXPECT_EQ(g.get_group_id(), 0u);
  g.set_group_id(5);
  g.set_type(1);
  auto &bk = g.set_buckets().add_bucket(0);
  bk.set_weight(1);
  bk.set_actions().add_action_output(cindex(0)).set_port_no(3);
  a.add_group_desc_stats(2).set_group_id(2);
  bytes b = packed(a);
  cofgroupdescstatsarray back(4);
  back.unpack(b.data(), b.size());
  EXPECT_EQ(back.keys(), (std::list<uint32_t>{2, 5}));
  EXPECT_EQ(packed(back), b);
  EXPECT_EQ(back.get_group_desc_stats(5).get_buckets().size(), 1u);
  bytes bad = b;
  // Unlike the group statistics array, this one throws on a bad record length, both for 4, below
  // the 8-byte header, and for 255, past the end of the body.
  bad[1] = 4;
  EXPECT_THROW(back.unpack(bad.data(), bad.size()), eInvalid);
  bad[1] = 0xff;
  EXPECT_THROW(back.unpack(bad.data(), bad.size()), eInvalid);
  back.unpack(b.data(), 7);
  EXPECT_EQ(back.size(), 0u);
  cofgroupdescstatsarray v1(1);
  EXPECT_THROW(v1.unpack(b.data(), b.size()), eBadRequestBadVersion);
  EXPECT_THROW(back.get_group_desc_stats(9), eGroupDescStatsNotFound);
  a.set_version(3);
  // The version passes through the array and its record down to the nested bucket list.
  EXPECT_EQ(a.get_group_desc_stats(5).get_buckets().get_version(), 3);
}
