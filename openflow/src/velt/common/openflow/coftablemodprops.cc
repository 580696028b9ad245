#include <velt/common/openflow/coftablemodprops.h>

#include <iostream>

#include <velt/common/openflow/wire.h>

namespace velt {
namespace openflow {

const char *const coftablemod_wire::unit = "src/velt/common/openflow/coftablemodprops";
const char *const coftablemod_rules::list_unit = coftablemod_wire::unit;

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

void coftablemod_rules::not_found(const char *what) { throw eTableModPropNotFound(what); }

void coftablemod_rules::unknown(uint16_t type) {
  std::cerr << "[velt][coftablemod_props] ignoring unknown table-mod property, property-type:" << type << std::endl;
}

void coftablemod_rules::bad_length() { throw eInvalid("eInvalid", list_unit, "unpack", __LINE__); }

}  // namespace openflow
}  // namespace velt
