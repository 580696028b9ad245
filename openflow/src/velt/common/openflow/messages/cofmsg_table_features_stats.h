#pragma once
// Multipart type TABLE_FEATURES: table features stats.
#include <velt/common/openflow/coftables.h>
#include <velt/common/openflow/messages/cofmsg_stats_body.h>

namespace velt {
namespace openflow {

VELT_STATS_BODY_MESSAGE(cofmsg_table_features_stats_request, cofmsg_stats_request, coftables)
VELT_STATS_BODY_MESSAGE(cofmsg_table_features_stats_reply, cofmsg_stats_reply, coftables)

}  // namespace openflow
}  // namespace velt
