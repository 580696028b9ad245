#pragma once
// Port statistics (multipart type 4): a request naming a port, and a reply
// with one counter set per port.
#include <velt/common/openflow/cofportstats.h>
#include <velt/common/openflow/messages/cofmsg_stats_body.h>

namespace velt {
namespace openflow {

class cofmsg_port_stats_request : public cofmsg_stats_with_body<cofmsg_stats_request, cofport_stats_request> {
 public:
  static const kind desc;
  explicit cofmsg_port_stats_request(uint8_t version = 0, uint32_t xid = 0, uint16_t stats_flags = 0,
                                     const cofport_stats_request &req = cofport_stats_request())
      : cofmsg_stats_with_body(desc, version, xid, stats_flags, req) {}
  cofport_stats_request &get_port_stats() { return get_body(); }
};

class cofmsg_port_stats_reply : public cofmsg_stats_with_body<cofmsg_stats_reply, cofportstatsarray> {
 public:
  static const kind desc;
  explicit cofmsg_port_stats_reply(uint8_t version = 0, uint32_t xid = 0, uint16_t stats_flags = 0,
                                   const cofportstatsarray &stats = cofportstatsarray())
      : cofmsg_stats_with_body(desc, version, xid, stats_flags, stats) {}
  cofportstatsarray &get_port_stats_array() { return get_body(); }
};

}  // namespace openflow
}  // namespace velt
