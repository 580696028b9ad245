/*
 * Keeps one list of ports under a read-write lock, which writers take exclusively and getters
 * share. A port status changes the list at once and, while a description request is in flight, is
 * also recorded in heard. A description reply then replaces the list and replays heard over it, so
 * the older picture in the reply cannot undo a newer status. This works only if a request is
 * registered before it goes out.
 */
#include <velt/common/cveldpt_ports.h>

#include <algorithm>

namespace velt {

void cveldpt_ports::assign(const openflow::cofports &list) {
  AcquireReadWriteLock guard(rwlock);
  // The requests in flight and heard stay as they are, so a later reply still gets the recorded
  // statuses laid over it.
  ports = list;
}

// Takes no lock itself: both callers already hold rwlock for writing.
void cveldpt_ports::apply(uint8_t reason, const openflow::cofport &desc) {
  const uint32_t port_no = desc.get_port_no();
  switch (reason) {
  case REASON_ADD:
    // A fresh entry: nothing of an earlier description of that number stays.
    ports.add_port(port_no) = desc;
    break;
  case REASON_DELETE:
    // A replayed delete can meet a reply that already lacks the port.
    if (ports.has_port(port_no))
      ports.drop_port(port_no);
    break;
  case REASON_MODIFY:
    ports.set_port(port_no) = desc;
    break;
  default:
    break;
  }
}

void cveldpt_ports::port_status(uint8_t ofp_version, uint8_t reason, const openflow::cofport &desc) {
  AcquireReadWriteLock guard(rwlock);
  ports.set_version(ofp_version);
  apply(reason, desc);
  // The last status of a port decides what it is, whatever came before.
  if (!requests_in_flight.empty() && reason <= REASON_MODIFY)
    heard.insert_or_assign(desc.get_port_no(), std::make_pair(reason, desc));
}

void cveldpt_ports::description_requested(uint32_t xid) {
  AcquireReadWriteLock guard(rwlock);
  // At 64 entries the oldest xid is forgotten; its reply still replaces the list but retires no
  // request.
  if (requests_in_flight.size() >= max_requests_in_flight)
    requests_in_flight.pop_front();
  requests_in_flight.push_back(xid);
}

void cveldpt_ports::description_not_requested(uint32_t xid) {
  AcquireReadWriteLock guard(rwlock);
  auto it = std::find(requests_in_flight.begin(), requests_in_flight.end(), xid);
  if (it != requests_in_flight.end())
    requests_in_flight.erase(it);
  // Another request still in flight needs the recorded statuses for its own reply.
  if (requests_in_flight.empty())
    heard.clear();
}

void cveldpt_ports::description_reply(uint32_t xid, const openflow::cofports &list) {
  AcquireReadWriteLock guard(rwlock);
  ports = list;
  for (const auto &status : heard)
    apply(status.second.first, status.second.second);
  auto it = std::find(requests_in_flight.begin(), requests_in_flight.end(), xid);
  // With 5, 6 and 7 in flight, a reply to 6 retires 5 and 6, and heard is kept for 7. An xid not
  // found retires nothing.
  if (it != requests_in_flight.end())
    requests_in_flight.erase(requests_in_flight.begin(), it + 1);
  if (requests_in_flight.empty())
    heard.clear();
}

bool cveldpt_ports::port_mod(uint32_t port_no, const caddress_ll &hwaddr, uint32_t config, uint32_t mask,
                             uint32_t advertise) {
  AcquireReadWriteLock guard(rwlock);
  if (!ports.has_port(port_no))
    return false;
  openflow::cofport &port = ports.set_port(port_no);
  port.set_hwaddr(hwaddr);
  // Cached 0101 with config 0010 and mask 0011 gives 0100 | 0010 = 0110.
  port.set_config((port.get_config() & ~mask) | (config & mask));
  port.get_properties().set_port_desc_ethernet().set_advertised(advertise);
  return true;
}

openflow::cofports cveldpt_ports::get_ports() const {
  AcquireReadLock guard(rwlock);
  // The returned copy is made before guard lets go of the lock.
  return ports;
}

openflow::cofport cveldpt_ports::get_port(uint32_t port_no) const {
  AcquireReadLock guard(rwlock);
  return ports.get_port(port_no);
}

bool cveldpt_ports::has_port(uint32_t port_no) const {
  AcquireReadLock guard(rwlock);
  return ports.has_port(port_no);
}

size_t cveldpt_ports::size() const {
  AcquireReadLock guard(rwlock);
  return ports.size();
}

uint8_t cveldpt_ports::get_version() const {
  AcquireReadLock guard(rwlock);
  return ports.get_version();
}

} // namespace velt
