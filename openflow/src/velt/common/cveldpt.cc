/*
 * Runs the controller's side of one switch connection: received messages become owner callbacks,
 * and owner calls become OpenFlow messages. handle_recv() holds the message while dispatch() picks
 * a callback by version and type; replies that describe the switch update the cached state first,
 * so the owner finds it current inside the callback. Requests carry an xid and an expiry through
 * send_owned(), and those left unanswered return through handle_transaction_timeout(). Cached
 * tables and group features are shared under caches_mutex. Destruction raises a flag and then
 * quiesces the channel before any member goes.
 */
#include <velt/common/cveldpt.h>

#include <glog/logging.h>

#include <velt/common/exception.h>
#include <velt/common/openflow/cofasyncconfig.h>
#include <velt/common/openflow/cofflowmod.h>
#include <velt/common/openflow/cofgroupmod.h>
#include <velt/common/openflow/cofportstats.h>
#include <velt/common/openflow/messages/cofmsg_aggr_stats.h>
#include <velt/common/openflow/messages/cofmsg_async_config.h>
#include <velt/common/openflow/messages/cofmsg_experimenter_stats.h>
#include <velt/common/openflow/messages/cofmsg_flow_stats.h>
#include <velt/common/openflow/messages/cofmsg_group_stats.h>
#include <velt/common/openflow/messages/cofmsg_meter_config_stats.h>
#include <velt/common/openflow/messages/cofmsg_meter_mod.h>
#include <velt/common/openflow/messages/cofmsg_meter_stats.h>
#include <velt/common/openflow/messages/cofmsg_queue_stats.h>
#include <velt/common/openflow/messages/cofmsg_table_features_stats.h>
#include <velt/common/openflow/messages/cofmsg_barrier.h>
#include <velt/common/openflow/messages/cofmsg_config.h>
#include <velt/common/openflow/messages/cofmsg_desc_stats.h>
#include <velt/common/openflow/messages/cofmsg_error.h>
#include <velt/common/openflow/messages/cofmsg_experimenter.h>
#include <velt/common/openflow/messages/cofmsg_features.h>
#include <velt/common/openflow/messages/cofmsg_flow_mod.h>
#include <velt/common/openflow/messages/cofmsg_flow_removed.h>
#include <velt/common/openflow/messages/cofmsg_group_desc_stats.h>
#include <velt/common/openflow/messages/cofmsg_group_features_stats.h>
#include <velt/common/openflow/messages/cofmsg_group_mod.h>
#include <velt/common/openflow/messages/cofmsg_meter_features_stats.h>
#include <velt/common/openflow/messages/cofmsg_packet_in.h>
#include <velt/common/openflow/messages/cofmsg_packet_out.h>
#include <velt/common/openflow/messages/cofmsg_port_desc_stats.h>
#include <velt/common/openflow/messages/cofmsg_port_mod.h>
#include <velt/common/openflow/messages/cofmsg_port_stats.h>
#include <velt/common/openflow/messages/cofmsg_port_status.h>
#include <velt/common/openflow/messages/cofmsg_queue_get_config.h>
#include <velt/common/openflow/messages/cofmsg_role.h>
#include <velt/common/openflow/messages/cofmsg_table_mod.h>
#include <velt/common/openflow/messages/cofmsg_table_stats.h>

namespace velt {

using namespace openflow;

namespace {

// The handlers by message type, one column per version (1.0, 1.2, 1.3).
enum handler_t {
  // Stands for a type that has no callback in the given version. dispatch() returns without a word
  // and handle_recv() still deletes the message.
  H_NONE,
  H_ERROR,
  H_EXPERIMENTER,
  H_FEATURES,
  H_GET_CONFIG,
  H_PACKET_IN,
  H_FLOW_REMOVED,
  H_PORT_STATUS,
  H_MULTIPART,
  H_BARRIER,
  H_QUEUE_GET_CONFIG,
  H_ROLE,
  H_GET_ASYNC,
};

// Types up to 12 have the same number in the three versions, so the first switch ignores the
// version. Above that 1.0 is numbered differently: type 19 is a barrier reply in version 1 but a
// multipart reply in versions 3 and 4. Only the numbers of messages a switch sends are listed;
// requests fall to H_NONE.
handler_t handler_of(uint8_t version, uint8_t type) {
  switch (type) {
  case 1: return H_ERROR;
  case 4: return H_EXPERIMENTER;
  case 6: return H_FEATURES;
  case 8: return H_GET_CONFIG;
  case 10: return H_PACKET_IN;
  case 11: return H_FLOW_REMOVED;
  case 12: return H_PORT_STATUS;
  default: break;
  }
  if (version == 1) {
    switch (type) {
    case 17: return H_MULTIPART;
    case 19: return H_BARRIER;
    case 21: return H_QUEUE_GET_CONFIG;
    default: return H_NONE;
    }
  }
  switch (type) {
  case 19: return H_MULTIPART;
  case 21: return H_BARRIER;
  case 23: return H_QUEUE_GET_CONFIG;
  case 25: return H_ROLE;
  // Asynchronous configuration came with OpenFlow 1.3, so in version 3 this number is treated as
  // unknown.
  case 27: return version == 4 ? H_GET_ASYNC : H_NONE;
  default: return H_NONE;
  }
}

// Multipart types a version knows (OpenFlow 1.3 numbering): the last type
// below 0xffff with a handler of its own.
uint16_t last_multipart_type(uint8_t version) { return version == 1 ? 5 : version == 3 ? 8 : 13; }

} // namespace

// The channel gets this handle as its callback target, and env is kept as a plain pointer. The xid
// count starts from a random number, so a new handle does not begin at a fixed value.
cveldpt::cveldpt(cveldpt_env *env, const uint32_t &dptid) : env(env), dptid(dptid), channel(this) {
  xid = random.uint32();
}

cveldpt::~cveldpt() {
  // Raised before quiesce() so that callbacks entering from now on return at once instead of
  // starting new work on a handle that is going away.
  destroying.exchange(1);
  // Before any member goes: a message being dispatched reaches them all.
  channel.quiesce();
}

// The address is held as a plain 64-bit number set by features_reply_rcvd(), so it says nothing
// about the switch until the first features reply has come in.
caddress_ll cveldpt::get_hwaddr() const { return caddress_ll(hwaddr.load()); }

// ------------------------------------------------------------ channel events

#define VELT_CVELDPT_FORWARD(op)                                               \
  void cveldpt::op(cvelchan &chan, cvelconn &conn) {                           \
    if (destroying_now())                                                      \
      return;                                                                  \
    owner().op(*this, conn);                                                   \
  }
// Every line generates one callback that drops the event once destruction has begun and otherwise
// passes it on with the handle in place of the channel. The handle_closed made here is the one for
// a single connection; the overload for the whole channel is written out below.
VELT_CVELDPT_FORWARD(handle_connect_refused)
VELT_CVELDPT_FORWARD(handle_connect_failed)
VELT_CVELDPT_FORWARD(handle_accept_failed)
VELT_CVELDPT_FORWARD(handle_negotiation_failed)
VELT_CVELDPT_FORWARD(handle_closed)
VELT_CVELDPT_FORWARD(congestion_occurred_indication)
VELT_CVELDPT_FORWARD(congestion_solved_indication)
#undef VELT_CVELDPT_FORWARD

void cveldpt::handle_established(cvelchan &chan, uint8_t ofp_version) {
  if (!destroying_now())
    owner().handle_established(*this, ofp_version);
}

void cveldpt::handle_closed(cvelchan &chan) {
  if (!destroying_now())
    owner().handle_closed(*this);
}

void cveldpt::handle_established(cvelchan &chan, cvelconn &conn, uint8_t ofp_version) {
  if (!destroying_now())
    owner().handle_established(*this, conn, ofp_version);
}

// ----------------------------------------------------------------- receiving

void cveldpt::handle_recv(cvelchan &chan, cvelconn &conn, cofmsg *msg) {
  // The message belongs to this method, and each way out deletes it exactly once: here, after a
  // normal or logged dispatch, or just before a rethrow.
  if (destroying_now()) {
    delete msg;
    return;
  }
  try {
    // Owner callbacks receive the message by reference and it is deleted soon after they return,
    // so an owner that needs the contents later has to copy them.
    dispatch(conn.get_auxid(), msg);
  } catch (const exception &e) {
    // A failure in a callback ends here in the log. No OpenFlow error goes back to the switch, and
    // the connection carries on with the next message.
    VLOG(1) << "handle_recv" << " error: " << e.what();
  } catch (const std::runtime_error &e) {
    VLOG(1) << "handle_recv" << " runtime error: " << e.what();
  } catch (...) {
    // The rethrow skips the delete at the end of the method, so the message has to be released
    // here.
    delete msg;
    throw;
  }
  delete msg;
}

void cveldpt::dispatch(const cauxid &auxid, cofmsg *msg) {
  // Taken from the message and not from the channel, so the type number is read by the numbering
  // the message itself was written in.
  const uint8_t version = msg->get_version();
  // Wire versions 1, 3 and 4 are OpenFlow 1.0, 1.2 and 1.3. Anything else, such as version 2, is
  // ignored, and the code further on relies on that when it tests for one version by excluding the
  // others.
  if (version != 1 && version != 3 && version != 4)
    return;
  switch (handler_of(version, msg->get_type())) {
  case H_NONE: return;
  // A cast to a reference throws std::bad_cast when the object is of another class, so a type
  // number that does not fit its message never reaches the callback as the wrong class.
  case H_ERROR: owner().handle_error_message(*this, auxid, dynamic_cast<cofmsg_error &>(*msg)); return;
  case H_EXPERIMENTER:
    owner().handle_experimenter_message(*this, auxid, dynamic_cast<cofmsg_experimenter &>(*msg));
    return;
  case H_FEATURES: features_reply_rcvd(auxid, msg); return;
  case H_GET_CONFIG: {
    auto &reply = dynamic_cast<cofmsg_get_config_reply &>(*msg);
    // Both values are stored before the callback, so the owner can read them from the handle while
    // it deals with the reply.
    flags = reply.get_flags();
    miss_send_len = reply.get_miss_send_len();
    owner().handle_get_config_reply(*this, auxid, reply);
    return;
  }
  case H_PACKET_IN: owner().handle_packet_in(*this, auxid, dynamic_cast<cofmsg_packet_in &>(*msg)); return;
  case H_FLOW_REMOVED:
    owner().handle_flow_removed(*this, auxid, dynamic_cast<cofmsg_flow_removed &>(*msg));
    return;
  case H_PORT_STATUS: port_status_rcvd(auxid, msg); return;
  case H_MULTIPART: multipart_reply_rcvd(auxid, msg); return;
  case H_BARRIER: owner().handle_barrier_reply(*this, auxid, dynamic_cast<cofmsg_barrier_reply &>(*msg)); return;
  case H_QUEUE_GET_CONFIG:
    owner().handle_queue_get_config_reply(*this, auxid, dynamic_cast<cofmsg_queue_get_config_reply &>(*msg));
    return;
  case H_ROLE: owner().handle_role_reply(*this, auxid, dynamic_cast<cofmsg_role_reply &>(*msg)); return;
  case H_GET_ASYNC:
    owner().handle_get_async_config_reply(*this, auxid, dynamic_cast<cofmsg_get_async_config_reply &>(*msg));
    return;
  }
}

// Stores what the switch says about itself, then calls the owner, in that order so the handle is
// already filled in. As an example of the address mask, a datapath id of 0x0001020304050607 has
// the low 48 bits 0x020304050607; clearing the two lowest bits of their top byte turns 0x02 into
// 0x00 and leaves 0x000304050607.
void cveldpt::features_reply_rcvd(const cauxid &auxid, cofmsg *msg) {
  auto &reply = dynamic_cast<cofmsg_features_reply &>(*msg);
  dpid = reply.get_dpid();
  n_buffers = reply.get_n_buffers();
  n_tables = reply.get_n_tables();
  capabilities = reply.get_capabilities();
  // The low 48 bits of the datapath id, as a unicast, globally administered
  // address.
  hwaddr = reply.get_dpid() & 0xfcffffffffffULL;
  // Features replies list the ports in 1.0 and 1.2 only. In 1.3 the list comes with the port
  // description multipart reply, so assigning here would put an absent list over the known ports.
  if (reply.get_version() == 1 || reply.get_version() == 3)
    ports.assign(reply.get_ports());
  owner().handle_features_reply(*this, auxid, reply);
}

void cveldpt::port_status_rcvd(const cauxid &auxid, cofmsg *msg) {
  auto &status = dynamic_cast<cofmsg_port_status &>(*msg);
  // The port table changes before the owner is told, so a lookup made inside the callback already
  // reflects the event.
  ports.port_status(channel.get_version(), status.get_reason(), status.get_port());
  owner().handle_port_status(*this, auxid, status);
}

void cveldpt::multipart_reply_rcvd(const cauxid &auxid, cofmsg *msg) {
  // The common base class is enough to read the multipart type; each case then casts again to the
  // class its callback needs.
  auto &reply = dynamic_cast<cofmsg_stats_reply &>(*msg);
  const uint8_t v = msg->get_version();
// The return is part of the macro, so cases built from it need no break and cannot fall through.
// Written by hand, a case has to return by itself.
#define VELT_CVELDPT_MP(cls, handler)                                          \
  owner().handler(*this, auxid, dynamic_cast<cls &>(*msg));                    \
  return;
  switch (reply.get_stats_type()) {
  case 0: VELT_CVELDPT_MP(cofmsg_desc_stats_reply, handle_desc_stats_reply)
  case 1: VELT_CVELDPT_MP(cofmsg_flow_stats_reply, handle_flow_stats_reply)
  case 2: VELT_CVELDPT_MP(cofmsg_aggr_stats_reply, handle_aggregate_stats_reply)
  case 3: VELT_CVELDPT_MP(cofmsg_table_stats_reply, handle_table_stats_reply)
  case 4: VELT_CVELDPT_MP(cofmsg_port_stats_reply, handle_port_stats_reply)
  case 5: VELT_CVELDPT_MP(cofmsg_queue_stats_reply, handle_queue_stats_reply)
  case 6: VELT_CVELDPT_MP(cofmsg_group_stats_reply, handle_group_stats_reply)
  case 7: VELT_CVELDPT_MP(cofmsg_group_desc_stats_reply, handle_group_desc_stats_reply)
  case 8: {
    auto &features = dynamic_cast<cofmsg_group_features_stats_reply &>(*msg);
    // Version 1 has no groups, so a reply in that version leaves the cache alone but is still
    // passed to the owner.
    if (v != 1) {
      // The inner block releases the lock before the callback. The mutex is not recursive, so an
      // owner calling get_group_features() from its callback would otherwise block on its own
      // thread.
      std::lock_guard<std::mutex> guard(caches_mutex);
      group_features = features.get_body();
    }
    owner().handle_group_features_stats_reply(*this, auxid, features);
    return;
  }
  case 9: VELT_CVELDPT_MP(cofmsg_meter_stats_reply, handle_meter_stats_reply)
  case 10: VELT_CVELDPT_MP(cofmsg_meter_config_stats_reply, handle_meter_config_stats_reply)
  case 11: VELT_CVELDPT_MP(cofmsg_meter_features_stats_reply, handle_meter_features_stats_reply)
  case 12: {
    auto &features = dynamic_cast<cofmsg_table_features_stats_reply &>(*msg);
    // Versions other than 1, 3 and 4 were dropped in dispatch(), so this leaves version 4, where
    // table features exist. The lock ends with the block for the same reason as for group
    // features.
    if (v != 1 && v != 3) {
      std::lock_guard<std::mutex> guard(caches_mutex);
      tables = features.get_body();
    }
    owner().handle_table_features_stats_reply(*this, auxid, features);
    return;
  }
  // The xid goes along with the body so that the port table can match the reply with the request
  // noted by send_port_desc_stats_request(). Ports of versions 1 and 3 come from the features
  // reply instead.
  case 13: {
    auto &desc = dynamic_cast<cofmsg_port_desc_stats_reply &>(*msg);
    if (v != 1 && v != 3)
      ports.description_reply(desc.get_xid(), desc.get_body());
    owner().handle_port_desc_stats_reply(*this, auxid, desc);
    return;
  }
  // Experimenter multiparts use the highest 16-bit value, far outside the run from 0 to 13. Types
  // in between have no callback and are dropped.
  case 0xffff: VELT_CVELDPT_MP(cofmsg_experimenter_stats_reply, handle_experimenter_stats_reply)
  default: return;
  }
#undef VELT_CVELDPT_MP
}

// Returns a copy, made while the lock is still held, because a table features reply may replace
// the cache on another thread at any moment. The caller's copy does not follow later replies.
openflow::coftables cveldpt::get_tables() const {
  std::lock_guard<std::mutex> guard(caches_mutex);
  return tables;
}

openflow::cofgroup_features_stats_reply cveldpt::get_group_features() const {
  std::lock_guard<std::mutex> guard(caches_mutex);
  return group_features;
}

// Called for a request whose answer did not come before its expiry; type and multipart_type are
// those of the request, so their numbers differ from the ones handler_of() knows.
void cveldpt::handle_transaction_timeout(cvelchan &chan, cvelconn &conn, uint32_t xid, uint8_t type,
                                         uint16_t multipart_type) {
  if (destroying_now())
    return;
  VLOG(2) << "handle_transaction_timeout" << " transaction xid=" << xid;
  try {
    // There is no message to take a version from, so the channel's is used. Only a missing owner
    // is swallowed here; other exceptions from a callback go on to the caller.
    report_timeout(channel.get_version(), xid, type, multipart_type);
  } catch (const eVelDptNotFound &) {
  }
}

// Finds the callback for an expired request by its type number. A request is numbered one below
// its reply, so features is 5 here and 6 in handler_of(); experimenter messages use 4 in both
// directions.
void cveldpt::report_timeout(uint8_t version, uint32_t xid, uint8_t type, uint16_t mp) {
  if (version != 1 && version != 3 && version != 4)
    return;
  const bool of10 = version == 1;
  if (type == 4)
    return owner().handle_experimenter_timeout(*this, xid);
  if (type == 5)
    return owner().handle_features_reply_timeout(*this, xid);
  if (type == 7)
    return owner().handle_get_config_reply_timeout(*this, xid);
  // The same shift between versions as on the receiving side: a barrier request is 18 in version 1
  // and 20 later. Type 20 in version 1 is the queue configuration request, so the number cannot be
  // judged without the version.
  if (type == (of10 ? 18 : 20))
    return owner().handle_barrier_reply_timeout(*this, xid);
  if (type == (of10 ? 20 : 22))
    return owner().handle_queue_get_config_reply_timeout(*this, xid);
  if (!of10 && type == 24)
    return owner().handle_role_reply_timeout(*this, xid);
  if (!of10 && type == 26)
    return owner().handle_get_async_config_reply_timeout(*this, xid);
  // Past this point the request is a multipart request, 16 in version 1 and 18 later, and mp says
  // which one.
  if (type != (of10 ? 16 : 18))
    return;
  cveldpt_env &e = owner();
  // Has to come before the range check, which would otherwise take 0xffff for an unknown type and
  // send it to the general callback.
  if (mp == 0xffff)
    return e.handle_experimenter_stats_reply_timeout(*this, xid);
  // Types the version does not know go to the general callback, and the check also keeps the index
  // below inside the table. In version 3 the last known type is 8, so 9 is reported here, while in
  // version 4 it reaches the meter callback. The cast keeps the low byte of the type.
  if (mp > last_multipart_type(version))
    return e.handle_stats_reply_timeout(*this, xid, static_cast<uint8_t>(mp));
  using timeout_fn = void (cveldpt_env::*)(cveldpt &, uint32_t);
  // Indexed by multipart type, so the order is the numbering: entry 0 is desc, entry 8 group
  // features, entry 13 port description. A new type needs its entry at the right place and a
  // higher limit in last_multipart_type(), or the index would run past the end.
  static const timeout_fn by_type[] = {
      &cveldpt_env::handle_desc_stats_reply_timeout,
      &cveldpt_env::handle_flow_stats_reply_timeout,
      &cveldpt_env::handle_aggregate_stats_reply_timeout,
      &cveldpt_env::handle_table_stats_reply_timeout,
      &cveldpt_env::handle_port_stats_reply_timeout,
      &cveldpt_env::handle_queue_stats_reply_timeout,
      &cveldpt_env::handle_group_stats_reply_timeout,
      &cveldpt_env::handle_group_desc_stats_reply_timeout,
      &cveldpt_env::handle_group_features_stats_reply_timeout,
      &cveldpt_env::handle_meter_stats_reply_timeout,
      &cveldpt_env::handle_meter_config_stats_reply_timeout,
      &cveldpt_env::handle_meter_features_stats_reply_timeout,
      &cveldpt_env::handle_table_features_stats_reply_timeout,
      &cveldpt_env::handle_port_desc_stats_reply_timeout,
  };
  (e.*by_type[mp])(*this, xid);
}

// ------------------------------------------------------------------- sending

uint32_t cveldpt::send_owned(const char *op, const cauxid &auxid, cofmsg *msg, const ctimespec *expiry) {
  // Takes over msg from the caller. When the channel refuses it for one of these two reasons it is
  // deleted here; after a successful send it is the channel's and must not be touched. The
  // exception is rethrown so the caller learns that nothing went out.
  try {
    // With an expiry the channel tracks the message as a transaction that can time out; without
    // one, no answer is waited for.
    return expiry ? channel.send_message(auxid, msg, *expiry) : channel.send_message(auxid, msg);
  } catch (const eVelConnNotConnected &e) {
    VLOG(1) << op << " dropping mesage " << e.what();
    delete msg;
    throw;
  } catch (const eVelQueueFull &e) {
    VLOG(1) << op << " dropping mesage " << e.what();
    delete msg;
    throw;
  }
}

// For requests that expect a reply. Draws the next xid and leaves the rest to send_request_as();
// args are what the constructor of M takes after the version and the xid.
template <class M, class... A>
uint32_t cveldpt::send_request(const char *op, const cauxid &auxid, int timeout, uint32_t *xid_out,
                               A &&...args) {
  return send_request_as<M>(next_xid(), op, auxid, timeout, xid_out, std::forward<A>(args)...);
}

// Kept apart from send_request() for a caller that must know the xid before the message leaves, as
// the port description request does.
template <class M, class... A>
uint32_t cveldpt::send_request_as(uint32_t x, const char *op, const cauxid &auxid, int timeout, uint32_t *xid_out,
                                  A &&...args) {
  auto *msg = new M(channel.get_version(), x, std::forward<A>(args)...);
  // Written before the send, because the reply may be handled on another thread before the send
  // returns, and the owner needs the number to recognise it.
  if (xid_out)
    *xid_out = x;
  // The timeout counts seconds from now: a value of 5 gives an expiry five seconds ahead. The
  // expiry is an absolute time, so time spent on the way to the channel counts against it.
  const ctimespec expiry = ctimespec::now() + ctimespec(timeout, 0);
  return send_owned(op, auxid, msg, &expiry);
}

// For messages without a reply of their own. No expiry is given, so no timeout is reported for
// them either; the xid still serves to match an error message from the switch.
template <class M, class... A>
uint32_t cveldpt::send_plain(const char *op, const cauxid &auxid, uint32_t *xid_out, A &&...args) {
  const uint32_t x = next_xid();
  auto *msg = new M(channel.get_version(), x, std::forward<A>(args)...);
  if (xid_out)
    *xid_out = x;
  return send_owned(op, auxid, msg, nullptr);
}

uint32_t cveldpt::send_features_request(const cauxid &auxid, int timeout, uint32_t *xid) {
  return send_request<cofmsg_features_request>("send_features_request", auxid, timeout, xid);
}
uint32_t cveldpt::send_get_config_request(const cauxid &auxid, int timeout, uint32_t *xid) {
  return send_request<cofmsg_get_config_request>("send_get_config_request", auxid, timeout, xid);
}
uint32_t cveldpt::send_get_async_config_request(const cauxid &auxid, int timeout, uint32_t *xid) {
  return send_request<cofmsg_get_async_config_request>("send_get_async_config_request", auxid, timeout, xid);
}
uint32_t cveldpt::send_role_request(const cauxid &auxid, const cofrole &role, int timeout, uint32_t *xid) {
  return send_request<cofmsg_role_request>("send_role_request", auxid, timeout, xid, role);
}
uint32_t cveldpt::send_queue_get_config_request(const cauxid &auxid, uint32_t port_no, int timeout,
                                                uint32_t *xid) {
  return send_request<cofmsg_queue_get_config_request>("send_queue_get_config_request", auxid, timeout, xid,
                                                       port_no);
}
uint32_t cveldpt::send_barrier_request(const cauxid &auxid, int timeout, uint32_t *xid) {
  return send_request<cofmsg_barrier_request>("send_barrier_request", auxid, timeout, xid);
}
uint32_t cveldpt::send_desc_stats_request(const cauxid &auxid, uint16_t stats_flags, int timeout, uint32_t *xid) {
  return send_request<cofmsg_desc_stats_request>("send_desc_stats_request", auxid, timeout, xid, stats_flags);
}
uint32_t cveldpt::send_table_stats_request(const cauxid &auxid, uint16_t stats_flags, int timeout, uint32_t *xid) {
  return send_request<cofmsg_table_stats_request>("send_table_stats_request", auxid, timeout, xid, stats_flags);
}
uint32_t cveldpt::send_port_desc_stats_request(const cauxid &auxid, uint16_t stats_flags, int timeout,
                                               uint32_t *xid) {
  // Drawn here and not in send_request(), because the port table has to know the number before the
  // request is sent.
  const uint32_t x = next_xid();
  // Noted before it goes out: the reply may be delivered before the send
  // returns.
  ports.description_requested(x);
  try {
    return send_request_as<cofmsg_port_desc_stats_request>(x, "send_port_desc_stats_request", auxid, timeout, xid,
                                                           stats_flags);
  } catch (...) {
    // The request never left, so the note is withdrawn; otherwise the port table would go on
    // expecting a reply with this xid. This relies on send_owned() rethrowing.
    ports.description_not_requested(x);
    throw;
  }
}
uint32_t cveldpt::send_group_desc_stats_request(const cauxid &auxid, uint16_t stats_flags, int timeout,
                                                uint32_t *xid) {
  return send_request<cofmsg_group_desc_stats_request>("send_group_desc_stats_request", auxid, timeout, xid,
                                                       stats_flags);
}
uint32_t cveldpt::send_group_features_stats_request(const cauxid &auxid, uint16_t stats_flags, int timeout,
                                                    uint32_t *xid) {
  return send_request<cofmsg_group_features_stats_request>("send_group_features_stats_request", auxid, timeout,
                                                           xid, stats_flags);
}
uint32_t cveldpt::send_meter_features_stats_request(const cauxid &auxid, uint16_t stats_flags, int timeout,
                                                    uint32_t *xid) {
  return send_request<cofmsg_meter_features_stats_request>("send_meter_features_stats_request", auxid, timeout,
                                                           xid, stats_flags);
}
uint32_t cveldpt::send_port_stats_request(const cauxid &auxid, uint16_t stats_flags,
                                          const cofport_stats_request &body, int timeout, uint32_t *xid) {
  return send_request<cofmsg_port_stats_request>("send_port_stats_request", auxid, timeout, xid, stats_flags, body);
}

uint32_t cveldpt::send_flow_stats_request(const cauxid &auxid, uint16_t stats_flags, const cofflow_stats_request &body,
                                          int timeout, uint32_t *xid) {
  return send_request<cofmsg_flow_stats_request>("send_flow_stats_request", auxid, timeout, xid, stats_flags, body);
}
uint32_t cveldpt::send_aggr_stats_request(const cauxid &auxid, uint16_t stats_flags, const cofaggr_stats_request &body,
                                          int timeout, uint32_t *xid) {
  return send_request<cofmsg_aggr_stats_request>("send_aggr_stats_request", auxid, timeout, xid, stats_flags, body);
}
uint32_t cveldpt::send_queue_stats_request(const cauxid &auxid, uint16_t stats_flags,
                                           const cofqueue_stats_request &body, int timeout, uint32_t *xid) {
  return send_request<cofmsg_queue_stats_request>("send_queue_stats_request", auxid, timeout, xid, stats_flags, body);
}
uint32_t cveldpt::send_group_stats_request(const cauxid &auxid, uint16_t stats_flags,
                                           const cofgroup_stats_request &body, int timeout, uint32_t *xid) {
  return send_request<cofmsg_group_stats_request>("send_group_stats_request", auxid, timeout, xid, stats_flags, body);
}
uint32_t cveldpt::send_meter_stats_request(const cauxid &auxid, uint16_t stats_flags,
                                           const cofmeter_stats_request &body, int timeout, uint32_t *xid) {
  return send_request<cofmsg_meter_stats_request>("send_meter_stats_request", auxid, timeout, xid, stats_flags, body);
}
uint32_t cveldpt::send_meter_config_stats_request(const cauxid &auxid, uint16_t stats_flags,
                                                  const cofmeter_config_request &body, int timeout, uint32_t *xid) {
  return send_request<cofmsg_meter_config_stats_request>("send_meter_config_stats_request", auxid, timeout, xid,
                                                         stats_flags, body);
}
uint32_t cveldpt::send_table_features_stats_request(const cauxid &auxid, uint16_t stats_flags, int timeout,
                                                    uint32_t *xid) {
  // Asks for the features of every table and sets none.
  return send_request<cofmsg_table_features_stats_request>("send_table_features_stats_request", auxid, timeout, xid,
                                                           stats_flags, coftables());
}
uint32_t cveldpt::send_experimenter_stats_request(const cauxid &auxid, uint16_t stats_flags, uint32_t exp_id,
                                                  uint32_t exp_type, const cmemory &body, int timeout, uint32_t *xid) {
  return send_request<cofmsg_experimenter_stats_request>("send_experimenter_stats_request", auxid, timeout, xid,
                                                         stats_flags, exp_id, exp_type, body);
}
uint32_t cveldpt::send_meter_mod_message(const cauxid &auxid, uint16_t command, uint16_t flags, uint32_t meter_id,
                                         const cofmeter_bands &bands, uint32_t *xid) {
  return send_plain<cofmsg_meter_mod>("send_meter_mod_message", auxid, xid, command, flags, meter_id, bands);
}

// A switch does not confirm a flow mod. A rejected one comes back through handle_error_message()
// under the same xid, and a barrier request sent afterwards tells when the switch has finished
// with it.
uint32_t cveldpt::send_flow_mod_message(const cauxid &auxid, const cofflowmod &flowmod, uint32_t *xid) {
  return send_plain<cofmsg_flow_mod>("send_flow_mod_message", auxid, xid, flowmod);
}
uint32_t cveldpt::send_group_mod_message(const cauxid &auxid, const cofgroupmod &groupmod, uint32_t *xid) {
  return send_plain<cofmsg_group_mod>("send_group_mod_message", auxid, xid, groupmod);
}
uint32_t cveldpt::send_table_mod_message(const cauxid &auxid, uint8_t table_id, uint32_t config, uint32_t *xid) {
  return send_plain<cofmsg_table_mod>("send_table_mod_message", auxid, xid, table_id, config);
}
uint32_t cveldpt::send_set_config_message(const cauxid &auxid, uint16_t f, uint16_t msl, uint32_t *xid) {
  const uint32_t x = next_xid();
  // Built before the fields change, so a constructor that throws leaves the cached configuration
  // as it was.
  auto *msg = new cofmsg_set_config(channel.get_version(), x, f, msl);
  // These are the fields a get-config reply fills as well. A set-config has no reply, so they hold
  // the values asked for until such a reply replaces them with the switch's own.
  flags = f;
  miss_send_len = msl;
  if (xid)
    *xid = x;
  return send_owned("send_set_config_message", auxid, msg, nullptr);
}
uint32_t cveldpt::send_set_async_config_message(const cauxid &auxid, const cofasync_config &config, uint32_t *xid) {
  return send_plain<cofmsg_set_async_config>("send_set_async_config_message", auxid, xid, config);
}
uint32_t cveldpt::send_packet_out_message(const cauxid &auxid, uint32_t buffer_id, uint32_t in_port,
                                          const cofactions &actions, const uint8_t *frame, size_t framelen,
                                          uint32_t *xid) {
  // Declared outside the if because frame may point into it until send_plain() has built the
  // message.
  std::vector<uint8_t> zeros;
  // A length without data stands for a frame of zeros: framelen 60 with a null frame sends 60 zero
  // bytes. A null frame of length 0 is passed on as it is, for example when the packet is in a
  // switch buffer named by buffer_id.
  if (frame == nullptr && framelen > 0) {
    zeros.assign(framelen, 0);
    frame = zeros.data();
  }
  return send_plain<cofmsg_packet_out>("send_packet_out_message", auxid, xid, buffer_id, in_port, actions, frame,
                                       framelen);
}

uint32_t cveldpt::send_port_mod_message(const cauxid &auxid, uint32_t port_no, const caddress_ll &hw,
                                        uint32_t config, uint32_t mask, uint32_t advertise, uint32_t *xid) {
  const uint32_t x = next_xid();
  auto *msg = new cofmsg_port_mod(channel.get_version(), x, port_no, hw, config, mask, advertise);
  // The port table is told of the change at once, since a port mod has no reply that could trigger
  // the update. It comes after the message is built, so a throwing constructor leaves the table
  // unchanged.
  ports.port_mod(port_no, hw, config, mask, advertise);
  if (xid)
    *xid = x;
  return send_owned("send_port_mod_message", auxid, msg, nullptr);
}

// The xid comes from the caller and not from next_xid(), because an OpenFlow error has to carry
// the number of the message it complains about.
uint32_t cveldpt::send_error_message(const cauxid &auxid, uint32_t xid, uint16_t type, uint16_t code,
                                     const uint8_t *data, size_t datalen) {
  auto *msg = new cofmsg_error(channel.get_version(), xid, type, code, data, datalen);
  return send_owned("send_error_message", auxid, msg, nullptr);
}

uint32_t cveldpt::send_experimenter_message(const cauxid &auxid, uint32_t xid, uint32_t exp_id, uint32_t exp_type,
                                            const uint8_t *body, size_t bodylen, int timeout) {
  // Here too the caller supplies the xid, so one experimenter message can answer another under the
  // same number.
  auto *msg = new cofmsg_experimenter(channel.get_version(), xid, exp_id, exp_type, body, bodylen);
  // Zero or a negative timeout means that no answer is expected. The message then goes out without
  // an expiry, and handle_experimenter_timeout() is not called for it.
  if (timeout <= 0)
    return send_owned("send_experimenter_message", auxid, msg, nullptr);
  const ctimespec expiry = ctimespec::now() + ctimespec(timeout, 0);
  return send_owned("send_experimenter_message", auxid, msg, &expiry);
}

// Empties the switch's flow tables with a single delete that names no match of its own. Does
// nothing while the channel has none of the three supported versions.
void cveldpt::flow_mod_reset() {
  const uint8_t version = channel.get_version();
  if (version != 1 && version != 3 && version != 4)
    return;
  cofflowmod fm(version);
  // Command 3 is the non-strict delete, which removes every flow the match covers and not just an
  // identical entry.
  fm.set_command(3);
  fm.set_buffer_id(0xffffffff);
  // In 1.2 and 1.3 this value means any port, and likewise any group in the next call. A real
  // number in either would limit the delete to flows that output there.
  fm.set_out_port(0xffffffff);
  fm.set_out_group(0xffffffff);
  // Table 0xff addresses all tables in a delete. A 1.0 flow mod has no table field, so it is left
  // unset there.
  if (version != 1)
    fm.set_table_id(0xff);
  // Sent on auxiliary id 0, the main connection. The xid is not handed back, and a failed send
  // reaches the caller as an exception.
  send_flow_mod_message(cauxid(0), fm);
}

void cveldpt::group_mod_reset() {
  const uint8_t version = channel.get_version();
  // Groups do not exist in 1.0, so version 1 is left out here although flow_mod_reset() accepts
  // it.
  if (version != 3 && version != 4)
    return;
  // Command 2 deletes and 0xfffffffc is the reserved id for all groups, so one message clears
  // them. The type, 0, has no bearing on a delete. By the OpenFlow rules flows that use a deleted
  // group go with it.
  cofgroupmod gm(version, 2, 0, 0xfffffffc);
  send_group_mod_message(cauxid(0), gm);
}

} // namespace velt
