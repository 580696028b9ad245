/*
 * Implements address values as fixed-size blocks on top of cmemory. Each constructor sizes the
 * block first and then fills it from text, a number, raw bytes or a socket address, and the
 * accessors read and write that same storage. IPv4 and IPv6 text goes through one pair of helpers
 * around inet_pton and inet_ntop, while MAC text has its own lenient parser. Short buffers and bad
 * socket addresses raise eAddressInval, and failed IP text conversions raise eSysCall.
 */
#include <velt/common/caddress.h>

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

namespace velt {

caddress::~caddress() = default;

size_t caddress::length() const { return memlen(); }

uint8_t *caddress::resize(size_t len) { return cmemory::resize(len); }

// Copies exactly length() bytes and leaves the rest of a longer buffer alone. The size is checked
// before the pointer, so a null buffer with a sufficient buflen is silently skipped, while a too
// small buflen throws even for null.
void caddress::pack(uint8_t *buf, size_t buflen) {
  if (buflen < length())
    throw eAddressInval("caddress::pack() buflen too short");
  if (buf && length() > 0)
    memcpy(buf, somem(), length());
}

void caddress::unpack(uint8_t *buf, size_t buflen) {
  if (buflen < length())
    throw eAddressInval("caddress::unpack() buflen too short");
  assign(buf, length());
}

// caddress_ll

caddress_ll::caddress_ll() : caddress(addr_len) {}

caddress_ll::caddress_ll(const std::string &text) : caddress(addr_len) {
  str2addr(text);
}

caddress_ll::caddress_ll(uint64_t mac) : caddress(addr_len) { set_mac(mac); }

caddress_ll::caddress_ll(const uint8_t *buf, size_t buflen)
    : caddress(addr_len) {
  if (buflen < addr_len)
    throw eAddressInval("caddress_ll::caddress_ll() buflen too short");
  assign(buf, addr_len);
}

caddress_ll::~caddress_ll() = default;

void caddress_ll::str2addr(const std::string &text) {
  uint8_t *b = somem();
  // Each group is stored as it is matched and scanning stops at the first mismatch, so "aa:bb"
  // sets bytes 0 and 1 and leaves the other four as they were.
  sscanf(text.c_str(), "%hhx:%hhx:%hhx:%hhx:%hhx:%hhx", &b[0], &b[1], &b[2],
         &b[3], &b[4], &b[5]);
}

std::string caddress_ll::addr2str() const {
  // Six two-digit groups and five colons make 17 characters plus the terminator, so 32 is ample.
  char buf[32];
  snprintf(buf, sizeof(buf), "%02x:%02x:%02x:%02x:%02x:%02x", (*this)[0],
           (*this)[1], (*this)[2], (*this)[3], (*this)[4], (*this)[5]);
  return buf;
}

uint64_t caddress_ll::get_mac() const {
  uint64_t mac = 0;
  for (size_t i = 0; i < addr_len; ++i)
    mac = (mac << 8) | (*this)[i];
  return mac;
}

void caddress_ll::set_mac(uint64_t mac) {
  // Byte 0 takes the value shifted right by 40 and byte 5 the value unshifted; bits above 47 are
  // lost.
  for (size_t i = 0; i < addr_len; ++i)
    (*this)[i] = static_cast<uint8_t>(mac >> (8 * (addr_len - 1 - i)));
}

// The lowest bit of the first byte marks a group address, so the broadcast address counts as
// multicast too.
bool caddress_ll::is_multicast() const { return ((*this)[0] & 0x01) != 0; }

bool caddress_ll::is_broadcast() const {
  return *this == caddress_ll("ff:ff:ff:ff:ff:ff");
}

bool caddress_ll::is_null() const {
  return *this == caddress_ll("00:00:00:00:00:00");
}

caddress_ll caddress_ll::operator&(const caddress_ll &mask) const {
  caddress_ll result;
  for (size_t i = 0; i < addr_len; ++i)
    result[i] = (*this)[i] & mask[i];
  return result;
}

// caddress_in

caddress_in::~caddress_in() = default;

namespace {

// Converts into a local buffer first, so a failure leaves out untouched. Its 16 bytes hold the
// larger family, and len must match the family: 4 for AF_INET, 16 for AF_INET6. inet_pton returns
// 0 for malformed text and -1 for an unsupported family, and both throw.
void text_to_bytes(int family, const std::string &text, uint8_t *out,
                   size_t len) {
  uint8_t tmp[16];
  if (inet_pton(family, text.c_str(), tmp) != 1)
    throw eSysCall("inet_pton()");
  memcpy(out, tmp, len);
}

std::string bytes_to_text(int family, const uint8_t *in) {
  // The IPv6 text length is also enough for any dotted IPv4 address.
  char buf[INET6_ADDRSTRLEN];
  if (!inet_ntop(family, in, buf, sizeof(buf)))
    throw eSysCall("inet_ntop()");
  return buf;
}

} // namespace

// caddress_in4

caddress_in4::caddress_in4() : caddress_in(addr_len) {}

caddress_in4::caddress_in4(const std::string &text) : caddress_in(addr_len) {
  str2addr(text);
}

caddress_in4::caddress_in4(const struct sockaddr_in *sin, size_t salen)
    : caddress_in(addr_len) {
  if (!sin || salen < sizeof(struct sockaddr_in))
    throw eAddressInval("caddress_in4::caddress_in4() invalid struct sockaddr_in");
  // sin_addr is already in network order, so a plain copy gives the block its wire order. The port
  // is not kept.
  memcpy(somem(), &sin->sin_addr, addr_len);
}

caddress_in4::~caddress_in4() = default;

void caddress_in4::str2addr(const std::string &text) {
  text_to_bytes(AF_INET, text, somem(), addr_len);
}

std::string caddress_in4::addr2str() const {
  return bytes_to_text(AF_INET, somem());
}

uint32_t caddress_in4::get_addr_nbo() const {
  uint32_t addr;
  memcpy(&addr, somem(), addr_len);
  return addr;
}

void caddress_in4::set_addr_nbo(uint32_t addr) {
  memcpy(somem(), &addr, addr_len);
}

uint32_t caddress_in4::get_addr_hbo() const { return ntohl(get_addr_nbo()); }

void caddress_in4::set_addr_hbo(uint32_t addr) { set_addr_nbo(htonl(addr)); }

// caddress_in6

caddress_in6::caddress_in6() : caddress_in(addr_len) {}

caddress_in6::caddress_in6(const std::string &text) : caddress_in(addr_len) {
  str2addr(text);
}

caddress_in6::caddress_in6(const struct sockaddr_in6 *sin6, size_t salen)
    : caddress_in(addr_len) {
  if (!sin6 || salen < sizeof(struct sockaddr_in6))
    throw eAddressInval(
        "caddress_in6::caddress_in6() invalid struct sockaddr_in6");
  // Only the 16 address bytes are taken; port, flow information and scope id are dropped.
  memcpy(somem(), &sin6->sin6_addr, addr_len);
}

caddress_in6::~caddress_in6() = default;

void caddress_in6::str2addr(const std::string &text) {
  text_to_bytes(AF_INET6, text, somem(), addr_len);
}

std::string caddress_in6::addr2str() const {
  return bytes_to_text(AF_INET6, somem());
}

std::ostream &operator<<(std::ostream &os, const caddress_ll &addr) {
  // std::endl ends the line and flushes the stream, so str() is the form to use inside a longer
  // message.
  return os << "<caddress_ll " << addr.addr2str() << " >" << std::endl;
}

std::ostream &operator<<(std::ostream &os, const caddress_in4 &addr) {
  return os << "<caddress_in4 " << addr.addr2str() << " >" << std::endl;
}

std::ostream &operator<<(std::ostream &os, const caddress_in6 &addr) {
  return os << "<caddress_in6 " << addr.addr2str() << " >" << std::endl;
}

} // namespace velt
