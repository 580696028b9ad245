/*
 * Converts a role and generation id to and from a fixed 16-byte record, which exists for versions
 * 3 and 4 only.
 */
#include <velt/common/openflow/messages/cofrole.h>

#include <velt/common/exception.h>
#include <velt/common/openflow/wire.h>

namespace velt {
namespace openflow {

namespace {
const char *const unit = "src/velt/common/openflow/cofrole";
}

size_t cofrole::length() const {
  if (version != 3 && version != 4)
    throw eBadVersion("eBadVersion", unit, "length", __LINE__);
  return 16;
}

void cofrole::pack(uint8_t *buf, size_t buflen) {
  if (buf == nullptr || buflen == 0)
    return;
  if (buflen < length())
    throw eInvalid("eInvalid", unit, "pack", __LINE__);
  wire::put32(buf, role);
  wire::put64(buf + 8, generation_id);
}

void cofrole::unpack(uint8_t *buf, size_t buflen) {
  // Unlike pack(), this does not let an empty buffer pass: a buflen of 0 is below 16 and throws
  // eInvalid.
  if (buflen < length())
    throw eInvalid("eInvalid", unit, "unpack", __LINE__);
  role = wire::get32(buf);
  generation_id = wire::get64(buf + 8);
}

}  // namespace openflow
}  // namespace velt
