#pragma once
// Multipart type METER: meter stats.
#include <velt/common/openflow/cofmeterstats.h>
#include <velt/common/openflow/messages/cofmsg_stats_body.h>

namespace velt {
namespace openflow {

VELT_STATS_BODY_MESSAGE(cofmsg_meter_stats_request, cofmsg_stats_request, cofmeter_stats_request)
VELT_STATS_BODY_MESSAGE(cofmsg_meter_stats_reply, cofmsg_stats_reply, cofmeterstatsarray)

}  // namespace openflow
}  // namespace velt
