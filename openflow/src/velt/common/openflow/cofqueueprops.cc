/*
 * Sizes, writes and reads the 16-byte rate property: the shared header helpers check version and
 * lengths, then the 16-bit rate goes at offset 8.
 */
#include <velt/common/openflow/cofqueueprops.h>

#include <velt/common/openflow/wire.h>

namespace velt {
namespace openflow {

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

}  // namespace openflow
}  // namespace velt
