#pragma once
// Multipart type GROUP: group stats.
#include <velt/common/openflow/cofgroupstats.h>
#include <velt/common/openflow/messages/cofmsg_stats_body.h>

namespace velt {
namespace openflow {

VELT_STATS_BODY_MESSAGE(cofmsg_group_stats_request, cofmsg_stats_request, cofgroup_stats_request)
VELT_STATS_BODY_MESSAGE(cofmsg_group_stats_reply, cofmsg_stats_reply, cofgroupstatsarray)

}  // namespace openflow
}  // namespace velt
