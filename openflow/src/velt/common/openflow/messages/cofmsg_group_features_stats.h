#pragma once
// Multipart type GROUP_FEATURES: the request, which carries no body, and the reply.
#include <velt/common/openflow/cofgroupstats.h>
#include <velt/common/openflow/messages/cofmsg_stats_body.h>

namespace velt {
namespace openflow {

VELT_BODYLESS_STATS_REQUEST(cofmsg_group_features_stats_request)
VELT_STATS_BODY_MESSAGE(cofmsg_group_features_stats_reply, cofmsg_stats_reply, cofgroup_features_stats_reply)

}  // namespace openflow
}  // namespace velt
