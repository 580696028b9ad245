// The shapes shared by the controller's switch-programming operations: a
// sequence of messages on the main connection, the same behind a check of
// the port it programs, and a call of the OF-DPA RPC client. Included only
// by the controller's own sources.
#pragma once

#include <cerrno>
#include <cstdint>
#include <exception>
#include <memory>
#include <set>

#include <glog/logging.h>

#include <velt/common/cauxid.h>
#include <velt/common/cveldpt.h>
#include <velt/common/cvelsock_batch.h>
#include <velt/common/openflow/cofflowmod.h>
#include <velt/common/openflow/cofgroupmod.h>
#include <velt/ofdpa/velt_ofdpa_fm_driver.h>

#include "of-dpa/controller.h"
#include "of-dpa/controller_frame.h"
#include "of-dpa/ofdpa_client.h"
#include "of-dpa/switch_work.h"

namespace quenta {

// Reply deadlines of the barrier requests, in seconds: the long one only
// orders the switch's work, the short one is watched in the log.
inline constexpr int barrier_order = 3600;
inline constexpr int barrier_watch = 1;

// Learned bridging entries age out in the switch, which then reports their
// removal, so that the kernel's entry goes too; permanent ones stay.
inline void set_ageing(velt::openflow::cofflowmod &fm, bool permanent,
                       uint16_t idle_timeout) {
  if (permanent || idle_timeout == 0)
    return;
  fm.set_idle_timeout(idle_timeout);
  fm.set_flags(1); // send flow-removed
}

// The messages of one operation, sent in order on the main connection. Once
// the library drops one (the connection went), the rest are not sent, so the
// switch never gets the later half of an operation without its first half.
class op_sender {
public:
  explicit op_sender(velt::cveldpt &dpt) : dpt(dpt) {}

  op_sender &flow(const velt::openflow::cofflowmod &fm) {
    if (rv == 0)
      rv = send_result(dpt.send_flow_mod_message(velt::cauxid(0), fm));
    return *this;
  }
  op_sender &group(const velt::openflow::cofgroupmod &gm) {
    if (rv == 0)
      rv = send_result(dpt.send_group_mod_message(velt::cauxid(0), gm));
    return *this;
  }
  op_sender &barrier(int timeout, uint32_t *xid = nullptr) {
    if (rv == 0)
      rv = send_result(dpt.send_barrier_request(velt::cauxid(0), timeout, xid));
    return *this;
  }
  // A barrier whose transaction id goes to the log (verbose level 2).
  op_sender &watched_barrier(const char *func) {
    uint32_t xid = 0;
    barrier(barrier_watch, &xid);
    if (rv == 0)
      VLOG(2) << func << ": sent barrier with xid=" << xid;
    return *this;
  }

  int result() const { return rv; }

private:
  velt::cveldpt &dpt;
  int rv = 0;
};

// The builders of a flood group (a VLAN's or a tenant's) and of the
// unknown-destination entry that sends to it.
struct flood_builders {
  using driver = velt::openflow::velt_ofdpa_fm_driver;
  velt::openflow::cofgroupmod (driver::*rewrite)(uint8_t, uint16_t, uint16_t,
                                                 const std::set<uint32_t> &,
                                                 bool) const;
  velt::openflow::cofflowmod (driver::*remove_entry)(uint8_t, uint16_t) const;
  velt::openflow::cofgroupmod (driver::*remove_group)(uint8_t, uint16_t,
                                                      uint16_t) const;
};

// A flood group (index id) that lost a member: rewritten with the members
// left, or, with none left, its entry goes before the group.
inline void shrink_flood(op_sender &send,
                         const velt::openflow::velt_ofdpa_fm_driver &fm,
                         const flood_builders &b, uint8_t v, uint16_t id,
                         const std::set<uint32_t> &members) {
  if (!members.empty())
    send.group((fm.*b.rewrite)(v, id, id, members, true));
  else
    send.flow((fm.*b.remove_entry)(v, id))
        .barrier(barrier_order)
        .group((fm.*b.remove_group)(v, id, id));
}

template <typename Body>
int controller::dpt_send(Body &&body, bool dptid_in_log) noexcept {
  return dpt_call(
      [&](velt::cveldpt &dpt) {
        op_sender send(dpt);
        body(send, dpt.get_version());
        return send.result();
      },
      dptid_in_log);
}

template <typename Body>
int controller::dpt_send_to(const char *func, uint32_t port_id,
                            Body &&body) noexcept {
  return dpt_call([&](velt::cveldpt &dpt) {
    if (!port_known(dpt, port_id)) {
      LOG(WARNING) << func << ": unknown port_id=" << port_id;
      return -EINVAL;
    }
    op_sender send(dpt);
    body(send, dpt.get_version());
    return send.result();
  });
}

template <typename Call>
int controller::rpc_call_unchecked(const char *func, Call &&call) noexcept {
  try {
    std::shared_ptr<ofdpa_client> client = rpc_client();
    if (!client) {
      VLOG(1) << func << ": no OF-DPA RPC client yet";
      return -EAGAIN;
    }
    // What this thread sent the switch is on its way before the call, as
    // it is without a batch of sends open.
    velt::cvelsock_batch::flush();
    return call(*client);
  } catch (const std::exception &e) {
    LOG(ERROR) << func << ": caught exception: " << e.what();
    return -EINVAL;
  } catch (...) {
    LOG(ERROR) << func << ": caught unknown exception";
    return -EINVAL;
  }
}

template <typename Call>
int controller::rpc_call(const char *func, Call &&call) noexcept {
  if (switch_work::superseded()) {
    VLOG(1) << func << ": work for an earlier switch connection, not made";
    return -EAGAIN;
  }
  if (!connected.load() && !gate.admit(func)) {
    VLOG(1) << func << ": not connected";
    return -EAGAIN;
  }
  return rpc_call_unchecked(func, std::forward<Call>(call));
}

} // namespace quenta
