/*
 * Codes the fixed 16-byte meter features body, with length() serving pack and unpack as both the
 * size and the version check.
 */
#include <velt/common/openflow/cofmeterfeatures.h>

#include <velt/common/openflow/wire.h>

namespace velt {
namespace openflow {

namespace {
const char *const unit = "src/velt/common/openflow/cofmeterfeatures";
}

cofmeter_features_reply::cofmeter_features_reply(uint8_t ofp_version, uint8_t *buf, size_t buflen)
    : cofmeter_features_reply(ofp_version) {
  // The delegated constructor has already zeroed the limits, so a null or empty buffer leaves them
  // all at 0.
  if (buf && buflen)
    unpack(buf, buflen);
}

size_t cofmeter_features_reply::length() const {
  if (ofp_version != 4)
    throw eBadVersion("eBadVersion", unit, "length", __LINE__);
  return 16;
}

void cofmeter_features_reply::pack(uint8_t *buf, size_t buflen) const {
  if (!buf || !buflen)
    return;
  if (buflen < length())
    throw eInvalid("eInvalid", unit, "pack", __LINE__);
  wire::put32(buf, max_meter);
  wire::put32(buf + 4, band_types);
  wire::put32(buf + 8, capabilities);
  wire::put8(buf + 12, max_bands);
  wire::put8(buf + 13, max_color);
}

void cofmeter_features_reply::unpack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  // length() throws for a version other than 4 before the sizes are compared. A longer buffer is
  // accepted, and bytes from 14 on are not read.
  if (buflen < length())
    throw eInvalid("eInvalid", unit, "unpack", __LINE__);
  max_meter = wire::get32(buf);
  band_types = wire::get32(buf + 4);
  capabilities = wire::get32(buf + 8);
  max_bands = wire::get8(buf + 12);
  max_color = wire::get8(buf + 13);
}

}  // namespace openflow
}  // namespace velt
