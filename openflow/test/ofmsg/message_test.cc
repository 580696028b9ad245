// Building, packing, unpacking and printing of every message class, per version.
#include <gtest/gtest.h>

#include <cstring>

#include "msg_util.h"

using namespace msgtest;

namespace {

// Version bytes as they stand on the wire: 1 is OpenFlow 1.0, 3 is 1.2 and 4 is 1.3.
const uint8_t versions[] = {1, 3, 4};

std::string vname(uint8_t v) { return "version " + std::to_string(v); }

}  // namespace

// Every class: the header it writes, and unpacking its bytes into the object
// the parser would pick gives the same bytes and text back.
TEST(Message, EverySampleRoundTripsInEveryVersionItServes) {
  for (const auto &s : samples()) {
    for (uint8_t v : versions) {
      // Bit v of the mask says that the sample exists in version v: a mask of 0x1a, which is 2 + 8
      // + 16, covers 1, 3 and 4.
      if (!(s.versions & (1u << v)))
        continue;
      SCOPED_TRACE(s.name + " " + vname(v));
      auto m = s.build(v);
      // Packing has to come before the get_length() check below, since it refreshes the length
      // stored in the header.
      bytes b = packed(*m);
      ASSERT_GE(b.size(), 8u);
      EXPECT_EQ(b[0], v);
      EXPECT_EQ(b[1], m->get_type());
      EXPECT_EQ(wire::get16(&b[2]), b.size());
      EXPECT_EQ(m->get_length(), b.size());
      // The class is picked from the bytes and not from the sample, so a wrong type number shows
      // up here as a missing or different class.
      auto back = make_for(b);
      ASSERT_TRUE(back) << "no class for type " << unsigned(b[1]);
      back->unpack(b.data(), b.size());
      EXPECT_EQ(back->get_xid(), m->get_xid());
      EXPECT_EQ(packed(*back), b);
      // the header text; a 1.0 match reads back in its own field forms
      EXPECT_EQ(back->cofmsg::str(), m->cofmsg::str());
    }
  }
}

// Copies are deep and keep the class.
TEST(Message, CopiesPackLikeTheOriginal) {
  for (uint8_t v : versions) {
    auto fm = cofmsg_flow_mod(v, 1, sample_flowmod(v));
    cofmsg_flow_mod copy(fm);
    EXPECT_EQ(packed(copy), packed(fm));
    auto pi = cofmsg_packet_in(v, 2, 1, 60, 0, 0, 0, 1, sample_match(v), frame60(), 60);
    cofmsg_packet_in pcopy(pi);
    // Clearing the original's packet must leave the copy's 60 bytes alone. Had the two shared the
    // data, both would pack alike and the inequality would fail.
    pi.get_packet().clear();
    EXPECT_NE(packed(pcopy), packed(pi)) << vname(v);
  }
}

TEST(Message, HeaderBase) {
  cofmsg m(4, 5, 0);
  EXPECT_EQ(m.str(), "OFP:{version: 1.3, type: 5, len: 8, xid: 0x0} ");
  uint8_t buf[100];
  // The 0xaa filling shows that pack() zeroes the whole buffer behind the 8-byte header, not just
  // the bytes it has values for.
  std::memset(buf, 0xaa, sizeof(buf));
  m.pack(buf, sizeof(buf));
  for (size_t i = 8; i < sizeof(buf); i++)
    ASSERT_EQ(buf[i], 0) << i;
  EXPECT_THROW(m.pack(buf, 7), eInvalid);
  m.pack(nullptr, 0);  // refreshes the stored length only

  // given is the size passed to unpack() and may be smaller than in, so the first case has 8 real
  // bytes of which 7 are announced.
  struct {
    bytes in;
    size_t given;
    bool ok;
  } cases[] = {
      {{4, 5, 0, 8, 0, 0, 0, 1}, 7, false},            // shorter than a header
      {{4, 5, 0, 4, 0, 0, 0, 1}, 8, false},            // length field below 8
      {{4, 5, 0, 16, 0, 0, 0, 1, 0, 0, 0, 0}, 12, false},  // length field beyond the buffer
      {{4, 5, 0, 12, 0, 0, 0, 1, 9, 9, 9, 9}, 12, true},   // extra bytes of a header-only message
  };
  for (auto &c : cases) {
    // A fresh object for each case, so nothing left by a refused unpack can influence the next.
    cofmsg_features_request r;
    if (c.ok) {
      EXPECT_NO_THROW(r.unpack(c.in.data(), c.given));
    } else {
      EXPECT_THROW(r.unpack(c.in.data(), c.given), eBadRequestBadLen);
    }
  }
  // A version without a known name is printed as its number with "(on wire)", and does not throw.
  cofmsg odd(5, 0, 0xffffffff);
  EXPECT_EQ(odd.str(), "OFP:{version: 5(on wire), type: 0, len: 8, xid: 0xffffffff} ");
}

TEST(Message, Texts) {
  // tail is what follows the header text, compared exactly with its odd spacing and trailing
  // blanks. Flags 7 is 1 + 2 + 4 and so prints three names, and an experimenter id of 0xffffffff
  // prints as -1. The packet-in text shows in_port in version 1 and leaves it out in 4 and 5.
  struct {
    std::unique_ptr<cofmsg> m;
    std::string tail;
  } cases[] = {
      {std::make_unique<cofmsg_echo_request>(1, 1), "-Echo-Request- "},
      {std::make_unique<cofmsg_barrier_reply>(4, 1), "-Barrier-Reply- "},
      {std::make_unique<cofmsg_get_config_reply>(3, 1, 7, 128),
       "-Get-Config-Reply- flags: FRAG-DROP FRAG-REASM INVALID-TTL-TO-CONTROLLER , miss_send_len: 128"},
      {std::make_unique<cofmsg_set_config>(4, 1, 4, 5), "-Set-Config- flags:  miss_send_len: 5"},
      {std::make_unique<cofmsg_set_config>(1, 1, 0, 5), "-Set-Config- flags: FRAG-NORMAL  miss_send_len: 5"},
      {std::make_unique<cofmsg_experimenter>(4, 1, 0xffffffff, 2), "-Experimenter- exp_id: -1 exp_type: 2"},
      {std::make_unique<cofmsg_port_mod>(1, 1), "-Port-Mod-"},
      {std::make_unique<cofmsg_group_mod>(4, 1, cofgroupmod(4, 0, 1, 7)),
       "-Group-Mod- groupmod: command: 0, type: 1, group_id: 7  "},
      {std::make_unique<cofmsg_packet_out>(4, 1, 5, 6), "-Packet-Out- buffer_id: 5, in_port: 6 "},
      {std::make_unique<cofmsg_packet_in>(1, 1, 1, 2, 0, 3, 4, 5),
       "-Packet-In-buffer_id: 1, total_len: 2, reason: no match , in_port: 5, table_id: 3, cookie: 4, "},
      {std::make_unique<cofmsg_packet_in>(4, 1, 1, 2, 1, 3, 4, 5),
       "-Packet-In-buffer_id: 1, total_len: 2, reason: action , table_id: 3, cookie: 4, "},
      {std::make_unique<cofmsg_packet_in>(5, 1, 1, 2, 0, 3, 4, 5),
       "-Packet-In-buffer_id: 1, total_len: 2, reason: table miss , table_id: 3, cookie: 4, "},
      {std::make_unique<cofmsg_flow_removed>(4, 1, cofmatch(4), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10),
       "-Flow-Removed-  cookie: 1, priority: 2, reason: 3, table_id: 4, dur_sec: 5, dur_nsec: 6, idle: 7, hard: 8, "
       "#packets: 9, #bytes: 10 "},
      {std::make_unique<cofmsg_role_reply>(4, 1), "-Role-Reply- "},
      {std::make_unique<cofmsg_stats_request>(4, 1, 4, 1), "-Stats-Request- type: 4, flags: 0x1 MORE "},
      {std::make_unique<cofmsg_stats_reply>(4, 1, 4, 0xfffe), "-Stats-Reply- type: 4, flags: 0xfffe "},
      {std::make_unique<cofmsg_table_stats_request>(4, 1), "-Stats-Request- type: 3, flags: 0x0 -Table-Stats-Request- "},
      {std::make_unique<cofmsg_desc_stats_request>(4, 1), "-Desc-Stats-Request- "},
      {std::make_unique<cofmsg_group_features_stats_request>(4, 1), "-Group-Features-Stats-Request- "},
  };
  for (auto &c : cases) {
    // The qualified call bypasses virtual dispatch and returns the header part alone, so the table
    // need not repeat version, type, length and xid.
    std::string head = c.m->cofmsg::str();
    EXPECT_EQ(c.m->str(), head + c.tail);
  }
}

// Exact bytes of small messages.
TEST(Message, WireBytes) {
  // Several rows pin differences between versions. A 1.0 queue request keeps the low 16 bits of
  // its port, so 0x10002 goes out as 0, 2. A 1.0 experimenter has no room for the exp_type 9 and
  // writes the id followed by the data. The barrier request is type 18 in 1.0 and 20 in 1.3.
  struct {
    std::unique_ptr<cofmsg> m;
    bytes want;
  } cases[] = {
      {std::make_unique<cofmsg_set_config>(4, 2, 3, 128), {4, 9, 0, 12, 0, 0, 0, 2, 0, 3, 0, 0x80}},
      {std::make_unique<cofmsg_table_mod>(4, 2, 3, 3), {4, 17, 0, 16, 0, 0, 0, 2, 3, 0, 0, 0, 0, 0, 0, 3}},
      {std::make_unique<cofmsg_queue_get_config_request>(1, 2, 0x10002), {1, 20, 0, 12, 0, 0, 0, 2, 0, 2, 0, 0}},
      {std::make_unique<cofmsg_experimenter>(1, 2, 1, 9, (const uint8_t *)"abcd", 4),
       {1, 4, 0, 16, 0, 0, 0, 2, 0, 0, 0, 1, 'a', 'b', 'c', 'd'}},
      {std::make_unique<cofmsg_barrier_request>(1, 2), {1, 18, 0, 8, 0, 0, 0, 2}},
      {std::make_unique<cofmsg_barrier_request>(4, 2), {4, 20, 0, 8, 0, 0, 0, 2}},
      {std::make_unique<cofmsg_stats_request>(1, 2, 4, 1), {1, 16, 0, 12, 0, 0, 0, 2, 0, 4, 0, 1}},
  };
  for (auto &c : cases)
    EXPECT_EQ(packed(*c.m), c.want) << c.m->str();

  // The message is 0x18 = 24 bytes: an 8-byte header, 4 bytes of role, 4 of padding and 8 of
  // generation id.
  cofrole r(3);
  r.set_role(3);
  r.set_generation_id(1);
  cofmsg_role_request rr(3, 9, r);
  EXPECT_EQ(packed(rr), (bytes{3, 0x18, 0, 0x18, 0, 0, 0, 9, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));

  uint8_t aa[16];
  // The record's own pack() leaves its padding, bytes 4 to 7, as it found it. Code that packs a
  // bare record must clear the buffer first if the padding has to be zero.
  std::memset(aa, 0xaa, sizeof(aa));
  cofrole r4(4);
  r4.set_role(2);
  r4.set_generation_id(5);
  r4.pack(aa, sizeof(aa));
  EXPECT_EQ(bytes(aa, aa + 16), (bytes{0, 0, 0, 2, 0xaa, 0xaa, 0xaa, 0xaa, 0, 0, 0, 0, 0, 0, 0, 5}));
}

TEST(Message, RoleRecord) {
  // A default record has role 1 (equal), a generation id of all ones, which stands for none, and a
  // version that has no wire layout, so even asking for its length throws.
  cofrole r;
  EXPECT_EQ(r.get_role(), 1u);
  EXPECT_EQ(r.get_generation_id(), ~0ULL);
  EXPECT_THROW(r.length(), eBadVersion);
  // The setter takes any value; validity is a separate question that the caller has to ask. Roles
  // 0 to 3 are valid, and 4 is the first that is not.
  for (uint32_t role : {0u, 3u})
    EXPECT_TRUE((r.set_role(role), r.is_valid_role()));
  for (uint32_t role : {4u, 0xffffffffu})
    EXPECT_FALSE((r.set_role(role), r.is_valid_role()));
  // The distance is the first argument minus the second, wrapped to 64 bits and read as signed.
  // INT64_MIN therefore counts as one step after INT64_MAX, which keeps generation ids comparable
  // when they wrap around.
  EXPECT_EQ(cofrole::distance(5, 7), -2);
  EXPECT_EQ(cofrole::distance(0, -1), 1);
  EXPECT_EQ(cofrole::distance(INT64_MIN, INT64_MAX), 1);
  cofrole r4(4);
  uint8_t b[16] = {};
  EXPECT_THROW(r4.unpack(b, 15), eInvalid);
  // An empty buffer is refused like a short one; it is not taken as a request to leave the record
  // alone.
  EXPECT_THROW(r4.unpack(b, 0), eInvalid);
  // a role message that kept a record of version 0 refuses to pack
  cofmsg_role_request req;
  // set_version() on the message does not reach the role record here, unlike in the group-mod,
  // where it passes down to the body and its buckets.
  req.set_version(4);
  EXPECT_THROW(req.length(), eBadVersion);
}

// Version bytes a class does not serve.
TEST(Message, UnservedVersionsThrowBadVersion) {
  // The constructors accept these versions, and the refusal comes when a length or bytes are asked
  // for. str() must keep working, so that such a message can still be printed in a log or in the
  // failure text here.
  struct {
    std::unique_ptr<cofmsg> m;
  } cases[] = {
      {std::make_unique<cofmsg_table_mod>(1)},        {std::make_unique<cofmsg_group_mod>(1)},
      {std::make_unique<cofmsg_role_request>(1)},     {std::make_unique<cofmsg_port_mod>(2)},
      {std::make_unique<cofmsg_queue_get_config_request>(5)}, {std::make_unique<cofmsg_flow_mod>(2)},
      {std::make_unique<cofmsg_port_desc_stats_request>(3)}, {std::make_unique<cofmsg_table_stats_request>(0)},
  };
  for (auto &c : cases) {
    EXPECT_THROW(c.m->length(), eBadVersion) << c.m->str();
    // No buffer is needed to provoke the refusal: the version matters even for the call that just
    // refreshes the length.
    EXPECT_THROW(c.m->pack(nullptr, 0), eBadVersion) << c.m->str();
    EXPECT_NO_THROW(c.m->str());
  }
}

// Received bytes the classes must refuse, and the exception for each.
TEST(Message, RefusedInput) {
  using thrower = std::function<void()>;
  // The bytes are captured by value because the argument is gone when the case runs, and the
  // lambda is mutable so that data() gives a writable pointer. The message is captured by
  // reference and must outlive the table.
  auto unpack_into = [](cofmsg &m, bytes b) {
    return [&m, b]() mutable { m.unpack(b.data(), b.size()); };
  };
  // Some of these objects serve several cases, so a later case also unpacks into what an earlier
  // refusal left behind.
  cofmsg_echo_reply echo;
  cofmsg_barrier_request barrier;
  cofmsg_get_config_reply config;
  cofmsg_packet_out po;
  cofmsg_packet_in pi;
  cofmsg_flow_removed fr;
  cofmsg_port_mod pm;
  cofmsg_role_request role;
  cofmsg_table_stats_request ts;
  cofmsg_error err;
  cofmsg_flow_mod fm;
  // A 1.3 flow-mod of 56 bytes (empty match, no instructions) ...
  bytes fm56 = {4, 14, 0, 56, 0, 0, 0, 1};
  // Cookie, mask, table, command, timeouts and priority, all zero: 24 bytes after the header.
  fm56.resize(8 + 24, 0);
  // All ones stand for no buffer, any output port and any output group; the last four bytes are
  // flags and padding.
  fm56.insert(fm56.end(), {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0});
  // An empty match: type 1, length 4, padded to 8 bytes. The sum is 8 + 24 + 16 + 8 = 56.
  fm56.insert(fm56.end(), {0, 1, 0, 4, 0, 0, 0, 0});
  // ... and a goto-table instruction after its end.
  bytes fm56_goto = fm56;
  // Type 1, length 8, table 5. The header still says 56 while 64 bytes are handed over, so the
  // decoder must not take the surplus for part of the message.
  fm56_goto.insert(fm56_goto.end(), {0, 1, 0, 8, 5, 0, 0, 0});
  struct {
    const char *what;
    thrower run;
    // The name of the exception class, compared as text, so one loop can check different types
    // without a catch clause for each.
    std::string exc;
  } cases[] = {
      {"echo with bytes after the message", unpack_into(echo, {4, 3, 0, 8, 0, 0, 0, 1, 7, 7}), "eBadRequestBadLen"},
      {"barrier of 1.0 numbering in 1.3", unpack_into(barrier, {4, 18, 0, 8, 0, 0, 0, 1}), "eBadRequestBadType"},
      {"config reply with the set type", unpack_into(config, {4, 9, 0, 12, 0, 0, 0, 1, 0, 0, 0, 0}),
       "eBadRequestBadType"},
      {"config reply shorter than its length field", unpack_into(config, {4, 8, 0, 16, 0, 0, 0, 1, 0, 0, 0, 0}),
       "eBadRequestBadLen"},
      {"packet-out actions past the message",
       unpack_into(po, {4, 13, 0, 24, 0, 0, 0, 1, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 1, 0xff, 0xf8, 0, 0, 0, 0, 0, 0}),
       "eBadRequestBadLen"},
      {"packet-in match past the message",
       unpack_into(pi, {4, 10, 0, 32, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 200, 0, 0,
                        0, 0}),
       "eBadRequestBadLen"},
      {"packet-in with a match of type 0",
       unpack_into(pi, {4, 10, 0, 32, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0,
                        0, 0}),
       "eBadMatchBadType"},
      {"1.0 packet-in below 20 bytes",
       unpack_into(pi, {1, 10, 0, 19, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), "eBadRequestBadLen"},
      {"1.3 flow-removed of 55 bytes", unpack_into(fr, bytes(55, 0)), "eBadRequestBadLen"},
      {"1.3 port-mod with the 1.0 type", unpack_into(pm, [] { bytes b(40, 0); b[0] = 4; b[1] = 15; b[3] = 40; return b; }()),
       "eBadRequestBadType"},
      {"role reply bytes into a role request",
       unpack_into(role, [] { bytes b(24, 0); b[0] = 4; b[1] = 25; b[3] = 24; return b; }()), "eBadRequestBadType"},
      {"role request of 23 bytes", unpack_into(role, [] { bytes b(23, 0); b[0] = 4; b[1] = 24; b[3] = 23; return b; }()),
       "eBadRequestBadLen"},
      {"table stats request carrying type 4",
       unpack_into(ts, {4, 18, 0, 16, 0, 0, 0, 1, 0, 4, 0, 0, 0, 0, 0, 0}), "eBadRequestBadStat"},
      {"multipart of 14 bytes", unpack_into(ts, {4, 18, 0, 14, 0, 0, 0, 1, 0, 3, 0, 0, 0, 0}), "eBadRequestBadLen"},
      {"error carrying a packet-in type", unpack_into(err, {4, 10, 0, 12, 0, 0, 0, 1, 0, 1, 0, 6}),
       "eBadRequestBadType"},
      {"flow-mod instruction after the message", unpack_into(fm, fm56_goto), "eBadRequestBadLen"},
      {"error buffer longer than the message", unpack_into(err, {4, 1, 0, 12, 0, 0, 0, 1, 0, 1, 0, 6, 1}),
       "eBadRequestBadLen"},
  };
  for (auto &c : cases) {
    // Catching the common base turns a wrong exception type into a readable mismatch and lets the
    // remaining cases run.
    try {
      c.run();
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const velt::exception &e) {
      // The qualified call skips any override of what() and returns the text stored in the base,
      // which is the bare class name. The plain e.what() goes into the failure message.
      EXPECT_EQ(std::string(e.std::runtime_error::what()), c.exc) << c.what << ": " << e.what();
    }
  }
}

// One byte too few. This class reports a short output buffer as a bad length, while the plain
// header and the flow-mod throw eInvalid for theirs.
TEST(Message, FlowRemovedShortBufferIsBadLen) {
  cofmsg_flow_removed fr(4, 1, sample_match(4));
  bytes b(fr.length() - 1);
  EXPECT_THROW(fr.pack(b.data(), b.size()), eBadRequestBadLen);
}

TEST(Message, PacketInOf10CarriesItsPortAsMatch) {
  // After the header come buffer id 0x100, total length 2, port 9, reason 1 and a pad byte, 18
  // bytes in all, and then the two packet bytes.
  bytes b = {1, 10, 0, 20, 0, 0, 0, 1, 0, 0, 1, 0, 0, 2, 0, 9, 1, 0, 0xab, 0xcd};
  cofmsg_packet_in pi;
  pi.unpack(b.data(), b.size());
  EXPECT_EQ(pi.get_in_port(), 9);
  EXPECT_EQ(pi.get_packet().length(), 2u);
  // 1.0 has no match in this message, so unpacking builds one from the port field, and callers can
  // read the port the same way in every version. The final comparison shows that this match does
  // not reach the wire.
  EXPECT_EQ(pi.get_match().get_matches().get_ofb_in_port().get_u32value(), 9u);
  EXPECT_EQ(packed(pi), b);
}

TEST(Message, GroupModSetVersionReachesTheBody) {
  cofmsg_group_mod gm(4, 1, cofgroupmod(4));
  // The version has to reach the nested buckets too, since a body left at 4 would be laid out for
  // a different version than its header announces.
  gm.set_version(3);
  EXPECT_EQ(gm.get_groupmod().get_version(), 3);
  EXPECT_EQ(gm.get_groupmod().get_buckets().get_version(), 3);
  EXPECT_EQ(gm.get_type(), 15);
}

// The error classes: numbers per version, and the versions each refuses.
TEST(Message, ErrorClassesChooseTheirNumbers) {
  // One row for each error class: how to build it for a version, which rule limits its versions,
  // and the numbers expected outside the special 1.0 case.
  struct row {
    const char *name;
    std::function<std::unique_ptr<cofmsg_error>(uint8_t)> make;
    ofp_error_versions rule;
    uint16_t type, code;
  };
  std::vector<row> rows;
#define ROW(name, exc, rule, of10)                                                                       \
  rows.push_back({#name, [](uint8_t v) { return std::make_unique<cofmsg_error_##name>(v, 1); },         \
                  ofp_error_versions::rule, velt::exc::ofp_type, velt::exc::ofp_code});
  // The count that follows pins the size of the list, so adding or removing an error class means
  // changing that number too.
  VELT_OFP_ERROR_CLASSES(ROW)
#undef ROW
  EXPECT_EQ(rows.size(), 102u);
  for (const auto &r : rows) {
    for (uint8_t v : {0, 1, 2, 3, 4, 5}) {
      SCOPED_TRACE(std::string(r.name) + " " + vname(v));
      // from_v3 refuses 0, 1 and 2; from_v4 refuses 3 as well. Rows with another rule must accept
      // every version tried, even 0 and 5.
      bool refused = (r.rule == ofp_error_versions::from_v3 && v < 3) ||
                     (r.rule == ofp_error_versions::from_v4 && v < 4);
      if (refused) {
        try {
          // The constructor itself throws, unlike the message classes that accept an unserved
          // version and refuse later. The exception's "func" key has to name the class concerned.
          r.make(v);
          ADD_FAILURE() << "accepted";
        } catch (const eBadVersion &e) {
          EXPECT_EQ(e.get_key("func"), std::string("cofmsg_error_") + r.name);
        }
        continue;
      }
      auto e = r.make(v);
      // These errors have type 3 in 1.0, with codes numbered differently from the later ones, so
      // the generic check stops at the type. Version 0 does not count as 1.0 and gets the later
      // numbers.
      if (r.rule == ofp_error_versions::all_of10 && v == 1) {
        EXPECT_EQ(e->get_err_type(), 3);
      } else {
        EXPECT_EQ(e->get_err_type(), r.type);
        EXPECT_EQ(e->get_err_code(), r.code);
      }
    }
  }
  // the 1.0 numbering of the flow-mod failures
  EXPECT_EQ(cofmsg_error_flow_mod_failed_overlap(1).get_err_code(), 1);
  EXPECT_EQ(cofmsg_error_flow_mod_failed_table_full(1).get_err_code(), 0);
  EXPECT_EQ(cofmsg_error_flow_mod_failed_bad_timeout(1).get_err_code(), 3);
  // The same error as the first check of this group: overlap is code 1 in 1.0 and 3 in 1.3.
  EXPECT_EQ(cofmsg_error_flow_mod_failed_overlap(4).get_err_code(), 3);
  // The numbers are fixed at construction. Changing the version afterwards leaves type 5 and code
  // 1, where building it for 1.0 would have given 3 and 0, so the right version must be passed to
  // the constructor.
  cofmsg_error_flow_mod_failed_table_full later(4);
  later.set_version(1);
  EXPECT_EQ(later.get_err_type(), 5);
  EXPECT_EQ(later.get_err_code(), 1);
}

// Replies built from entries of another version go out in the reply's own
// version: lengths and layouts follow the message, not the entries.
TEST(Message, RepliesFromEntriesOfAnotherVersion) {
  // want is the whole message: the reply's fixed part plus its entries in the reply's layout. Two
  // 1.0 port entries in a 1.3 reply give 16 + 2 * 112 = 240 bytes, and two 1.3 entries in a 1.0
  // reply give 12 + 2 * 104 = 220.
  struct {
    const char *what;
    std::function<std::unique_ptr<cofmsg>()> build;
    size_t want;
  } cases[] = {
      {"port stats 1.0 entries in a 1.3 reply",
       [] { return std::make_unique<cofmsg_port_stats_reply>(4, 1, 0, sample_port_stats(1)); }, 16 + 2 * 112},
      {"port stats 1.3 entries in a 1.0 reply",
       [] { return std::make_unique<cofmsg_port_stats_reply>(1, 1, 0, sample_port_stats(4)); }, 12 + 2 * 104},
      {"queue stats 1.3 entries in a 1.0 reply",
       [] {
         cofqueuestatsarray a(4);
         auto &q = a.add_queue_stats(1, 2);
         q.set_port_no(1);
         q.set_queue_id(2);
         return std::make_unique<cofmsg_queue_stats_reply>(1, 1, 0, a);
       },
       12 + 32},
      {"1.0 ports in a 1.3 port description reply",
       [] {
         cofports p(1);
         p.add_port(5) = sample_port(1);
         return std::make_unique<cofmsg_port_desc_stats_reply>(4, 1, 0, p);
       },
       16 + 64},
      {"1.3 ports in a 1.0 features reply",
       [] {
         cofports p(4);
         p.add_port(5) = sample_port(4);
         return std::make_unique<cofmsg_features_reply>(1, 1, 1, 0, 1, 0, 0, 0, p);
       },
       32 + 48},
      {"1.0 flow entries in a 1.3 flow statistics reply",
       [] {
         cofflowstatsarray a(1);
         auto &e = a.add_flow_stats(0);
         e.set_match() = sample_match(1);
         return std::make_unique<cofmsg_flow_stats_reply>(4, 1, 0, a);
       },
       16 + 56 + 8},
  };
  for (auto &c : cases) {
    auto m = c.build();
    bytes b = packed(*m);
    EXPECT_EQ(b.size(), c.want) << c.what;
    // Reading the bytes back shows that the entries were really laid out for the reply's version;
    // a correct total alone would not prove that.
    auto back = make_for(b);
    ASSERT_TRUE(back) << c.what;
    back->unpack(b.data(), b.size());
    EXPECT_EQ(packed(*back), b) << c.what;
  }
}

// Multipart classes: the versions each serves and the kind each accepts.
TEST(Message, MultipartVersionsAndKinds) {
  // This class does not refuse 1.0, unlike the group statistics request below, and keeps the
  // 16-byte form there. The plain request shrinks to 12 bytes in 1.0, where the header has no
  // padding, and changes its type to 16.
  EXPECT_EQ(cofmsg_group_desc_stats_request(1).length(), 16u);
  EXPECT_EQ(cofmsg_stats_request().length(), 16u);
  EXPECT_EQ(cofmsg_stats_request(1).length(), 12u);
  EXPECT_EQ(cofmsg_stats_request(1).get_type(), 16);
  // Built for a version just outside what they serve: construction and str() work, and pack()
  // throws before a buffer is needed.
  std::unique_ptr<cofmsg> refused[] = {
      std::make_unique<cofmsg_group_stats_request>(1),        std::make_unique<cofmsg_meter_config_stats_request>(3),
      std::make_unique<cofmsg_meter_config_stats_reply>(3),   std::make_unique<cofmsg_table_features_stats_request>(3),
      std::make_unique<cofmsg_port_desc_stats_reply>(3),      std::make_unique<cofmsg_queue_stats_request>(2),
      std::make_unique<cofmsg_meter_mod>(3),                  std::make_unique<cofmsg_get_async_config_request>(3),
      std::make_unique<cofmsg_set_async_config>(3),           std::make_unique<cofmsg_queue_get_config_reply>(2),
  };
  for (auto &m : refused) {
    EXPECT_THROW(m->pack(nullptr, 0), eBadVersion) << m->str();
    EXPECT_NO_THROW(m->str());
  }

  // a port statistics reply read with the table statistics kind: refused, empty
  cofmsg_port_stats_reply reply(4, 1, 0, sample_port_stats(4));
  bytes b = packed(reply);
  cofmsg_port_stats_reply again;
  // The first unpack fills the object on purpose, so that the refusal below has two entries to
  // drop.
  again.unpack(b.data(), b.size());
  EXPECT_EQ(again.get_body().size(), 2u);
  // Byte 9 is the low byte of the statistics kind that follows the 8-byte header. Type and length
  // stay right, so the kind is the sole reason to refuse.
  b[9] = OFPMP_TABLE;
  EXPECT_THROW(again.unpack(b.data(), b.size()), eBadRequestBadStat);
  // A refused unpack must not leave the entries of the previous message in place, or a caller that
  // handles the exception could take them for new ones.
  EXPECT_EQ(again.get_body().size(), 0u);

  // an experimenter reply keeps exactly the received body
  const uint8_t ten[10] = {};
  // Starts with ten bytes so that reading a reply without a body has something to clear; stale
  // bytes would show as a length of 10.
  cofmsg_experimenter_stats_reply held(4, 1, 0, 1, 2, cmemory(ten, 10));
  cofmsg_experimenter_stats_reply empty(4, 1, 0, 1, 2);
  bytes e = packed(empty);
  held.unpack(e.data(), e.size());
  EXPECT_EQ(held.get_body().length(), 0u);

  // a queue configuration reply keeps its queues on an empty unpack
  cofpacket_queues q(4);
  q.add_pqueue(1, 1);
  cofmsg_queue_get_config_reply qr(4, 1, 1, q);
  // A null buffer of size 0 is accepted here and changes nothing, whereas a bare role record
  // refuses an empty one.
  qr.unpack(nullptr, 0);
  EXPECT_EQ(qr.get_queues().length(), q.length());

  // texts
  EXPECT_EQ(cofmsg_experimenter_stats_request(4, 1, 0, 0xab, 0xcd).str(),
            cofmsg(4, 18, 1).str() + "-Experimenter-Stats-Request- exp_id: 0xab exp_type: 0xcd ");
  // The expected header comes from a plain message of the same type, 18 for requests and 19 for
  // replies. The texts agree because neither has been packed: the stored length is still 8.
  EXPECT_EQ(cofmsg_desc_stats_reply(4, 1).str(), cofmsg(4, 19, 1).str() + "-Desc-Stats-Reply- ");
  EXPECT_EQ(cofmsg_port_stats_request(4, 1).str(),
            cofmsg(4, 18, 1).str() + "-Stats-Request- type: 4, flags: 0x0 -Port-Stats-Request- ");
}

// A FLOW_MOD longer than its 16-bit length field can say: the stored length
// wraps, so the body must check the room it is really given rather than
// trust that length and write past the caller's buffer.
TEST(Message, FlowModBeyondItsLengthFieldDoesNotOverrunTheBuffer) {
  cofflowmod fm(4);
  auto &exp = fm.set_instructions().add_inst_experimenter();
  exp.set_exp_id(0x2320);
  // 65600 is 64 more than 65536, so the body by itself is enough to wrap a 16-bit length round to
  // a small number.
  exp.set_exp_body() = cmemory(65600);
  cofmsg_flow_mod msg(4, 1, fm);
  // The rest proves nothing unless the real length exceeds 16 bits, hence the assertion.
  ASSERT_GT(msg.length(), 0xffffu);
  // Large enough for a small wrapped length and far too small for the real message. A check
  // against the stored length could pass here, so the exception has to come from comparing the
  // body with the room left in the buffer.
  std::vector<uint8_t> buf(512);
  EXPECT_THROW(msg.pack(buf.data(), buf.size()), eInvalid);
}
