#pragma once
// Multipart type DESC: the request, which carries no body, and the reply.
#include <velt/common/openflow/cofdescstats.h>
#include <velt/common/openflow/messages/cofmsg_stats_body.h>

namespace velt {
namespace openflow {

VELT_BODYLESS_STATS_REQUEST(cofmsg_desc_stats_request)
VELT_STATS_BODY_MESSAGE(cofmsg_desc_stats_reply, cofmsg_stats_reply, cofdesc_stats_reply)

}  // namespace openflow
}  // namespace velt
