/*
 * Defines the static descriptors that bind the flow stats request and reply to multipart type
 * OFPMP_FLOW, this unit's error name and their text tags.
 */
#include <velt/common/openflow/messages/cofmsg_flow_stats.h>

namespace velt {
namespace openflow {

namespace {
const char *const unit = "src/velt/common/openflow/messages/cofmsg_flow_stats";
}

const cofmsg_flow_stats_request::kind cofmsg_flow_stats_request::desc = {OFPMP_FLOW, unit, "-Flow-Stats-Request- ", 0, true, false};
const cofmsg_flow_stats_reply::kind cofmsg_flow_stats_reply::desc = {OFPMP_FLOW, unit, "-Flow-Stats-Reply- ", 0, true, true};

}  // namespace openflow
}  // namespace velt
