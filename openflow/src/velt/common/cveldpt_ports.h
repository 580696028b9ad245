#pragma once
// The port cache of a datapath handle: what the switch reported about its
// ports, refreshed from port descriptions, port status and the controller's
// own port modifications. Every access runs under one lock and hands out
// copies, so a reader on an application thread never holds a description
// that a port-status on the connection thread is deleting.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <utility>

#include <velt/common/caddress.h>
#include <velt/common/crwlock.h>
#include <velt/common/openflow/cofports.h>

namespace velt {

class cveldpt_ports {
public:
  enum port_reason_t : uint8_t { REASON_ADD = 0, REASON_DELETE = 1, REASON_MODIFY = 2 };

  cveldpt_ports() = default;
  cveldpt_ports(const cveldpt_ports &) = delete;
  cveldpt_ports &operator=(const cveldpt_ports &) = delete;

  // Replaces the whole cache by a copy of the list (its version included).
  void assign(const openflow::cofports &list);
  // A port-description request of this xid is about to go out. The
  // connection hands port-status messages to the application ahead of
  // multipart replies that came before them, so a reply can describe the
  // ports as they were before a status already applied: until the request
  // is answered, the last status of each port is kept to be laid over it.
  void description_requested(uint32_t xid);
  // The request of this xid could not be sent.
  void description_not_requested(uint32_t xid);
  // A port-description reply: the list, with the last status of each port
  // heard while a request was in flight laid over it. The switch answers
  // in order, so requests sent before this one will not be answered.
  void description_reply(uint32_t xid, const openflow::cofports &list);
  // A PORT_STATUS in a channel of ofp_version; an unknown reason changes
  // nothing but the cache's version.
  void port_status(uint8_t ofp_version, uint8_t reason, const openflow::cofport &desc);
  // A PORT_MOD sent by this controller: the hardware address and advertised
  // features are taken, the config only in the bits the mask selects. A
  // port that is not cached is left alone (result false).
  bool port_mod(uint32_t port_no, const caddress_ll &hwaddr, uint32_t config, uint32_t mask,
                uint32_t advertise);

  openflow::cofports get_ports() const;
  // Throws the port list's not-found exception when absent.
  openflow::cofport get_port(uint32_t port_no) const;
  bool has_port(uint32_t port_no) const;
  size_t size() const;
  uint8_t get_version() const;

private:
  // A switch that never answers must not make the record of requests grow
  // for as long as it stays connected.
  static constexpr size_t max_requests_in_flight = 64;

  void apply(uint8_t reason, const openflow::cofport &desc);

  crwlock rwlock;
  openflow::cofports ports;
  std::deque<uint32_t> requests_in_flight;
  // By port number: the reason and description of its last status.
  std::map<uint32_t, std::pair<uint8_t, openflow::cofport>> heard;
};

} // namespace velt
