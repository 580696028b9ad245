/*
 * Converts a group modification between its fields and its wire form: an 8-byte fixed part with
 * command, type and group id, then the buckets. Both directions rely on length() for the size
 * check, and through it they refuse versions other than 3 and 4.
 */
#include <velt/common/openflow/cofgroupmod.h>

#include <velt/common/openflow/wire.h>

namespace velt {
namespace openflow {

namespace {
const char *const file_key = "src/velt/common/openflow/cofgroupmod";
}

size_t cofgroupmod::length() const {
  if (ofp_version != 3 && ofp_version != 4)
    throw eBadVersion("cofgroupmod::length() no version defined", "", "", 0);
  return 8 + buckets.length();
}

void cofgroupmod::pack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  if (buflen < length())
    throw eInvalid("cofgroupmod::pack() buflen too short", file_key, "pack", __LINE__);
  wire::put16(buf, command);
  buf[2] = type;
  wire::put32(buf + 4, group_id);
  buckets.pack(buf + 8, buflen - 8);
}

void cofgroupmod::unpack(uint8_t *buf, size_t buflen) {
  // The old buckets go before length() is called below, so the size check does not count them. An
  // empty buffer therefore leaves no buckets, while the other fields keep their values.
  buckets.set_version(ofp_version);
  buckets.clear();
  if (!buf || !buflen)
    return;
  if (buflen < length())
    throw eInvalid("cofgroupmod::unpack() buflen too short", file_key, "unpack", __LINE__);
  command = wire::get16(buf);
  type = buf[2];
  group_id = wire::get32(buf + 4);
  if (buflen > 8)
    buckets.unpack(buf + 8, buflen - 8);
}

std::ostream &operator<<(std::ostream &os, const cofgroupmod &gm) {
  os << "<cofgroupmod ofp-version:" << static_cast<unsigned>(gm.get_version()) << " command:" << gm.get_command()
     << " type:" << static_cast<unsigned>(gm.get_type()) << " group-id:0x" << std::hex << gm.get_group_id()
     << std::dec << " >" << std::endl;
  return os << gm.get_buckets();
}

}  // namespace openflow
}  // namespace velt
