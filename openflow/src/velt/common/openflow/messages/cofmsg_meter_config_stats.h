#pragma once
// Multipart type METER_CONFIG: meter config stats.
#include <velt/common/openflow/cofmeterconfig.h>
#include <velt/common/openflow/messages/cofmsg_stats_body.h>

namespace velt {
namespace openflow {

VELT_STATS_BODY_MESSAGE(cofmsg_meter_config_stats_request, cofmsg_stats_request, cofmeter_config_request)
VELT_STATS_BODY_MESSAGE(cofmsg_meter_config_stats_reply, cofmsg_stats_reply, cofmeterconfigarray)

}  // namespace openflow
}  // namespace velt
