/*
 * Codes five description texts in a fixed 1056-byte block for versions 1, 3 and 4. Both directions
 * use the same offsets, with put_text and get_text turning strings into zero-terminated fields and
 * back. length() doubles as the version check for pack and unpack.
 */
#include <velt/common/openflow/cofdescstats.h>

#include <cstring>

namespace velt {
namespace openflow {

namespace {
const char *const unit = "src/velt/common/openflow/cofdescstats";
bool served(uint8_t v) { return v == 1 || v == 3 || v == 4; }
void put_text(uint8_t *field, size_t width, const std::string &text) {
  // One byte is kept for the terminator, so a 40-character serial number in its 32-byte field is
  // cut to 31 characters plus a zero.
  size_t n = std::min(text.size(), width - 1);
  std::memcpy(field, text.data(), n);
  field[n] = 0;
}
std::string get_text(const uint8_t *field, size_t width) {
  size_t n = 0;
  // The width bound comes first, so a field without a terminator yields all its bytes and is not
  // read past its end.
  while (n < width && field[n])
    n++;
  return std::string(reinterpret_cast<const char *>(field), n);
}
}  // namespace

size_t cofdesc_stats_reply::length() const {
  if (!served(ofp_version))
    throw eBadVersion("eBadVersion", unit, "length", __LINE__);
  return 1056;
}

void cofdesc_stats_reply::pack(uint8_t *buf, size_t buflen) const {
  // length() is evaluated first, so an unsupported version throws eBadVersion whatever the buffer
  // is.
  if (buflen < length() || !buf)
    throw eInvalid("eInvalid", unit, "pack", __LINE__);
  put_text(buf, 256, mfr_desc);
  put_text(buf + 256, 256, hw_desc);
  put_text(buf + 512, 256, sw_desc);
  put_text(buf + 768, 32, serial_num);
  // The serial number takes 32 bytes, not 256, so this field starts at 768 + 32 = 800 and ends at
  // 1056.
  put_text(buf + 800, 256, dp_desc);
}

void cofdesc_stats_reply::unpack(uint8_t *buf, size_t buflen) {
  if (buflen < length() || !buf)
    throw eInvalid("eInvalid", unit, "unpack", __LINE__);
  mfr_desc = get_text(buf, 256);
  hw_desc = get_text(buf + 256, 256);
  sw_desc = get_text(buf + 512, 256);
  serial_num = get_text(buf + 768, 32);
  dp_desc = get_text(buf + 800, 256);
}

std::ostream &operator<<(std::ostream &os, const cofdesc_stats_reply &d) {
  // Version 0 may be printed, but gives just the header line; other versions outside 1, 3 and 4
  // throw before anything is written.
  if (d.get_version() != 0 && !served(d.get_version()))
    throw eBadVersion("eBadVersion", unit, "operator<<", __LINE__);
  os << "<cofdesc_stats_reply ofp-version:" << static_cast<unsigned>(d.get_version()) << " >" << std::endl;
  if (d.get_version() == 0)
    return os;
  os << "<mfr-desc: " << d.get_mfr_desc() << " >" << std::endl;
  os << "<hw-desc: " << d.get_hw_desc() << " >" << std::endl;
  os << "<sw-desc: " << d.get_sw_desc() << " >" << std::endl;
  os << "<serial-num: " << d.get_serial_num() << " >" << std::endl;
  os << "<dp-desc: " << d.get_dp_desc() << " >" << std::endl;
  return os;
}

}  // namespace openflow
}  // namespace velt
