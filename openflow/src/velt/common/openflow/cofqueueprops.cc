#include <velt/common/openflow/cofqueueprops.h>

#include <iostream>

#include <velt/common/openflow/wire.h>

namespace velt {
namespace openflow {

const char *const cofqueue_wire::unit = "src/velt/common/openflow/cofqueueprop";
const char *const cofqueue_rules::list_unit = "src/velt/common/openflow/cofqueueprops";

size_t cofqueue_prop_rate::length() const { return sized(16); }

void cofqueue_prop_rate::pack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  pack_header(buf, buflen);
  wire::put16(buf + 8, rate);
}

void cofqueue_prop_rate::unpack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  unpack_header(buf, buflen, 16);
  rate = wire::get16(buf + 8);
}

void cofqueue_rules::not_found(const char *) { throw eQueuePropNotFound(); }

void cofqueue_rules::unknown(uint16_t type) {
  std::cerr << "[velt][cofqueue-props] ignoring unknown queue property, property-type:" << type << std::endl;
}

void cofqueue_rules::bad_length() { throw eInvalid("eInvalid", list_unit, "unpack", __LINE__); }

}  // namespace openflow
}  // namespace velt
