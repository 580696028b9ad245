// The text forms that controllers write into their verbose log lines: the
// message header, multipart replies, errors and the messages logged whole.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <velt/common/cveldpt.h>
#include <velt/common/cveldpt_text.h>
#include <velt/common/openflow/messages/cofmsg_text.h>

namespace {
namespace of = velt::openflow;

// Streams messages and datapath handles through their output operators, splits the text into lines
// and compares those with exact expected strings. The first line of a message is its common
// header, so the checks of a message's own fields start at index 1. Casting to a base type selects
// that type's operator and leaves out the derived part. Line positions matter: an added or moved
// line in a text form shifts the indexes used here.
template <class T> std::string text(const T &obj) {
  std::ostringstream os;
  os << obj;
  return os.str();
}

// getline drops the line ends, and a final one adds no empty element: "a\n" gives one line and
// empty text gives none. Blank lines in between are kept. A check on the closing line end must
// therefore use the unsplit text.
std::vector<std::string> lines(const std::string &s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);)
    out.push_back(l);
  return out;
}

TEST(MessageText, HeaderCarriesLengthFieldPackedLengthAndHexXid) {
  of::cofmsg_packet_in pin(4, 26);
  // The length field is set by hand, while the wire value comes from length(), which shows that
  // the header prints the two separately. The xid 26 appears as 0x1a.
  pin.set_length(90);
  const std::string wire = std::to_string(pin.length());
  EXPECT_EQ("<cofmsg version: 4 type: 10 length: 90(wire: " + wire + ") xid: 0x1a >\n",
            text(static_cast<const of::cofmsg &>(pin)));
}

// Version 2 is one this message cannot be packed in, so the header prints "n.a." where the packed
// length would stand and still shows the other fields.
TEST(MessageText, HeaderOfAnUnpackableVersionSaysNotAvailable) {
  of::cofmsg_port_status status(2, 7);
  EXPECT_EQ("<cofmsg version: 2 type: 12 length: 8(wire: n.a.) xid: 0x7 >\n",
            lines(text(status)).at(0) + "\n");
}

TEST(MessageText, MultipartReplyShowsTypeFlagsAndMore) {
  // Bit 0 of the flags is the "more replies follow" bit. Without it the label is absent but its
  // surrounding blanks stay, hence the two spaces before the bracket.
  struct row {
    uint16_t flags;
    std::string tail;
  } rows[] = {{1, " flags: 0x1 MORE  >"}, {0, " flags: 0x0  >"}};
  for (const auto &r : rows) {
    of::cofmsg_port_desc_stats_reply reply(4, 3, r.flags);
    const auto l = lines(text(static_cast<const of::cofmsg_stats_reply &>(reply)));
    ASSERT_EQ(2u, l.size());
    EXPECT_EQ("<cofmsg_stats_reply type:13" + r.tail, l[1]);
  }
}

TEST(MessageText, ErrorIdsAreLabelledOnlyWhenKnown) {
  // A known pair prints as one id, the type in the upper 16 bits and the code in the lower: 13 and
  // 5 give 0xd0005. An unknown pair gives two lines, with the type in hex, so 14 shows as e. The
  // row {5, 9} is one past the last flow-mod code, and type 0xffff is known with code 0 alone.
  struct row {
    uint16_t type, code;
    std::vector<std::string> expected;
  } rows[] = {
      {5, 1, {"<error-id: 0x50001 FLOW-MOD-TABLE-FULL >"}},
      {2, 4, {"<error-id: 0x20004 BAD-ACTION-BAD-OUT-PORT >"}},
      {0, 0, {"<error-id: 0x0 HELLO-FAILED-INCOMPATIBLE >"}},
      {13, 5, {"<error-id: 0xd0005 TABLE-FEATURES-EPERM >"}},
      {0xffff, 0, {"<error-id: 0xffff0000 EXPERIMENTER >"}},
      {5, 9, {"<err-type:5 >", "<err-code:9 >"}},
      {0xffff, 3, {"<err-type:ffff >", "<err-code:3 >"}},
      {14, 0, {"<err-type:e >", "<err-code:0 >"}},
  };
  for (const auto &r : rows) {
    const uint8_t data[] = {1, 2, 3};
    of::cofmsg_error err(4, 1, r.type, r.code, data, sizeof(data));
    const auto l = lines(text(err));
    ASSERT_GE(l.size(), 2 + r.expected.size());
    EXPECT_EQ("<cofmsg_error >", l[1]);
    for (size_t i = 0; i < r.expected.size(); ++i)
      EXPECT_EQ(r.expected[i], l[2 + i]) << r.type << "/" << r.code;
    // The data follows in its byte-block form, numbers in decimal again.
    EXPECT_EQ(0u, l[2 + r.expected.size()].find("<cmemory: data:"));
    EXPECT_NE(std::string::npos, l[2 + r.expected.size()].find(" datalen:3>"));
  }
}

TEST(MessageText, EveryOpenFlow13ErrorHasALabel) {
  // The number of codes of each type 0 to 13, counted from 0. They add up to 111, and the
  // experimenter entry, counted up front, makes 112. A missing label lowers the sum; a label just
  // past a type's end fails the null check.
  const unsigned codes_per_type[] = {2, 14, 16, 9, 12, 8, 15, 5, 3, 3, 3, 3, 12, 6};
  unsigned known = 1; // EXPERIMENTER
  for (uint16_t type = 0; type < 14; ++type) {
    for (uint16_t code = 0; code < codes_per_type[type]; ++code)
      known += of::error_label(type, code) != nullptr;
    EXPECT_EQ(nullptr, of::error_label(type, codes_per_type[type]));
  }
  EXPECT_EQ(112u, known);
}

TEST(MessageText, ExperimenterIdIsSignedAndTypeOmittedFor10) {
  const uint8_t body[] = {0xaa};
  // The id is printed as a signed 32-bit number: 0xff0000b0 minus 2^32 is -16777040.
  of::cofmsg_experimenter m13(4, 77, 0xff0000b0, 1, body, sizeof(body));
  auto l = lines(text(m13));
  ASSERT_GE(l.size(), 5u);
  EXPECT_EQ("<cofmsg_experimenter >", l[1]);
  EXPECT_EQ("<exp-id:-16777040 >", l[2]);
  EXPECT_EQ("<exp-type:1 >", l[3]);
  EXPECT_EQ(0u, l[4].find("<cmemory: data:"));
  // In version 1 the type line is left out, so the data line moves from index 4 to 3. It is
  // printed even though this message has no body.
  of::cofmsg_experimenter m10(1, 77, 0xff0000b0, 1);
  l = lines(text(m10));
  ASSERT_GE(l.size(), 4u);
  EXPECT_EQ(0u, l[3].find("<cmemory: data:"));
}

TEST(MessageText, PacketInFrameDumpAndVersionLines) {
  // Forty bytes make one full dump row of 32 and a second of 8. The row labels count rows, not
  // bytes, so the second is 0001.
  std::vector<uint8_t> frame(40);
  for (size_t i = 0; i < frame.size(); ++i)
    frame[i] = uint8_t(i);
  of::cofmatch match(4);
  match.set_matches().add_ofb_in_port(7);
  of::cofmsg_packet_in pin(4, 1, 0xffffffff, 40, 0, 60, 0x1234, 0, match, frame.data(), frame.size());
  const auto l = lines(text(pin));
  ASSERT_GE(l.size(), 8u);
  EXPECT_EQ("<cofmsg_packet_in >", l[1]);
  EXPECT_EQ("<buffer-id:-1 >", l[2]);
  EXPECT_EQ("<total-len:40 >", l[3]);
  EXPECT_EQ("<reason:no match  >", l[4]);
  EXPECT_EQ("<table-id: 60 >", l[5]);
  EXPECT_EQ("<cookie: 0x1234 >", l[6]);
  EXPECT_EQ("<cofmatch ofp-version:4 >", l[7]);
  // The packet line, then two dump rows; one line end closes the last row.
  const size_t n = l.size();
  EXPECT_EQ("0000: 00 01 02 03 04 05 06 07   08 09 0a 0b 0c 0d 0e 0f   "
            "10 11 12 13 14 15 16 17   18 19 1a 1b 1c 1d 1e 1f   ",
            l[n - 2]);
  EXPECT_EQ("0001: 20 21 22 23 24 25 26 27   ", l[n - 1]);
  EXPECT_EQ(0u, l[n - 3].find("<cpacket data:"));
  EXPECT_NE(std::string::npos, l[n - 3].find(" datalen:40 "));
  const std::string whole = text(pin);
  EXPECT_EQ("27   \n", whole.substr(whole.size() - 6));

  // Without a frame there are no dump rows, and the packet line is the last one.
  of::cofmsg_packet_in empty(4, 1, 5, 0, 1, 0, 0, 0, of::cofmatch(4));
  const auto e = lines(text(empty));
  EXPECT_EQ("<buffer-id:5 >", e.at(2));
  EXPECT_EQ("<reason:action  >", e.at(4));
  EXPECT_NE(std::string::npos, e.back().find(" datalen:0 "));

  // Version 1 shows the in-port where version 4 shows the table id.
  of::cofmsg_packet_in old(1, 1, 1, 0, 0, 0, 0, 3);
  const auto o = lines(text(old));
  EXPECT_EQ("<in-port:3 >", o.at(5));
}

TEST(MessageText, FlowRemovedReasonsByVersion) {
  struct row {
    uint8_t version, reason;
    std::string line;
  } rows[] = {{4, 0, "<reason: -IDLE-TIMEOUT- >"}, {4, 1, "<reason: -HARD-TIMEOUT- >"},
              {4, 2, "<reason: -DELETE- >"},       {4, 3, "<reason: -GROUP-DELETE- >"},
              {1, 3, "<reason: -UNKNOWN- >"},      {4, 9, "<reason: -UNKNOWN- >"}};
  for (const auto &r : rows) {
    // The values 1 to 6 are all different, so two swapped counters or timeouts would show up in
    // the lines below.
    of::cofmsg_flow_removed fr(r.version, 1, of::cofmatch(r.version), 0xabc, 0x10, r.reason, 50, 1, 2, 3, 4,
                               5, 6);
    const auto l = lines(text(fr));
    ASSERT_GE(l.size(), 6u);
    EXPECT_EQ("<cofmsg_flow_removed >", l[1]);
    EXPECT_EQ("<cookie:0xabc >", l[2]);
    EXPECT_EQ("<priority:0x10 >", l[3]);
    EXPECT_EQ(r.line, l[4]);
    // Version 4 has a table id line at index 5, where version 1 already has the duration. Reason 3
    // likewise depends on the version: a group delete in 4, unknown in 1.
    if (r.version == 4) {
      EXPECT_EQ("<table-id:50 >", l[5]);
      EXPECT_EQ("<hard-timeout:4 >", l[9]);
      EXPECT_EQ("<packet-count:5 >", l[10]);
      EXPECT_EQ("<matches: >", l[12]);
    } else {
      EXPECT_EQ("<duration-sec:1 >", l[5]);
    }
  }
  // For version 2 nothing is printed, not even the header, unlike the port status above.
  EXPECT_EQ("", text(of::cofmsg_flow_removed(2, 1)));
}

TEST(MessageText, PortStatusReasonAndPort) {
  of::cofport port(4);
  port.set_port_no(3);
  port.set_name("port3");
  // A reason outside 0 to 2 still prints a line, so the port's lines keep their positions.
  struct row {
    uint8_t reason;
    std::string line;
  } rows[] = {{0, "<reason: -ADD- >"}, {1, "<reason: -DELETE- >"}, {2, "<reason: -MODIFY- >"},
              {7, "<reason: -UNKNOWN- >"}};
  for (const auto &r : rows) {
    of::cofmsg_port_status status(4, 1, r.reason, port);
    const auto l = lines(text(status));
    ASSERT_GE(l.size(), 6u);
    EXPECT_EQ("<cofmsg_port_status >", l[1]);
    EXPECT_EQ(r.line, l[2]);
    EXPECT_EQ("<cofport >", l[3]);
    EXPECT_EQ("<portno: 3 >", l[4]);
    EXPECT_EQ("<name: port3 >", l[6]);
  }
}

TEST(MessageText, PortStatsReplyListsEveryPort) {
  of::cofportstatsarray stats(4);
  // Port 2 is added first, yet port 1 is expected at the head of the list: the text does not
  // follow the order of insertion.
  stats.add_port_stats(2).set_port_no(2);
  stats.add_port_stats(1).set_port_no(1);
  of::cofmsg_port_stats_reply reply(4, 9, 0, stats);
  const auto l = lines(text(reply));
  ASSERT_GE(l.size(), 4u);
  EXPECT_EQ("<cofmsg_port_stats_reply >", l[1]);
  EXPECT_EQ("<cofportstatsarray #ports:2 >", l[2]);
  EXPECT_EQ("<cofport_stats_reply >", l[3]);
  EXPECT_EQ("<port-no: 1 >", l[4]);
}

TEST(DatapathText, HandleWithoutAndWithAConnection) {
  velt::cveldpt dpt(nullptr, 5);
  // Without a connection the handle, its number and the channel share one line. Setting a
  // connection adds three more, and as no peer is involved they show version 0 and the
  // disconnected state.
  EXPECT_EQ("<cveldpt >5<cvelchan established:0 ofp-version: 0 >\n", text(dpt));
  dpt.get_channel().set_conn(velt::cauxid(0));
  const auto l = lines(text(dpt));
  ASSERT_EQ(4u, l.size());
  EXPECT_EQ("<cvelconn ofp-version: 0 openflow-connection-established: 0 transport-connection-established: 0 >",
            l[1]);
  EXPECT_EQ("<cauxid id:0 >", l[2]);
  EXPECT_EQ("<state: -DISCONNECTED- >", l[3]);
}

} // namespace
