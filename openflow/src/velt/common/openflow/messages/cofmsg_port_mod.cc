/*
 * Converts PORT_MOD between its fields and the wire by one code path that takes its offsets from a
 * table per layout. length() accepts versions 1, 3 and 4 and throws for others, so its call in
 * pack() and unpack() also guards the choice between the two tables, which tests only for version
 * 1.
 */
#include <velt/common/openflow/messages/cofmsg_port_mod.h>

#include <velt/common/openflow/wire.h>

namespace velt {
namespace openflow {

namespace {
const char *const unit = "src/velt/common/openflow/messages/cofmsg_port_mod";

// Offsets of port_no's end, hwaddr and config in the two layouts.
struct layout {
  size_t hwaddr, config, total;
};
// 8 header bytes and a 2-byte port put hwaddr at 10, and its 6 bytes end at 16, where config, mask
// and advertise follow.
constexpr layout of10 = {10, 16, 32};
// The 4-byte port ends at 12; gaps of 4 and 2 bytes place hwaddr at 16 and config at 24.
constexpr layout of12 = {16, 24, 40};
}  // namespace

size_t cofmsg_port_mod::length() const {
  switch (get_version()) {
    case 1: return of10.total;
    case 3:
    case 4: return of12.total;
    default: throw eBadVersion("eBadVersion", "", "length", __LINE__);
  }
}

void cofmsg_port_mod::pack(uint8_t *buf, size_t buflen) {
  cofmsg::pack(buf, buflen);
  if (nobuf(buf, buflen))
    return;
  if (buflen < length())
    VELT_MSG_THROW(eInvalid, unit, "pack");
  const layout &l = get_version() == 1 ? of10 : of12;
  if (get_version() == 1)
    wire::put16(buf + 8, static_cast<uint16_t>(port_no));
  else
    wire::put32(buf + 8, port_no);
  hwaddr.pack(buf + l.hwaddr, 6);
  wire::put32(buf + l.config, config);
  wire::put32(buf + l.config + 4, mask);
  wire::put32(buf + l.config + 8, advertise);
}

void cofmsg_port_mod::unpack(uint8_t *buf, size_t buflen) {
  cofmsg::unpack(buf, buflen);
  if (nobuf(buf, buflen))
    return;
  if (buflen < length())
    VELT_MSG_THROW(eBadRequestBadLen, unit, "unpack");
  if (get_type() != type_for(get_version(), 15, 16))
    VELT_MSG_THROW(eBadRequestBadType, unit, "unpack");
  const layout &l = get_version() == 1 ? of10 : of12;
  port_no = get_version() == 1 ? wire::get16(buf + 8) : wire::get32(buf + 8);
  hwaddr.unpack(buf + l.hwaddr, 6);
  config = wire::get32(buf + l.config);
  mask = wire::get32(buf + l.config + 4);
  advertise = wire::get32(buf + l.config + 8);
  // The buffer may be longer than the message, so get_length() is checked too; the fields have
  // already changed when this throws.
  if (get_length() < length())
    VELT_MSG_THROW(eBadRequestBadLen, unit, "unpack");
}

}  // namespace openflow
}  // namespace velt
