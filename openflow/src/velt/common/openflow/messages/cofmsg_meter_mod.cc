/*
 * Codes the meter message, with command, flags and meter_id in bytes 8 to 15 and the bands from 16
 * on.
 */
#include <velt/common/openflow/messages/cofmsg_meter_mod.h>

#include <velt/common/openflow/wire.h>

namespace velt {
namespace openflow {

namespace {
const char *const unit = "src/velt/common/openflow/messages/cofmsg_meter_mod";
}

// Only version byte 4, OpenFlow 1.3, has a size; callers must expect a throw for any other.
size_t cofmsg_meter_mod::length() const {
  if (get_version() != 4)
    throw eBadVersion("eBadVersion", "", "length", __LINE__);
  return 16 + meter_bands.length();
}

void cofmsg_meter_mod::pack(uint8_t *buf, size_t buflen) {
  cofmsg::pack(buf, buflen);
  if (nobuf(buf, buflen))
    return;
  if (buflen < get_length())
    VELT_MSG_THROW(eInvalid, unit, "pack");
  wire::put16(buf + 8, command);
  wire::put16(buf + 10, flags);
  wire::put32(buf + 12, meter_id);
  meter_bands.pack(buf + 16, meter_bands.length());
}

void cofmsg_meter_mod::unpack(uint8_t *buf, size_t buflen) {
  cofmsg::unpack(buf, buflen);
  meter_bands.clear();
  meter_bands.set_version(get_version());
  if (nobuf(buf, buflen))
    return;
  // The bands are cleared by now, so this asks for the 16 fixed bytes. It also turns away other
  // versions, for which length() throws.
  if (buflen < length())
    VELT_MSG_THROW(eBadRequestBadLen, unit, "unpack");
  if (get_type() != 29)
    VELT_MSG_THROW(eBadRequestBadType, unit, "unpack");
  command = wire::get16(buf + 8);
  flags = wire::get16(buf + 10);
  meter_id = wire::get32(buf + 12);
  if (buflen > 16)
    meter_bands.unpack(buf + 16, buflen - 16);
  // Counts the decoded bands too: together with the 16 fixed bytes they must fit the length the
  // header claims.
  if (get_length() < length())
    VELT_MSG_THROW(eBadRequestBadLen, unit, "unpack");
}

}  // namespace openflow
}  // namespace velt
