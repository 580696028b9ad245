/*
 * Turns the selecting fields of a frame into an empty message object of the matching class, and
 * supplies ready-filled messages to run through it. The pieces chain together: take an entry from
 * samples() whose mask allows a version, call its builder, flatten the result with packed(), and
 * give the bytes to make_for(), which picks a class from them. make_for() reads only version, type
 * and multipart type; the body is left for the caller to unpack into the returned object. The
 * sample_* helpers return fresh values, so callers may change them freely, while the static tables
 * behind samples() and frame60() are handed out as const. Version bytes 1, 3 and 4 mean OpenFlow
 * 1.0, 1.2 and 1.3, and much of the branching exists because field widths and message layouts
 * differ between them.
 */
#pragma once
// What the message tests share: a parser that picks the class by version,
// type and multipart type the way the socket does, and one sample of every
// message class per version.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <velt/common/openflow/messages/cofmsg_aggr_stats.h>
#include <velt/common/openflow/messages/cofmsg_async_config.h>
#include <velt/common/openflow/messages/cofmsg_experimenter_stats.h>
#include <velt/common/openflow/messages/cofmsg_flow_stats.h>
#include <velt/common/openflow/messages/cofmsg_group_stats.h>
#include <velt/common/openflow/messages/cofmsg_meter_config_stats.h>
#include <velt/common/openflow/messages/cofmsg_meter_mod.h>
#include <velt/common/openflow/messages/cofmsg_meter_stats.h>
#include <velt/common/openflow/messages/cofmsg_queue_stats.h>
#include <velt/common/openflow/messages/cofmsg_table_features_stats.h>
#include <velt/common/openflow/messages/cofmsg_barrier.h>
#include <velt/common/openflow/messages/cofmsg_hello.h>
#include <velt/common/openflow/messages/cofmsg_port_stats.h>
#include <velt/common/openflow/messages/cofmsg_port_status.h>
#include <velt/common/openflow/messages/cofmsg_config.h>
#include <velt/common/openflow/messages/cofmsg_desc_stats.h>
#include <velt/common/openflow/messages/cofmsg_echo.h>
#include <velt/common/openflow/messages/cofmsg_error.h>
#include <velt/common/openflow/messages/cofmsg_experimenter.h>
#include <velt/common/openflow/messages/cofmsg_features.h>
#include <velt/common/openflow/messages/cofmsg_flow_mod.h>
#include <velt/common/openflow/messages/cofmsg_flow_removed.h>
#include <velt/common/openflow/messages/cofmsg_group_desc_stats.h>
#include <velt/common/openflow/messages/cofmsg_group_features_stats.h>
#include <velt/common/openflow/messages/cofmsg_group_mod.h>
#include <velt/common/openflow/messages/cofmsg_meter_features_stats.h>
#include <velt/common/openflow/messages/cofmsg_packet_in.h>
#include <velt/common/openflow/messages/cofmsg_packet_out.h>
#include <velt/common/openflow/messages/cofmsg_port_desc_stats.h>
#include <velt/common/openflow/messages/cofmsg_port_mod.h>
#include <velt/common/openflow/messages/cofmsg_queue_get_config.h>
#include <velt/common/openflow/messages/cofmsg_role.h>
#include <velt/common/openflow/messages/cofmsg_table_mod.h>
#include <velt/common/openflow/messages/cofmsg_table_stats.h>
#include <velt/common/openflow/wire.h>

namespace msgtest {

using bytes = std::vector<uint8_t>;
using namespace velt;
using namespace velt::openflow;

// A default-built object of the class a received frame selects, or null
// for a type this library has no class for yet.
inline std::unique_ptr<cofmsg> make_for(uint8_t version, uint8_t type, uint16_t stats_type) {
  // Version 1 stops at multipart type 5, version 3 at 8, and any other version byte gets the limit
  // 13. For example type 9 (meter) is refused for version 3 because 9 > 8, but accepted for
  // version 4. The experimenter type is tested on its own because its value lies far above these
  // ranges.
  const bool of10 = version == 1;
  // Multipart kinds each version knows; others are refused like the socket does.
  const bool known = stats_type == OFPMP_EXPERIMENTER || stats_type <= (of10 ? 5 : version == 3 ? 8 : 13);
// The macro pastes request or reply into each class name, so one table of multipart types serves
// both directions and the two cannot drift apart. A new multipart kind needs both a case here and
// a limit in known that lets it through, otherwise the early return hides the case.
#define OFMSG_STATS_CASES(dir)                                                            \
  [&]() -> std::unique_ptr<cofmsg> {                                                      \
    if (!known)                                                                           \
      return nullptr;                                                                     \
    switch (stats_type) {                                                                 \
      case OFPMP_DESC: return std::make_unique<cofmsg_desc_stats_##dir>();                \
      case OFPMP_FLOW: return std::make_unique<cofmsg_flow_stats_##dir>();                \
      case OFPMP_AGGREGATE: return std::make_unique<cofmsg_aggr_stats_##dir>();           \
      case OFPMP_TABLE: return std::make_unique<cofmsg_table_stats_##dir>();              \
      case OFPMP_PORT_STATS: return std::make_unique<cofmsg_port_stats_##dir>();          \
      case OFPMP_QUEUE: return std::make_unique<cofmsg_queue_stats_##dir>();              \
      case OFPMP_GROUP: return std::make_unique<cofmsg_group_stats_##dir>();              \
      case OFPMP_GROUP_DESC: return std::make_unique<cofmsg_group_desc_stats_##dir>();    \
      case OFPMP_GROUP_FEATURES: return std::make_unique<cofmsg_group_features_stats_##dir>(); \
      case OFPMP_METER: return std::make_unique<cofmsg_meter_stats_##dir>();              \
      case OFPMP_METER_CONFIG: return std::make_unique<cofmsg_meter_config_stats_##dir>(); \
      case OFPMP_METER_FEATURES: return std::make_unique<cofmsg_meter_features_stats_##dir>(); \
      case OFPMP_TABLE_FEATURES: return std::make_unique<cofmsg_table_features_stats_##dir>(); \
      case OFPMP_PORT_DESC: return std::make_unique<cofmsg_port_desc_stats_##dir>();      \
      case OFPMP_EXPERIMENTER: return std::make_unique<cofmsg_experimenter_stats_##dir>(); \
      default: return nullptr;                                                            \
    }                                                                                     \
  }
  // These only define the lambdas; nothing is allocated until a type switch below calls one. They
  // capture known and stats_type by reference, which holds because they are called before this
  // function returns.
  auto stats_request = OFMSG_STATS_CASES(request);
  auto stats_reply = OFMSG_STATS_CASES(reply);
#undef OFMSG_STATS_CASES
  // Types 0 to 14 carry the same number in every version handled here, so they are resolved before
  // looking at the version. Anything higher falls out through the default, since the numbering
  // splits from 15 on.
  switch (type) {
    case 0: return std::make_unique<cofmsg_hello>();
    case 6: return std::make_unique<cofmsg_features_reply>();
    case 12: return std::make_unique<cofmsg_port_status>();
    case 1: return std::make_unique<cofmsg_error>();
    case 2: return std::make_unique<cofmsg_echo_request>();
    case 3: return std::make_unique<cofmsg_echo_reply>();
    case 4: return std::make_unique<cofmsg_experimenter>();
    case 5: return std::make_unique<cofmsg_features_request>();
    case 7: return std::make_unique<cofmsg_get_config_request>();
    case 8: return std::make_unique<cofmsg_get_config_reply>();
    case 9: return std::make_unique<cofmsg_set_config>();
    case 10: return std::make_unique<cofmsg_packet_in>();
    case 11: return std::make_unique<cofmsg_flow_removed>();
    case 13: return std::make_unique<cofmsg_packet_out>();
    case 14: return std::make_unique<cofmsg_flow_mod>();
    default: break;
  }
  // In 1.0 there is no group mod or table mod, so the later types sit lower: 15 is a port mod here
  // but a group mod below, and multipart is 16 and 17 rather than 18 and 19. Every path in this
  // switch returns, so version 1 never reaches the table below it.
  if (of10) {
    switch (type) {
      case 15: return std::make_unique<cofmsg_port_mod>();
      case 16: return stats_request();
      case 17: return stats_reply();
      case 18: return std::make_unique<cofmsg_barrier_request>();
      case 19: return std::make_unique<cofmsg_barrier_reply>();
      case 20: return std::make_unique<cofmsg_queue_get_config_request>();
      case 21: return std::make_unique<cofmsg_queue_get_config_reply>();
      default: return nullptr;
    }
  }
  // Numbering for every version other than 1. Type 18 with a multipart type the version does not
  // know yields null from the lambda, the same result as an unknown message type.
  switch (type) {
    case 15: return std::make_unique<cofmsg_group_mod>();
    case 16: return std::make_unique<cofmsg_port_mod>();
    case 17: return std::make_unique<cofmsg_table_mod>();
    case 18: return stats_request();
    case 19: return stats_reply();
    case 20: return std::make_unique<cofmsg_barrier_request>();
    case 21: return std::make_unique<cofmsg_barrier_reply>();
    case 22: return std::make_unique<cofmsg_queue_get_config_request>();
    case 23: return std::make_unique<cofmsg_queue_get_config_reply>();
    case 24: return std::make_unique<cofmsg_role_request>();
    case 25: return std::make_unique<cofmsg_role_reply>();
    case 26: return std::make_unique<cofmsg_get_async_config_request>();
    case 27: return std::make_unique<cofmsg_get_async_config_reply>();
    case 28: return std::make_unique<cofmsg_set_async_config>();
    case 29: return std::make_unique<cofmsg_meter_mod>();
    default: return nullptr;
  }
}

// The object for a frame; the frame must hold the header (and the multipart
// header for multipart types).
inline std::unique_ptr<cofmsg> make_for(const bytes &frame) {
  // The OpenFlow header takes 8 bytes, so the multipart type starts at offset 8 and needs 10 bytes
  // in the frame. For other messages these bytes are body data or absent, which does no harm
  // because only the multipart cases look at stats_type. The version and type bytes are read
  // without a size check, hence the precondition above.
  uint16_t stats_type = frame.size() >= 10 ? wire::get16(frame.data() + 8) : 0;
  return make_for(frame[0], frame[1], stats_type);
}

// Flattens a message into a buffer of exactly its own length. length() has to be asked first
// because pack() writes into memory the caller provides, and the returned vector owns the bytes
// independently of m.
inline bytes packed(cofmsg &m) {
  bytes b(m.length());
  m.pack(b.data(), b.size());
  return b;
}

// One named entry of the sample list. The builder does not test the version itself, so check the
// mask first, as in versions & (1 << v), and only then call build(v). Each call makes a new
// message owned by the caller.
struct sample {
  std::string name;
  std::function<std::unique_ptr<cofmsg>(uint8_t version)> build;
  uint8_t versions;  // bit v: the class serves version byte v
};

// Masks with one bit per version byte: all is 2 + 8 + 16 = 0x1a for versions 1, 3 and 4, v3up
// drops bit 1 to give 0x18, and v4 keeps only bit 4. Version 2 is in none of them.
constexpr uint8_t all = 0x1a, v3up = 0x18, v4 = 0x10;

// A 60-byte Ethernet/IPv4/UDP frame, as a switch would hand it up.
inline const uint8_t *frame60() {
  // The initialisers give 14 + 20 + 8 = 42 bytes and the language zeroes the other 18, which act
  // as UDP payload. The lengths inside agree with that: IPv4 says 0x2e = 46 = 60 - 14, and UDP
  // says 0x1a = 26 = 46 - 20. Change the array size and both must change too.
  static const uint8_t f[60] = {
      0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00,  // Ethernet
      0x45, 0x00, 0x00, 0x2e, 0x00, 0x01, 0x00, 0x00, 0x40, 0x11, 0x00, 0x00,              // IPv4
      10, 0, 0, 1, 10, 0, 0, 2,                                                              //
      0x04, 0x00, 0x00, 0x35, 0x00, 0x1a, 0x00, 0x00,                                        // UDP
  };
  // The array is static, so the pointer stays valid after the call, but it carries no length;
  // callers pass 60 themselves.
  return f;
}

// A flow mod that matches TCP port 80 traffic from port 3 and outputs to port 2, expressed in the
// structures the given version uses. The version passed here must equal that of the message it is
// put into.
inline cofflowmod sample_flowmod(uint8_t version) {
  cofflowmod fm(version);
  fm.set_command(0);
  fm.set_table_id(version == 1 ? 0 : 10);
  fm.set_priority(0x1234);
  fm.set_cookie(0xabcd);
  fm.set_idle_timeout(30);
  fm.set_hard_timeout(60);
  fm.set_buffer_id(0xffffffff);
  // Port numbers are 16 bits wide in 1.0 and 32 bits later, so the "no restriction" value is all
  // ones at the matching width. The same choice returns in the stats requests below.
  fm.set_out_port(version == 1 ? 0xffff : 0xffffffff);
  // The reference matters: a plain auto would copy the match list, and the fields added next would
  // never reach fm.
  auto &m = fm.set_match().set_matches();
  m.add_ofb_in_port(3);
  m.add_ofb_eth_type(0x0800);
  if (version == 1) {  // the 1.0 match keeps network fields in its own forms
    m.add_ofx_nw_proto(6);
    m.add_ofx_tp_dst(80);
  } else {
    // Each field rests on the one before: the Ethernet type 0x0800 makes the IP protocol
    // meaningful, and protocol 6 is TCP, which the TCP port needs.
    m.add_ofb_ip_proto(6);
    m.add_ofb_tcp_dst(80);
  }
  // A 1.0 flow mod carries its actions directly, while later versions wrap them in instructions,
  // here a single apply-actions. The resulting output to port 2 is the same either way.
  if (version == 1) {
    fm.set_actions().add_action_output(cindex(0)).set_port_no(2);
  } else {
    auto &a = fm.set_instructions().add_inst_apply_actions().set_actions();
    a.add_action_output(cindex(0)).set_port_no(2);
  }
  return fm;
}

// A small match shared by several samples. Version 1 holds only the in-port, the others also an
// Ethernet type, so expected contents and packed size depend on the version. The in-port 7 is also
// relied on by the packet_in sample.
inline cofmatch sample_match(uint8_t version) {
  cofmatch m(version);
  m.set_matches().add_ofb_in_port(7);
  if (version != 1)
    m.set_matches().add_ofb_eth_type(0x0800);
  return m;
}

// Describes port 5. Callers store it with add_port(5), so the number set here and that key have to
// be changed together.
inline cofport sample_port(uint8_t version) {
  cofport p(version);
  p.set_port_no(5);
  p.set_hwaddr(caddress_ll("00:11:22:33:44:55"));
  p.set_name("eth5");
  p.set_config(1);
  p.set_state(1);
  return p;
}

// Builds n entries numbered from 1, so n = 0 gives an empty array. Values scale with the port
// number to tell entries apart: port 1 gets 100 packets received and 6400 bytes sent, port 2 gets
// 200 and 12800.
inline cofportstatsarray sample_port_stats(uint8_t version, unsigned n = 2) {
  cofportstatsarray a(version);
  for (uint32_t i = 1; i <= n; i++) {
    auto &e = a.add_port_stats(i);
    e.set_port_no(i);  // the array keys entries but leaves their own number to us
    e.set_rx_packets(100 * i);
    e.set_tx_bytes(6400 * i);
  }
  return a;
}

// One sample of every message class; a class appears for the versions it serves.
inline const std::vector<sample> &samples() {
  // Static storage lets the capture-free lambdas below use these arrays and keeps them alive for
  // as long as the list. The 5-byte one is deliberately useful as a length that is not a multiple
  // of 8, next to the 8-byte one.
  static const uint8_t data5[] = {1, 2, 3, 4, 5};
  static const uint8_t data8[] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Built once, on the first call, and then shared read-only; only the builders are stored, so no
  // message exists until one is called. The second constructor argument differs in every entry,
  // covering 0x10 to 0x49 without gaps, so a new sample can take 0x4a and stay distinguishable.
  static const std::vector<sample> list = {
      {"hello",
       [](uint8_t v) {
         cofhelloelems e;
         auto &bm = e.add_hello_elem_versionbitmap();
         bm.add_ofp_version(1);
         bm.add_ofp_version(3);
         bm.add_ofp_version(4);
         return std::make_unique<cofmsg_hello>(v, 0x10, e);
       },
       all},
      {"features_reply",
       [](uint8_t v) {
         cofports ports(v);
         ports.add_port(5) = sample_port(v);
         // Two arguments depend on the version: the auxiliary id exists only in 1.3 and the action
         // bitmap only in 1.0. They are zero elsewhere, because a value without a wire field could
         // not survive packing and parsing.
         return std::make_unique<cofmsg_features_reply>(v, 0x2b, 0x0000aabbccddeeffULL, 256, 254, 0x47,
                                                        v == 4 ? 1 : 0, v == 1 ? 0xfff : 0, ports);
       },
       all},
      {"port_status", [](uint8_t v) { return std::make_unique<cofmsg_port_status>(v, 0x2c, 2, sample_port(v)); },
       all},
      {"get_async_config_request",
       [](uint8_t v) { return std::make_unique<cofmsg_get_async_config_request>(v, 0x2d); }, v4},
      {"get_async_config_reply",
       [](uint8_t v) {
         cofasync_config c(v);
         // The setters return references, so the value is assigned rather than passed. Each mask
         // has one bit per reason: 3 selects reasons 0 and 1, 7 selects 0 to 2, and 15 selects 0
         // to 3.
         c.set_packet_in_mask_master() = 3;
         c.set_packet_in_mask_slave() = 0;
         c.set_port_status_mask_master() = 7;
         c.set_port_status_mask_slave() = 7;
         c.set_flow_removed_mask_master() = 15;
         c.set_flow_removed_mask_slave() = 0;
         return std::make_unique<cofmsg_get_async_config_reply>(v, 0x2e, c);
       },
       v4},
      {"set_async_config",
       [](uint8_t v) {
         cofasync_config c(v);
         c.set_packet_in_mask_master() = 1;
         c.set_packet_in_mask_slave() = 0;
         c.set_port_status_mask_master() = 7;
         c.set_port_status_mask_slave() = 0;
         c.set_flow_removed_mask_master() = 1;
         c.set_flow_removed_mask_slave() = 0;
         return std::make_unique<cofmsg_set_async_config>(v, 0x2f, c);
       },
       v4},
      {"queue_get_config_reply",
       [](uint8_t v) {
         cofpacket_queues q(v);
         auto &pq = q.add_pqueue(2, 1);
         pq.set_queue_props().add_queue_prop_min_rate().set_rate(500);
         return std::make_unique<cofmsg_queue_get_config_reply>(v, 0x32, 2, q);
       },
       all},
      {"meter_mod",
       [](uint8_t v) {
         cofmeter_bands b(v);
         // Bound by reference so that the rate and burst size land in the band held by b, which
         // must be complete before it goes into the message.
         auto &drop = b.add_meter_band_drop(0);
         drop.set_rate(1000);
         drop.set_burst_size(100);
         return std::make_unique<cofmsg_meter_mod>(v, 0x33, 0, 0x5, 1, b);
       },
       v4},
      {"desc_stats_reply",
       [](uint8_t v) {
         cofdesc_stats_reply d(v);
         d.set_mfr_desc("maker");
         d.set_hw_desc("hardware");
         d.set_sw_desc("software");
         d.set_serial_num("0042");
         d.set_dp_desc("datapath");
         return std::make_unique<cofmsg_desc_stats_reply>(v, 0x34, 0, d);
       },
       all},
      {"flow_stats_request",
       [](uint8_t v) {
         cofflow_stats_request r(v);
         r.set_table_id(0xff);
         r.set_out_port(v == 1 ? 0xffff : 0xffffffff);
         r.set_out_group(0xffffffff);
         r.set_match(sample_match(v));
         return std::make_unique<cofmsg_flow_stats_request>(v, 0x35, 0, r);
       },
       all},
      {"flow_stats_reply",
       [](uint8_t v) {
         cofflowstatsarray a(v);
         // Two entries with slightly different values, priorities 100 and 101, packets 10 and 11,
         // bytes 640 and 641, so that a parser which repeats or swaps entries gives a visibly
         // different result.
         for (uint32_t i = 0; i < 2; i++) {
           auto &e = a.add_flow_stats(i);
           e.set_table_id(0);
           e.set_priority(static_cast<uint16_t>(100 + i));
           e.set_duration_sec(5);
           e.set_packet_count(10 + i);
           e.set_byte_count(640 + i);
           e.set_cookie(0x99);
           e.set_match() = sample_match(v);
           if (v == 1)
             e.set_actions().add_action_output(cindex(0)).set_port_no(2);
           else
             e.set_instructions().add_inst_apply_actions().set_actions().add_action_output(cindex(0)).set_port_no(2);
         }
         return std::make_unique<cofmsg_flow_stats_reply>(v, 0x36, 0, a);
       },
       all},
      {"aggr_stats_request",
       [](uint8_t v) {
         cofaggr_stats_request r(v);
         r.set_table_id(0xff);
         r.set_out_port(v == 1 ? 0xffff : 0xffffffff);
         r.set_out_group(0xffffffff);
         return std::make_unique<cofmsg_aggr_stats_request>(v, 0x37, 0, r);
       },
       all},
      {"aggr_stats_reply",
       [](uint8_t v) {
         cofaggr_stats_reply r(v);
         r.set_packet_count(1000);
         r.set_byte_count(64000);
         r.set_flow_count(7);
         return std::make_unique<cofmsg_aggr_stats_reply>(v, 0x38, 0, r);
       },
       all},
      {"table_stats_reply",
       [](uint8_t v) {
         coftablestatsarray a(v);
         auto &t = a.add_table_stats(0);
         t.set_table_id(0);
         t.set_name("classifier");
         return std::make_unique<cofmsg_table_stats_reply>(v, 0x39, 0, a);
       },
       all},
      {"queue_stats_request",
       [](uint8_t v) {
         // The port wildcard is 0xfffc for 1.0, unlike the 0xffff used in the flow and aggregate
         // requests, because 1.0 has separate values for all ports and no port. The queue wildcard
         // is 32 bits wide in every version.
         return std::make_unique<cofmsg_queue_stats_request>(v, 0x3a, 0,
                                                             cofqueue_stats_request(v, v == 1 ? 0xfffc : 0xffffffff, 0xffffffff));
       },
       all},
      {"queue_stats_reply",
       [](uint8_t v) {
         cofqueuestatsarray a(v);
         // The key is port then queue, and both numbers are set again on the entry, as with the
         // port stats entries above.
         auto &q = a.add_queue_stats(1, 2);
         q.set_port_no(1);
         q.set_queue_id(2);
         q.set_tx_packets(33);
         return std::make_unique<cofmsg_queue_stats_reply>(v, 0x3b, 0, a);
       },
       all},
      {"group_stats_request",
       [](uint8_t v) { return std::make_unique<cofmsg_group_stats_request>(v, 0x3c, 0, cofgroup_stats_request(v, 7)); },
       v3up},
      {"group_stats_reply",
       [](uint8_t v) {
         cofgroupstatsarray a(v);
         auto &g = a.add_group_stats(7);
         g.set_group_id(7);
         g.set_packet_count(5);
         return std::make_unique<cofmsg_group_stats_reply>(v, 0x3d, 0, a);
       },
       v3up},
      {"group_desc_stats_reply",
       [](uint8_t v) {
         cofgroupdescstatsarray a(v);
         auto &g = a.add_group_desc_stats(7);
         g.set_group_id(7);
         g.set_type(OFPGT_INDIRECT);
         // An indirect group has exactly one bucket, so add no second one while the type stays as
         // it is. Watch port and watch group are all ones, meaning that none is watched.
         auto &b = g.set_buckets().add_bucket(0);
         b.set_watch_port(0xffffffff);
         b.set_watch_group(0xffffffff);
         b.set_actions().add_action_output(cindex(0)).set_port_no(2);
         return std::make_unique<cofmsg_group_desc_stats_reply>(v, 0x3e, 0, a);
       },
       v3up},
      {"group_features_stats_reply",
       [](uint8_t v) {
         cofgroup_features_stats_reply f(v);
         f.set_types(0xf);
         f.set_capabilities(0x7);
         return std::make_unique<cofmsg_group_features_stats_reply>(v, 0x3f, 0, f);
       },
       v3up},
      {"meter_stats_request",
       [](uint8_t v) { return std::make_unique<cofmsg_meter_stats_request>(v, 0x40, 0, cofmeter_stats_request(v, 1)); },
       v4},
      {"meter_stats_reply",
       [](uint8_t v) {
         cofmeterstatsarray a(v);
         // The key 0 is just a slot in the array; the meter's own id is the 1 set on the next
         // line. The meter config entry below follows the same pattern.
         auto &m = a.add_meter_stats(0);
         m.set_meter_id(1);
         m.set_flow_count(2);
         return std::make_unique<cofmsg_meter_stats_reply>(v, 0x41, 0, a);
       },
       v4},
      {"meter_config_stats_request",
       [](uint8_t v) {
         return std::make_unique<cofmsg_meter_config_stats_request>(v, 0x42, 0, cofmeter_config_request(v, 1));
       },
       v4},
      {"meter_config_stats_reply",
       [](uint8_t v) {
         cofmeterconfigarray a(v);
         auto &m = a.add_meter_config(0);
         m.set_meter_id(1);
         m.set_flags(0x5);
         return std::make_unique<cofmsg_meter_config_stats_reply>(v, 0x43, 0, a);
       },
       v4},
      {"meter_features_stats_reply",
       [](uint8_t v) {
         return std::make_unique<cofmsg_meter_features_stats_reply>(v, 0x44, 0, cofmeter_features_reply(v, 100, 2));
       },
       v4},
      {"port_desc_stats_reply",
       [](uint8_t v) {
         cofports ports(v);
         ports.add_port(5) = sample_port(v);
         return std::make_unique<cofmsg_port_desc_stats_reply>(v, 0x45, 0, ports);
       },
       v4},
      {"table_features_stats_request",
       [](uint8_t v) { return std::make_unique<cofmsg_table_features_stats_request>(v, 0x46); }, v4},
      {"table_features_stats_reply",
       [](uint8_t v) {
         coftables t(v);
         auto &f = t.add_table(0);
         f.set_table_id(0);
         f.set_name("classifier");
         f.set_max_entries(1000);
         return std::make_unique<cofmsg_table_features_stats_reply>(v, 0x47, 0, t);
       },
       v4},
      {"experimenter_stats_request",
       [](uint8_t v) {
         // The 5-byte payload checks that its length is taken exactly, without rounding up to 8;
         // the matching reply carries 8 bytes.
         return std::make_unique<cofmsg_experimenter_stats_request>(v, 0x48, 0, 0xabcdef, 9, cmemory(data5, 5));
       },
       all},
      {"experimenter_stats_reply",
       [](uint8_t v) {
         return std::make_unique<cofmsg_experimenter_stats_reply>(v, 0x49, 0, 0xabcdef, 9, cmemory(data8, 8));
       },
       all},
      {"port_stats_request",
       [](uint8_t v) {
         return std::make_unique<cofmsg_port_stats_request>(v, 0x30, 0, cofport_stats_request(v, 3));
       },
       all},
      {"port_stats_reply",
       [](uint8_t v) { return std::make_unique<cofmsg_port_stats_reply>(v, 0x31, 0, sample_port_stats(v)); }, all},
      {"echo_request", [](uint8_t v) { return std::make_unique<cofmsg_echo_request>(v, 0x11, data5, 5); }, all},
      {"echo_reply", [](uint8_t v) { return std::make_unique<cofmsg_echo_reply>(v, 0x12, data5, 5); }, all},
      {"barrier_request", [](uint8_t v) { return std::make_unique<cofmsg_barrier_request>(v, 0x13); }, all},
      {"barrier_reply", [](uint8_t v) { return std::make_unique<cofmsg_barrier_reply>(v, 0x14); }, all},
      {"features_request", [](uint8_t v) { return std::make_unique<cofmsg_features_request>(v, 0x15); }, all},
      {"get_config_request", [](uint8_t v) { return std::make_unique<cofmsg_get_config_request>(v, 0x16); }, all},
      {"get_config_reply", [](uint8_t v) { return std::make_unique<cofmsg_get_config_reply>(v, 0x17, 1, 128); }, all},
      {"set_config", [](uint8_t v) { return std::make_unique<cofmsg_set_config>(v, 0x18, 2, 0xffff); }, all},
      {"experimenter",
       [](uint8_t v) { return std::make_unique<cofmsg_experimenter>(v, 0x19, 0x00abcdef, v == 1 ? 0 : 7, data5, 5); },
       all},
      {"error",
       [](uint8_t v) {
         // An error quotes the message that caused it, so a complete echo request is packed first:
         // 8 header bytes plus 5 of data, 13 in all. It uses the same 0x1a as the error, since an
         // error answers under the transaction id of its request. The temporary message lives
         // until packed() has returned.
         bytes offending = packed(*std::make_unique<cofmsg_echo_request>(v, 0x1a, data5, 5));
         return std::make_unique<cofmsg_error_bad_request_bad_len>(v, 0x1a, offending.data(), offending.size());
       },
       all},
      {"flow_mod", [](uint8_t v) { return std::make_unique<cofmsg_flow_mod>(v, 0x1b, sample_flowmod(v)); }, all},
      {"group_mod",
       [](uint8_t v) {
         cofgroupmod gm(v, OFPGC_ADD, OFPGT_ALL, 7);
         auto &b = gm.set_buckets().add_bucket(0);
         b.set_watch_port(0xffffffff);
         b.set_watch_group(0xffffffff);
         b.set_actions().add_action_output(cindex(0)).set_port_no(3);
         return std::make_unique<cofmsg_group_mod>(v, 0x1c, gm);
       },
       v3up},
      {"port_mod",
       [](uint8_t v) {
         return std::make_unique<cofmsg_port_mod>(v, 0x1d, 5, caddress_ll("00:11:22:33:44:55"), 1, 1, 0x20);
       },
       all},
      {"table_mod", [](uint8_t v) { return std::make_unique<cofmsg_table_mod>(v, 0x1e, 3, 3); }, v3up},
      {"queue_get_config_request",
       [](uint8_t v) { return std::make_unique<cofmsg_queue_get_config_request>(v, 0x1f, 2); }, all},
      {"packet_in",
       [](uint8_t v) {
         // Fields are zeroed where the version lacks them: the table id is missing in 1.0 and the
         // cookie exists only in 1.3. The in-port is a field of its own in 1.0 and part of the
         // match later, and both routes give port 7 because sample_match() uses that number.
         return std::make_unique<cofmsg_packet_in>(v, 0x20, 0xffffffff, 60, 1, v == 1 ? 0 : 2, v == 4 ? 0x77 : 0,
                                                   v == 1 ? 7 : 0,
                                                   sample_match(v), frame60(), 60);
       },
       all},
      {"packet_out",
       [](uint8_t v) {
         cofactions a(v);
         a.add_action_output(cindex(0)).set_port_no(1);
         // The in-port is the reserved controller port, again at 16 or 32 bits. Buffer id
         // 0xffffffff means the switch holds no copy, so the 60-byte frame travels in the message
         // itself.
         return std::make_unique<cofmsg_packet_out>(v, 0x21, 0xffffffff, v == 1 ? 0xfffd : 0xfffffffd, a,
                                                    frame60(), 60);
       },
       all},
      {"flow_removed",
       [](uint8_t v) {
         // A 1.0 flow removed has neither a table id nor a hard timeout, so both are zero there;
         // later versions get 4 and 60. The idle timeout of 30 is present in every version.
         return std::make_unique<cofmsg_flow_removed>(v, 0x22, sample_match(v), 0x99, 0x100, 1, v == 1 ? 0 : 4, 10,
                                                      500, 30, v == 1 ? 0 : 60, 1000, 64000);
       },
       all},
      {"role_request",
       [](uint8_t v) {
         // Request and reply use different roles and generation ids, 5 here and 6 in the reply, so
         // mixing up the two shows in the values as well as in the type.
         cofrole r(v);
         r.set_role(OFPCR_ROLE_MASTER);
         r.set_generation_id(5);
         return std::make_unique<cofmsg_role_request>(v, 0x23, r);
       },
       v3up},
      {"role_reply",
       [](uint8_t v) {
         cofrole r(v);
         r.set_role(OFPCR_ROLE_SLAVE);
         r.set_generation_id(6);
         return std::make_unique<cofmsg_role_reply>(v, 0x24, r);
       },
       v3up},
      {"desc_stats_request", [](uint8_t v) { return std::make_unique<cofmsg_desc_stats_request>(v, 0x25); }, all},
      {"table_stats_request", [](uint8_t v) { return std::make_unique<cofmsg_table_stats_request>(v, 0x26); }, all},
      {"group_desc_stats_request",
       [](uint8_t v) { return std::make_unique<cofmsg_group_desc_stats_request>(v, 0x27); }, v3up},
      {"group_features_stats_request",
       [](uint8_t v) { return std::make_unique<cofmsg_group_features_stats_request>(v, 0x28); }, v3up},
      {"meter_features_stats_request",
       [](uint8_t v) { return std::make_unique<cofmsg_meter_features_stats_request>(v, 0x29); }, v4},
      {"port_desc_stats_request",
       [](uint8_t v) { return std::make_unique<cofmsg_port_desc_stats_request>(v, 0x2a); }, v4},
  };
  return list;
}

}  // namespace msgtest
