#pragma once
// Multipart type TABLE: the request, which carries no body, and the reply.
#include <velt/common/openflow/coftablestats.h>
#include <velt/common/openflow/messages/cofmsg_stats_body.h>

namespace velt {
namespace openflow {

VELT_BODYLESS_STATS_REQUEST(cofmsg_table_stats_request)
VELT_STATS_BODY_MESSAGE(cofmsg_table_stats_reply, cofmsg_stats_reply, coftablestatsarray)

}  // namespace openflow
}  // namespace velt
