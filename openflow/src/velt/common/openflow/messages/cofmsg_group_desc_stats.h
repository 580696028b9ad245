#pragma once
// Multipart type GROUP_DESC: the request, which carries no body.
#include <velt/common/openflow/messages/cofmsg_stats.h>

namespace velt {
namespace openflow {

VELT_BODYLESS_STATS_REQUEST(cofmsg_group_desc_stats_request)

}  // namespace openflow
}  // namespace velt
