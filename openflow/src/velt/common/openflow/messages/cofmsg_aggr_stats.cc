/*
 * Defines the descriptors that bind the aggregate stats request and reply to multipart type
 * OFPMP_AGGREGATE, each with its own label and the shared unit name.
 */
#include <velt/common/openflow/messages/cofmsg_aggr_stats.h>

namespace velt {
namespace openflow {

namespace {
const char *const unit = "src/velt/common/openflow/messages/cofmsg_aggr_stats";
}

const cofmsg_aggr_stats_request::kind cofmsg_aggr_stats_request::desc = {OFPMP_AGGREGATE, unit, "-Aggr-Stats-Request- ", 0, true, false};
const cofmsg_aggr_stats_reply::kind cofmsg_aggr_stats_reply::desc = {OFPMP_AGGREGATE, unit, "-Aggr-Stats-Reply- ", 0, true, false};

}  // namespace openflow
}  // namespace velt
