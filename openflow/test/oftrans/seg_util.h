/*
 * Gives tests one table of multipart message kinds, each row pairing a builder with the reader
 * that undoes it. A test picks a row by name, makes entries within the row's key limit, builds a
 * message from them, and compares what the reader returns with what went in. Kinds with an array
 * body hold one element per entry, while kinds with a single structure use key 0 and carry just
 * the mark. Builders return a message made with new, which the caller has to delete or hand on.
 */
#pragma once
// Multipart messages of every kind built from a list of (key, mark) entries
// and read back the same way, so that joining and splitting can be checked
// on one table of kinds. The mark is a value stored in each entry; a kind
// whose entries carry lists (group descriptions) encodes it in the list, so
// that a list that was not refilled reads back wrong.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <velt/common/openflow/messages/cofmsg_aggr_stats.h>
#include <velt/common/openflow/messages/cofmsg_desc_stats.h>
#include <velt/common/openflow/messages/cofmsg_flow_stats.h>
#include <velt/common/openflow/messages/cofmsg_group_desc_stats.h>
#include <velt/common/openflow/messages/cofmsg_group_features_stats.h>
#include <velt/common/openflow/messages/cofmsg_group_stats.h>
#include <velt/common/openflow/messages/cofmsg_meter_config_stats.h>
#include <velt/common/openflow/messages/cofmsg_meter_features_stats.h>
#include <velt/common/openflow/messages/cofmsg_meter_stats.h>
#include <velt/common/openflow/messages/cofmsg_port_desc_stats.h>
#include <velt/common/openflow/messages/cofmsg_port_stats.h>
#include <velt/common/openflow/messages/cofmsg_queue_stats.h>
#include <velt/common/openflow/messages/cofmsg_table_features_stats.h>
#include <velt/common/openflow/messages/cofmsg_table_stats.h>

namespace seg_test {

using namespace velt::openflow;
using entry = std::pair<uint32_t, uint32_t>; // key, mark
using entries = std::vector<entry>;

// Queue entries: the key holds the port in its high and the queue id in its
// low 16 bits.
inline uint32_t queue_key(uint32_t port, uint32_t queue) { return port << 16 | queue; }

// One row of the table. Plain function pointers suffice because the lambdas in the rows capture
// nothing.
struct mp_kind {
  const char *name;
  // 18 is a multipart request and 19 a multipart reply in OpenFlow 1.3; stats_type then tells
  // which multipart body follows.
  uint8_t type;
  uint16_t stats_type;
  cofmsg *(*make)(uint8_t version, uint32_t xid, uint16_t flags, const entries &es);
  // Expects a message of the class that make of the same row builds; another class ends in
  // std::bad_cast. Entries come back in the order of the body's container, which need not be the
  // order they were given in.
  entries (*read)(const cofmsg &m);
  // Largest key the body can hold (table ids are 8 bits).
  uint32_t max_key;
};

template <class M>
const M &as(const cofmsg &m) {
  // A cast to a reference throws on a mismatch where a pointer cast would give null, so a message
  // of the wrong class cannot be read by mistake.
  return dynamic_cast<const M &>(m);
}

// Entries of a single-structure body: key 0 only.
inline entries single(uint32_t mark) { return {{0, mark}}; }
// Looks at the first entry alone and ignores its key. An empty list counts as mark 0, so it reads
// back as one entry {0, 0} and not as an empty list.
inline uint32_t mark_of_single(const entries &es) { return es.empty() ? 0 : es.front().second; }

// Table features travel in both directions with the same body.
template <class M>
cofmsg *make_table_features(uint8_t v, uint32_t xid, uint16_t f, const entries &es) {
  coftables b(v);
  for (auto &e : es) {
    auto &t = b.add_table(uint8_t(e.first));
    t.set_max_entries(e.second);
    // Property 8 is the match property of OpenFlow 1.3, which holds a list of OXM ids; the
    // reference cast throws if add_tfp made another kind of property.
    auto &oxm = dynamic_cast<coftable_feature_prop_oxm &>(t.set_properties().add_tfp(8));
    // Each id has class 0x8000, field i in the seven bits from bit 9, and length 4, so i = 99
    // gives 0x8000c604 and stays clear of the class bits. The 100 ids take 400 bytes per table, so
    // 256 tables pass 100000 bytes and cannot fit into one message.
    for (uint32_t i = 0; i < 100; ++i)
      oxm.add_oxm(0x80000000u | i << 9 | 4);
  }
  return new M(v, xid, f, b);
}
template <class M>
entries read_table_features(const cofmsg &m) {
  entries r;
  const auto &b = as<M>(m).get_body();
  for (uint8_t k : b.keys())
    r.push_back({k, b.get_table(k).get_max_entries()});
  return r;
}

// The builders spell out their return type because new yields a pointer to the derived class, and
// a lambda returning that would not convert to the function pointer type in mp_kind.
inline const mp_kind kinds[] = {
    {"desc reply", 19, OFPMP_DESC,
     [](uint8_t v, uint32_t xid, uint16_t f, const entries &es) -> cofmsg * {
       cofdesc_stats_reply b(v);
       // The mark travels as decimal text and comes back through std::stoul, which throws if the
       // field holds no number. Its ten digits at most fit the 32-byte serial number field.
       b.set_serial_num(std::to_string(mark_of_single(es)));
       return new cofmsg_desc_stats_reply(v, xid, f, b);
     },
     [](const cofmsg &m) { return single(std::stoul(as<cofmsg_desc_stats_reply>(m).get_body().get_serial_num())); },
     0},
    {"flow request", 18, OFPMP_FLOW,
     [](uint8_t v, uint32_t xid, uint16_t f, const entries &es) -> cofmsg * {
       cofflow_stats_request b(v);
       b.set_cookie(mark_of_single(es));
       return new cofmsg_flow_stats_request(v, xid, f, b);
     },
     [](const cofmsg &m) { return single(uint32_t(as<cofmsg_flow_stats_request>(m).get_body().get_cookie())); }, 0},
    {"flow reply", 19, OFPMP_FLOW,
     [](uint8_t v, uint32_t xid, uint16_t f, const entries &es) -> cofmsg * {
       cofflowstatsarray b(v);
       for (auto &e : es) {
         auto &x = b.add_flow_stats(e.first);
         x.set_cookie(e.second);
         // Only the low 16 bits of the key fit, so key 65541 gets priority 5. The reader takes the
         // mark from the cookie, not from here or from the output action.
         x.set_priority(uint16_t(e.first));
         x.set_instructions().add_inst_apply_actions().set_actions().add_action_output(velt::cindex(0)).set_port_no(
             e.second);
       }
       return new cofmsg_flow_stats_reply(v, xid, f, b);
     },
     [](const cofmsg &m) {
       entries r;
       for (auto &kv : as<cofmsg_flow_stats_reply>(m).get_body().get_entries())
         r.push_back({kv.first, uint32_t(kv.second.get_cookie())});
       return r;
     },
     0xffffffff},
    {"aggregate reply", 19, OFPMP_AGGREGATE,
     [](uint8_t v, uint32_t xid, uint16_t f, const entries &es) -> cofmsg * {
       cofaggr_stats_reply b(v);
       b.set_flow_count(mark_of_single(es));
       return new cofmsg_aggr_stats_reply(v, xid, f, b);
     },
     [](const cofmsg &m) { return single(as<cofmsg_aggr_stats_reply>(m).get_body().get_flow_count()); }, 0},
    {"table reply", 19, OFPMP_TABLE,
     [](uint8_t v, uint32_t xid, uint16_t f, const entries &es) -> cofmsg * {
       coftablestatsarray b(v);
       for (auto &e : es) {
         // The cast would turn key 256 into table 0, hence the limit of 255 for this kind.
         auto &x = b.add_table_stats(uint8_t(e.first));
         x.set_table_id(uint8_t(e.first));
         x.set_lookup_count(e.second);
       }
       return new cofmsg_table_stats_reply(v, xid, f, b);
     },
     [](const cofmsg &m) {
       entries r;
       for (auto &kv : as<cofmsg_table_stats_reply>(m).get_body().get_entries())
         r.push_back({kv.first, uint32_t(kv.second.get_lookup_count())});
       return r;
     },
     255},
    {"port stats reply", 19, OFPMP_PORT_STATS,
     [](uint8_t v, uint32_t xid, uint16_t f, const entries &es) -> cofmsg * {
       cofportstatsarray b(v);
       for (auto &e : es) {
         // Keys for this kind end at 0xffffff00, the highest ordinary port number in OpenFlow 1.3;
         // the numbers above it are reserved.
         auto &x = b.add_port_stats(e.first);
         x.set_port_no(e.first);
         x.set_rx_packets(e.second);
       }
       return new cofmsg_port_stats_reply(v, xid, f, b);
     },
     [](const cofmsg &m) {
       entries r;
       for (auto &kv : as<cofmsg_port_stats_reply>(m).get_body().get_entries())
         r.push_back({kv.first, uint32_t(kv.second.get_rx_packets())});
       return r;
     },
     0xffffff00},
    {"queue reply", 19, OFPMP_QUEUE,
     [](uint8_t v, uint32_t xid, uint16_t f, const entries &es) -> cofmsg * {
       cofqueuestatsarray b(v);
       for (auto &e : es) {
         // Undoes queue_key: 0x00030007 becomes port 3 and queue 7, and the reader joins the two
         // again.
         auto &x = b.add_queue_stats(e.first >> 16, e.first & 0xffff);
         x.set_port_no(e.first >> 16);
         x.set_queue_id(e.first & 0xffff);
         x.set_tx_packets(e.second);
       }
       return new cofmsg_queue_stats_reply(v, xid, f, b);
     },
     [](const cofmsg &m) {
       entries r;
       for (auto &kv : as<cofmsg_queue_stats_reply>(m).get_body().get_entries())
         r.push_back({queue_key(kv.first.first, kv.first.second), uint32_t(kv.second.get_tx_packets())});
       return r;
     },
     0xffffffff},
    {"group reply", 19, OFPMP_GROUP,
     [](uint8_t v, uint32_t xid, uint16_t f, const entries &es) -> cofmsg * {
       cofgroupstatsarray b(v);
       for (auto &e : es) {
         auto &x = b.add_group_stats(e.first);
         x.set_group_id(e.first);
         x.set_packet_count(e.second);
       }
       return new cofmsg_group_stats_reply(v, xid, f, b);
     },
     [](const cofmsg &m) {
       entries r;
       for (auto &kv : as<cofmsg_group_stats_reply>(m).get_body().get_entries())
         r.push_back({kv.first, uint32_t(kv.second.get_packet_count())});
       return r;
     },
     0xffffff00},
    {"group desc reply", 19, OFPMP_GROUP_DESC,
     [](uint8_t v, uint32_t xid, uint16_t f, const entries &es) -> cofmsg * {
       cofgroupdescstatsarray b(v);
       for (auto &e : es) {
         auto &x = b.add_group_desc_stats(e.first);
         x.set_group_id(e.first);
         // 1 to 3 buckets, all watching the mark
         for (uint32_t i = 0; i <= e.second % 3; ++i)
           x.set_buckets().add_bucket(i) = cofbucket(v, 1, e.second, 0xffffffff);
       }
       return new cofmsg_group_desc_stats_reply(v, xid, f, b);
     },
     [](const cofmsg &m) {
       entries r;
       for (auto &kv : as<cofmsg_group_desc_stats_reply>(m).get_body().get_entries()) {
         const auto &buckets = kv.second.get_buckets();
         // A list without buckets must not be asked for bucket 0. It gets mark 0, which calls for
         // one bucket, so the size test below rejects it.
         uint32_t mark = buckets.size() ? buckets.get_bucket(0).get_watch_port() : 0;
         bool whole = buckets.size() == mark % 3 + 1;
         // Marks three apart, such as 4 and 7, have equally many buckets, so each bucket is
         // compared too. has_bucket comes first because the indexes might have gaps even when the
         // count is right.
         for (uint32_t i = 0; whole && i < buckets.size(); ++i)
           whole = buckets.has_bucket(i) && buckets.get_bucket(i).get_watch_port() == mark;
         // A list that mixes old and new buckets gives this value instead of a mark: mark 4 with a
         // third bucket left over has size 3 where 2 is due. Tests should not use it as a real
         // mark.
         r.push_back({kv.first, whole ? mark : 0xdeadbeef});
       }
       return r;
     },
     0xffffff00},
    {"group features reply", 19, OFPMP_GROUP_FEATURES,
     [](uint8_t v, uint32_t xid, uint16_t f, const entries &es) -> cofmsg * {
       cofgroup_features_stats_reply b(v);
       b.set_capabilities(mark_of_single(es));
       return new cofmsg_group_features_stats_reply(v, xid, f, b);
     },
     [](const cofmsg &m) { return single(as<cofmsg_group_features_stats_reply>(m).get_body().get_capabilities()); },
     0},
    {"meter reply", 19, OFPMP_METER,
     [](uint8_t v, uint32_t xid, uint16_t f, const entries &es) -> cofmsg * {
       cofmeterstatsarray b(v);
       for (auto &e : es) {
         auto &x = b.add_meter_stats(e.first);
         x.set_meter_id(e.second);
         x.set_flow_count(e.second);
       }
       return new cofmsg_meter_stats_reply(v, xid, f, b);
     },
     [](const cofmsg &m) {
       entries r;
       for (auto &kv : as<cofmsg_meter_stats_reply>(m).get_body().get_entries())
         r.push_back({kv.first, kv.second.get_flow_count()});
       return r;
     },
     0xffffffff},
    {"meter config reply", 19, OFPMP_METER_CONFIG,
     [](uint8_t v, uint32_t xid, uint16_t f, const entries &es) -> cofmsg * {
       cofmeterconfigarray b(v);
       for (auto &e : es) {
         auto &x = b.add_meter_config(e.first);
         x.set_meter_id(e.second);
         x.set_flags(1);
         // The mark sits in the band, not in the fixed part of the entry, so reading it back also
         // shows that the list of bands came through.
         x.set_meter_bands().add_meter_band_drop(0).set_rate(e.second);
       }
       return new cofmsg_meter_config_stats_reply(v, xid, f, b);
     },
     [](const cofmsg &m) {
       entries r;
       for (auto &kv : as<cofmsg_meter_config_stats_reply>(m).get_body().get_entries())
         r.push_back({kv.first, kv.second.get_meter_bands().get_meter_band_drop(0).get_rate()});
       return r;
     },
     0xffffffff},
    {"meter features reply", 19, OFPMP_METER_FEATURES,
     [](uint8_t v, uint32_t xid, uint16_t f, const entries &es) -> cofmsg * {
       cofmeter_features_reply b(v);
       b.set_max_meter(mark_of_single(es));
       return new cofmsg_meter_features_stats_reply(v, xid, f, b);
     },
     [](const cofmsg &m) { return single(as<cofmsg_meter_features_stats_reply>(m).get_body().get_max_meter()); }, 0},
    {"table features request", 18, OFPMP_TABLE_FEATURES, make_table_features<cofmsg_table_features_stats_request>,
     read_table_features<cofmsg_table_features_stats_request>, 255},
    {"table features reply", 19, OFPMP_TABLE_FEATURES, make_table_features<cofmsg_table_features_stats_reply>,
     read_table_features<cofmsg_table_features_stats_reply>, 255},
    {"port desc reply", 19, OFPMP_PORT_DESC,
     [](uint8_t v, uint32_t xid, uint16_t f, const entries &es) -> cofmsg * {
       cofports b(v);
       for (auto &e : es) {
         auto &p = b.add_port(e.first);
         // Even the largest key gives port4294967040, 14 characters, which fits the 16-byte name
         // field with its terminating null. The reader takes the mark from the state.
         p.set_name("port" + std::to_string(e.first));
         p.set_state(e.second);
       }
       return new cofmsg_port_desc_stats_reply(v, xid, f, b);
     },
     [](const cofmsg &m) {
       entries r;
       const auto &b = as<cofmsg_port_desc_stats_reply>(m).get_body();
       for (uint32_t k : b.keys())
         r.push_back({k, b.get_port(k).get_state()});
       return r;
     },
     0xffffff00},
};

inline const mp_kind &kind(const std::string &name) {
  for (auto &k : kinds)
    if (name == k.name)
      return k;
  // Stops a test that misspells a name. A row that is found lives as long as the program, so the
  // reference can be kept.
  throw std::out_of_range(name);
}

// Entries with keys first, first+1, ... each marked with mark.
inline entries run(uint32_t first, uint32_t n, uint32_t mark) {
  // run(5, 3, 9) gives {5, 9}, {6, 9}, {7, 9}, and n = 0 gives an empty list. The last key, first
  // + n - 1, has to stay within the kind's max_key. For queues the count carries into the port:
  // after port 1, queue 65535 comes port 2, queue 0.
  entries r;
  for (uint32_t i = 0; i < n; ++i)
    r.push_back({first + i, mark});
  return r;
}

// Packed bytes of a message.
inline std::vector<uint8_t> bytes_of(cofmsg &m) {
  // The buffer starts out zeroed, so bytes that pack might leave unwritten are equal in two
  // results and do not upset a comparison.
  std::vector<uint8_t> b(m.length());
  m.pack(b.data(), b.size());
  return b;
}

} // namespace seg_test
