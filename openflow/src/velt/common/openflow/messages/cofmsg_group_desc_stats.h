#pragma once
// Multipart type GROUP_DESC: the request, which carries no body, and the reply.
#include <velt/common/openflow/cofgroupdescstats.h>
#include <velt/common/openflow/messages/cofmsg_stats_body.h>

namespace velt {
namespace openflow {

VELT_BODYLESS_STATS_REQUEST(cofmsg_group_desc_stats_request)
VELT_STATS_BODY_MESSAGE(cofmsg_group_desc_stats_reply, cofmsg_stats_reply, cofgroupdescstatsarray)

}  // namespace openflow
}  // namespace velt
