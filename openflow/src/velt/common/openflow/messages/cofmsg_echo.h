#pragma once
// ECHO_REQUEST and ECHO_REPLY: liveness checks with an opaque body.
#include <velt/common/openflow/messages/cofmsg_opaque.h>

namespace velt {
namespace openflow {

VELT_OPAQUE_MESSAGE(cofmsg_echo_request)
VELT_OPAQUE_MESSAGE(cofmsg_echo_reply)

}  // namespace openflow
}  // namespace velt
