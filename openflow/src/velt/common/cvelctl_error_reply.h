#pragma once
// How a failure raised while a controller's request was handled goes back
// to that controller: the OpenFlow error message of the exception's class,
// carrying the request's transaction id and at most its first 64 bytes.

#include <cstdint>
#include <exception>

namespace velt {
namespace openflow {
class cofmsg;
class cofmsg_error;
} // namespace openflow

// Bytes of a failed request echoed back in its error reply.
constexpr size_t ERROR_REPLY_DATA_MAX = 64;

// The error reply for `failure` in a channel of version `ofp_version`, owned
// by the caller, or nullptr when the failure is only logged (family bases,
// hello and table-features errors, any other exception). Throws the error
// class's version exception when it does not exist in that version.
openflow::cofmsg_error *make_error_reply(const std::exception &failure, openflow::cofmsg &request,
                                         uint8_t ofp_version);

} // namespace velt
