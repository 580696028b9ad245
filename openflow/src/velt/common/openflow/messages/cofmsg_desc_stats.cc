/*
 * Defines the constant descriptors that tie the request and the reply to multipart type OFPMP_DESC
 * and give each its own text.
 */
#include <velt/common/openflow/messages/cofmsg_desc_stats.h>

namespace velt {
namespace openflow {

namespace {
const char *const unit = "src/velt/common/openflow/messages/cofmsg_desc_stats";
}

const cofmsg_bodyless_stats_request::kind cofmsg_desc_stats_request::desc = {
    OFPMP_DESC, unit, "-Desc-Stats-Request- ", true, 0, 0};

const cofmsg_desc_stats_reply::kind cofmsg_desc_stats_reply::desc = {OFPMP_DESC, unit, "-Desc-Stats-Reply- ", 0, true, false};

}  // namespace openflow
}  // namespace velt
