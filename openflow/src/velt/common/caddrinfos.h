#pragma once

// Name resolution: one resolver entry (caddrinfo) and the numbered results
// of resolving a host and a service (caddrinfos).

#include <netdb.h>

#include <cstdint>
#include <map>
#include <string>

#include <velt/common/csockaddr.h>

namespace velt {

class caddrinfo {
public:
  caddrinfo() = default;
  caddrinfo(int flags, int family, int socktype, int protocol,
            const csockaddr &addr);

  // The size of the resolver's entry structure.
  size_t length() const { return sizeof(struct addrinfo); }
  // Fills a resolver entry; its address points into this object.
  void pack(struct addrinfo *ai, size_t ailen);
  // Takes a resolver entry.
  void unpack(struct addrinfo *ai, size_t ailen);

  int get_ai_flags() const { return ai_flags; }
  int get_ai_family() const { return ai_family; }
  int get_ai_socktype() const { return ai_socktype; }
  int get_ai_protocol() const { return ai_protocol; }
  void set_ai_flags(int v) { ai_flags = v; }
  void set_ai_family(int v) { ai_family = v; }
  void set_ai_socktype(int v) { ai_socktype = v; }
  void set_ai_protocol(int v) { ai_protocol = v; }
  const csockaddr &get_ai_addr() const { return ai_addr; }
  csockaddr &set_ai_addr() { return ai_addr; }

private:
  int ai_flags = 0;
  int ai_family = 0;
  int ai_socktype = 0;
  int ai_protocol = 0;
  csockaddr ai_addr;
};

class caddrinfos {
public:
  caddrinfos() = default;
  caddrinfos(const std::string &node, const std::string &service)
      : node(node), service(service) {}

  // Resolves node and service with the hints; on success replaces the
  // results, numbered 0, 1, ... in resolver order.
  void resolve();

  caddrinfo &add_addr_info(uint32_t index);
  caddrinfo &set_addr_info(uint32_t index);
  const caddrinfo &get_addr_info(uint32_t index) const;
  void drop_addr_info(uint32_t index) { addrinfos.erase(index); }
  bool has_addr_info(uint32_t index) const {
    return addrinfos.count(index) > 0;
  }
  size_t size() const { return addrinfos.size(); }

  const std::string &get_node() const { return node; }
  void set_node(const std::string &v) { node = v; }
  const std::string &get_service() const { return service; }
  void set_service(const std::string &v) { service = v; }
  const caddrinfo &get_hints() const { return hints; }
  caddrinfo &set_hints() { return hints; }

private:
  std::string node;
  std::string service;
  caddrinfo hints;
  std::map<uint32_t, caddrinfo> addrinfos;
};

} // namespace velt
