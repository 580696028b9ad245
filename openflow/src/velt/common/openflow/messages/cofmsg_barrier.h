#pragma once
// BARRIER_REQUEST and BARRIER_REPLY: order points between requests.
#include <velt/common/openflow/messages/cofmsg_opaque.h>

namespace velt {
namespace openflow {

VELT_OPAQUE_MESSAGE(cofmsg_barrier_request)
VELT_OPAQUE_MESSAGE(cofmsg_barrier_reply)

}  // namespace openflow
}  // namespace velt
