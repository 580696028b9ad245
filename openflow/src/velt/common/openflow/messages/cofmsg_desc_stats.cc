#include <velt/common/openflow/messages/cofmsg_desc_stats.h>

namespace velt {
namespace openflow {

const cofmsg_bodyless_stats_request::kind cofmsg_desc_stats_request::desc = {
    OFPMP_DESC, "src/velt/common/openflow/messages/cofmsg_desc_stats", "-Desc-Stats-Request- ", true, 0, 0};

}  // namespace openflow
}  // namespace velt
