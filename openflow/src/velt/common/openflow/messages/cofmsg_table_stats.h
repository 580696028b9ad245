#pragma once
// Multipart type TABLE: the request, which carries no body.
#include <velt/common/openflow/messages/cofmsg_stats.h>

namespace velt {
namespace openflow {

VELT_BODYLESS_STATS_REQUEST(cofmsg_table_stats_request)

}  // namespace openflow
}  // namespace velt
