#pragma once
// Multipart type FLOW: flow stats.
#include <velt/common/openflow/cofflowstats.h>
#include <velt/common/openflow/messages/cofmsg_stats_body.h>

namespace velt {
namespace openflow {

namespace stats_detail {
template <>
struct measures_within_wire<cofflowstatsarray> : std::true_type {};
}  // namespace stats_detail

VELT_STATS_BODY_MESSAGE(cofmsg_flow_stats_request, cofmsg_stats_request, cofflow_stats_request)
VELT_STATS_BODY_MESSAGE(cofmsg_flow_stats_reply, cofmsg_stats_reply, cofflowstatsarray)

}  // namespace openflow
}  // namespace velt
