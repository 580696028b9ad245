#pragma once
// Multipart type PORT_DESC: the request, which carries no body, and the reply.
#include <velt/common/openflow/cofports.h>
#include <velt/common/openflow/messages/cofmsg_stats_body.h>

namespace velt {
namespace openflow {

VELT_BODYLESS_STATS_REQUEST(cofmsg_port_desc_stats_request)
VELT_STATS_BODY_MESSAGE(cofmsg_port_desc_stats_reply, cofmsg_stats_reply, cofports)

}  // namespace openflow
}  // namespace velt
