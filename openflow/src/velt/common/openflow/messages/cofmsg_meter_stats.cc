/*
 * Defines the static descriptors that bind the meter stats request and reply to multipart type
 * OFPMP_METER, this unit's error name and their text tags.
 */
#include <velt/common/openflow/messages/cofmsg_meter_stats.h>

namespace velt {
namespace openflow {

namespace {
const char *const unit = "src/velt/common/openflow/messages/cofmsg_meter_stats";
}

const cofmsg_meter_stats_request::kind cofmsg_meter_stats_request::desc = {OFPMP_METER, unit, "-Meter-Stats-Request- ", 0, false, false};
const cofmsg_meter_stats_reply::kind cofmsg_meter_stats_reply::desc = {OFPMP_METER, unit, "-Meter-Stats-Reply- ", 0, false, true};

}  // namespace openflow
}  // namespace velt
