/*
 * Defines the kind records for the table stats request and reply.
 */
#include <velt/common/openflow/messages/cofmsg_table_stats.h>

namespace velt {
namespace openflow {

namespace {
const char *const unit = "src/velt/common/openflow/messages/cofmsg_table_stats";
}

const cofmsg_bodyless_stats_request::kind cofmsg_table_stats_request::desc = {
    OFPMP_TABLE, unit, "-Table-Stats-Request- ", false, 0, 0x1a};

// Mask 0x1a has bits 1, 3 and 4 set, so the reply's length() accepts just those version bytes.
const cofmsg_table_stats_reply::kind cofmsg_table_stats_reply::desc = {OFPMP_TABLE, unit, "-Table-Stats-Reply- ", 0x1a, false, true};

}  // namespace openflow
}  // namespace velt
