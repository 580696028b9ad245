#include <velt/common/openflow/cofmeterconfig.h>

#include <velt/common/openflow/wire.h>

namespace velt {
namespace openflow {

namespace {
const char *const unit = "src/velt/common/openflow/cofmeterconfig";
const char *const array_unit = "src/velt/common/openflow/cofmeterconfigarray";
}  // namespace

size_t cofmeter_config_request::length() const {
  if (ofp_version != 4)
    throw eBadVersion("eBadVersion", unit, "length", __LINE__);
  return 8;
}

void cofmeter_config_request::pack(uint8_t *buf, size_t buflen) const {
  if (!buf || !buflen)
    return;
  if (buflen < length())
    throw eInvalid("eInvalid", unit, "pack", __LINE__);
  wire::put32(buf, meter_id);
}

void cofmeter_config_request::unpack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  if (buflen < length())
    throw eInvalid("eInvalid", unit, "unpack", __LINE__);
  meter_id = wire::get32(buf);
}

size_t cofmeter_config_reply::length() const {
  if (ofp_version != 4)
    throw eBadVersion("eBadVersion", unit, "length", __LINE__);
  return 8 + bands.length();
}

void cofmeter_config_reply::pack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  size_t len = length();
  if (buflen < len)
    throw eInvalid("eInvalid", unit, "pack", __LINE__);
  wire::put16(buf, static_cast<uint16_t>(len));
  wire::put16(buf + 2, flags);
  wire::put32(buf + 4, meter_id);
  bands.pack(buf + 8, len - 8);
}

// The record's length field is bounded by the bytes it was given.
void cofmeter_config_reply::unpack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  if (ofp_version != 4)
    throw eBadVersion("eBadVersion", unit, "unpack", __LINE__);
  bands.clear();
  if (buflen < 8)
    throw eInvalid("eInvalid", unit, "unpack", __LINE__);
  size_t len = wire::get16(buf);
  if (len < 8 || len > buflen)
    throw eInvalid("eInvalid", unit, "unpack", __LINE__);
  flags = wire::get16(buf + 2);
  meter_id = wire::get32(buf + 4);
  if (len > 8)
    bands.unpack(buf + 8, len - 8);
}

void cofmeterconfigarray::set_version(uint8_t v) {
  ofp_version = v;
  for (auto &kv : entries)
    kv.second.set_version(v);
}

cofmeterconfigarray &cofmeterconfigarray::operator+=(const cofmeterconfigarray &other) {
  if (this == &other)
    return *this;
  AcquireReadWriteLock lock(rwlock);
  uint32_t index = 0;
  for (const auto &kv : other.entries) {
    while (entries.count(index))
      index++;
    entries.emplace(index, kv.second);
  }
  return *this;
}

void cofmeterconfigarray::pack(uint8_t *buf, size_t buflen) { pack_entries(buf, buflen, ofp_version == 4, array_unit); }

void cofmeterconfigarray::unpack(uint8_t *buf, size_t buflen) {
  entries.clear();
  if (!buf || !buflen)
    return;
  if (ofp_version != 4)
    throw eBadRequestBadVersion("eBadRequestBadVersion", array_unit, "unpack", __LINE__);
  uint32_t index = 0;
  size_t left = buflen;
  while (left >= 8) {
    size_t len = wire::get16(buf);
    if (len < 8 || len > left)
      throw eInvalid("eInvalid", array_unit, "unpack", __LINE__);
    add_meter_config(index++).unpack(buf, len);
    buf += len;
    left -= len;
  }
}

}  // namespace openflow
}  // namespace velt
