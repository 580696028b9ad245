/*
 * Codes one meter configuration record: 8 fixed bytes for length, flags and meter id, then the
 * bands, whose coding is left to cofmeter_bands.
 */
#include <velt/common/openflow/cofmeterconfig.h>

#include <velt/common/openflow/wire.h>

namespace velt {
namespace openflow {

const char *const cofmeter_config_unit::unit = "src/velt/common/openflow/cofmeterconfig";
const char *const cofmeterconfigarray::array_unit = "src/velt/common/openflow/cofmeterconfigarray";

namespace {
const char *const unit = cofmeter_config_unit::unit;
}  // namespace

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
  // Without bands len is 8, and the zero size makes bands.pack return at once.
  bands.pack(buf + 8, len - 8);
}

// The record's length field is bounded by the bytes it was given.
void cofmeter_config_reply::unpack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  if (ofp_version != 4)
    throw eBadVersion("eBadVersion", unit, "unpack", __LINE__);
  // Cleared here because a record of exactly 8 bytes skips bands.unpack, and bands from an earlier
  // record would stay in place.
  bands.clear();
  if (buflen < 8)
    throw eInvalid("eInvalid", unit, "unpack", __LINE__);
  size_t len = wire::get16(buf);
  // Below 8, len - 8 would wrap; above buflen, the bands would be read past the buffer. A len of
  // 24 leaves 16 bytes for bands.
  if (len < 8 || len > buflen)
    throw eInvalid("eInvalid", unit, "unpack", __LINE__);
  flags = wire::get16(buf + 2);
  meter_id = wire::get32(buf + 4);
  if (len > 8)
    bands.unpack(buf + 8, len - 8);
}

}  // namespace openflow
}  // namespace velt
