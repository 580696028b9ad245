/*
 * Owns ports as heap objects in a map and packs or parses them as a run of records. The lookup and
 * edit calls take the read-write lock themselves, so a method that needs another one calls it
 * without holding the lock. References handed out last only until that port is dropped, replaced
 * or cleared.
 */
#include <velt/common/openflow/cofports.h>

#include <memory>

namespace velt {
namespace openflow {

namespace {
const char *const unit = "src/velt/common/openflow/cofports";
}

cofports::~cofports() { clear(); }

cofports &cofports::operator=(const cofports &other) {
  if (this == &other)
    return *this;
  clear();
  ofp_version = other.ofp_version;
  // Each port is cloned because both lists delete the ports they own; shared pointers would be
  // freed twice.
  for (const auto &kv : other.ports)
    ports[kv.first] = new cofport(*kv.second);
  return *this;
}

void cofports::set_version(uint8_t v) {
  AcquireReadWriteLock lock(rwlock);
  ofp_version = v;
  for (auto &kv : ports)
    kv.second->set_version(v);
}

void cofports::clear() {
  AcquireReadWriteLock lock(rwlock);
  for (auto &kv : ports)
    delete kv.second;
  ports.clear();
}

cofport &cofports::add_port(uint32_t port_no) {
  AcquireReadWriteLock lock(rwlock);
  auto it = ports.find(port_no);
  // An existing port is deleted, not reset, so the caller gets a new one with default values and
  // the list's version.
  if (it != ports.end()) {
    delete it->second;
    ports.erase(it);
  }
  auto *port = new cofport(ofp_version);
  port->set_port_no(port_no);
  ports[port_no] = port;
  return *port;
}

cofport &cofports::set_port(uint32_t port_no) {
  {
    // The inner block releases the lock before add_port() takes it again.
    AcquireReadWriteLock lock(rwlock);
    auto it = ports.find(port_no);
    if (it != ports.end())
      return *it->second;
  }
  return add_port(port_no);
}

const cofport &cofports::get_port(uint32_t port_no) const {
  AcquireReadLock lock(rwlock);
  auto it = ports.find(port_no);
  if (it == ports.end())
    throw ePortsNotFound("ePortsNotFound");
  return *it->second;
}

void cofports::drop_port(uint32_t port_no) {
  AcquireReadWriteLock lock(rwlock);
  auto it = ports.find(port_no);
  if (it == ports.end())
    return;
  delete it->second;
  ports.erase(it);
}

bool cofports::has_port(uint32_t port_no) const {
  AcquireReadLock lock(rwlock);
  return ports.count(port_no) > 0;
}

std::list<uint32_t> cofports::keys() const {
  AcquireReadLock lock(rwlock);
  std::list<uint32_t> k;
  for (const auto &kv : ports)
    k.push_back(kv.first);
  return k;
}

size_t cofports::size() const {
  AcquireReadLock lock(rwlock);
  return ports.size();
}

size_t cofports::length() const {
  AcquireReadLock lock(rwlock);
  size_t len = 0;
  for (const auto &kv : ports)
    len += kv.second->length();
  return len;
}

void cofports::pack(uint8_t *buf, size_t buflen) {
  if (buflen < length())
    throw eInvalid("eInvalid", unit, "pack", __LINE__);
  if (ofp_version != 1 && ofp_version != 3 && ofp_version != 4)
    throw eBadVersion("eBadVersion", unit, "pack", __LINE__);
  for (auto &kv : ports) {
    size_t l = ofp_version == 1 ? 48 : kv.second->length();
    kv.second->pack(buf, l);
    buf += l;
  }
}

void cofports::unpack(uint8_t *buf, size_t buflen) {
  // Runs even for an empty or null buffer, which thus leaves no ports.
  clear();
  if (buflen == 0 || !buf)
    return;
  size_t entry;
  switch (ofp_version) {
  case 1:
    entry = 48;
    break;
  case 3:
  case 4:
    entry = 64;
    break;
  default:
    throw eBadVersion("eBadVersion", unit, "unpack", __LINE__);
  }
  // off grows only while a whole record fits, so buflen - off cannot wrap. With 200 bytes in
  // version 4, records start at 0, 64 and 128 and the last 8 bytes are ignored.
  for (size_t off = 0; buflen - off >= entry; off += entry) {
    cofport port(ofp_version);
    port.unpack(buf + off, entry);
    auto it = ports.find(port.get_port_no());
    // If a port number occurs twice the later record wins; the earlier object is deleted first, as
    // overwriting its pointer would leak it.
    if (it != ports.end()) {
      delete it->second;
      ports.erase(it);
    }
    ports[port.get_port_no()] = new cofport(port);
  }
}

std::ostream &operator<<(std::ostream &os, const cofports &ports) {
  os << "<cofports #ports:" << ports.size() << " >" << std::endl;
  for (uint32_t k : ports.keys())
    os << ports.get_port(k);
  return os;
}

}  // namespace openflow
}  // namespace velt
