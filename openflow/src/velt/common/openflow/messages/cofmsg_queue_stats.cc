/*
 * Provides the descriptors that make the shared multipart code serve queue statistics, under the
 * same multipart type for request and reply.
 */
#include <velt/common/openflow/messages/cofmsg_queue_stats.h>

namespace velt {
namespace openflow {

namespace {
const char *const unit = "src/velt/common/openflow/messages/cofmsg_queue_stats";
}

const cofmsg_queue_stats_request::kind cofmsg_queue_stats_request::desc = {OFPMP_QUEUE, unit, "-Queue-Stats-Request- ", 0x1a, false, false};
const cofmsg_queue_stats_reply::kind cofmsg_queue_stats_reply::desc = {OFPMP_QUEUE, unit, "-Queue-Stats-Reply- ", 0x1a, false, true};

}  // namespace openflow
}  // namespace velt
