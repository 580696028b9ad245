#pragma once

// Ethernet MAC, IPv4 and IPv6 addresses as byte blocks in wire order. Their
// ordering is that of the bytes, so they order numerically as map keys.

#include <netinet/in.h>

#include <cstdint>
#include <ostream>
#include <string>

#include <velt/common/cmemory.h>

namespace velt {

class caddress : public cmemory {
public:
  explicit caddress(size_t len = 0) : cmemory(len) {}
  caddress(const caddress &other) = default;
  caddress &operator=(const caddress &other) = default;
  ~caddress() override;

  size_t length() const override;
  uint8_t *resize(size_t len) override;
  void pack(uint8_t *buf, size_t buflen) override;
  // Takes exactly length() bytes: a longer buffer never changes the size.
  void unpack(uint8_t *buf, size_t buflen) override;
};

class caddress_ll : public caddress {
public:
  static constexpr size_t addr_len = 6;

  caddress_ll();
  explicit caddress_ll(const std::string &text);
  explicit caddress_ll(uint64_t mac);
  // The first six bytes of buf; a shorter buffer fails.
  caddress_ll(const uint8_t *buf, size_t buflen);
  caddress_ll(const caddress_ll &other) = default;
  caddress_ll &operator=(const caddress_ll &other) = default;
  ~caddress_ll() override;

  // Parses up to six colon-separated hexadecimal groups; never fails.
  void str2addr(const std::string &text);
  std::string addr2str() const;
  std::string str() const { return addr2str(); }

  // The six bytes as one number, byte 0 most significant.
  uint64_t get_mac() const;
  void set_mac(uint64_t mac);

  bool is_multicast() const;
  bool is_broadcast() const;
  bool is_null() const;

  caddress_ll operator&(const caddress_ll &mask) const;
};

class caddress_in : public caddress {
public:
  using caddress::caddress;
  ~caddress_in() override;
};

class caddress_in4 : public caddress_in {
public:
  static constexpr size_t addr_len = 4;

  caddress_in4();
  explicit caddress_in4(const std::string &text);
  caddress_in4(const struct sockaddr_in *sin, size_t salen);
  caddress_in4(const caddress_in4 &other) = default;
  caddress_in4 &operator=(const caddress_in4 &other) = default;
  ~caddress_in4() override;

  // Dotted decimal; a text that does not convert fails and changes nothing.
  void str2addr(const std::string &text);
  std::string addr2str() const;
  std::string str() const { return addr2str(); }

  // The address as a 32-bit number in network or host byte order.
  uint32_t get_addr_nbo() const;
  void set_addr_nbo(uint32_t addr);
  uint32_t get_addr_hbo() const;
  void set_addr_hbo(uint32_t addr);
};

class caddress_in6 : public caddress_in {
public:
  static constexpr size_t addr_len = 16;

  caddress_in6();
  explicit caddress_in6(const std::string &text);
  caddress_in6(const struct sockaddr_in6 *sin6, size_t salen);
  caddress_in6(const caddress_in6 &other) = default;
  caddress_in6 &operator=(const caddress_in6 &other) = default;
  ~caddress_in6() override;

  void str2addr(const std::string &text);
  std::string addr2str() const;
  std::string str() const { return addr2str(); }
};

std::ostream &operator<<(std::ostream &os, const caddress_ll &addr);
std::ostream &operator<<(std::ostream &os, const caddress_in4 &addr);
std::ostream &operator<<(std::ostream &os, const caddress_in6 &addr);

} // namespace velt
