#include <velt/common/openflow/messages/cofmsg_port_desc_stats.h>

namespace velt {
namespace openflow {

const cofmsg_bodyless_stats_request::kind cofmsg_port_desc_stats_request::desc = {
    OFPMP_PORT_DESC, "src/velt/common/openflow/messages/cofmsg_port_desc_stats", "-Port-Desc-Stats-Request- ", false, 0, 0x10};

}  // namespace openflow
}  // namespace velt
