#pragma once

// One socket address (IPv4 or IPv6 address and port) in the form the socket
// calls take. Default-built it has room for any address (accept and friends
// write into saddr/salen directly).

#include <sys/socket.h>

#include <cstdint>
#include <ostream>
#include <string>

#include <velt/common/caddress.h>
#include <velt/common/cmemory.h>

namespace velt {

class csockaddr : public cmemory {
public:
  static constexpr size_t max_len = 110;

  csockaddr();
  csockaddr(const caddress_in4 &addr, uint16_t port);
  csockaddr(const caddress_in6 &addr, uint16_t port);
  csockaddr(int family, const std::string &addr, uint16_t port);
  csockaddr(const csockaddr &other);
  csockaddr &operator=(const csockaddr &other);
  ~csockaddr() override;

  // 16 for IPv4, 28 for IPv6; any other family fails.
  size_t length() const override;
  uint8_t *resize(size_t len) override;
  void pack(uint8_t *buf, size_t buflen) override;
  void unpack(uint8_t *buf, size_t buflen) override;

  int get_family() const;
  void set_family(int family);
  // The port in host order (0 for other families).
  uint16_t get_port() const;
  // "inet4:<address>:<port>", "inet6:<address>:<port>", or empty.
  std::string str() const;

  // Points into the block; re-pointed whenever the block is replaced.
  struct sockaddr *saddr = nullptr;
  // The address length handed to the socket calls.
  socklen_t salen = 0;

private:
  void repoint() { saddr = reinterpret_cast<struct sockaddr *>(somem()); }
};

std::ostream &operator<<(std::ostream &os, const csockaddr &addr);

} // namespace velt
