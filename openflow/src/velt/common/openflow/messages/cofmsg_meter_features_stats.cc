#include <velt/common/openflow/messages/cofmsg_meter_features_stats.h>

namespace velt {
namespace openflow {

const cofmsg_bodyless_stats_request::kind cofmsg_meter_features_stats_request::desc = {
    OFPMP_METER_FEATURES, "src/velt/common/openflow/messages/cofmsg_meter_features_stats", "-Meter-Features-Stats-Request- ", false, 16, 0};

}  // namespace openflow
}  // namespace velt
