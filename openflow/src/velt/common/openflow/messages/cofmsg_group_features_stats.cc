/*
 * Defines the descriptors of the group features messages. Request and reply use different kind
 * types, so values cannot be copied by position from one initialiser to the other.
 */
#include <velt/common/openflow/messages/cofmsg_group_features_stats.h>

namespace velt {
namespace openflow {

namespace {
const char *const unit = "src/velt/common/openflow/messages/cofmsg_group_features_stats";
}

const cofmsg_bodyless_stats_request::kind cofmsg_group_features_stats_request::desc = {
    OFPMP_GROUP_FEATURES, unit, "-Group-Features-Stats-Request- ", true, 16, 0};

const cofmsg_group_features_stats_reply::kind cofmsg_group_features_stats_reply::desc = {OFPMP_GROUP_FEATURES, unit, "-Group-Features-Stats-Reply- ", 0, true, false};

}  // namespace openflow
}  // namespace velt
