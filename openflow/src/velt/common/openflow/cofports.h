#pragma once
// A switch's port descriptions keyed by port number: the body of the
// features reply (1.0/1.2) and of the port-description reply, and the
// datapath handle's port cache.
#include <cstdint>
#include <list>
#include <map>
#include <ostream>

#include <velt/common/crwlock.h>
#include <velt/common/openflow/cofport.h>

namespace velt {
namespace openflow {

class cofports {
 public:
  explicit cofports(uint8_t ofp_version = 0) : ofp_version(ofp_version) {}
  cofports(const cofports &other) : ofp_version(other.ofp_version) { *this = other; }
  cofports &operator=(const cofports &other);
  ~cofports();

  uint8_t get_version() const { return ofp_version; }
  // Sets the list's version and that of every port it holds.
  void set_version(uint8_t v);
  void clear();
  cofport &add_port(uint32_t port_no);
  cofport &set_port(uint32_t port_no);
  const cofport &get_port(uint32_t port_no) const;
  void drop_port(uint32_t port_no);
  bool has_port(uint32_t port_no) const;
  std::list<uint32_t> keys() const;
  size_t size() const;

  size_t length() const;
  void pack(uint8_t *buf, size_t buflen);
  void unpack(uint8_t *buf, size_t buflen);

 private:
  uint8_t ofp_version;
  std::map<uint32_t, cofport *> ports;
  crwlock rwlock;
};

std::ostream &operator<<(std::ostream &os, const cofports &ports);

}  // namespace openflow
}  // namespace velt
