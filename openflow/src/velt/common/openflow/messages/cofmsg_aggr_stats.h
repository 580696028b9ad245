#pragma once
// Multipart type AGGREGATE: aggr stats.
#include <velt/common/openflow/cofflowstats.h>
#include <velt/common/openflow/messages/cofmsg_stats_body.h>

namespace velt {
namespace openflow {

VELT_STATS_BODY_MESSAGE(cofmsg_aggr_stats_request, cofmsg_stats_request, cofaggr_stats_request)
VELT_STATS_BODY_MESSAGE(cofmsg_aggr_stats_reply, cofmsg_stats_reply, cofaggr_stats_reply)

}  // namespace openflow
}  // namespace velt
