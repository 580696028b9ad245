/*
 * Defines the two kind records that cofmsg_stats_with_body consults for the table features request
 * and reply.
 */
#include <velt/common/openflow/messages/cofmsg_table_features_stats.h>

namespace velt {
namespace openflow {

namespace {
const char *const unit = "src/velt/common/openflow/messages/cofmsg_table_features_stats";
}

// Mask 0x10 has only bit 4 set, so length() throws eBadVersion for a version byte other than 4.
const cofmsg_table_features_stats_request::kind cofmsg_table_features_stats_request::desc = {OFPMP_TABLE_FEATURES, unit, "-Table-Features-Stats-Request- ", 0x10, false, true};
const cofmsg_table_features_stats_reply::kind cofmsg_table_features_stats_reply::desc = {OFPMP_TABLE_FEATURES, unit, "-Table-Features-Stats-Reply- ", 0x10, false, true};

}  // namespace openflow
}  // namespace velt
