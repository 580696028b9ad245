/*
 * Defines the constants that specialise the shared multipart message code for port statistics, one
 * descriptor per direction.
 */
#include <velt/common/openflow/messages/cofmsg_port_stats.h>

namespace velt {
namespace openflow {

namespace {
const char *const unit = "src/velt/common/openflow/messages/cofmsg_port_stats";
}

const cofmsg_port_stats_request::kind cofmsg_port_stats_request::desc = {OFPMP_PORT_STATS, unit,
                                                                         "-Port-Stats-Request- ", 0x1a, false, false};
// Differs from the request's descriptor only in the text tag and the last flag.
const cofmsg_port_stats_reply::kind cofmsg_port_stats_reply::desc = {OFPMP_PORT_STATS, unit, "-Port-Stats-Reply- ",
                                                                     0x1a, false, true};

}  // namespace openflow
}  // namespace velt
