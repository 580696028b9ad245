/*
 * Builds, copies and reads back an IPv4 or IPv6 socket address that lives as raw bytes in the
 * block of the cmemory base. The family in the leading bytes decides how the rest is read, and the
 * readers compare the block's length with the struct size before they cast. Whatever may replace
 * the block ends in repoint(), because saddr points into it and would otherwise name memory that
 * is gone.
 */
#include <velt/common/csockaddr.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace velt {

// salen starts as the capacity because calls such as accept read it as the room available and then
// write back the length they used.
csockaddr::csockaddr() : cmemory(max_len), salen(max_len) { repoint(); }

csockaddr::csockaddr(const caddress_in4 &addr, uint16_t port)
    : cmemory(sizeof(struct sockaddr_in)), salen(sizeof(struct sockaddr_in)) {
  repoint();
  auto *sin = reinterpret_cast<struct sockaddr_in *>(somem());
  sin->sin_family = AF_INET;
  // The port is kept in network order and get_port() turns it back: 6653 (0x19FD) lies in memory
  // as the bytes 19 FD on any host.
  sin->sin_port = htons(port);
  memcpy(&sin->sin_addr, addr.somem(), caddress_in4::addr_len);
}

csockaddr::csockaddr(const caddress_in6 &addr, uint16_t port)
    : cmemory(sizeof(struct sockaddr_in6)),
      salen(sizeof(struct sockaddr_in6)) {
  repoint();
  auto *sin6 = reinterpret_cast<struct sockaddr_in6 *>(somem());
  sin6->sin6_family = AF_INET6;
  sin6->sin6_port = htons(port);
  memcpy(&sin6->sin6_addr, addr.somem(), caddress_in6::addr_len);
}

csockaddr::csockaddr(int family, const std::string &addr, uint16_t port)
    : cmemory() {
  // A temporary built by the matching constructor is copied in; the assignment brings its block
  // and salen over and points saddr at this object's own block, not at the temporary's.
  switch (family) {
  case AF_INET:
    *this = csockaddr(caddress_in4(addr), port);
    break;
  case AF_INET6:
    *this = csockaddr(caddress_in6(addr), port);
    break;
  default:
    throw eInvalid("csockaddr::csockaddr() unsupported family", "", "", 0);
  }
}

csockaddr::csockaddr(const csockaddr &other)
    : cmemory(other), salen(other.salen) {
  // saddr is not copied from the other object, since it would then point into the other object's
  // block.
  repoint();
}

csockaddr &csockaddr::operator=(const csockaddr &other) {
  if (this == &other)
    return *this;
  cmemory::operator=(other);
  salen = other.salen;
  repoint();
  return *this;
}

csockaddr::~csockaddr() = default;

int csockaddr::get_family() const {
  // A block too small to hold a family reads as AF_UNSPEC, so that callers end up in their branch
  // for unsupported families.
  if (memlen() < sizeof(sa_family_t))
    return AF_UNSPEC;
  sa_family_t family;
  memcpy(&family, somem(), sizeof(family));
  return family;
}

void csockaddr::set_family(int family) {
  if (memlen() < sizeof(sa_family_t))
    return;
  sa_family_t f = static_cast<sa_family_t>(family);
  memcpy(somem(), &f, sizeof(f));
}

size_t csockaddr::length() const {
  // The result follows the family and not the size of the block: a default-built address of 110
  // bytes set to AF_INET has length 16.
  switch (get_family()) {
  case AF_INET:
    return sizeof(struct sockaddr_in);
  case AF_INET6:
    return sizeof(struct sockaddr_in6);
  default:
    throw eInvalid("csockaddr::length() unsupported family", "", "", 0);
  }
}

uint8_t *csockaddr::resize(size_t len) {
  uint8_t *p = cmemory::resize(len);
  repoint();
  return p;
}

void csockaddr::pack(uint8_t *buf, size_t buflen) {
  if (!buf || buflen == 0)
    return;
  // length() throws when no supported family is set, so the family has to be in place before
  // packing. A null or empty buffer has returned before this point.
  if (buflen < length())
    throw eInvalid("csockaddr::pack() buflen too short", "", "", 0);
  cmemory::pack(buf, buflen);
}

void csockaddr::unpack(uint8_t *buf, size_t buflen) {
  if (!buf || buflen == 0)
    return;
  if (buflen < length())
    throw eInvalid("csockaddr::unpack() salen too short", "", "", 0);
  cmemory::assign(buf, buflen);
  repoint();
}

uint16_t csockaddr::get_port() const {
  switch (get_family()) {
  case AF_INET:
    // A block can carry a family and still be too short for the port; such an address falls
    // through to 0.
    if (memlen() >= sizeof(struct sockaddr_in))
      return ntohs(reinterpret_cast<const struct sockaddr_in *>(somem())->sin_port);
    break;
  case AF_INET6:
    if (memlen() >= sizeof(struct sockaddr_in6))
      return ntohs(
          reinterpret_cast<const struct sockaddr_in6 *>(somem())->sin6_port);
    break;
  }
  return 0;
}

std::string csockaddr::str() const {
  switch (get_family()) {
  case AF_INET:
    if (memlen() >= sizeof(struct sockaddr_in))
      return "inet4:" +
             caddress_in4(reinterpret_cast<const struct sockaddr_in *>(somem()),
                          memlen())
                 .addr2str() +
             ":" + std::to_string(get_port());
    break;
  case AF_INET6:
    if (memlen() >= sizeof(struct sockaddr_in6))
      return "inet6:" +
             caddress_in6(
                 reinterpret_cast<const struct sockaddr_in6 *>(somem()),
                 memlen())
                 .addr2str() +
             ":" + std::to_string(get_port());
    break;
  }
  return std::string();
}

std::ostream &operator<<(std::ostream &os, const csockaddr &addr) {
  os << "<csockaddr >" << std::endl;
  const uint8_t *p = addr.somem();
  // For another family, or a block too short for its family, only the heading line is printed.
  switch (addr.get_family()) {
  case AF_INET:
    if (addr.memlen() >= sizeof(struct sockaddr_in))
      os << caddress_in4(reinterpret_cast<const struct sockaddr_in *>(p),
                         addr.memlen())
         << "<portno: " << addr.get_port() << " >" << std::endl;
    break;
  case AF_INET6:
    if (addr.memlen() >= sizeof(struct sockaddr_in6))
      os << caddress_in6(reinterpret_cast<const struct sockaddr_in6 *>(p),
                         addr.memlen())
         << "<portno: " << addr.get_port() << " >" << std::endl;
    break;
  }
  return os;
}

} // namespace velt
