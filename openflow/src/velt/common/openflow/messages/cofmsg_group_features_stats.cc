#include <velt/common/openflow/messages/cofmsg_group_features_stats.h>

namespace velt {
namespace openflow {

const cofmsg_bodyless_stats_request::kind cofmsg_group_features_stats_request::desc = {
    OFPMP_GROUP_FEATURES, "src/velt/common/openflow/messages/cofmsg_group_features_stats", "-Group-Features-Stats-Request- ", true, 16, 0};

}  // namespace openflow
}  // namespace velt
