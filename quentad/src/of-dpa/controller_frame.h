// The frame shared by every switch-interface operation that sends OpenFlow
// messages: look up the current datapath handle, run the operation's sends,
// and turn whatever the OpenFlow library throws into a result. No exception
// leaves an operation, and a message the library dropped is never reported
// as sent. Included only by the controller's own sources.
#pragma once

#include <cerrno>
#include <cstdint>
#include <exception>

#include <glog/logging.h>

#include <velt/common/exception.h>

#include "of-dpa/controller.h"

namespace quenta {

// The send calls of the datapath handle return 1 (queued) or 2 (queued while
// congested); 4 (not established) and 5 (sending disabled) mean the library
// dropped the message.
inline int send_result(uint32_t rv) {
  return (rv == 1 || rv == 2) ? 0 : -ENOTCONN;
}

// The flow builders end the process on a VLAN id they cannot encode, so
// every operation refuses one with -EINVAL before any builder sees it.
inline bool valid_vid(uint32_t vid) { return vid < 0x1000; }

// Runs body(dpt) with the handle of the current datapath and returns its
// result: 0, or the first failure the body returns. A missing handle gives
// -EINVAL, a main connection that is not established -ENOTCONN, any other
// library exception -EINVAL, each logged once.
template <typename Body> int controller::dpt_call(Body &&body) noexcept {
  try {
    velt::cveldpt &dpt = set_dpt(dptid.load(), true);
    return body(dpt);
  } catch (const velt::eVelBaseNotFound &) {
    LOG(ERROR) << ": caught velt::eVelBaseNotFound";
    return -EINVAL;
  } catch (const velt::eVelConnNotConnected &e) {
    LOG(ERROR) << ": not connected msg=" << e.what();
    return -ENOTCONN;
  } catch (const std::exception &e) {
    LOG(ERROR) << ": caught unknown exception: " << e.what();
    return -EINVAL;
  } catch (...) {
    LOG(ERROR) << ": caught unknown exception: (not a std::exception)";
    return -EINVAL;
  }
}

} // namespace quenta
