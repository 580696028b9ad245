// The frame shared by every switch-interface operation that sends OpenFlow
// messages: look up the current datapath handle, run the operation's sends,
// and turn whatever the OpenFlow library throws into a result. No exception
// leaves an operation, and a message the library dropped is never reported
// as sent. Included only by the controller's own sources.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <exception>

#include <glog/logging.h>

#include <velt/common/exception.h>

#include "of-dpa/controller.h"
#include "of-dpa/switch_work.h"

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

// Group ids keep only the low 16 bits of a port: a port id of a kind that
// does not exist would name the group of a physical port.
inline bool valid_port_kind(uint32_t port_id) {
  return port_kind(port_id) <= PORT_KIND_LAG;
}

// Runs body() and returns its result: 0, or the first failure the body
// returns. Whatever the body throws becomes a result and one log line: a
// missing datapath handle -EINVAL, a main connection that is not
// established -ENOTCONN, anything else (a builder's refusal, a full send
// queue, a lock that failed) -EINVAL. With dptid, the line of a missing
// handle names the number that was looked for.
template <typename Body>
int op_frame(Body &&body, const std::atomic<uint32_t> *dptid = nullptr) noexcept {
  try {
    return body();
  } catch (const velt::eVelBaseNotFound &) {
    if (dptid)
      LOG(ERROR) << ": caught velt::eVelBaseNotFound : dptid : " << dptid->load();
    else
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

// op_frame around body(dpt), with the handle of the current datapath. Work
// of the Linux side for an earlier switch connection reaches no switch.
template <typename Body>
int controller::dpt_call(Body &&body, bool dptid_in_log) noexcept {
  if (switch_work::superseded()) {
    VLOG(1) << "dpt_call: work for an earlier switch connection, not sent";
    return -ENOTCONN;
  }
  return op_frame([&] { return body(set_dpt(dptid.load(), true)); },
                  dptid_in_log ? &dptid : nullptr);
}

} // namespace quenta
