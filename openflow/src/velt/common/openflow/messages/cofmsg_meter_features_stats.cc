/*
 * Binds the meter features request to multipart type OFPMP_METER_FEATURES, this unit's error name
 * and its text tag, through the kind used for requests without a body.
 */
#include <velt/common/openflow/messages/cofmsg_meter_features_stats.h>

namespace velt {
namespace openflow {

namespace {
const char *const unit = "src/velt/common/openflow/messages/cofmsg_meter_features_stats";
}

const cofmsg_bodyless_stats_request::kind cofmsg_meter_features_stats_request::desc = {
    OFPMP_METER_FEATURES, unit, "-Meter-Features-Stats-Request- ", false, 16, 0};

const cofmsg_meter_features_stats_reply::kind cofmsg_meter_features_stats_reply::desc = {OFPMP_METER_FEATURES, unit, "-Meter-Features-Stats-Reply- ", 0, false, false};

}  // namespace openflow
}  // namespace velt
