/*
 * Defines the descriptors of the group description messages. The request carries no body and uses
 * the bodyless kind, so its initialiser is ordered differently from the reply's.
 */
#include <velt/common/openflow/messages/cofmsg_group_desc_stats.h>

namespace velt {
namespace openflow {

namespace {
const char *const unit = "src/velt/common/openflow/messages/cofmsg_group_desc_stats";
}

const cofmsg_bodyless_stats_request::kind cofmsg_group_desc_stats_request::desc = {
    OFPMP_GROUP_DESC, unit, "-Group-Desc-Stats-Request- ", false, 16, 0};

const cofmsg_group_desc_stats_reply::kind cofmsg_group_desc_stats_reply::desc = {OFPMP_GROUP_DESC, unit, "-Group-Desc-Stats-Reply- ", 0, false, true};

}  // namespace openflow
}  // namespace velt
