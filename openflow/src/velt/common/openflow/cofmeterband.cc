/*
 * Encodes and decodes meter bands in wire form. A band begins with a 12-byte header that the base
 * class reads and writes, and subclasses place their own fields from byte 12 on. cofmeter_bands
 * keeps one map per kind, fills the maps by walking a buffer from one length field to the next,
 * and writes them back kind by kind. The pack methods compute the size first and compare it with
 * the buffer before writing. length() also checks for version 4, so sizing a band can throw.
 */
#include <velt/common/openflow/cofmeterband.h>

#include <velt/common/openflow/wire.h>

#include <cstring>
#include <iostream>

namespace velt {
namespace openflow {

namespace {
const char *const file_key = "src/velt/common/openflow/cofmeterband";
constexpr size_t header_len = 12;
}  // namespace

// The len parameter hides the member here, so body is sized from the full size_t: 16 gives a
// 4-byte body and 12 or less an empty one. The test keeps the unsigned subtraction from wrapping.
cofmeter_band::cofmeter_band(uint8_t ofp_version, size_t len)
    : ofp_version(ofp_version), len(static_cast<uint16_t>(len)), body(len > header_len ? len - header_len : 0) {}

void cofmeter_band::check_version(const char *func) const {
  if (ofp_version != 4)
    throw eBadVersion("eBadVersion", file_key, func, __LINE__);
}

size_t cofmeter_band::length() const {
  check_version("length");
  return header_len + body.memlen();
}

// Writes the stored len as it stands, so the pack methods must refresh len before they call this.
void cofmeter_band::write_header(uint8_t *buf) {
  wire::put16(buf, type);
  wire::put16(buf + 2, len);
  wire::put32(buf + 4, rate);
  wire::put32(buf + 8, burst_size);
}

void cofmeter_band::read_header(const uint8_t *buf, size_t buflen) {
  if (buflen < header_len) {
    std::cerr << "[velt][cofmeterband][unpack] buffer too short" << std::endl;
    throw eBadRequestBadLen("eBadRequestBadLen", file_key, "unpack", __LINE__);
  }
  type = wire::get16(buf);
  len = wire::get16(buf + 2);
  rate = wire::get32(buf + 4);
  burst_size = wire::get32(buf + 8);
  // The length comes from the band itself, so a claim of 24 with 16 bytes at hand is refused here.
  // The header fields are already overwritten by then.
  if (buflen < len) {
    std::cerr << "[velt][cofmeterband][unpack] invalid length field" << std::endl;
    throw eMeterModBadBand("eMeterModBadBand", file_key, "unpack", __LINE__);
  }
}

void cofmeter_band::pack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  size_t l = length();
  if (buflen < l)
    throw eInvalid("eInvalid", file_key, "pack", __LINE__);
  len = static_cast<uint16_t>(l);
  write_header(buf);
  if (body.memlen())
    std::memcpy(buf + header_len, body.somem(), body.memlen());
}

void cofmeter_band::unpack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  check_version("unpack");
  read_header(buf, buflen);
  // Takes the bytes up to buflen, not up to len, so the caller decides where the band ends.
  // cofmeter_bands passes a window cut at the band's own length.
  body.assign(buf + header_len, buflen - header_len);
}

// 16 gives the 4 body bytes that follow the header of a drop band. With another version the type
// stays 0, and nothing is thrown until the band is sized or coded.
cofmeter_band_drop::cofmeter_band_drop(uint8_t ofp_version) : cofmeter_band(ofp_version, 16) {
  if (ofp_version == 4)
    type = OFPMBT_DROP;
}

cofmeter_band_dscp_remark::cofmeter_band_dscp_remark(uint8_t ofp_version) : cofmeter_band(ofp_version, 12) {
  if (ofp_version == 4)
    type = OFPMBT_DSCP_REMARK;
}

size_t cofmeter_band_dscp_remark::length() const {
  check_version("length");
  return 16;
}

void cofmeter_band_dscp_remark::pack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  check_version("pack");
  if (buflen < 16)
    throw eInvalid("eInvalid", file_key, "pack", __LINE__);
  len = 16;
  write_header(buf);
  buf[12] = prec_level;
}

void cofmeter_band_dscp_remark::unpack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  cofmeter_band::unpack(buf, buflen);
  if (buflen < 16)
    throw eInvalid("eInvalid", file_key, "unpack", __LINE__);
  // The base unpack has put the bytes after the header into body. They are dropped because
  // prec_level carries the value and operator== compares body, which is empty in a newly
  // constructed band.
  body.resize(0);
  prec_level = buf[12];
}

cofmeter_band_experimenter::cofmeter_band_experimenter(uint8_t ofp_version) : cofmeter_band(ofp_version, 12) {
  // The other two kinds can be constructed with any version; this one throws at once, so adding it
  // to a list of another version fails too.
  check_version("cofmeter_band_experimenter");
  type = OFPMBT_EXPERIMENTER;
}

size_t cofmeter_band_experimenter::length() const {
  check_version("length");
  return 16 + exp_body.memlen();
}

void cofmeter_band_experimenter::pack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  check_version("pack");
  size_t l = length();
  if (buflen < l) {
    std::cerr << "[velt][cofmeterband_experimenter][pack] invalid length" << std::endl;
    throw eMeterModBadBand("eMeterModBadBand", file_key, "pack", __LINE__);
  }
  len = static_cast<uint16_t>(l);
  write_header(buf);
  wire::put32(buf + 12, exp_id);
  if (exp_body.memlen())
    std::memcpy(buf + 16, exp_body.somem(), exp_body.memlen());
}

void cofmeter_band_experimenter::unpack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  check_version("unpack");
  if (buflen < 16) {
    std::cerr << "[velt][cofmeterband_experimenter][unpack] invalid length" << std::endl;
    throw eMeterModBadBand("eMeterModBadBand", file_key, "unpack", __LINE__);
  }
  read_header(buf, buflen);
  exp_id = wire::get32(buf + 12);
  exp_body.assign(buf + 16, buflen - 16);
}

bool cofmeter_bands::operator==(const cofmeter_bands &other) const {
  // Compares bands in index order and leaves the indices out: bands under 0 and 5 equal the same
  // bands under 0 and 1. The size check lets j advance without an end test of its own.
  auto same = [](const auto &a, const auto &b) {
    if (a.size() != b.size())
      return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
      if (!(i->second == j->second))
        return false;
    return true;
  };
  return same(drop, other.drop) && same(dscp_remark, other.dscp_remark) && same(experimenter, other.experimenter);
}

void cofmeter_bands::set_version(uint8_t v) {
  ofp_version = v;
  for (auto &kv : drop)
    kv.second.set_version(v);
  for (auto &kv : dscp_remark)
    kv.second.set_version(v);
  for (auto &kv : experimenter)
    kv.second.set_version(v);
}

size_t cofmeter_bands::length() const {
  if (ofp_version != 4)
    throw eBadVersion("eBadVersion", file_key, "length", __LINE__);
  size_t l = 0;
  for (const auto &kv : drop)
    l += kv.second.length();
  for (const auto &kv : dscp_remark)
    l += kv.second.length();
  for (const auto &kv : experimenter)
    l += kv.second.length();
  return l;
}

void cofmeter_bands::pack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  if (buflen < length())
    throw eInvalid("eInvalid", file_key, "pack", __LINE__);
  // buf is captured by reference so that the write position carries over from one map to the next.
  // Grouping by kind means a list read as remark, drop is written as drop, remark.
  auto pack_all = [&buf](auto &bands) {
    for (auto &kv : bands) {
      size_t l = kv.second.length();
      kv.second.pack(buf, l);
      buf += l;
    }
  };
  pack_all(drop);
  pack_all(dscp_remark);
  pack_all(experimenter);
}

void cofmeter_bands::unpack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  clear();
  if (ofp_version != 4)
    throw eBadVersion("eBadVersion", file_key, "unpack", __LINE__);
  uint32_t n_drop = 0, n_dscp = 0, n_exp = 0;
  size_t off = 0;
  // The loop ends once a band reaches the end, so off never passes buflen and the subtraction
  // cannot wrap. With 36 bytes and two 16-byte bands, 4 bytes remain and the loop stops.
  while (buflen - off >= header_len) {
    size_t l = wire::get16(buf + off + 2);
    // A length of 0 would hold off in place forever, and 1 to 11 would land inside this same
    // header. Decoding stops here without an error.
    if (l < header_len)
      break;
    // The window never reaches past the buffer; a band that claims more is
    // refused by its own length check.
    size_t window = l <= buflen - off ? l : buflen - off;
    switch (wire::get16(buf + off)) {
      case OFPMBT_DROP:
        // Indices count up separately for each kind, so the first drop and the first remark both
        // get index 0.
        add_meter_band_drop(n_drop++).unpack(buf + off, window);
        break;
      case OFPMBT_DSCP_REMARK:
        add_meter_band_dscp_remark(n_dscp++).unpack(buf + off, window);
        break;
      case OFPMBT_EXPERIMENTER:
        add_meter_band_experimenter(n_exp++).unpack(buf + off, window);
        break;
      // An unknown type is logged and then stepped over by its length, so bands after it are still
      // read.
      default:
        std::cerr << "[velt][cofmeterbands][unpack] unknown meter band type:" << wire::get16(buf + off)
                  << std::endl;
    }
    if (l >= buflen - off)
      break;
    off += l;
  }
}

// Generates three accessors for a kind. add erases first because emplace leaves an existing key
// alone; it returns a fresh band and ends references to the old one. set keeps an existing band
// and creates one only when the index is absent, while get throws in that case.
#define VELT_METER_BAND_FAMILY(kind)                                                           \
  cofmeter_band_##kind &cofmeter_bands::add_meter_band_##kind(uint32_t index) {                \
    kind.erase(index);                                                                         \
    return kind.emplace(index, cofmeter_band_##kind(ofp_version)).first->second;               \
  }                                                                                            \
  cofmeter_band_##kind &cofmeter_bands::set_meter_band_##kind(uint32_t index) {                \
    auto it = kind.find(index);                                                                \
    if (it == kind.end())                                                                      \
      it = kind.emplace(index, cofmeter_band_##kind(ofp_version)).first;                       \
    return it->second;                                                                         \
  }                                                                                            \
  const cofmeter_band_##kind &cofmeter_bands::get_meter_band_##kind(uint32_t index) const {    \
    auto it = kind.find(index);                                                                \
    if (it == kind.end())                                                                      \
      throw eVelMeterBandNotFound("");                                                         \
    return it->second;                                                                         \
  }
VELT_METER_BAND_KINDS(VELT_METER_BAND_FAMILY)
#undef VELT_METER_BAND_FAMILY

}  // namespace openflow
}  // namespace velt
