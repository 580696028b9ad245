/*
 * Supplies the constant descriptors that turn the shared multipart code into the PORT_DESC request
 * and reply.
 */
#include <velt/common/openflow/messages/cofmsg_port_desc_stats.h>

namespace velt {
namespace openflow {

namespace {
const char *const unit = "src/velt/common/openflow/messages/cofmsg_port_desc_stats";
}

// 0x10 is bit 4 alone, so length() throws eBadVersion for any version byte but 4; fixed_len 0 then
// yields 16 bytes.
const cofmsg_bodyless_stats_request::kind cofmsg_port_desc_stats_request::desc = {
    OFPMP_PORT_DESC, unit, "-Port-Desc-Stats-Request- ", false, 0, 0x10};

const cofmsg_port_desc_stats_reply::kind cofmsg_port_desc_stats_reply::desc = {OFPMP_PORT_DESC, unit, "-Port-Desc-Stats-Reply- ", 0x10, false, true};

}  // namespace openflow
}  // namespace velt
