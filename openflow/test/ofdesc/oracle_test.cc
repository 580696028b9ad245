// Bodies wrapped in their multipart header and decoded by tools nobody here
// wrote: Open vSwitch's ovs-ofctl and tshark's OpenFlow dissector.
#include <gtest/gtest.h>

#include <velt/common/openflow/cofdescstats.h>
#include <velt/common/openflow/cofflowstats.h>
#include <velt/common/openflow/cofgroupdescstats.h>
#include <velt/common/openflow/cofgroupstats.h>
#include <velt/common/openflow/cofports.h>
#include <velt/common/openflow/cofportstats.h>
#include <velt/common/openflow/cofqueuestats.h>
#include <velt/common/openflow/coftablestats.h>

#include "ofdecode.h"
#include "test_util.h"

using namespace velt;
using namespace velt::openflow;
using ofdesc_test::bytes;

namespace {

// Type numbers for the multipart header. The same values serve the 1.0 statistics messages, whose
// header starts with the same 16-bit type.
enum mp : uint16_t {
  MP_DESC = 0, MP_FLOW = 1, MP_AGGREGATE = 2, MP_TABLE = 3, MP_PORT = 4, MP_QUEUE = 5,
  MP_GROUP = 6, MP_GROUP_DESC = 7, MP_GROUP_FEATURES = 8, MP_PORT_DESC = 13,
};

// The multipart (1.2/1.3) or statistics (1.0) header in front of a body.
bytes multipart(uint8_t version, bool reply, uint16_t type, const bytes &body) {
  // The type goes out in network byte order, followed by two zero flag bytes. From 1.2 on, four
  // bytes of padding make the header 8 bytes long. A 1.3 port description reply thus begins 00 0d
  // 00 00 00 00 00 00.
  bytes b = {static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), 0, 0};
  if (version != 1)
    b.insert(b.end(), 4, 0);
  b.insert(b.end(), body.begin(), body.end());
  // Requests and replies are message types 16 and 17 in version 1, and 18 and 19 in the later
  // versions used here.
  uint8_t msgtype = version == 1 ? (reply ? 17 : 16) : (reply ? 19 : 18);
  return ofdecode::wrap(version, msgtype, b);
}

// Shortcut for replies. Requests call multipart() themselves with reply set to false.
template <class T>
bytes reply_msg(uint8_t version, uint16_t type, T &body) {
  return multipart(version, true, type, ofdesc_test::packed(body));
}

class Oracle : public testing::Test {
 protected:
  // Skipping in SetUp() keeps the test body from running, so a machine without the tools reports
  // skipped tests, not failures.
  void SetUp() override {
    if (!ofdecode::tools_available())
      GTEST_SKIP() << "ovs-ofctl or tshark missing";
  }
  // Decodes in ovs-ofctl with every part present; 1.0 and 1.3 also in tshark.
  void expect_decoded(uint8_t version, const bytes &msg, const std::vector<std::string> &parts) {
    auto r = ofdecode::ovs_print(msg);
    // An ASSERT in a helper leaves only the helper. The calling test goes on with its next
    // message.
    ASSERT_TRUE(r.ok) << r.text;
    for (const auto &p : parts)
      EXPECT_NE(r.text.find(p), std::string::npos) << "missing \"" << p << "\" in:\n" << r.text;
    // A successful run is not enough, because the printed text can still carry a complaint about
    // the message. The text is therefore searched for the error marks as well.
    EXPECT_EQ(r.text.find("decode error"), std::string::npos) << r.text;
    EXPECT_EQ(r.text.find("***"), std::string::npos) << r.text;
    if (version == 1 || version == 4) {
      auto d = ofdecode::tshark_dissect(msg);
      ASSERT_TRUE(d.ok);
      EXPECT_FALSE(d.malformed) << d.text;
    }
  }
};

// Builds a port whose number also shows in its address and name, so a mix-up between ports is
// visible in the output. The number must be a single digit: it completes the last address byte,
// and 10 would give the malformed "010".
cofport sample_port(uint8_t version, uint32_t no) {
  cofport p(version);
  p.set_port_no(no);
  p.set_hwaddr(caddress_ll("02:00:00:00:00:0" + std::to_string(no)));
  p.set_name("port" + std::to_string(no));
  p.set_config(0x1);
  p.set_state(0x4);
  auto &eth = p.set_properties().set_port_desc_ethernet();
  eth.set_curr(0x840);       // 10GB_FD, COPPER
  eth.set_supported(0x2c40);
  // Speeds are in kbit/s, so 10000000 is printed as 10000 Mbps.
  eth.set_curr_speed(10000000);
  eth.set_max_speed(10000000);
  return p;
}

}  // namespace

TEST_F(Oracle, PortDescription13) {
  cofports ports(4);
  // The assignment replaces the whole new entry, including its port number, so key and sample
  // number are kept equal.
  ports.add_port(1) = sample_port(4, 1);
  ports.add_port(2) = sample_port(4, 2);
  expect_decoded(4, reply_msg(4, MP_PORT_DESC, ports),
                 {"OFPST_PORT_DESC reply", " 1(port1): addr:02:00:00:00:00:01", " 2(port2): addr:02:00:00:00:00:02",
                  "config:     PORT_DOWN", "state:      LIVE", "current:    10GB-FD COPPER",
                  "speed: 10000 Mbps now, 10000 Mbps max"});
}

TEST_F(Oracle, PortStatistics) {
  for (uint8_t v : {1, 3, 4}) {
    SCOPED_TRACE(int(v));
    cofportstatsarray a(v);
    auto &r = a.add_port_stats(3);
    r.set_port_no(3);
    // Each counter gets a different value, so a field packed in the wrong place shows up as a
    // missing string.
    r.set_rx_packets(11);
    r.set_tx_bytes(22222);
    r.set_rx_crc_err(5);
    r.set_duration_sec(7);
    expect_decoded(v, reply_msg(v, MP_PORT, a), {"port  3: rx pkts=11", "bytes=22222", "crc=5"});
    // The value for any port is as wide as the port number: 16 bits in version 1, 32 bits later.
    cofport_stats_request q(v, v == 1 ? 0xffff : 0xffffffff);
    expect_decoded(v, multipart(v, false, MP_PORT, ofdesc_test::packed(q)), {"port_no=ANY"});
  }
}

TEST_F(Oracle, FlowStatistics) {
  for (uint8_t v : {1, 3, 4}) {
    SCOPED_TRACE(int(v));
    cofflowstatsarray a(v);
    auto &e = a.add_flow_stats(0);
    e.set_table_id(2);
    e.set_duration_sec(10);
    e.set_priority(100);
    e.set_idle_timeout(30);
    e.set_cookie(0xabcdef);
    e.set_packet_count(5);
    e.set_byte_count(500);
    e.set_match().set_matches().add_ofb_in_port(1);
    // Version 1 entries carry their actions directly, while later versions wrap them in an
    // apply-actions instruction. Both have to print as the same actions=output:2.
    if (v == 1)
      e.set_actions().add_action_output(cindex(0)).set_port_no(2);
    else
      e.set_instructions().add_inst_apply_actions().set_actions().add_action_output(cindex(0)).set_port_no(2);
    expect_decoded(v, reply_msg(v, MP_FLOW, a),
                   {"cookie=0xabcdef", "table=2", "n_packets=5", "n_bytes=500", "idle_timeout=30",
                    "priority=100", "in_port=1", "actions=output:2"});
    cofflow_stats_request q(v);
    q.set_match().set_matches().add_ofb_in_port(1);
    // The output port filter is set to its wildcard, again 32 or 16 bits wide by version, so that
    // only the match restricts the request.
    if (v != 1)
      q.set_out_port(0xffffffff);
    else
      q.set_out_port(0xffff);
    expect_decoded(v, multipart(v, false, MP_FLOW, ofdesc_test::packed(q)), {"in_port=1"});
  }
}

TEST_F(Oracle, AggregateDescriptionTable) {
  for (uint8_t v : {1, 3, 4}) {
    SCOPED_TRACE(int(v));
    cofaggr_stats_reply ag(v);
    ag.set_packet_count(9);
    ag.set_byte_count(900);
    ag.set_flow_count(3);
    expect_decoded(v, reply_msg(v, MP_AGGREGATE, ag), {"packet_count=9", "byte_count=900", "flow_count=3"});
    cofdesc_stats_reply d(v);
    d.set_mfr_desc("maker");
    d.set_hw_desc("hardware");
    d.set_sw_desc("software");
    d.set_serial_num("SN42");
    d.set_dp_desc("datapath");
    expect_decoded(v, reply_msg(v, MP_DESC, d),
                   {"Manufacturer: maker", "Hardware: hardware", "Software: software", "Serial Num: SN42",
                    "DP Description: datapath"});
    coftablestatsarray t(v);
    auto &e = t.add_table_stats(0);
    e.set_table_id(0);
    e.set_name("classifier");
    e.set_active_count(4);
    e.set_lookup_count(40);
    e.set_matched_count(30);
    e.set_max_entries(1000);
    // Only the three counters are expected for all versions. The 1.3 table record has no room for
    // the name or the maximum number of entries set above.
    expect_decoded(v, reply_msg(v, MP_TABLE, t), {"active=4", "lookup=40", "matched=30"});
  }
}

TEST_F(Oracle, QueueStatistics) {
  for (uint8_t v : {1, 3, 4}) {
    SCOPED_TRACE(int(v));
    cofqueuestatsarray a(v);
    // The key pair selects the entry in the array, and the test also sets port and queue in the
    // record, since those fields are what goes on the wire.
    auto &q = a.add_queue_stats(2, 1);
    q.set_port_no(2);
    q.set_queue_id(1);
    q.set_tx_bytes(1000);
    q.set_tx_packets(10);
    q.set_tx_errors(1);
    expect_decoded(v, reply_msg(v, MP_QUEUE, a), {"port 2 queue 1: bytes=1000, pkts=10, errors=1"});
  }
}

TEST_F(Oracle, GroupBodies) {
  // Version 1 is left out because OpenFlow 1.0 has no groups.
  for (uint8_t v : {3, 4}) {
    SCOPED_TRACE(int(v));
    cofgroupstatsarray a(v);
    auto &g = a.add_group_stats(7);
    g.set_group_id(7);
    g.set_ref_count(2);
    g.set_packet_count(12);
    g.set_byte_count(1200);
    // The counter's key 0 is its position in the record, which ovs-ofctl prints as bucket0.
    g.set_bucket_counters().add_bucket_counter(0).set_packet_count(12);
    expect_decoded(v, reply_msg(v, MP_GROUP, a), {"group_id=7", "ref_count=2", "packet_count=12", "byte_count=1200",
                                                  "bucket0:packet_count=12"});
    cofgroupdescstatsarray d(v);
    auto &gd = d.add_group_desc_stats(7);
    gd.set_group_id(7);
    // Type 1 is a select group, the kind in which the bucket weight set below has a meaning.
    gd.set_type(1);
    auto &bk = gd.set_buckets().add_bucket(0);
    bk.set_weight(5);
    bk.set_actions().add_action_output(cindex(0)).set_port_no(3);
    expect_decoded(v, reply_msg(v, MP_GROUP_DESC, d), {"group_id=7,type=select", "weight:5", "actions=output:3"});
    cofgroup_features_stats_reply f(v);
    f.set_types(0xf);
    f.set_capabilities(0x3);
    // One limit per group type, indexed by type number: 10 for type 0 prints as 0xa under "all
    // group", and 20 for type 1 as 0x14 under "select group". The types mask 0xf announces all
    // four.
    f.set_max_groups({10, 20, 30, 40});
    f.set_actions({1, 1, 1, 1});
    expect_decoded(v, reply_msg(v, MP_GROUP_FEATURES, f), {"all group", "max_groups=0xa", "select group",
                                                           "max_groups=0x14"});
  }
}
