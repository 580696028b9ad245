#pragma once
// Multipart type QUEUE: queue stats.
#include <velt/common/openflow/cofqueuestats.h>
#include <velt/common/openflow/messages/cofmsg_stats_body.h>

namespace velt {
namespace openflow {

VELT_STATS_BODY_MESSAGE(cofmsg_queue_stats_request, cofmsg_stats_request, cofqueue_stats_request)
VELT_STATS_BODY_MESSAGE(cofmsg_queue_stats_reply, cofmsg_stats_reply, cofqueuestatsarray)

}  // namespace openflow
}  // namespace velt
