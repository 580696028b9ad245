// Splitting long multipart messages on an established connection, as a raw
// peer sees them on the wire, and joining them again on the receive path:
// the threshold, the fill of each segment, units that never split, refused
// kinds, the round trip of every kind and the limits of the receive side.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <thread>

#include <velt/common/openflow/messages/cofmsg_experimenter_stats.h>

#include "conn_util.h"
#include "seg_util.h"

namespace {
using namespace oftrans_test;
using namespace seg_test;
using velt::cvelconn;

// The using declarations give these members public access, so that a test can run the expiry check
// or one kind's splitter directly and look at the timers of the connection's thread.
class test_conn : public cvelconn {
public:
  using cvelconn::cvelconn;
  using cvelconn::app_thread;
  using cvelconn::check_pending_segments;
  using cvelconn::segment_table_stats_reply;
};

using wire_msg = std::vector<uint8_t>;

// The multipart flags follow the 8 byte header and the 2 byte multipart type, high byte first:
// bytes 00 03 give 3. The message must have at least 12 bytes.
uint16_t flags_of(const wire_msg &m) { return uint16_t(m[10] << 8 | m[11]); }
size_t length_of(const wire_msg &m) { return size_t(m[2] << 8 | m[3]); }

// Our connection, accepted from a raw peer and established at one version.
struct link {
  // Declared before conn, which is given its address, and therefore destroyed after it.
  conn_recorder env;
  test_conn conn{&env};
  int peer = -1;
  explicit link(uint8_t version = 4) {
    raw_listener l;
    peer = raw_connect(l.port);
    // The peer answers no life checks; what is tested here takes longer
    // than the liveness time on a loaded machine.
    conn.set_timeout_lifecheck(3600);
    conn.tcp_accept(l.accept_one(), versions({version}), cvelconn::MODE_PEER_IS_CONTROLLER);
    // Our hello is taken off the stream before the peer answers, so later reads start behind the
    // handshake. A version 4 peer lists its versions in the hello, the others send none.
    read_until_type(peer, 0);
    send_bytes(peer, version == 4 ? hello_bytes(4, 1, {4}) : hello_bytes(version, 1, {}));
    env.wait_for("established", 1, 15000ms);
  }
  ~link() {
    conn.close();
    ::close(peer);
  }
  // Messages of the type up to the first without the MORE flag.
  std::vector<wire_msg> read_segments(uint8_t type, int ms = 5000) {
    // Ends at a message without MORE or when nothing usable comes in time. In the second case it
    // returns what it has, so a lost segment shows up as a wrong count and not as a test that
    // hangs.
    std::vector<wire_msg> out;
    for (;;) {
      auto m = read_until_type(peer, type, ms);
      if (m.size() < 12)
        return out;
      out.push_back(m);
      if (!(flags_of(m) & 1))
        return out;
    }
  }
  // True when nothing but the connection's life checks (echo requests, due
  // a second after it came up) arrives within the time.
  bool silent(int ms = 300) {
    // The end is fixed once and the time left is worked out anew in each round, so echo requests
    // cannot prolong the wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0)
        return true;
      auto m = read_msg(peer, int(left.count()));
      // An empty result counts as silence, but 1 to 7 bytes are the start of something sent and
      // count as noise.
      if (m.size() < 8)
        return m.empty();
      if (m[1] != 2)
        return false;
    }
  }
  void send_all(const std::vector<wire_msg> &ms) {
    for (auto &m : ms)
      send_bytes(peer, m);
  }
  // A multipart request of ours under xid: only a reply to one is joined.
  void open(uint32_t xid) {
    // Always a port statistics request, even where the round trip test goes on to send flow or
    // group replies: it serves to make the xid known. The time given lies a minute ahead, well
    // beyond the waits in these tests.
    conn.send_message(new cofmsg_port_stats_request(4, xid, 0, cofport_stats_request(4)),
                      velt::ctimespec::now() + velt::ctimespec(60, 0));
  }
};

// The entries a segment carries, read through its own class.
entries entries_of(const mp_kind &k, const wire_msg &w) {
  // Byte 0 is the version, so the segment is unpacked by an empty message of the same class and
  // version.
  std::unique_ptr<cofmsg> m(k.make(w[0], 0, 0, {}));
  wire_msg copy = w;
  m->unpack(copy.data(), copy.size());
  return k.read(*m);
}

// An experimenter message has 24 bytes before its data, so 65535 - 24 bytes of data reach the
// limit exactly and one more passes it. For the meter configurations, 16 bytes and 2730 entries of
// 24 bytes make 65536.
TEST(segmenter, threshold_is_the_length_field) {
  struct {
    const char *name;
    std::function<cofmsg *()> make;
    unsigned result;
    size_t segments;
  } cases[] = {
      {"65535 bytes go out whole",
       [] { return new cofmsg_experimenter_stats_reply(4, 5, 0, 1, 2, velt::cmemory(65535 - 24)); }, 1, 1},
      {"65536 bytes of a kind that cannot be split are refused",
       [] { return new cofmsg_experimenter_stats_reply(4, 5, 0, 1, 2, velt::cmemory(65536 - 24)); }, 0, 0},
      {"65536 bytes of meter configurations are split",
       [] { return kind("meter config reply").make(4, 5, 0, run(0, 2730, 1)); }, 1, 2},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    link l;
    cofmsg *m = c.make();
    // Read before sending, because the call takes the message over and m must not be touched
    // afterwards.
    size_t len = m->length();
    EXPECT_EQ(l.conn.segment_and_send_message(m), c.result);
    if (c.segments == 0) {
      EXPECT_TRUE(l.silent());
      continue;
    }
    auto segs = l.read_segments(19);
    ASSERT_EQ(segs.size(), c.segments);
    size_t total = 0;
    for (auto &s : segs) {
      EXPECT_EQ(length_of(s), s.size());
      EXPECT_LE(s.size(), 65535u);
      // Every segment repeats the 16 byte multipart header. Adding up the bodies and then counting
      // one header must give the length of the unsplit message.
      total += s.size() - 16;
    }
    EXPECT_EQ(total + 16, len) << "no byte of the body lost or added";
  }
}

TEST(segmenter, flow_entries_fill_a_segment_past_63999_bytes) {
  link l;
  // Flow entries of exactly 1000 bytes: a goto-table instruction and output
  // actions of 16 bytes each.
  auto entry_of = [](uint8_t v, unsigned actions) {
    // Builds an array with a single entry and measures it, so the test need not know the size of
    // an entry's fixed part.
    cofflowstatsarray a(v);
    auto &e = a.add_flow_stats(0);
    e.set_instructions().add_inst_goto_table().set_table_id(1);
    auto &acts = e.set_instructions().add_inst_apply_actions().set_actions();
    for (unsigned i = 0; i < actions; ++i)
      acts.add_action_output(velt::cindex(i)).set_port_no(i + 1);
    return a.length();
  };
  const size_t base = entry_of(4, 0);
  // Actions add 16 bytes each, so 1000 can be hit exactly only if the rest is a multiple of 16.
  ASSERT_EQ((1000 - base) % 16, 0u) << "entry base " << base;
  const unsigned actions = unsigned((1000 - base) / 16);
  cofflowstatsarray body(4);
  for (uint32_t i = 0; i < 100; ++i) {
    auto &e = body.add_flow_stats(i);
    e.set_cookie(i);
    e.set_instructions().add_inst_goto_table().set_table_id(1);
    auto &acts = e.set_instructions().add_inst_apply_actions().set_actions();
    for (unsigned a = 0; a < actions; ++a)
      acts.add_action_output(velt::cindex(a)).set_port_no(a + 1);
  }
  ASSERT_EQ(body.length(), 100000u);
  EXPECT_EQ(l.conn.segment_and_send_message(new cofmsg_flow_stats_reply(4, 0xabc, 0, body)), 1u);
  auto segs = l.read_segments(19);
  ASSERT_EQ(segs.size(), 2u);
  // 63 entries are 63000 bytes and leave the segment open; the 64th brings it to 64000, past
  // 63999, and closes it. The other 36 of the 100 go into the second segment.
  EXPECT_EQ(segs[0].size(), 16u + 64 * 1000);
  EXPECT_EQ(segs[1].size(), 16u + 36 * 1000);
  EXPECT_EQ(flags_of(segs[0]), 1);
  EXPECT_EQ(flags_of(segs[1]), 0);
  EXPECT_EQ(xid_of(segs[0]), 0xabcu);
  EXPECT_EQ(xid_of(segs[1]), 0xabcu);
}

TEST(segmenter, last_segment_keeps_the_flags_of_the_message) {
  link l;
  EXPECT_EQ(l.conn.segment_and_send_message(kind("port stats reply").make(4, 9, 1 | 2, run(0, 1000, 1))), 1u);
  std::vector<wire_msg> segs;
  // Read one by one: read_segments() stops at a message without MORE, and here none comes, so it
  // would wait until its time ran out.
  for (int i = 0; i < 2; ++i)
    segs.push_back(read_until_type(l.peer, 19));
  // A read that timed out gives a short message, in which flags_of() would reach past the end.
  ASSERT_GT(segs.back().size(), 12u);
  EXPECT_TRUE(l.silent()) << "two segments";
  for (auto &s : segs)
    EXPECT_EQ(flags_of(s), 3) << "MORE on every segment, the other flags kept";
}

TEST(segmenter, queues_of_one_port_travel_together) {
  link l;
  // port 1's queues do not fit beside port 0's, and alone pass 63999 bytes
  entries es;
  for (uint32_t q = 0; q < 100; ++q)
    es.push_back({queue_key(0, q), 1});
  for (uint32_t q = 0; q < 1620; ++q)
    es.push_back({queue_key(1, q), 2});
  for (uint32_t q = 0; q < 50; ++q)
    es.push_back({queue_key(2, q), 3});
  const mp_kind &k = kind("queue reply");
  EXPECT_EQ(l.conn.segment_and_send_message(k.make(4, 3, 0, es)), 1u);
  auto segs = l.read_segments(19);
  ASSERT_EQ(segs.size(), 3u);
  entries joined;
  std::map<uint32_t, std::set<size_t>> segments_of_port;
  for (size_t i = 0; i < segs.size(); ++i) {
    EXPECT_LE(segs[i].size(), 65535u);
    for (auto &e : entries_of(k, segs[i])) {
      joined.push_back(e);
      // The port is in the upper 16 bits of the key. A port whose set holds more than one segment
      // index was torn apart.
      segments_of_port[e.first >> 16].insert(i);
    }
  }
  EXPECT_EQ(joined, es) << "every queue, in order";
  for (auto &p : segments_of_port)
    EXPECT_EQ(p.second.size(), 1u) << "port " << p.first << " split";
}

// A refusal is the result 0 with nothing on the wire. The test passes raw pointers and never
// deletes them, so the connection owns a message even when it refuses it.
TEST(segmenter, refused_messages_are_neither_sent_nor_kept) {
  struct {
    const char *name;
    uint8_t version;
    std::function<cofmsg *()> make;
  } cases[] = {
      {"OpenFlow 1.0 flow statistics", 1, [] { return kind("flow reply").make(1, 1, 0, run(0, 1000, 1)); }},
      {"a port whose queues alone pass the length field", 4,
       [] {
         entries es;
         // 1700 queues of 40 bytes are 68000 bytes: one port's queues may not be divided, and
         // together they exceed the 65535 a message can state.
         for (uint32_t q = 0; q < 1700; ++q)
           es.push_back({queue_key(1, q), 1});
         return kind("queue reply").make(4, 1, 0, es);
       }},
      {"a kind that is not split in 1.2", 3,
       [] { return new cofmsg_experimenter_stats_reply(3, 1, 0, 1, 2, velt::cmemory(70000)); }},
      {"a request other than table features", 4,
       [] { return new cofmsg_experimenter_stats_request(4, 1, 0, 1, 2, velt::cmemory(70000)); }},
      {"a kind its version does not have", 3, [] { return kind("meter config reply").make(3, 1, 0, run(0, 3000, 1)); }},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    link l(c.version);
    // Makes sure that the handshake settled on the intended version; otherwise the refusal could
    // have another cause.
    ASSERT_EQ(l.conn.get_version(), c.version);
    EXPECT_EQ(l.conn.segment_and_send_message(c.make()), 0u);
    EXPECT_TRUE(l.silent());
  }
}

TEST(segmenter, split_message_past_the_byte_limit_goes_not_at_all) {
  link l;
  // The first segment alone would stay below this limit, but the whole message does not. The
  // result 3 and the silence show that the segments are admitted together or not at all.
  l.conn.get_socket().set_txqueue_max_bytes(100000);
  EXPECT_EQ(l.conn.segment_and_send_message(kind("port stats reply").make(4, 9, 0, run(0, 3000, 1))), 3u);
  EXPECT_TRUE(l.silent()) << "no segment of it on the wire";
  EXPECT_EQ(l.conn.get_socket().get_txqueue_bytes(), 0u);
}

TEST(segmenter, openflow_12_statistics_are_split_too) {
  // Port and group replies have keyed entries, flow replies appended ones whose keys count per
  // segment. That is why the joined list is compared by size and not by content.
  for (const char *name : {"port stats reply", "flow reply", "group reply"}) {
    SCOPED_TRACE(name);
    link l(3);
    const mp_kind &k = kind(name);
    const entries es = run(0, 3000, 4);
    EXPECT_EQ(l.conn.segment_and_send_message(k.make(3, 8, 0, es)), 1u);
    auto segs = l.read_segments(19);
    ASSERT_GE(segs.size(), 2u);
    entries joined;
    for (auto &s : segs) {
      EXPECT_EQ(s[0], 3);
      EXPECT_LE(s.size(), 65535u);
      for (auto &e : entries_of(k, s))
        joined.push_back(e);
    }
    EXPECT_EQ(joined.size(), es.size());
  }
}

TEST(segmenter, short_body_makes_one_message) {
  link l;
  // Handed straight to the splitter of its kind, past the length check that would have sent so
  // short a message whole. One segment must still come out, not zero and not an empty extra one.
  auto *m = new cofmsg_table_stats_reply(4, 77, 0, coftablestatsarray(4));
  m->get_body().add_table_stats(3).set_table_id(3);
  EXPECT_EQ(l.conn.segment_table_stats_reply(m), 1u);
  auto segs = l.read_segments(19);
  ASSERT_EQ(segs.size(), 1u);
  EXPECT_EQ(entries_of(kind("table reply"), segs[0]).size(), 1u);
}

// Enough entries of the kind for a message well above the length field.
entries large_body_of(const mp_kind &k) {
  std::unique_ptr<cofmsg> one(k.make(4, 0, 0, run(0, 1, 1)));
  // The size of an entry is measured, less the 16 byte header. At 112 bytes, for example, 100000 /
  // 112 + 1 gives 893 entries and a body of 100016 bytes.
  size_t per_entry = one->length() - 16;
  uint32_t n = uint32_t(100000 / per_entry + 1);
  entries es;
  // Queues are spread eight to a port, so i = 17 becomes port 2, queue 1, and no port grows too
  // large to travel in one segment. The rising values make a lost, doubled or swapped entry
  // visible.
  for (uint32_t i = 0; i < n; ++i)
    es.push_back({k.stats_type == OFPMP_QUEUE ? queue_key(i / 8, i % 8) : i, 1000 + i});
  return es;
}

TEST(segmenter, every_kind_goes_round_the_wire_unchanged) {
  for (const auto &k : kinds) {
    // kinds that cannot pass the length field
    if (k.max_key == 0 || k.stats_type == OFPMP_TABLE)
      continue;
    SCOPED_TRACE(k.name);
    const entries es = large_body_of(k);
    ASSERT_LE(es.back().first, k.max_key);
    // Kept for comparison. A second message with the same content is built for sending, since the
    // connection takes over the one it is given.
    std::unique_ptr<cofmsg> original(k.make(4, 0x5e9, 0, es));
    ASSERT_GT(original->length(), 65535u);
    const wire_msg original_bytes = bytes_of(*original);

    link l;
    EXPECT_EQ(l.conn.segment_and_send_message(k.make(4, 0x5e9, 0, es)), 1u);
    auto segs = l.read_segments(k.type);
    ASSERT_GE(segs.size(), 2u);
    entries carried;
    for (size_t i = 0; i < segs.size(); ++i) {
      EXPECT_LE(segs[i].size(), 65535u);
      EXPECT_EQ(length_of(segs[i]), segs[i].size());
      EXPECT_EQ(xid_of(segs[i]), 0x5e9u);
      // MORE must be set on each segment except the last, as the receive path relies on it to know
      // when the message is complete.
      EXPECT_EQ(flags_of(segs[i]) & 1, i + 1 < segs.size() ? 1 : 0);
      auto part = entries_of(k, segs[i]);
      EXPECT_FALSE(part.empty());
      carried.insert(carried.end(), part.begin(), part.end());
    }
    // entry keys are per segment for appended kinds; compare the marks in order
    ASSERT_EQ(carried.size(), es.size());
    for (size_t i = 0; i < es.size(); ++i)
      ASSERT_EQ(carried[i].second, es[i].second) << "entry " << i;

    // Replies are joined only for an xid we asked under. Requests, type 18, come from the peer
    // unasked and need no such opening.
    if (k.type == 19)
      l.open(0x5e9);
    l.send_all(segs);
    ASSERT_TRUE(l.env.wait_for("recv"));
    // Leaves time for a wrong second delivery, such as a segment passed on by itself, before the
    // count is taken.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(l.env.count("recv"), 1u);
    cofmsg *joined = l.env.recv_msg(0);
    ASSERT_NE(joined, nullptr);
    // Here the keys are compared too: appended entries are renumbered across the segments on
    // joining, so they run through from 0 as in the original.
    EXPECT_EQ(k.read(*joined), es);
    EXPECT_EQ(bytes_of(*joined), original_bytes);
    EXPECT_EQ(l.conn.pending_segments_size(), 0u);
  }
}

wire_msg port_stats_bytes(uint32_t xid, uint16_t flags, const entries &es, uint16_t stats_type = OFPMP_PORT_STATS) {
  std::unique_ptr<cofmsg> m(kind("port stats reply").make(4, xid, flags, es));
  auto b = bytes_of(*m);
  // Overwrites the multipart type in the finished bytes, high byte first, which allows a body and
  // a type that do not belong together. With the default value the bytes stay as they were.
  b[8] = uint8_t(stats_type >> 8);
  b[9] = uint8_t(stats_type);
  return b;
}

TEST(receive, bad_last_segment_is_dropped_and_later_messages_still_arrive) {
  struct {
    const char *name;
    wire_msg last;
  } cases[] = {
      {"request for a reply transaction",
       [] {
         auto m = header(4, 18, 16, 50);
         m.resize(16, 0);
         m[9] = OFPMP_DESC;
         return m;
       }()},
      // flow statistics type with an empty body: a valid flow reply
      {"reply of another multipart type", port_stats_bytes(50, 0, {}, OFPMP_FLOW)},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    link l;
    l.open(50);
    // All three go out back to back. The barrier reply lies behind the bad segment in the stream,
    // so its arrival shows that the bad one has been dealt with and the connection is still being
    // read.
    l.send_all({port_stats_bytes(50, 1, {{1, 1}}), c.last, header(4, 21, 8, 51)});
    ASSERT_TRUE(l.env.wait_for("recv", 1, 2000ms)) << "the barrier reply behind the bad segment";
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(l.env.recv_types(), (std::vector<uint8_t>{21}));
    EXPECT_EQ(l.conn.pending_segments_size(), 1u) << "the record stays until it expires";
  }
}

TEST(receive, at_most_256_transactions_at_once_until_they_expire) {
  link l;
  l.conn.set_segment_expiry(1);
  // Requested in advance and left without a reply for now: 2000 is tried while the table is full,
  // 4000 after it has emptied.
  for (uint32_t xid : {2000u, 4000u})
    l.open(xid);
  // The xids 1000 to 1255, exactly 256 transactions, each with a first segment and no last one.
  for (uint32_t xid = 1000; xid < 1256; ++xid) {
    l.open(xid);
    send_bytes(l.peer, port_stats_bytes(xid, 1, {{1, 1}}));
  }
  ASSERT_TRUE(eventually([&] { return l.conn.pending_segments_size() == 256; }, 500ms))
      << "all 256 stored before they expire";
  l.send_all({port_stats_bytes(2000, 1, {{1, 1}}), // a new transaction: refused
              port_stats_bytes(1000, 0, {{2, 2}}), // the last part of a stored one: refused too
              port_stats_bytes(3000, 0, {{3, 3}})}); // a reply on its own: delivered
  ASSERT_TRUE(l.env.wait_for("recv", 1, 2000ms));
  std::this_thread::sleep_for(50ms);
  // Exactly one: the closing part of 1000 must not be delivered either, neither joined nor alone.
  ASSERT_EQ(l.env.count("recv"), 1u);
  EXPECT_EQ(l.env.recv_msg(0)->get_xid(), 3000u);

  ASSERT_TRUE(eventually([&] { return l.conn.pending_segments_size() == 0; }, 4000ms)) << "expired";
  // The request for 4000 is still open, and with the old records gone its two segments are stored
  // and joined as usual.
  l.send_all({port_stats_bytes(4000, 1, {{1, 1}}), port_stats_bytes(4000, 0, {{2, 2}})});
  ASSERT_TRUE(l.env.wait_for("recv", 2, 2000ms));
  auto *joined = l.env.recv_msg(1);
  EXPECT_EQ(joined->get_xid(), 4000u);
  EXPECT_EQ(kind("port stats reply").read(*joined), (entries{{1, 1}, {2, 2}}));
}

TEST(receive, expiry_check_on_no_records_arms_nothing) {
  link l;
  // Called directly while nothing is pending; arming the timer here would keep it running for no
  // record at all.
  l.conn.check_pending_segments();
  EXPECT_FALSE(l.conn.app_thread().has_timer(&l.conn, cvelconn::TIMER_ID_PENDING_SEGMENTS));
  l.open(7);
  send_bytes(l.peer, port_stats_bytes(7, 1, {{1, 1}}));
  ASSERT_TRUE(eventually([&] { return l.conn.pending_segments_size() == 1; }));
  // A stored first segment must start the timer, or a transaction that is never completed would
  // hold its place for good.
  EXPECT_TRUE(l.conn.app_thread().has_timer(&l.conn, cvelconn::TIMER_ID_PENDING_SEGMENTS));
}
} // namespace
