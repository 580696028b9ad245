#include <velt/common/openflow/messages/cofmsg_group_desc_stats.h>

namespace velt {
namespace openflow {

const cofmsg_bodyless_stats_request::kind cofmsg_group_desc_stats_request::desc = {
    OFPMP_GROUP_DESC, "src/velt/common/openflow/messages/cofmsg_group_desc_stats", "-Group-Desc-Stats-Request- ", false, 16, 0};

}  // namespace openflow
}  // namespace velt
