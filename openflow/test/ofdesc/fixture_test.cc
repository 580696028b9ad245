// Bodies captured from a real Open vSwitch (see make-fixtures) unpack and
// pack back to the same bytes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include <velt/common/openflow/cofflowstats.h>
#include <velt/common/openflow/cofgroupdescstats.h>
#include <velt/common/openflow/cofmeterfeatures.h>
#include <velt/common/openflow/cofports.h>
#include <velt/common/openflow/cofportstats.h>
#include <velt/common/openflow/coftables.h>

#include "test_util.h"

using namespace velt;
using namespace velt::openflow;
using ofdesc_test::bytes;

namespace {

// A missing file is reported but does not stop the caller, which then works on an empty body.
bytes read_file(const std::string &name) {
  std::ifstream f(std::string(OFDESC_FIXTURES) + "/" + name, std::ios::binary);
  EXPECT_TRUE(f.good()) << name;
  return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The bodies of a reply split over several messages.
std::vector<bytes> read_segments(const std::string &name) {
  std::vector<bytes> out;
  gzFile f = gzopen((std::string(OFDESC_FIXTURES) + "/" + name).c_str(), "rb");
  EXPECT_NE(f, nullptr) << name;
  if (!f)
    return out;
  // The whole file is decompressed first, since a segment may cross the border between two chunks.
  bytes all;
  uint8_t chunk[65536];
  int n;
  // gzread() returns 0 at the end and a negative number on error, and both end the loop.
  while ((n = gzread(f, chunk, sizeof(chunk))) > 0)
    all.insert(all.end(), chunk, chunk + n);
  gzclose(f);
  for (size_t off = 0; off + 4 <= all.size();) {
    // Each segment follows a 4-byte big-endian length: 00 00 10 00 announces 4096 bytes. The first
    // byte is widened before the shift because a value of 0x80 or more would not fit a signed
    // 32-bit int.
    size_t len = static_cast<size_t>(all[off]) << 24 | all[off + 1] << 16 | all[off + 2] << 8 | all[off + 3];
    EXPECT_LE(off + 4 + len, all.size());
    // A segment announced longer than the remaining data is cut at the end of the buffer, after
    // the check above has reported it.
    out.emplace_back(all.begin() + off + 4, all.begin() + std::min(all.size(), off + 4 + len));
    off += 4 + len;
  }
  return out;
}

// A body cut into its records: fixed-size ones, or each as long as the
// 16-bit length field at `len_at` says.
std::vector<bytes> records(const bytes &b, size_t fixed, size_t len_at = 0) {
  std::vector<bytes> out;
  for (size_t off = 0; off < b.size();) {
    // A fixed size of 0 selects the length field, read big-endian: bytes 00 60 give a 96-byte
    // record.
    size_t len = fixed ? fixed : static_cast<size_t>(b[off + len_at] << 8 | b[off + len_at + 1]);
    // A zero length would never advance the offset. A record reaching past the end is dropped
    // along with everything after it.
    if (len == 0 || off + len > b.size())
      break;
    out.emplace_back(b.begin() + off, b.begin() + off + len);
    off += len;
  }
  return out;
}

// An OXM-id property with its ids sorted: the class writes the experimenter
// ids behind the others, a peer may interleave them.
bytes sorted_oxm_ids(const bytes &prop) {
  // The length in the property header leaves out the padding, so the result holds the 4-byte
  // header and the sorted ids only.
  size_t len = static_cast<size_t>(prop[2] << 8 | prop[3]);
  std::vector<bytes> ids;
  for (size_t off = 4; off + 4 <= len;) {
    // An OXM header takes 4 bytes; class 0xffff marks an experimenter field, whose header is
    // followed by a 4-byte experimenter id.
    size_t n = prop[off] == 0xff && prop[off + 1] == 0xff ? 8 : 4;
    ids.emplace_back(prop.begin() + off, prop.begin() + std::min(len, off + n));
    off += n;
  }
  std::sort(ids.begin(), ids.end());
  bytes out(prop.begin(), prop.begin() + 4);
  for (const auto &id : ids)
    out.insert(out.end(), id.begin(), id.end());
  return out;
}

// Table features entries with their properties (padded TLVs) cut apart.
std::vector<bytes> table_records(const bytes &b) {
  std::vector<bytes> out;
  for (auto &entry : records(b, 0)) {
    // The fixed 64-byte head of the entry becomes a record of its own, and the properties start
    // right behind it.
    out.emplace_back(entry.begin(), entry.begin() + 64);
    for (size_t off = 64; off + 4 <= entry.size();) {
      // Rounds up to the next multiple of 8, as the length field does not count padding: 12
      // becomes 19 & ~7 = 16.
      size_t len = ((entry[off + 2] << 8 | entry[off + 3]) + 7) & ~size_t(7);
      bytes prop(entry.begin() + off, entry.begin() + std::min(entry.size(), off + len));
      uint16_t type = static_cast<uint16_t>(prop[0] << 8 | prop[1]);
      // Only these types hold id lists whose order may differ; other properties are compared
      // exactly as they stand.
      if (type == 8 || type == 10 || (type >= 12 && type <= 15))
        prop = sorted_oxm_ids(prop);
      out.push_back(prop);
      off += len;
    }
  }
  return out;
}

// The containers keep their elements in key order, a peer may send them in
// another: every element must come back byte for byte, in any order.
template <class T, class Split>
void expect_same_records(T &obj, const bytes &wire, Split split) {
  // Unpacking works on a copy, so wire is still the untouched reference for the comparison.
  bytes in = wire;
  obj.unpack(in.data(), in.size());
  // The output buffer is sized from length(), so a mismatch ends this helper before packing. It
  // returns only from the helper; the calling test carries on.
  ASSERT_EQ(obj.length(), wire.size());
  bytes out(obj.length(), 0);
  obj.pack(out.data(), out.size());
  auto want = split(wire), got = split(out);
  std::sort(want.begin(), want.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got.size(), want.size());
  // Stops at the first differing element, since one missing record would shift all those after it.
  for (size_t i = 0; i < std::min(got.size(), want.size()); i++)
    if (got[i] != want[i]) {
      ADD_FAILURE() << "element " << i << " differs: " << ofdesc_test::to_hex(got[i]) << " vs "
                    << ofdesc_test::to_hex(want[i]);
      break;
    }
  // and packing is stable
  T again(obj.get_version());
  // The packed bytes are already in the container's own order, so this second round trip must
  // match exactly, without sorting.
  again.unpack(out.data(), out.size());
  bytes out2(again.length(), 0);
  again.pack(out2.data(), out2.size());
  EXPECT_EQ(out2, out);
}

auto fixed_records(size_t n) {
  // Captures n by value because the returned lambda outlives this call.
  return [n](const bytes &b) { return records(b, n); };
}
auto length_records(size_t at = 0) {
  return [at](const bytes &b) { return records(b, 0, at); };
}

}  // namespace

// Port numbers are 16 bits wide in version 1 and 32 bits in version 4, hence 0xfffe in the first
// half and 0xfffffffe in the second. The record size changes too, from 48 to 64 bytes.
TEST(OvsFixtures, Ports) {
  cofports p10(1);
  expect_same_records(p10, read_file("ports-of10.bin"), fixed_records(48));
  EXPECT_TRUE(p10.has_port(1));
  EXPECT_TRUE(p10.has_port(2));
  EXPECT_TRUE(p10.has_port(0xfffe));
  EXPECT_EQ(p10.get_port(1).get_name(), "p1");
  cofports p13(4);
  expect_same_records(p13, read_file("port_desc-of13.bin"), fixed_records(64));
  EXPECT_EQ(p13.size(), 3u);
  EXPECT_EQ(p13.get_port(0xfffffffe).get_name(), "br0");
}

TEST(OvsFixtures, PortStatistics) {
  cofportstatsarray s10(1);
  expect_same_records(s10, read_file("port_stats-of10.bin"), fixed_records(104));
  EXPECT_EQ(s10.size(), 3u);
  cofportstatsarray s13(4);
  expect_same_records(s13, read_file("port_stats-of13.bin"), fixed_records(112));
  EXPECT_EQ(s13.size(), 3u);
  EXPECT_TRUE(s13.has_port_stats(0xfffffffe));
}

TEST(OvsFixtures, FlowStatistics) {
  cofflowstatsarray f10(1);
  // Flow entries vary in size and begin with their own 16-bit length, so they are split by that
  // field and not by a fixed size.
  expect_same_records(f10, read_file("flow_stats-of10.bin"), length_records());
  cofflowstatsarray f13(4);
  expect_same_records(f13, read_file("flow_stats-of13.bin"), length_records());
  EXPECT_EQ(f13.size(), 5u);
}

TEST(OvsFixtures, GroupDescriptionAndMeterFeatures) {
  cofgroupdescstatsarray g(4);
  expect_same_records(g, read_file("group_desc-of13.bin"), length_records());
  EXPECT_EQ(g.keys(), (std::list<uint32_t>{1, 2}));
  EXPECT_EQ(g.get_group_desc_stats(1).get_buckets().size(), 2u);
  bytes m = read_file("meter_features-of13.bin");
  // The constructor unpacks the body. It is a single 16-byte structure with nothing to reorder, so
  // the bytes are compared directly.
  cofmeter_features_reply mf(4, m.data(), m.size());
  EXPECT_GT(mf.get_max_meter(), 0u);
  bytes out(16, 0);
  mf.pack(out.data(), out.size());
  EXPECT_EQ(out, m);
}

TEST(OvsFixtures, TableFeaturesAllTables) {
  auto segments = read_segments("table_features-of13.segments.gz");
  ASSERT_GT(segments.size(), 1u);
  coftables all(4);
  for (const auto &seg : segments) {
    // Each segment makes its round trip alone, and its tables are then merged into all. The total
    // of 254 is therefore reached only when the segments together supply that many distinct table
    // ids.
    coftables part(4);
    expect_same_records(part, seg, table_records);
    for (uint8_t id : part.keys())
      all.add_table(id) = part.get_table(id);
  }
  EXPECT_EQ(all.size(), 254u);
  // A cast to a reference throws std::bad_cast on the wrong type, so the test fails here if
  // property 8 is not an OXM list.
  const auto &match = dynamic_cast<const coftable_feature_prop_oxm &>(all.get_table(0).get_properties().get_tfp(8));
  EXPECT_GT(match.oxm_ids.size(), 10u);
}

namespace {
template <class T>
void sweep_prefixes(uint8_t version, const bytes &whole, size_t step) {
  for (size_t n = 0; n < whole.size(); n += step) {
    // The prefix gets a buffer of its own, so a read past its end leaves the allocation instead of
    // landing unnoticed in the rest of the body.
    bytes cut(whole.begin(), whole.begin() + n);
    T obj(version);
    // Only the library's own exceptions count as a refusal; any other type escapes and fails the
    // test.
    try {
      obj.unpack(cut.data(), cut.size());
    } catch (const velt::exception &) {
      // refusing a truncated body is fine; crashing or overrunning is not
    }
  }
}
}  // namespace

// Every truncation of a captured body is refused or read shorter, never overrun.
TEST(OvsFixtures, Truncations) {
  sweep_prefixes<cofports>(1, read_file("ports-of10.bin"), 1);
  sweep_prefixes<cofports>(4, read_file("port_desc-of13.bin"), 1);
  sweep_prefixes<cofportstatsarray>(4, read_file("port_stats-of13.bin"), 1);
  sweep_prefixes<cofflowstatsarray>(1, read_file("flow_stats-of10.bin"), 1);
  sweep_prefixes<cofflowstatsarray>(4, read_file("flow_stats-of13.bin"), 1);
  sweep_prefixes<cofgroupdescstatsarray>(4, read_file("group_desc-of13.bin"), 1);
  auto segments = read_segments("table_features-of13.segments.gz");
  ASSERT_FALSE(segments.empty());
  // Tries every length below 4096, which needs a first segment of at least that size.
  sweep_prefixes<coftables>(4, bytes(segments[0].begin(), segments[0].begin() + 4096), 1);
  // Covers the whole segment in larger steps. As 509 is odd, successive cuts fall on different
  // offsets within the 8-byte padding.
  sweep_prefixes<coftables>(4, segments[0], 509);
}
