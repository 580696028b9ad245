/*
 * Codes meter statistics records: 40 fixed bytes followed by a 16-byte pair of counters per band.
 * The reply handles the fixed part and hands the rest to the band array, which gives each 16-byte
 * slice to one entry. On reading, entries are numbered from 0 in wire order. Reply, array and
 * entry each hold a version and check their own, so the three must agree for coding to succeed.
 */
#include <velt/common/openflow/cofmeterstats.h>

#include <velt/common/openflow/wire.h>

namespace velt {
namespace openflow {

namespace {
const char *const band_unit = "src/velt/common/openflow/cofmeterbandstats";
const char *const band_array_unit = "src/velt/common/openflow/cofmeterbandstatsarray";
const char *const unit = "src/velt/common/openflow/cofmeterstats";
// Ties the offsets below to the array's record minimum: the last fixed field, duration_nsec,
// starts at 36 and ends at 40.
constexpr size_t fixed = cofmeterstatsarray::record_min;
}  // namespace

const char *const cofmeter_stats_unit::unit = unit;
const char *const cofmeterstatsarray::array_unit = "src/velt/common/openflow/cofmeterstatsarray";

size_t cofmeter_band_stats::length() const {
  if (ofp_version != 4)
    throw eBadVersion("eBadVersion", band_unit, "length", __LINE__);
  return 16;
}

void cofmeter_band_stats::pack(uint8_t *buf, size_t buflen) const {
  if (!buf || !buflen)
    return;
  if (buflen < length())
    throw eInvalid("eInvalid", band_unit, "pack", __LINE__);
  wire::put64(buf, packet_band_count);
  wire::put64(buf + 8, byte_band_count);
}

void cofmeter_band_stats::unpack(uint8_t *buf, size_t buflen) {
  // length() runs first, so a wrong version is reported ahead of a short or null buffer. Unlike
  // pack, this throws on null.
  if (buflen < length() || !buf)
    throw eInvalid("eInvalid", band_unit, "unpack", __LINE__);
  packet_band_count = wire::get64(buf);
  byte_band_count = wire::get64(buf + 8);
}

bool cofmeter_band_stats_array::operator==(const cofmeter_band_stats_array &o) const {
  if (mbstats.size() != o.mbstats.size())
    return false;
  // Walks both maps in index order and compares the counters alone; neither indices nor versions
  // count.
  for (auto a = mbstats.begin(), b = o.mbstats.begin(); a != mbstats.end(); ++a, ++b)
    if (!(a->second == b->second))
      return false;
  return true;
}

void cofmeter_band_stats_array::set_version(uint8_t v) {
  ofp_version = v;
  for (auto &kv : mbstats)
    kv.second.set_version(v);
}

cofmeter_band_stats &cofmeter_band_stats_array::add_mbstats(uint32_t index) {
  // emplace keeps an existing entry, so the old one is erased first to return zeroed counters.
  // References to the old entry end here.
  mbstats.erase(index);
  return mbstats.emplace(index, cofmeter_band_stats(ofp_version)).first->second;
}

cofmeter_band_stats &cofmeter_band_stats_array::set_mbstats(uint32_t index) {
  auto it = mbstats.find(index);
  // Looks before adding, since add_mbstats would wipe the counters of an existing entry.
  return it != mbstats.end() ? it->second : add_mbstats(index);
}

const cofmeter_band_stats &cofmeter_band_stats_array::get_mbstats(uint32_t index) const {
  auto it = mbstats.find(index);
  if (it == mbstats.end())
    throw eVelMeterBandStatsNotFound();
  return it->second;
}

size_t cofmeter_band_stats_array::length() const {
  if (ofp_version != 4)
    throw eBadVersion("eBadVersion", band_array_unit, "length", __LINE__);
  size_t len = 0;
  for (const auto &kv : mbstats)
    len += kv.second.length();
  return len;
}

void cofmeter_band_stats_array::pack(uint8_t *buf, size_t buflen) const {
  if (!buf || !buflen)
    return;
  if (buflen < length())
    throw eInvalid("eInvalid", band_array_unit, "pack", __LINE__);
  for (const auto &kv : mbstats) {
    kv.second.pack(buf, 16);
    buf += 16;
  }
}

void cofmeter_band_stats_array::unpack(uint8_t *buf, size_t buflen) {
  if (ofp_version != 4)
    throw eBadVersion("eBadVersion", band_array_unit, "unpack", __LINE__);
  // Comes before the null test, so a null buffer yields an empty array and not the earlier
  // entries.
  mbstats.clear();
  if (!buf)
    return;
  // Takes whole entries only: 40 bytes give i = 0 and 1, and the last 8 bytes are left unread.
  for (uint32_t i = 0; 16 * size_t(i) + 16 <= buflen; i++)
    add_mbstats(i).unpack(buf + 16 * size_t(i), 16);
}

bool cofmeter_stats_reply::operator==(const cofmeter_stats_reply &o) const {
  return ofp_version == o.ofp_version && meter_id == o.meter_id && flow_count == o.flow_count &&
         packet_in_count == o.packet_in_count && byte_in_count == o.byte_in_count &&
         duration_sec == o.duration_sec && duration_nsec == o.duration_nsec && mbstats == o.mbstats;
}

size_t cofmeter_stats_reply::length() const {
  if (ofp_version != 4)
    throw eBadVersion("eBadVersion", unit, "length", __LINE__);
  // Two bands give 40 + 32 = 72.
  return fixed + mbstats.length();
}

void cofmeter_stats_reply::pack(uint8_t *buf, size_t buflen) const {
  if (!buf || !buflen)
    return;
  size_t len = length();
  if (buflen < len)
    throw eInvalid("eInvalid", unit, "pack", __LINE__);
  wire::put32(buf, meter_id);
  wire::put16(buf + 4, static_cast<uint16_t>(len));
  wire::put32(buf + 12, flow_count);
  wire::put64(buf + 16, packet_in_count);
  wire::put64(buf + 24, byte_in_count);
  wire::put32(buf + 32, duration_sec);
  wire::put32(buf + 36, duration_nsec);
  mbstats.pack(buf + fixed, len - fixed);
}

// The record's length field is bounded by the bytes it was given.
void cofmeter_stats_reply::unpack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  if (ofp_version != 4)
    throw eBadVersion("eBadVersion", unit, "unpack", __LINE__);
  // set_version on the reply changes only its own copy, so the band array is brought into line
  // before it checks the version and decodes.
  mbstats.set_version(ofp_version);
  mbstats.clear();
  if (buflen < fixed)
    throw eInvalid("eInvalid", unit, "unpack", __LINE__);
  size_t len = wire::get16(buf + 4);
  // The first test keeps len - fixed from wrapping and the second keeps the band counters inside
  // the buffer. Bytes past len are ignored.
  if (len < fixed || len > buflen)
    throw eInvalid("eInvalid", unit, "unpack", __LINE__);
  meter_id = wire::get32(buf);
  flow_count = wire::get32(buf + 12);
  packet_in_count = wire::get64(buf + 16);
  byte_in_count = wire::get64(buf + 24);
  duration_sec = wire::get32(buf + 32);
  duration_nsec = wire::get32(buf + 36);
  if (len > fixed)
    mbstats.unpack(buf + fixed, len - fixed);
}

}  // namespace openflow
}  // namespace velt
