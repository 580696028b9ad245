/*
 * Defines the static descriptors that bind the meter config request and reply to multipart type
 * OFPMP_METER_CONFIG, this unit's error name and their text tags; both share the value 0x10.
 */
#include <velt/common/openflow/messages/cofmsg_meter_config_stats.h>

namespace velt {
namespace openflow {

namespace {
const char *const unit = "src/velt/common/openflow/messages/cofmsg_meter_config_stats";
}

const cofmsg_meter_config_stats_request::kind cofmsg_meter_config_stats_request::desc = {OFPMP_METER_CONFIG, unit, "-Meter-Config-Stats-Request- ", 0x10, false, false};
const cofmsg_meter_config_stats_reply::kind cofmsg_meter_config_stats_reply::desc = {OFPMP_METER_CONFIG, unit, "-Meter-Config-Stats-Reply- ", 0x10, false, true};

}  // namespace openflow
}  // namespace velt
