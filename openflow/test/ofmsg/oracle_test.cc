// Messages packed here, read by decoders nobody here wrote: ovs-ofctl
// ofp-print (1.0, 1.2, 1.3) and tshark's OpenFlow dissector (1.0, 1.3).
#include <gtest/gtest.h>

#include <cctype>
#include <map>

#include "msg_util.h"
#include "ofdecode.h"

using namespace msgtest;

namespace {

// Builds OpenFlow messages from the shared samples and from the list of error classes, packs them
// to wire bytes and searches the text that two independent decoders print for them. The ovs-ofctl
// checks decode one message at a time and look for strings from a fixed table plus strings that
// depend on the protocol version. The tshark checks first collect the packed messages, dissect
// them in one call, and then match each result to its message by index. Version numbers here are
// the wire values: 1 is OpenFlow 1.0, 3 is 1.2 and 4 is 1.3.
class Oracle : public testing::Test {
 protected:
  void SetUp() override {
    // A skip raised in SetUp keeps the test body from running, so a machine without the tools
    // reports these tests as skipped, not failed.
    if (!ofdecode::tools_available())
      GTEST_SKIP() << "ovs-ofctl or tshark missing";
  }
};

// Each part is a plain substring search over the whole text, so neither order nor adjacency is
// checked, and "port=2" would also be found inside "port=20". The check is an EXPECT, so one call
// reports each missing part instead of stopping at the first. The full decoder output goes into
// the failure message.
void expect_all(const std::string &text, const std::vector<std::string> &parts, const std::string &what) {
  for (const auto &p : parts)
    EXPECT_NE(text.find(p), std::string::npos) << what << ": missing \"" << p << "\" in:\n" << text;
}

// What ovs-ofctl must print for each sample: its message name and the fields
// the sample was built with.
const std::map<std::string, std::vector<std::string>> &ovs_expect() {
  // Built once, on the first call, and then returned by reference. The caller compares an iterator
  // from one call with end() from another, which is valid just because both calls yield the same
  // map. A row must hold in each version its sample is built for; text that differs between
  // versions belongs in version_specific.
  static const std::map<std::string, std::vector<std::string>> m = {
      {"hello", {"OFPT_HELLO", "(xid=0x10)", "version bitmap: 0x01, 0x03, 0x04"}},
      {"features_reply", {"OFPT_FEATURES_REPLY", "dpid:0000aabbccddeeff", "n_tables:254", "n_buffers:256"}},
      {"port_status", {"OFPT_PORT_STATUS", "MOD:", "5(eth5): addr:00:11:22:33:44:55", "PORT_DOWN", "LINK_DOWN"}},
      {"get_async_config_request", {"OFPT_GET_ASYNC_REQUEST", "(xid=0x2d)"}},
      {"get_async_config_reply", {"OFPT_GET_ASYNC_REPLY", "(xid=0x2e)"}},
      {"set_async_config", {"OFPT_SET_ASYNC", "(xid=0x2f)"}},
      {"port_stats_request", {"OFPST_PORT request", "port_no=3"}},
      {"port_stats_reply", {"OFPST_PORT reply", "2 ports", "port  1: rx pkts=100", "port  2: rx pkts=200",
                            "bytes=12800"}},
      {"queue_get_config_reply", {"OFPT_QUEUE_GET_CONFIG_REPLY", "port=2", "queue 1: min_rate:50.0%"}},
      {"meter_mod", {"OFPT_METER_MOD", "ADD meter=1 kbps burst", "type=drop rate=1000 burst_size=100"}},
      {"desc_stats_reply", {"OFPST_DESC reply", "Manufacturer: maker", "Hardware: hardware", "Software: software",
                            "Serial Num: 0042", "DP Description: datapath"}},
      {"flow_stats_request", {"OFPST_FLOW request", "in_port=7"}},
      {"flow_stats_reply", {"OFPST_FLOW reply", "cookie=0x99, duration=5s, table=0, n_packets=10, n_bytes=640",
                            "n_packets=11, n_bytes=641, priority=101", "actions=output:2"}},
      {"aggr_stats_request", {"OFPST_AGGREGATE request", "(xid=0x37)"}},
      {"aggr_stats_reply", {"OFPST_AGGREGATE reply", "packet_count=1000 byte_count=64000 flow_count=7"}},
      {"table_stats_reply", {"OFPST_TABLE reply", "table 0", "active=0, lookup=0, matched=0"}},
      {"queue_stats_request", {"OFPST_QUEUE request", "port=ANY queue=ALL"}},
      {"queue_stats_reply", {"OFPST_QUEUE reply", "1 queues", "port 1 queue 2: bytes=0, pkts=33"}},
      {"group_stats_request", {"OFPST_GROUP request", "group_id=7"}},
      {"group_stats_reply", {"OFPST_GROUP reply", "group_id=7", "packet_count=5"}},
      {"group_desc_stats_reply", {"OFPST_GROUP_DESC reply", "group_id=7,type=indirect,bucket=actions=output:2"}},
      {"group_features_stats_reply", {"OFPST_GROUP_FEATURES reply", "Group table:"}},
      {"meter_stats_request", {"OFPST_METER request", "meter=1"}},
      {"meter_stats_reply", {"OFPST_METER reply", "meter:1 flow_count:2"}},
      {"meter_config_stats_request", {"OFPST_METER_CONFIG request", "meter=1"}},
      {"meter_config_stats_reply", {"OFPST_METER_CONFIG reply", "meter=1 kbps burst"}},
      {"meter_features_stats_reply", {"OFPST_METER_FEATURES reply", "max_meter:100", "band_types: drop"}},
      {"port_desc_stats_reply", {"OFPST_PORT_DESC reply", "5(eth5): addr:00:11:22:33:44:55"}},
      {"table_features_stats_request", {"OFPST_TABLE_FEATURES request", "(xid=0x46)"}},
      // the tool insists on the eight properties a switch must list
      {"table_features_stats_reply", {"OFPST_TABLE_FEATURES reply", "(xid=0x47)", "OFPTFFC_BAD_FEATURES"}},
      {"experimenter_stats_request", {"unknown vendor 0xabcdef"}},
      {"experimenter_stats_reply", {"unknown vendor 0xabcdef"}},
      {"echo_request", {"OFPT_ECHO_REQUEST", "(xid=0x11)", "5 bytes of payload"}},
      {"echo_reply", {"OFPT_ECHO_REPLY", "(xid=0x12)", "5 bytes of payload"}},
      {"barrier_request", {"OFPT_BARRIER_REQUEST", "(xid=0x13)"}},
      {"barrier_reply", {"OFPT_BARRIER_REPLY", "(xid=0x14)"}},
      {"features_request", {"OFPT_FEATURES_REQUEST", "(xid=0x15)"}},
      {"get_config_request", {"OFPT_GET_CONFIG_REQUEST", "(xid=0x16)"}},
      {"get_config_reply", {"OFPT_GET_CONFIG_REPLY", "frags=drop miss_send_len=128"}},
      {"set_config", {"OFPT_SET_CONFIG", "frags=reassemble miss_send_len=65535"}},
      // an experimenter nobody knows: the tool names the id and type it read
      {"experimenter", {"unknown vendor 0xabcdef"}},
      {"error", {"OFPT_ERROR", "OFPBRC_BAD_LEN", "OFPT_ECHO_REQUEST", "(xid=0x1a)"}},
      {"flow_mod", {"OFPT_FLOW_MOD", "ADD", "priority=4660", "tcp,in_port=3", "tp_dst=80", "cookie:0xabcd", "idle:30",
                    "hard:60", "actions=output:2"}},
      {"group_mod", {"OFPT_GROUP_MOD", "ADD group_id=7,type=all,bucket=actions=output:3"}},
      {"port_mod", {"OFPT_PORT_MOD", "port: 5: addr:00:11:22:33:44:55", "config: PORT_DOWN", "mask:   PORT_DOWN"}},
      {"table_mod", {"OFPT_TABLE_MOD", "table_id=3"}},
      {"queue_get_config_request", {"OFPT_QUEUE_GET_CONFIG_REQUEST", "port=2"}},
      {"packet_in", {"OFPT_PACKET_IN", "total_len=60", "in_port=7", "(via action)", "data_len=60", "unbuffered",
                     "udp", "nw_src=10.0.0.1", "tp_dst=53"}},
      {"packet_out", {"OFPT_PACKET_OUT", "in_port=CONTROLLER", "actions=output:1", "data_len=60", "nw_dst=10.0.0.2"}},
      {"flow_removed", {"OFPT_FLOW_REMOVED", "priority=256", "in_port=7", "reason=hard", "cookie:0x99",
                        "duration10.0000005s", "idle30", "pkts1000", "bytes64000"}},
      {"role_request", {"OFPT_ROLE_REQUEST", "generation_id=5"}},
      {"role_reply", {"OFPT_ROLE_REPLY", "generation_id=6"}},
      {"desc_stats_request", {"OFPST_DESC request", "(xid=0x25)"}},
      {"table_stats_request", {"OFPST_TABLE request", "(xid=0x26)"}},
      {"group_desc_stats_request", {"OFPST_GROUP_DESC request", "(xid=0x27)"}},
      {"group_features_stats_request", {"OFPST_GROUP_FEATURES request", "(xid=0x28)"}},
      {"meter_features_stats_request", {"OFPST_METER_FEATURES request", "(xid=0x29)"}},
      {"port_desc_stats_request", {"OFPST_PORT_DESC request", "(xid=0x2a)"}},
  };
  return m;
}

// The conditions are independent and add up: packet_in in version 4 gets the version tag, the
// table id and the cookie, while in version 1 it gets nothing extra. An empty result makes the
// caller's second expect_all a no-op.
std::vector<std::string> version_specific(const std::string &name, uint8_t v) {
  std::vector<std::string> extra;
  // A prefix test over the 12 letters of "experimenter", so it also covers the two
  // experimenter_stats samples. Names shorter than 12 characters are compared at their own length
  // and do not match. For these samples no version tag is expected in the output.
  const bool experimenter = name.compare(0, 12, "experimenter") == 0;
  if (v == 3 && !experimenter)
    extra.push_back("(OF1.2)");
  if (v == 4 && !experimenter)
    extra.push_back("(OF1.3)");
  // OpenFlow 1.3 took the port list out of the features reply and moved it to the port description
  // multipart, which port_desc_stats_reply checks. Expecting the port here for version 4 would
  // fail.
  if (name == "features_reply" && v != 4)
    extra.push_back("5(eth5): addr:00:11:22:33:44:55");
  // The 1.0 packet-in has no table id field, and the cookie came with 1.3, hence the two different
  // version conditions.
  if (name == "packet_in" && v != 1)
    extra.push_back("table_id=2");
  if (name == "packet_in" && v == 4)
    extra.push_back("cookie=0x77");
  if (name == "flow_mod" && v != 1)
    extra.push_back("table:10");
  // The 1.0 flow-removed message carries an idle timeout but neither a table id nor a hard
  // timeout.
  if (name == "flow_removed" && v != 1) {
    extra.push_back("table_id=4");
    extra.push_back("hard60");
  }
  // These strings are looked for in the hex dump of the body. In 1.0 the match starts at the
  // statistics type ff ff and the flags 00 00, followed by the id 00 ab cd ef. Later versions are
  // matched from the id, followed by the experimenter type 9.
  if (name == "experimenter_stats_request" || name == "experimenter_stats_reply")  // id, type, body
    extra.push_back(v == 1 ? "ff ff 00 00 00 ab cd ef" : "00 ab cd ef 00 00 00 09");
  if (name == "experimenter")  // id, then the type (1.2, 1.3) or the body
    extra.push_back(v == 1 ? "00 ab cd ef 01 02 03 04" : "00 ab cd ef 00 00 00 07");
  return extra;
}

}  // namespace

// An ASSERT failure ends the whole test, so the samples after it go unchecked, while EXPECT
// failures let the loop go on.
TEST_F(Oracle, EveryMessageDecodesInOpenVSwitch) {
  for (const auto &s : samples()) {
    for (uint8_t v : {1, 3, 4}) {
      // The versions field is a bit mask indexed by wire version. A sample for 1.0 and 1.3 has
      // bits 1 and 4 set, 0x12, so v = 3 tests 0x08 and is passed over.
      if (!(s.versions & (1u << v)))
        continue;
      std::string what = s.name + " version " + std::to_string(v);
      bytes b = packed(*s.build(v));
      auto r = ofdecode::ovs_print(b);
      ASSERT_TRUE(r.ok) << what << "\n" << r.text;
      // These samples are expected to draw a complaint from the tool: the table asks for "unknown
      // vendor" or OFPTFFC_BAD_FEATURES in their output. Elsewhere a decode error fails the test
      // even if the expected strings are present.
      if (s.name.compare(0, 12, "experimenter") != 0 && s.name != "table_features_stats_reply") {
        EXPECT_EQ(r.text.find("decode error"), std::string::npos) << what << "\n" << r.text;
      }
      auto it = ovs_expect().find(s.name);
      // A sample without a row in the table fails here, so adding a sample means adding its
      // expected text too.
      ASSERT_NE(it, ovs_expect().end()) << what;
      expect_all(r.text, it->second, what);
      expect_all(r.text, version_specific(s.name, v), what);
    }
  }
}

TEST_F(Oracle, EveryMessageDissectsInTshark) {
  struct sample_wire {
    std::string name, what;
    uint8_t version;
    uint32_t xid;
  };
  // Parallel to wire: sent[i] describes wire[i]. Both are pushed in the same pass, after the
  // version filter, and must stay in step because the results are matched by index below.
  std::vector<sample_wire> sent;
  std::vector<bytes> wire;
  for (const auto &s : samples()) {
    for (uint8_t v : {1, 4}) {
      if (!(s.versions & (1u << v)))
        continue;
      // The message is kept in a variable because its xid is read after packing, for the later
      // comparison with the dissected header.
      auto m = s.build(v);
      wire.push_back(packed(*m));
      sent.push_back({s.name, s.name + " version " + std::to_string(v), v, m->get_xid()});
    }
  }
  auto dissected = ofdecode::tshark_dissect_all(wire);
  for (size_t i = 0; i < sent.size(); i++) {
    const auto &s = sent[i];
    const auto &d = dissected[i];
    ASSERT_TRUE(d.ok) << s.what << "\n" << d.text;
    if (s.name == "experimenter_stats_reply" && s.version == 4) {
      // tshark's 1.3 dissector raises an exception after any experimenter
      // reply body, whatever its size; the fields before it must be ours
      expect_all(d.text, {"Experimenter: 0x00abcdef", "Experimenter type: 9"}, s.what);
    } else {
      EXPECT_FALSE(d.malformed) << s.what << "\n" << d.text;
    }
    // The header check ties the decoder's view to the bytes sent: the length it reads must equal
    // the packed size, and the xid must be the one the message object reports. The type is checked
    // just for its common prefix, as the message names are covered by the ovs-ofctl test.
    expect_all(d.text,
               {s.version == 1 ? "Version: 1.0 (0x01)" : "Version: 1.3 (0x04)", "Type: OFPT_",
                "Transaction ID: " + std::to_string(s.xid), "Length: " + std::to_string(wire[i].size())},
               s.what);
  }
}

namespace {

// ovs-ofctl's name of an error: the prefix of its type and the code's words.
std::string ovs_error_name(const std::string &cls, uint8_t v) {
  // The same class has another name in 1.0, so this case is settled before the lookups that ignore
  // the version; they would give OFPFMFC_BAD_TIMEOUT.
  if (cls == "flow_mod_failed_bad_timeout" && v == 1)
    return "OFPFMFC_BAD_EMERG_TIMEOUT";
  // The first matching prefix wins. None of these is the start of another, so their order does not
  // matter; a new one that overlaps would have to be placed with care.
  static const std::vector<std::pair<std::string, std::string>> prefixes = {
      {"hello_failed_", "OFPHFC_"},      {"bad_request_", "OFPBRC_"},         {"bad_action_", "OFPBAC_"},
      {"bad_inst_", "OFPBIC_"},          {"bad_match_", "OFPBMC_"},           {"flow_mod_failed_", "OFPFMFC_"},
      {"group_mod_failed_", "OFPGMFC_"}, {"port_mod_failed_", "OFPPMFC_"},    {"table_mod_failed_", "OFPTMFC_"},
      {"switch_config_failed_", "OFPSCFC_"}, {"role_request_failed_", "OFPRRFC_"}, {"meter_mod_", "OFPMMFC_"},
  };
  // codes whose words the tool spells differently
  static const std::map<std::string, std::string> renamed = {
      {"bad_action_bad_experimenter", "OFPBAC_BAD_VENDOR"},
      {"bad_action_bad_experimenter_type", "OFPBAC_BAD_VENDOR_TYPE"},
      {"bad_request_bad_experimenter", "OFPBRC_BAD_VENDOR"},
      {"bad_request_bad_exp_type", "OFPBRC_BAD_SUBTYPE"},
      {"bad_request_is_slave", "OFPBRC_IS_SECONDARY"},
      {"port_mod_failed_bad_hwaddr", "OFPPMFC_BAD_HW_ADDR"},
      {"role_request_failed_unsupported", "OFPRRFC_UNSUP"},
      {"bad_match_bad_dladdr_mask", "OFPBMC_BAD_DL_ADDR_MASK"},
      {"bad_match_bad_nwaddr_mask", "OFPBMC_BAD_NW_ADDR_MASK"},
      {"group_mod_failed_inval_group", "OFPGMFC_INVALID_GROUP"},
  };
  // Exceptions go first because their names also match a prefix: bad_request_is_slave would
  // otherwise become OFPBRC_IS_SLAVE.
  auto r = renamed.find(cls);
  if (r != renamed.end())
    return r->second;
  for (const auto &p : prefixes) {
    // The rest of the name is put in capitals behind the tool's prefix: bad_request_bad_len gives
    // "OFPBRC_" plus "BAD_LEN". The cast to unsigned char is needed because toupper is undefined
    // for negative values other than EOF.
    if (cls.compare(0, p.first.size(), p.first) == 0) {
      std::string s = p.second;
      for (char c : cls.substr(p.first.size()))
        s += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return s;
    }
  }
  return "?";
}

// Tells whether a bad-request code lies past the last one the given version defines. Code 10 is
// beyond 1.0 but not 1.2, since 10 > 8 but not > 12; code 13 is beyond both. Version 4 gives
// false, and so does a name missing from the map.
bool e_code_beyond(const std::string &name, uint8_t v) {
  static const std::map<std::string, uint16_t> codes = {
      {"bad_request_bad_table_id", 9},  {"bad_request_is_slave", 10},
      {"bad_request_bad_port", 11},     {"bad_request_bad_packet", 12},
      {"bad_request_multipart_buffer_overflow", 13},
  };
  auto it = codes.find(name);
  if (it == codes.end())
    return false;
  return (v == 1 && it->second > 8) || (v == 3 && it->second > 12);
}

}  // namespace

// Every error class, in every version it serves, decodes as its type and code.
TEST_F(Oracle, EveryErrorClassDecodesAsItsName) {
  // One entry for each error class: its name for messages and lookups, a factory that hides the
  // concrete type behind the common base, and the rule for the versions it serves.
  struct row {
    std::string name;
    std::function<std::unique_ptr<cofmsg_error>(uint8_t, const bytes &)> make;
    ofp_error_versions rule;
  };
  std::vector<row> rows;
// The class list calls this macro with each class, so a class added there is tested without a
// change here. The name is used twice, as a string and pasted into the type name; the of10
// argument is ignored. The lambda captures nothing and fixes the xid at 7.
#define ROW(name, exc, rule, of10)                                                                              \
  rows.push_back({#name,                                                                                        \
                  [](uint8_t v, const bytes &d) { return std::make_unique<cofmsg_error_##name>(v, 7, d.data(), d.size()); }, \
                  ofp_error_versions::rule});
  VELT_OFP_ERROR_CLASSES(ROW)
#undef ROW
  std::vector<bytes> for_tshark;
  std::vector<std::string> tshark_what;
  for (const auto &r : rows) {
    for (uint8_t v : {1, 3, 4}) {
      // from_v3 leaves out version 1, from_v4 leaves out 1 and 3, and other rules run in all three
      // versions.
      if ((r.rule == ofp_error_versions::from_v3 && v < 3) || (r.rule == ofp_error_versions::from_v4 && v < 4))
        continue;
      // Bad-request codes 9 to 13 are sent in every version, but OpenFlow 1.0
      // ends at 8 and 1.2 at 12: no decoder of those versions knows them.
      if (r.name.compare(0, 12, "bad_request_") == 0 && e_code_beyond(r.name, v))
        continue;
      std::string what = r.name + " version " + std::to_string(v);
      // The barrier request is packed in the same version as the error that will carry it, so the
      // decoder can read the payload as a message and print its name, which is looked for below.
      cofmsg_barrier_request offending(v, 7);
      auto e = r.make(v, packed(offending));
      bytes b = packed(*e);
      auto o = ofdecode::ovs_print(b);
      ASSERT_TRUE(o.ok) << what;
      expect_all(o.text, {"OFPT_ERROR", ovs_error_name(r.name, v)}, what);
      // a hello failure carries text, every other error the offending message
      if (r.name.compare(0, 13, "hello_failed_") != 0)
        expect_all(o.text, {"OFPT_BARRIER_REQUEST"}, what);
      // Version 3 is checked with ovs-ofctl alone. The bytes and their label are pushed together,
      // since the loop below pairs them by index.
      if (v != 3) {
        for_tshark.push_back(b);
        tshark_what.push_back(what);
      }
    }
  }
  auto dissected = ofdecode::tshark_dissect_all(for_tshark);
  for (size_t i = 0; i < dissected.size(); i++) {
    const auto &d = dissected[i];
    ASSERT_TRUE(d.ok) << tshark_what[i] << "\n" << d.text;
    EXPECT_FALSE(d.malformed) << tshark_what[i] << "\n" << d.text;
    expect_all(d.text, {"Type: OFPT_ERROR"}, tshark_what[i]);
  }
}
