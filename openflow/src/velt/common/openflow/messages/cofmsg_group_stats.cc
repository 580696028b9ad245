/*
 * Defines the static descriptors that bind the group stats request and reply to multipart type
 * OFPMP_GROUP, this unit's error name and their text tags.
 */
#include <velt/common/openflow/messages/cofmsg_group_stats.h>

namespace velt {
namespace openflow {

namespace {
const char *const unit = "src/velt/common/openflow/messages/cofmsg_group_stats";
}

const cofmsg_group_stats_request::kind cofmsg_group_stats_request::desc = {OFPMP_GROUP, unit, "-Group-Stats-Request- ", 0, false, false};
const cofmsg_group_stats_reply::kind cofmsg_group_stats_reply::desc = {OFPMP_GROUP, unit, "-Group-Stats-Reply- ", 0, false, true};

}  // namespace openflow
}  // namespace velt
