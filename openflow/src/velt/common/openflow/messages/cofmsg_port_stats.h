#pragma once
// Port statistics (multipart type 4): a request naming a port, and a reply
// with one counter set per port.
#include <velt/common/openflow/cofportstats.h>
#include <velt/common/openflow/messages/cofmsg_stats_body.h>

namespace velt {
namespace openflow {

VELT_STATS_BODY_MESSAGE(cofmsg_port_stats_request, cofmsg_stats_request, cofport_stats_request)
VELT_STATS_BODY_MESSAGE(cofmsg_port_stats_reply, cofmsg_stats_reply, cofportstatsarray)

}  // namespace openflow
}  // namespace velt
