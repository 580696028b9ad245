// The reassembly record of one multipart transaction: copying the first
// segment, the merge rule of every kind, the mismatch checks and ownership.
#include <gtest/gtest.h>

#include <memory>

#include <velt/common/csegment.h>
#include <velt/common/exception.h>
#include <velt/common/openflow/messages/cofmsg_experimenter_stats.h>

#include "seg_util.h"

namespace {
using namespace seg_test;
using velt::csegment;

// The record gets the kind's own message type and multipart type, against which later segments are
// checked. Its default xid of 42 is also the default of make(), so a record and its segments agree
// without naming one.
csegment record_for(const mp_kind &k, uint32_t xid = 42) {
  return csegment(velt::ctimespec::now(), xid, k.type, k.stats_type);
}

// Takes over the raw pointer that k.make() returns. A segment written as *make(...) dies at the
// end of its statement, so a record has to copy what it needs before the call returns.
std::unique_ptr<cofmsg> make(const mp_kind &k, uint16_t flags, const entries &es, uint32_t xid = 42) {
  return std::unique_ptr<cofmsg>(k.make(4, xid, flags, es));
}

// Entries are pairs of key and value. The values differ from segment to segment, so the joined
// list shows whose entry survived a clash of keys.
struct merge_case {
  const char *kind;
  std::vector<entries> segments; // in arrival order, all but the last with the MORE flag
  entries joined;
};

// Keyed kinds: the later segment's entry for key 7 replaces the stored one.
entries keyed_first() { return {{1, 10}, {2, 10}, {7, 10}}; }
entries keyed_second() { return {{7, 20}, {9, 20}}; }
// Key 7 keeps its place and takes the value 20, key 9 is added, and 1 and 2 stay untouched: three
// entries and two make four.
entries keyed_joined() { return {{1, 10}, {2, 10}, {7, 20}, {9, 20}}; }

TEST(csegment, merge_rule_of_every_kind) {
  // Two rows worked through: flow entries stored at index 5 push the next two to 6 and 7 and the
  // third segment's to 8. Meter entries stored at 0 and 2 leave 1 and 3 as the lowest gaps, so
  // later entries with keys 0 and 5 land there.
  const merge_case cases[] = {
      // appended behind the highest index, in arrival order
      {"flow reply", {run(0, 3, 1), run(0, 2, 2)}, {{0, 1}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
      {"flow reply", {{{5, 1}}, {{0, 2}, {1, 2}}, {{9, 3}}}, {{5, 1}, {6, 2}, {7, 2}, {8, 3}}},
      {"table reply", {keyed_first(), keyed_second()}, keyed_joined()},
      {"port stats reply", {keyed_first(), keyed_second()}, keyed_joined()},
      {"queue reply",
       {{{queue_key(1, 0), 10}, {queue_key(1, 1), 10}, {queue_key(7, 0), 10}},
        {{queue_key(7, 0), 20}, {queue_key(7, 1), 20}}},
       {{queue_key(1, 0), 10}, {queue_key(1, 1), 10}, {queue_key(7, 0), 20}, {queue_key(7, 1), 20}}},
      {"group reply", {keyed_first(), keyed_second()}, keyed_joined()},
      // the bucket list is refilled: 2 buckets stored, 3 in the later segment
      {"group desc reply", {{{7, 1}, {8, 1}}, {{7, 2}}}, {{7, 2}, {8, 1}}},
      {"group desc reply", {{{7, 2}}, {{7, 3}}}, {{7, 3}}},
      // lowest unused index, searched upwards from 0 within one merge
      {"meter reply", {run(0, 3, 1), run(0, 2, 2)}, {{0, 1}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
      {"meter reply", {{{0, 1}, {2, 1}}, {{0, 2}, {5, 2}}}, {{0, 1}, {1, 2}, {2, 1}, {3, 2}}},
      {"meter config reply", {{{0, 1}, {2, 1}}, {{0, 2}, {5, 2}}}, {{0, 1}, {1, 2}, {2, 1}, {3, 2}}},
      {"table features request", {keyed_first(), keyed_second()}, keyed_joined()},
      {"table features reply", {keyed_first(), keyed_second()}, keyed_joined()},
      {"port desc reply", {keyed_first(), keyed_second()}, keyed_joined()},
      // single-structure bodies keep the first segment's
      {"desc reply", {single(1), single(2), single(3)}, single(1)},
      {"aggregate reply", {single(1), single(2)}, single(1)},
      {"group features reply", {single(1), single(2)}, single(1)},
      {"meter features reply", {single(1), single(2)}, single(1)},
      {"flow request", {single(1), single(2)}, single(1)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.kind);
    const mp_kind &k = kind(c.kind);
    csegment rec = record_for(k);
    for (size_t i = 0; i < c.segments.size(); ++i) {
      // Flag value 1 is MORE. It is set on each segment but the last, so three segments go in with
      // the flags 1, 1 and 0.
      bool last = i + 1 == c.segments.size();
      rec.store_and_merge_msg(*make(k, last ? 0 : 1, c.segments[i]));
    }
    // Detaching hands the message over to the caller, who must delete it; the unique_ptr does so
    // even when an assertion below leaves the test.
    std::unique_ptr<cofmsg> joined(rec.retrieve_and_detach_msg());
    ASSERT_NE(joined, nullptr);
    EXPECT_EQ(joined->get_xid(), 42u);
    // The first segment came in with flag 1, so a 0 here shows that the stored copy does not keep
    // MORE.
    EXPECT_EQ(dynamic_cast<cofmsg_stats &>(*joined).get_stats_flags(), 0);
    EXPECT_EQ(k.read(*joined), c.joined);
    // what the joined message says on the wire, it says again when read
    // back (appended kinds number their entries afresh)
    auto wire = bytes_of(*joined);
    // An empty message of the same class for unpack() to fill. Its xid of 0 plays no part, because
    // only the entries are compared afterwards.
    std::unique_ptr<cofmsg> again(k.make(4, 0, 0, {}));
    again->unpack(wire.data(), wire.size());
    // Drops the keys and keeps the values in order. The flow reply joined as keys 5 to 8 may come
    // back under other keys, but its values must still read 1, 2, 2, 3.
    auto marks = [](const entries &es) {
      std::vector<uint32_t> m;
      for (auto &e : es)
        m.push_back(e.second);
      return m;
    };
    EXPECT_EQ(marks(k.read(*again)), marks(c.joined));
  }
}

// The record is built with the opposite message type and a foreign multipart type, so a check
// against them on the first segment would make this test fail.
TEST(csegment, first_segment_is_copied_with_the_more_flag_cleared) {
  for (const auto &k : kinds) {
    SCOPED_TRACE(k.name);
    // the record's own types do not matter for the first segment
    csegment rec(velt::ctimespec::now(), 42, k.type == 18 ? 19 : 18, 0xfff0);
    // Flags 1 | 4 give 5; the copy must carry 4, which shows that MORE alone is cleared and the
    // other bits survive.
    auto first = make(k, 1 | 4, {{1, 5}});
    rec.store_and_merge_msg(*first);
    std::unique_ptr<cofmsg> stored(rec.retrieve_and_detach_msg());
    ASSERT_NE(stored, nullptr);
    // References to the base class: typeid looks up the dynamic type through them, so a copy
    // sliced down to a base class would not compare equal.
    const cofmsg &s = *stored, &f = *first;
    EXPECT_EQ(typeid(s), typeid(f)) << "copied by its own class";
    EXPECT_EQ(dynamic_cast<cofmsg_stats &>(*stored).get_stats_flags(), 4);
    EXPECT_EQ(k.read(*stored), k.read(*first));
    // The pointer was given away above. Returning it a second time would leave two owners deleting
    // one message.
    EXPECT_EQ(rec.retrieve_and_detach_msg(), nullptr) << "retrieved only once";
  }
}

TEST(csegment, experimenter_and_unknown_kinds_keep_their_bytes) {
  // Length 13 and one nonzero byte make the body recognisable: had the later segment's 4 bytes
  // replaced it or been appended, the comparison below would fail.
  velt::cmemory data(13);
  data[3] = 0x77;
  cofmsg_experimenter_stats_reply exp(4, 9, 1, 0x1234, 5, data);
  csegment rec(velt::ctimespec::now(), 9, 19, 0xffff);
  rec.store_and_merge_msg(exp);
  cofmsg_experimenter_stats_reply later(4, 9, 0, 0x1234, 5, velt::cmemory(4));
  rec.store_and_merge_msg(later);
  std::unique_ptr<cofmsg> joined(rec.retrieve_and_detach_msg());
  // The pointer form of dynamic_cast yields null for another class, which the assertion reports
  // instead of an exception ending the test.
  auto *e = dynamic_cast<cofmsg_experimenter_stats_reply *>(joined.get());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->get_body(), data);
  EXPECT_EQ(e->get_exp_id(), 0x1234u);

  // a multipart type above 13 gets the plain multipart class
  cofmsg_stats_reply other(4, 9, 20, 1);
  csegment rec2(velt::ctimespec::now(), 9, 19, 20);
  rec2.store_and_merge_msg(other);
  std::unique_ptr<cofmsg> plain(rec2.retrieve_and_detach_msg());
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(dynamic_cast<cofmsg_stats &>(*plain).get_stats_type(), 20);
}

struct mismatch_case {
  const char *name;
  const char *stored_kind;
  const char *later_kind;
  const char *text;
};

// Each case stores one good segment, offers one that does not belong to it, and then checks both
// the error and that the stored entry is unharmed.
TEST(csegment, mismatches_throw_and_leave_the_stored_message) {
  const mismatch_case cases[] = {
      {"reply of another multipart type", "port stats reply", "flow reply",
       "csegment::store_and_merge_msg(), invalid msg multipart type (REP)"},
      {"request of another multipart type", "table features request", "flow request",
       "csegment::store_and_merge_msg(), invalid msg multipart type (REQ)"},
      {"reply for a request transaction", "table features request", "table features reply",
       "csegment::store_and_merge_msg(), invalid msg type"},
      {"request for a reply transaction", "port stats reply", "flow request",
       "csegment::store_and_merge_msg(), invalid msg type"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const mp_kind &k = kind(c.stored_kind);
    csegment rec = record_for(k);
    rec.store_and_merge_msg(*make(k, 1, {{1, 1}}));
    // A plain try block, since the exception's text and key are examined. Without ADD_FAILURE a
    // call that throws nothing would pass unnoticed.
    try {
      rec.store_and_merge_msg(*make(kind(c.later_kind), 0, {{2, 2}}));
      ADD_FAILURE() << "no exception";
    } catch (const velt::eSegmentedMessageInvalid &e) {
      // rfind() with start position 0 can match only at the very beginning, so a result of 0 means
      // that the text is a prefix; whatever follows it is left open.
      EXPECT_EQ(std::string(e.what()).rfind(c.text, 0), 0u) << e.what();
      EXPECT_EQ(e.get_key("func"), "store_and_merge_msg");
    }
    std::unique_ptr<cofmsg> stored(rec.retrieve_and_detach_msg());
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(k.read(*stored), (entries{{1, 1}}));
  }
}

// The types in the message pass the check, but the cast to the port statistics class fails with
// std::bad_cast. That must happen before anything is stored or altered, for an empty record as
// well as for a filled one.
TEST(csegment, segment_of_the_wrong_class_changes_nothing) {
  const mp_kind &k = kind("port stats reply");
  // right multipart type, but not the port statistics class
  cofmsg_stats_reply plain(4, 42, OFPMP_PORT_STATS, 0);
  csegment empty = record_for(k);
  EXPECT_THROW(empty.store_and_merge_msg(plain), std::bad_cast);
  EXPECT_FALSE(empty.has_msg());

  csegment rec = record_for(k);
  rec.store_and_merge_msg(*make(k, 1, {{1, 1}}));
  EXPECT_THROW(rec.store_and_merge_msg(plain), std::bad_cast);
  std::unique_ptr<cofmsg> stored(rec.retrieve_and_detach_msg());
  EXPECT_EQ(k.read(*stored), (entries{{1, 1}}));
}

TEST(csegment, messages_of_other_types_are_not_stored) {
  // OpenFlow 1.0 statistics reply: type 17
  csegment rec(velt::ctimespec::now(), 1, 17, 4);
  // Made for version 1, which gives message type 17. The record was created with 17 too, so it is
  // not a mismatch of types that keeps the message out, and no exception is expected.
  std::unique_ptr<cofmsg> of10(kind("port stats reply").make(1, 1, 1, {{1, 1}}));
  ASSERT_EQ(of10->get_type(), 17);
  rec.store_and_merge_msg(*of10);
  EXPECT_EQ(rec.retrieve_and_detach_msg(), nullptr);
  EXPECT_EQ(csegment(velt::ctimespec::now(), 1, 19, 4).retrieve_and_detach_msg(), nullptr);
}

TEST(csegment, copies_are_independent) {
  const mp_kind &k = kind("group desc reply");
  // On the heap so that it can be destroyed before the copies are read; a copy sharing its message
  // would then hold a dangling pointer.
  auto src = std::make_unique<csegment>(record_for(k));
  src->store_and_merge_msg(*make(k, 1, {{1, 1}, {2, 2}}));
  csegment copy(*src);
  // The target of the assignment already holds a flow reply, so assigning has to replace both a
  // stored message and the record's types.
  csegment assigned = record_for(kind("flow reply"));
  assigned.store_and_merge_msg(*make(kind("flow reply"), 1, {{0, 9}}));
  assigned = *src;
  // Merged after copying: key 3 must show up in neither copy.
  src->store_and_merge_msg(*make(k, 0, {{3, 3}}));
  src.reset();
  for (csegment *c : {&copy, &assigned}) {
    EXPECT_EQ(c->get_xid(), 42u);
    EXPECT_EQ(c->get_msg_type(), 19);
    EXPECT_EQ(c->get_msg_multipart_type(), OFPMP_GROUP_DESC);
    std::unique_ptr<cofmsg> m(c->retrieve_and_detach_msg());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(k.read(*m), (entries{{1, 1}, {2, 2}}));
  }
  // With no message stored there is nothing to clone, and copying must cope with that.
  csegment empty = record_for(k);
  csegment empty_copy(empty);
  EXPECT_FALSE(empty_copy.has_msg());
}
} // namespace
