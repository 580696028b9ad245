/*
 * Turns an auxiliary id into text, hexadecimal in str() but decimal in the stream output.
 */
#include <velt/common/cauxid.h>

#include <cstdio>

namespace velt {

std::string cauxid::str() const {
  // The longest text is ff plus its terminator, three characters.
  char buf[4];
  snprintf(buf, sizeof(buf), "%x", static_cast<unsigned>(id));
  return buf;
}

std::ostream &operator<<(std::ostream &os, const cauxid &auxid) {
  return os << "<cauxid id:" << static_cast<unsigned>(auxid.get_id()) << " >"
            << std::endl;
}

} // namespace velt
