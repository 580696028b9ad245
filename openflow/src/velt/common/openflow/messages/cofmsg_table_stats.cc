#include <velt/common/openflow/messages/cofmsg_table_stats.h>

namespace velt {
namespace openflow {

const cofmsg_bodyless_stats_request::kind cofmsg_table_stats_request::desc = {
    OFPMP_TABLE, "src/velt/common/openflow/messages/cofmsg_table_stats", "-Table-Stats-Request- ", false, 0, 0x1a};

}  // namespace openflow
}  // namespace velt
