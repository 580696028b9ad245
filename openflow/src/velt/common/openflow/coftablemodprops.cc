/*
 * Turns the eviction and vacancy properties into wire bytes and back. The base class deals with
 * the header first, then each method moves its own fields at fixed offsets from byte 4 on. A null
 * or empty buffer makes both directions return with nothing changed.
 */
#include <velt/common/openflow/coftablemodprops.h>

#include <velt/common/openflow/wire.h>

namespace velt {
namespace openflow {

size_t coftablemod_prop_eviction::length() const { return sized(8); }

void coftablemod_prop_eviction::pack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  pack_header(buf, buflen);
  wire::put32(buf + 4, flags);
}

void coftablemod_prop_eviction::unpack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  unpack_header(buf, buflen, 8);
  flags = wire::get32(buf + 4);
}

size_t coftablemod_prop_vacancy::length() const { return sized(8); }

void coftablemod_prop_vacancy::pack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  pack_header(buf, buflen);
  // Single bytes need no byte-order conversion, unlike the flags word above.
  buf[4] = vacancy_down;
  buf[5] = vacancy_up;
  buf[6] = vacancy;
}

void coftablemod_prop_vacancy::unpack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  unpack_header(buf, buflen, 8);
  vacancy_down = buf[4];
  vacancy_up = buf[5];
  vacancy = buf[6];
}

}  // namespace openflow
}  // namespace velt
