/*
 * Defines the descriptors of the two barrier messages, whose types are 18 and 19 in OpenFlow 1.0
 * and 20 and 21 later.
 */
#include <velt/common/openflow/messages/cofmsg_barrier.h>

namespace velt {
namespace openflow {

namespace {
const char *const unit = "src/velt/common/openflow/messages/cofmsg_barrier";
}

const cofmsg_opaque::kind cofmsg_barrier_request::desc = {18, 20, unit, "-Barrier-Request- "};
const cofmsg_opaque::kind cofmsg_barrier_reply::desc = {19, 21, unit, "-Barrier-Reply- "};

}  // namespace openflow
}  // namespace velt
