/*
 * Defines the echo descriptors; types 2 and 3 are the same in every OpenFlow version, so each
 * number appears twice.
 */
#include <velt/common/openflow/messages/cofmsg_echo.h>

namespace velt {
namespace openflow {

namespace {
const char *const unit = "src/velt/common/openflow/messages/cofmsg_echo";
}

const cofmsg_opaque::kind cofmsg_echo_request::desc = {2, 2, unit, "-Echo-Request- "};
const cofmsg_opaque::kind cofmsg_echo_reply::desc = {3, 3, unit, "-Echo-Reply- "};

}  // namespace openflow
}  // namespace velt
