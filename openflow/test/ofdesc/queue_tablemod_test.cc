/*
 * Checks the encoding of queue properties, packet queues and table-mod properties against literal
 * bytes and through round trips. Properties pack in a fixed order whatever the order of adding,
 * and unpack steps by each element's own length field. What a bad length does depends on the
 * container: property lists throw, while a packet queue list may stop and keep what it has read.
 * Versions without a wire form are refused with eBadVersion.
 */
#include <gtest/gtest.h>

#include <velt/common/openflow/cofpacketqueue.h>
#include <velt/common/openflow/coftablemodprops.h>

#include "test_util.h"

using namespace velt;
using namespace velt::openflow;
using namespace ofdesc_test;

TEST(QueueProps, PackOrderAndDefaults) {
  cofqueue_props props(4);
  EXPECT_EQ(props.length(), 0u);
  // Max is added before min, but min packs first. The min rate is left unset and goes out as its
  // default 0xffff, and 500 goes out as 0x01f4.
  props.add_queue_prop_max_rate().set_rate(500);
  props.add_queue_prop_min_rate();
  // The experimenter length is 16 fixed bytes plus 5 of body, or 0x15, with no padding after it.
  auto &exp = props.add_queue_prop_experimenter();
  exp.set_exp_id(0x2320);
  exp.set_exp_body().assign(hex("0102030405").data(), 5);
  bytes b = packed(props);
  EXPECT_EQ(b, hex("00010010 00000000 ffff000000000000"
                   "00020010 00000000 01f4000000000000"
                   "ffff0015 00000000 00002320 00000000 0102030405"));
  cofqueue_props back(4);
  back.unpack(b.data(), b.size());
  EXPECT_EQ(back.get_queue_prop_experimenter().get_exp_body().memlen(), 5u);
  EXPECT_EQ(packed(back), b);
  // a copy holds properties of its own
  cofqueue_props copy(back);
  copy.set_queue_prop_max_rate().set_rate(1);
  copy.drop_queue_prop_min_rate();
  EXPECT_EQ(packed(back), b);
  copy = back;
  EXPECT_EQ(packed(copy), b);
  cofqueue_props v5(5);
  EXPECT_THROW(v5.length(), eBadVersion);
  // With a null buffer pack returns before the version matters, unlike length and unpack.
  v5.pack(nullptr, 0);
  EXPECT_THROW(v5.unpack(b.data(), b.size()), eBadVersion);
}

TEST(QueueProps, UnpackCases) {
  struct tc {
    const char *name;
    const char *wire;
    bool throws;
    bool min, max;
    uint16_t min_rate;
  } cases[] = {
      {"unknown between", "00010010 00000000 0064000000000000 00070008 00000000 00020010 00000000 0001000000000000",
       false, true, true, 100},
      {"second min replaces", "00010010 00000000 0001000000000000 00010010 00000000 0002000000000000", false, true,
       false, 2},
      // a longer rate property is stepped over by its own length
      {"longer min", "00010018 00000000 0003000000000000 ffffffffffffffff 00020010 00000000 0004000000000000", false,
       true, true, 3},
      {"length 0", "00010000 00000000", true, false, false, 0},
      {"past end", "00010020 00000000 0000000000000000", true, false, false, 0},
      {"short min", "0001000c 00000000 00000000", true, false, false, 0},
      {"tail ignored", "00010010 00000000 0005000000000000 0102", false, true, false, 5},
  };
  // The bad lengths are 0, which would not advance, 0x20 in a body of 16 bytes, and 0x0c, which is
  // too short to hold a rate. Two bytes left at the end are too few for a header and are ignored.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    bytes b = hex(c.wire);
    cofqueue_props props(4);
    if (c.throws) {
      EXPECT_THROW(props.unpack(b.data(), b.size()), eInvalid);
      continue;
    }
    props.unpack(b.data(), b.size());
    EXPECT_EQ(props.has_queue_prop_min_rate(), c.min);
    EXPECT_EQ(props.has_queue_prop_max_rate(), c.max);
    if (c.min) {
      EXPECT_EQ(props.get_queue_prop_min_rate().get_rate(), c.min_rate);
    }
  }
  cofqueue_props props(4);
  EXPECT_THROW(props.get_queue_prop_max_rate(), eQueuePropNotFound);
  // Dropping a property that is absent is allowed, although getting it throws.
  props.drop_queue_prop_max_rate();
  // The buffer holds 16 bytes, but the length field says 12, less than the fixed part of an
  // experimenter property.
  bytes exp12 = hex("ffff000c 00000000 00000000 00000000");
  EXPECT_THROW(props.unpack(exp12.data(), exp12.size()), eInvalid);
}

TEST(PacketQueues, RoundTripPerVersion) {
  cofpacket_queues q(4);
  // Queues are keyed by port and queue id and pack in that order, so queue 3 comes out before
  // queue 7. It takes 16 + 16 = 32 bytes and queue 7 takes 16, which puts the low byte of id 7 at
  // 32 + 3 = 35.
  q.add_pqueue(1, 7);
  q.add_pqueue(1, 3).set_queue_props().add_queue_prop_min_rate().set_rate(10);
  EXPECT_EQ(q.length(), 48u);
  bytes b = packed(q);
  EXPECT_EQ(b[3], 3);
  EXPECT_EQ(b[9], 32);
  EXPECT_EQ(b[35], 7);
  cofpacket_queues back(4);
  back.unpack(b.data(), b.size());
  EXPECT_TRUE(back.has_pqueue(1, 7));
  EXPECT_EQ(back.get_pqueue(1, 3).get_queue_props().get_queue_prop_min_rate().get_rate(), 10);
  EXPECT_EQ(packed(back), b);
  EXPECT_THROW(back.get_pqueue(2, 7), ePacketQueueNotFound);
  EXPECT_FALSE(back.has_pqueue(2, 7));

  cofpacket_queues v1(1);
  // The version 1 queue header is 8 bytes and has no port number, so the length is 8 + 16 = 24 and
  // the decoded queue is filed under port 0.
  v1.add_pqueue(0, 5).set_queue_props().add_queue_prop_min_rate();
  bytes b1 = packed(v1);
  ASSERT_EQ(b1.size(), 24u);
  EXPECT_EQ(b1[5], 24);
  cofpacket_queues back1(1);
  back1.unpack(b1.data(), b1.size());
  EXPECT_TRUE(back1.has_pqueue(0, 5));
}

TEST(PacketQueues, MalformedBodies) {
  cofpacket_queues q(4);
  q.add_pqueue(1, 3);
  q.add_pqueue(1, 4);
  bytes b = packed(q);
  bytes zero = b;
  // Offset 16 + 9 is the low byte of the second queue's length. Both 0 and 200 end the parse
  // quietly with the first queue kept.
  zero[16 + 9] = 0;
  cofpacket_queues back(4);
  back.unpack(zero.data(), zero.size());
  EXPECT_EQ(back.size(), 1u);
  bytes past = b;
  past[16 + 9] = 200;
  back.unpack(past.data(), past.size());
  EXPECT_EQ(back.size(), 1u);
  bytes twelve = b;
  // A length of 12 is not zero but is below the 16-byte header, and this one throws.
  twelve[9] = 12;
  EXPECT_THROW(back.unpack(twelve.data(), twelve.size()), eInvalid);
  back.unpack(b.data(), b.size());
  // A null body leaves the list as it was, so the two queues just decoded remain.
  back.unpack(nullptr, 0);
  EXPECT_EQ(back.size(), 2u);
  cofpacket_queues v5(5);
  EXPECT_THROW(v5.unpack(b.data(), b.size()), eBadVersion);
}

TEST(TableModProps, PackAndUnpack) {
  coftablemod_props props(5);
  auto &vac = props.add_table_mod_vacancy();
  vac.set_vacancy_down(10);
  vac.set_vacancy_up(20);
  vac.set_vacancy(30);
  props.add_table_mod_eviction().set_flags(1);
  // The 0xee filling shows which bytes pack leaves alone: the padding byte after the three vacancy
  // values keeps it. Eviction, type 2, comes before vacancy, type 3, although it was added second.
  bytes b(16, 0xee);
  props.pack(b.data(), b.size());
  EXPECT_EQ(b, hex("00020008 00000001 00030008 0a141eee"));
  coftablemod_props back(5);
  back.unpack(b.data(), b.size());
  EXPECT_EQ(back.get_table_mod_vacancy().get_vacancy_up(), 20);
  auto &exp = back.add_table_mod_experimenter();
  exp.set_exp_body().assign(hex("0102030405").data(), 5);
  // Twelve fixed bytes plus a body of 5.
  EXPECT_EQ(exp.length(), 17u);
  bytes e = packed(back);
  coftablemod_props again(5);
  again.unpack(e.data(), e.size());
  EXPECT_EQ(again.get_table_mod_experimenter().get_exp_body().memlen(), 5u);
  coftablemod_props copy(again);
  EXPECT_EQ(packed(copy), e);
}

TEST(TableModProps, Malformed) {
  // a longer vacancy property is stepped over by its own length
  bytes longer = hex("00030010 01020300 ffffffff ffffffff 00020008 00000007");
  coftablemod_props props(5);
  props.unpack(longer.data(), longer.size());
  EXPECT_EQ(props.get_table_mod_eviction().get_flags(), 7u);
  bytes zero = hex("00020000 00000000");
  EXPECT_THROW(props.unpack(zero.data(), zero.size()), eInvalid);
  // Three bytes cannot hold a property header, so the result is an empty list without an error.
  bytes three = hex("000200");
  props.unpack(three.data(), three.size());
  EXPECT_EQ(props.size(), 0u);
  bytes unknown = hex("00070008 00000000 00020008 00000001");
  // Type 7 is stepped over by its length of 8 and not stored, so only the eviction property
  // counts.
  props.unpack(unknown.data(), unknown.size());
  EXPECT_EQ(props.size(), 1u);
  try {
    props.get_table_mod_vacancy();
    FAIL();
  } catch (eTableModPropNotFound &e) {
    EXPECT_STREQ(e.what(), "coftablemodprops::get_table_mod_vacancy() not found");
  }
  coftablemod_props v4(4);
  EXPECT_THROW(v4.length(), eBadVersion);
  // The same bytes gave eInvalid in version 5; here the version check comes before the length is
  // looked at.
  EXPECT_THROW(v4.unpack(zero.data(), zero.size()), eBadVersion);
}
