// Truncated and corrupted bodies: each parser refuses them with the
// library's exceptions, or reads less, and never reads beyond the buffer
// (the buffers are exact-size heap copies, so ASan sees any overrun).
#include <gtest/gtest.h>

#include <functional>

#include <velt/common/openflow/cofflowstats.h>
#include <velt/common/openflow/cofgroupdescstats.h>
#include <velt/common/openflow/cofgroupstats.h>
#include <velt/common/openflow/cofhelloelems.h>
#include <velt/common/openflow/cofmeterconfig.h>
#include <velt/common/openflow/cofmeterstats.h>
#include <velt/common/openflow/cofpacketqueue.h>
#include <velt/common/openflow/cofports.h>
#include <velt/common/openflow/coftablemodprops.h>
#include <velt/common/openflow/coftables.h>

#include "test_util.h"

using namespace velt;
using namespace velt::openflow;
using namespace ofdesc_test;

namespace {

// What a parse attempt ended in. parses also covers a parser that stopped early without throwing,
// and other_library stands for any library exception that has no value of its own here.
enum outcome { parses, invalid, bad_len, bad_type, bad_version, other_library };

// Wraps a parser class in a callable that hides its type, so that different classes fit in one
// case table. A new object is built on each call, so nothing carries over between bodies. Calling
// length() afterwards also runs the size calculation over whatever was parsed.
template <class T>
std::function<size_t(bytes &)> parse_with(uint8_t version) {
  return [version](bytes &b) {
    T obj(version);
    obj.unpack(b.data(), b.size());
    return obj.length();
  };
}

// Maps the exception a parser throws to an outcome. Clauses are tried from top to bottom, so the
// broad velt::exception clause has to stay last or it would take over the results of the types
// derived from it. An exception from outside the library, such as std::out_of_range, is not caught
// and fails the test. The body is passed by value, so each run works on its own heap copy.
outcome run(const std::function<size_t(bytes &)> &parse, bytes b) {
  try {
    parse(b);
    return parses;
  } catch (eTableFeaturesReqBadLen &) {
    return bad_len;
  } catch (eTableFeaturesReqBadType &) {
    return bad_type;
  } catch (eInvalid &) {
    return invalid;
  } catch (eBadVersion &) {
    return bad_version;
  } catch (velt::exception &) {
    return other_library;
  }
}

}  // namespace

TEST(Malformed, CorruptedBodies) {
  // Each body breaks one length or type and leaves the rest well formed. In the flow 1.3 match
  // case the entry is 0x38 = 56 bytes, 48 fixed and 8 of match, but the match claims 0x40 = 64. In
  // the table property case the entry is 0x48 = 72 bytes, so 8 remain after the fixed 64, while
  // the property claims 16. A property length of 0 matters because a loop that steps by that
  // length would never move on.
  struct tc {
    const char *name;
    std::function<size_t(bytes &)> parse;
    const char *wire;
    // The exact exception is part of the contract: the same kind of damage gives bad_len in table
    // features, other_library in a group bucket and invalid in a flow entry.
    outcome want;
  } cases[] = {
      {"flow 1.3 entry length beyond body", parse_with<cofflowstatsarray>(4),
       "0100 00 00 00000000 00000000 0000 0000 0000 0000 00000000 0000000000000000 0000000000000000 0000000000000000"
       "00010004 00000000",
       invalid},
      {"flow 1.3 match length beyond entry", parse_with<cofflowstatsarray>(4),
       "0038 00 00 00000000 00000000 0000 0000 0000 0000 00000000 0000000000000000 0000000000000000 0000000000000000"
       "00010040 00000000",
       invalid},
      {"flow 1.0 entry length below 88", parse_with<cofflowstatsarray>(1),
       "0010 0000 0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "00000000000000000000000000000000000000000000000000000000000000000000000000000000",
       invalid},
      {"group stats record length beyond body ends the parse", parse_with<cofgroupstatsarray>(4),
       "0100 0000 00000001 00000000 00000000 0000000000000000 0000000000000000 00000000 00000000", parses},
      {"group desc record length beyond body", parse_with<cofgroupdescstatsarray>(4), "0100 01 00 00000001",
       invalid},
      {"group desc bucket beyond record", parse_with<cofgroupdescstatsarray>(4),
       "0018 01 00 00000001 0020 0000 00000000 00000000 00000000", other_library},
      {"meter stats record length beyond body", parse_with<cofmeterstatsarray>(4),
       "00000001 0100 000000000000 00000000 0000000000000000 0000000000000000 00000000 00000000", invalid},
      {"meter config record length beyond body", parse_with<cofmeterconfigarray>(4), "0100 0000 00000001", invalid},
      {"port 1.4 property length 0", parse_with<cofport>(5),
       "00000001 0030 0000 000000000000 0000 00000000000000000000000000000000 00000000 00000000 00000000 00000000",
       invalid},
      {"table features entry length below 64", parse_with<coftables>(4),
       "0020 00 0000000000 0000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000 0000000000000000 00000000 00000000",
       bad_len},
      {"table feature property past entry", parse_with<coftables>(4),
       "0048 00 0000000000 0000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000 0000000000000000 00000000 00000000 00080010 80000004",
       bad_len},
      {"table feature property of type 9", parse_with<coftables>(4),
       "0048 00 0000000000 0000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000 0000000000000000 00000000 00000000 00090008 00000000",
       bad_type},
      {"packet queue length 12", parse_with<cofpacket_queues>(4), "00000001 00000001 000c 000000000000", invalid},
      {"queue property past end", parse_with<cofpacket_queues>(4),
       "00000001 00000001 0020 000000000000 00010020 00000000 0000000000000000", invalid},
      {"table-mod property past end", parse_with<coftablemod_props>(5), "00020010 00000000", invalid},
      {"hello bitmap length 2", [](bytes &b) {
         // The hello list is built without a version, so parse_with() does not fit and the case
         // brings its own lambda.
         cofhelloelems h;
         h.unpack(b.data(), b.size());
         return h.length();
       },
       "00010002 00000000", invalid},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.parse, hex(c.wire)), c.want);
  }
}

// Every prefix of a well-formed body parses or is refused, never overruns.
TEST(Malformed, EveryTruncation) {
  // make builds a valid body with the library's own pack(), and parse reads its prefixes back.
  struct tc {
    const char *name;
    std::function<size_t(bytes &)> parse;
    std::function<bytes()> make;
  } cases[] = {
      {"flow 1.3", parse_with<cofflowstatsarray>(4),
       [] {
         cofflowstatsarray a(4);
         auto &e = a.add_flow_stats(0);
         e.set_match().set_matches().add_ofb_in_port(1);
         e.set_instructions().add_inst_apply_actions().set_actions().add_action_output(cindex(0)).set_port_no(2);
         // The second entry is a copy of the first, so cuts fall inside the first record and also
         // inside one that follows a complete record.
         a.add_flow_stats(1) = e;
         return packed(a);
       }},
      {"group desc", parse_with<cofgroupdescstatsarray>(4),
       [] {
         cofgroupdescstatsarray a(4);
         a.add_group_desc_stats(1).set_buckets().add_bucket(0).set_actions().add_action_output(cindex(0));
         a.add_group_desc_stats(2).set_buckets().add_bucket(0).set_actions().add_action_output(cindex(0));
         return packed(a);
       }},
      {"tables", parse_with<coftables>(4),
       [] {
         coftables t(4);
         for (uint8_t id : {0, 1}) {
           auto &p = t.add_table(id).set_properties();
           // add_tfp() hands back the common base, and the reference cast reaches the members of
           // the concrete property. Should type 8 or 2 yield another class, the cast throws
           // std::bad_cast and the test fails.
           dynamic_cast<coftable_feature_prop_oxm &>(p.add_tfp(8)).add_oxm(0x80000004);
           dynamic_cast<coftable_feature_prop_next_tables &>(p.add_tfp(2)).add_table_id(1);
         }
         return packed(t);
       }},
      {"packet queues", parse_with<cofpacket_queues>(4),
       [] {
         cofpacket_queues q(4);
         q.add_pqueue(1, 1).set_queue_props().add_queue_prop_max_rate();
         // Three bytes are not a whole number of words, so the cuts also go through a body with an
         // uneven end.
         q.add_pqueue(1, 2).set_queue_props().add_queue_prop_experimenter().set_exp_body().resize(3);
         return packed(q);
       }},
      {"meter config", parse_with<cofmeterconfigarray>(4),
       [] {
         cofmeterconfigarray a(4);
         // The two records carry different band types, so both band parsers get truncated input.
         a.add_meter_config(0).set_meter_bands().add_meter_band_drop(0);
         a.add_meter_config(1).set_meter_bands().add_meter_band_dscp_remark(0);
         return packed(a);
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    bytes whole = c.make();
    // The uncut body has to parse first. Otherwise the prefixes would only show that an already
    // refused body is refused again.
    ASSERT_EQ(run(c.parse, whole), parses);
    // n = 0 is included: the parser then gets size 0 and a data() pointer that may be null.
    for (size_t n = 0; n < whole.size(); n++) {
      bytes cut(whole.begin(), whole.begin() + n);
      // any outcome but a crash, an overrun or a foreign exception will do
      (void)run(c.parse, cut);
    }
  }
}
