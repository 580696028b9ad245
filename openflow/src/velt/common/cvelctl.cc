/*
 * Handles the switch end of an OpenFlow session with one controller, sitting between a channel and
 * an owner object. Incoming messages enter at handle_recv, which owns them, and pass by type and
 * version through dispatch to owner callbacks; exceptions thrown on the way may become error
 * replies. Outgoing messages are built with the channel's version and go through send_owned, which
 * settles who deletes them. The role and async configuration, guarded by state_mutex, decide which
 * requests are refused and which unsolicited messages are sent. Once destruction starts, channel
 * events stop reaching the owner.
 */
#include <velt/common/cvelctl.h>

#include <memory>

#include <glog/logging.h>

#include <velt/common/cvelctl_error_reply.h>
#include <velt/common/exception.h>
#include <velt/common/openflow/cofflowmod.h>
#include <velt/common/openflow/cofgroupmod.h>
#include <velt/common/openflow/cofmatch.h>
#include <velt/common/openflow/cofport.h>
#include <velt/common/openflow/cofports.h>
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
const char *const unit = "src/velt/common/cvelctl";
// Role 2 has no name here, yet it is accepted: async_wanted compares with r > ROLE_SLAVE, which
// relies on ROLE_SLAVE being the highest known role.
constexpr uint32_t ROLE_NOCHANGE = 0, ROLE_EQUAL = 1, ROLE_SLAVE = 3;
} // namespace

// The template must be filled before it is copied, so that a controller that never sends its own
// async configuration is filtered by the role defaults.
cvelctl::cvelctl(cvelctl_env *env, const cctlid &ctlid) : env(env), ctlid(ctlid), channel(this) {
  last_async_xid = random.uint32();
  init_async_config_role_default_template();
  async_config = async_config_role_default_template;
}

cvelctl::~cvelctl() {
  // The flag goes up before the channel is quiesced, so an event arriving in the meantime returns
  // early instead of calling the owner about an object that is being torn down.
  destroying.exchange(1);
  // Before any member goes: a message being dispatched reaches them all.
  channel.quiesce();
}

// Returns a copy made under the lock, so the caller gets a role and generation id that belong
// together and holds no reference into guarded state. The lock is not recursive: code already
// holding state_mutex must read the role member directly, as async_wanted does.
openflow::cofrole cvelctl::get_role() const {
  std::lock_guard<std::mutex> guard(state_mutex);
  return role;
}

void cvelctl::set_role(uint32_t r) {
  std::lock_guard<std::mutex> guard(state_mutex);
  role.set_role(r);
}

void cvelctl::set_generation_id(uint64_t id) {
  std::lock_guard<std::mutex> guard(state_mutex);
  role.set_generation_id(id);
}

openflow::cofasync_config cvelctl::get_async_config() const {
  std::lock_guard<std::mutex> guard(state_mutex);
  return async_config;
}

void cvelctl::set_async_config(const openflow::cofasync_config &config) {
  std::lock_guard<std::mutex> guard(state_mutex);
  async_config = config;
}

// Bit n of a mask stands for reason n, so 0x7 admits reasons 0 to 2 and 0xf admits reasons 0 to 3.
// By default a slave receives port status messages but no packet-in or flow-removed messages. The
// master masks also serve the equal role, because async_wanted picks the slave masks for
// ROLE_SLAVE alone.
void cvelctl::init_async_config_role_default_template() {
  async_config_role_default_template.set_packet_in_mask_master() = 0x7;
  async_config_role_default_template.set_packet_in_mask_slave() = 0;
  async_config_role_default_template.set_port_status_mask_master() = 0x7;
  async_config_role_default_template.set_port_status_mask_slave() = 0x7;
  async_config_role_default_template.set_flow_removed_mask_master() = 0xf;
  async_config_role_default_template.set_flow_removed_mask_slave() = 0;
}

// Throws instead of returning a result, so a dispatch case that calls it first never reaches the
// owner for a slave. With version 1 it does nothing, which lets the cases shared by all versions
// call it unconditionally. It takes state_mutex through get_role, so it must not be called with
// that lock held.
void cvelctl::check_role() const {
  const uint8_t v = channel.get_version();
  if ((v == 3 || v == 4) && get_role().get_role() == ROLE_SLAVE)
    throw eBadRequestIsSlave("eBadRequestIsSlave", unit, "check_role", __LINE__);
}

// ------------------------------------------------------------ channel events

void cvelctl::handle_established(cvelchan &chan, uint8_t ofp_version) {
  if (destroying_now())
    return;
  // The role is reset before the owner is told, so the owner's callback starts from equal and any
  // role it sets there is kept. The reverse order would overwrite the owner's choice.
  if (ofp_version == 3 || ofp_version == 4)
    set_role(ROLE_EQUAL);
  owner().handle_established(*this, ofp_version);
}

void cvelctl::handle_closed(cvelchan &chan) {
  if (destroying_now())
    return;
  // This overload concerns the channel as a whole, so the role falls back to equal here. The
  // overload that also takes a connection, generated by the macro below, leaves the role alone.
  const uint8_t v = channel.get_version();
  if (v == 3 || v == 4)
    set_role(ROLE_EQUAL);
  owner().handle_closed(*this);
}

void cvelctl::handle_established(cvelchan &chan, cvelconn &conn, uint8_t ofp_version) {
  if (!destroying_now())
    owner().handle_established(*this, conn, ofp_version);
}

// Generates the per-connection events that need no work beyond the destruction check. Each one
// swaps the channel argument for this object, so the owner can tell which controller the event
// belongs to.
#define VELT_CVELCTL_FORWARD(op)                                               \
  void cvelctl::op(cvelchan &chan, cvelconn &conn) {                           \
    if (!destroying_now())                                                     \
      owner().op(*this, conn);                                                 \
  }
VELT_CVELCTL_FORWARD(handle_connect_refused)
VELT_CVELCTL_FORWARD(handle_connect_failed)
VELT_CVELCTL_FORWARD(handle_accept_failed)
VELT_CVELCTL_FORWARD(handle_negotiation_failed)
VELT_CVELCTL_FORWARD(handle_closed)
VELT_CVELCTL_FORWARD(congestion_occurred_indication)
VELT_CVELCTL_FORWARD(congestion_solved_indication)
#undef VELT_CVELCTL_FORWARD

void cvelctl::handle_transaction_timeout(cvelchan &chan, cvelconn &conn, uint32_t xid, uint8_t type,
                                         uint16_t multipart_type) {
  if (destroying_now())
    return;
  VLOG(2) << "handle_transaction_timeout: transaction xid=" << xid;
  const uint8_t v = channel.get_version();
  // Only type 4, the type dispatch treats as an experimenter message, is reported to the owner.
  // Timeouts of other types end with the log line above.
  if ((v == 1 || v == 3 || v == 4) && type == 4) {
    // eVelCtlNotFound is swallowed because no incoming message is at hand here that could be
    // answered with an error.
    try {
      owner().handle_experimenter_timeout(*this, xid);
    } catch (const eVelCtlNotFound &) {
    }
  }
}

// --------------------------------------------------------- request dispatch

void cvelctl::handle_recv(cvelchan &chan, cvelconn &conn, cofmsg *raw) {
  // Ownership is taken before the first early return, so the message is freed on every path. Owner
  // callbacks get a reference that is valid only until this method returns; anything they need
  // later must be copied.
  std::unique_ptr<cofmsg> msg(raw);
  if (destroying_now())
    return;
  // Messages of other versions are dropped without a reply. Later code relies on this: in
  // dispatch, anything that is not version 1 must be version 3 or 4.
  const uint8_t v = msg->get_version();
  if (v != 1 && v != 3 && v != 4)
    return;
  const cauxid auxid = conn.get_auxid();
  try {
    dispatch(auxid, msg.get());
  } catch (const eVelCtlNotFound &e) {
    // Caught apart from the general case so that it is only logged and the controller gets no
    // error message.
    VLOG(1) << e.what();
  } catch (const std::runtime_error &e) {
    answer_failure(e, auxid, msg.get());
  }
}

void cvelctl::answer_failure(const std::exception &e, const cauxid &auxid, cofmsg *msg) {
  // The unqualified name means the project's own exception type, not std::exception. Only those
  // exceptions can be turned into an OpenFlow error; other runtime errors are logged and the
  // controller hears nothing.
  if (dynamic_cast<const exception *>(&e) == nullptr) {
    VLOG(1) << "handle_recv exception: " << e.what();
    return;
  }
  VLOG(1) << "handle_recv message: " << msg->str() << " error: " << e.what();
  // Throws when the error does not exist in the channel's version.
  std::unique_ptr<cofmsg_error> reply(make_error_reply(e, *msg, channel.get_version()));
  if (!reply)
    return;
  // The pointer is released only after send_message has returned. If sending throws, the
  // unique_ptr still owns the reply and deletes it, the same split of ownership that send_owned
  // applies.
  channel.send_message(auxid, reply.get());
  reply.release();
}

// Works in three stages, because type numbers shift between versions. The first switch takes types
// that mean the same in versions 1, 3 and 4, the second takes version 1 alone, and the third takes
// 3 and 4. Type 16, for example, is a statistics request in version 1 but a port modification in
// versions 3 and 4, and type 18 is a barrier request in the former and a multipart request in the
// latter. A case placed in the wrong stage would cast the message to the wrong class.
void cvelctl::dispatch(const cauxid &auxid, cofmsg *msg) {
  const uint8_t v = msg->get_version();
  const uint8_t type = msg->get_type();
  const bool of10 = v == 1;
  switch (type) {
  case 1: owner().handle_error_message(*this, auxid, dynamic_cast<cofmsg_error &>(*msg)); return;
  case 4: owner().handle_experimenter_message(*this, auxid, dynamic_cast<cofmsg_experimenter &>(*msg)); return;
  case 5:
    // No role check here, so a slave can still learn the switch's features.
    owner().handle_features_request(*this, auxid, dynamic_cast<cofmsg_features_request &>(*msg));
    return;
  case 7:
    check_role();
    owner().handle_get_config_request(*this, auxid, dynamic_cast<cofmsg_get_config_request &>(*msg));
    return;
  case 9:
    check_role();
    owner().handle_set_config(*this, auxid, dynamic_cast<cofmsg_set_config &>(*msg));
    return;
  case 13:
    check_role();
    owner().handle_packet_out(*this, auxid, dynamic_cast<cofmsg_packet_out &>(*msg));
    return;
  case 14: {
    check_role();
    auto &fm = dynamic_cast<cofmsg_flow_mod &>(*msg);
    // Runs before the owner sees the message, so a flow modification that fails the check by
    // throwing changes nothing in the owner. Group modifications below follow the same order.
    fm.get_flowmod().check_prerequisites();
    owner().handle_flow_mod(*this, auxid, fm);
    return;
  }
  // Leaves the shared switch without returning, so the type goes on to the version-specific
  // stages.
  default: break;
  }
  if (of10) {
    switch (type) {
    case 15:
      owner().handle_port_mod(*this, auxid, dynamic_cast<cofmsg_port_mod &>(*msg));
      return;
    case 16: dispatch_multipart(auxid, msg); return;
    case 18:
      owner().handle_barrier_request(*this, auxid, dynamic_cast<cofmsg_barrier_request &>(*msg));
      return;
    case 20:
      owner().handle_queue_get_config_request(*this, auxid, dynamic_cast<cofmsg_queue_get_config_request &>(*msg));
      return;
    default: return;
    }
  }
  switch (type) {
  case 15: {
    check_role();
    auto &gm = dynamic_cast<cofmsg_group_mod &>(*msg);
    gm.get_groupmod().check_prerequisites();
    owner().handle_group_mod(*this, auxid, gm);
    return;
  }
  case 16:
    check_role();
    owner().handle_port_mod(*this, auxid, dynamic_cast<cofmsg_port_mod &>(*msg));
    return;
  case 17:
    check_role();
    owner().handle_table_mod(*this, auxid, dynamic_cast<cofmsg_table_mod &>(*msg));
    return;
  // Multipart requests carry no role check, so a slave may still read statistics and descriptions.
  case 18: dispatch_multipart(auxid, msg); return;
  case 20:
    owner().handle_barrier_request(*this, auxid, dynamic_cast<cofmsg_barrier_request &>(*msg));
    return;
  case 22:
    owner().handle_queue_get_config_request(*this, auxid, dynamic_cast<cofmsg_queue_get_config_request &>(*msg));
    return;
  // A slave must be able to get here, since this request is how it asks for another role; a
  // check_role call would lock it into being a slave.
  case 24: role_request_rcvd(auxid, msg); return;
  // Answered from the state held here, without involving the owner. In version 3 the request is
  // ignored.
  case 26:
    if (v == 4)
      send_get_async_config_reply(auxid, msg->get_xid(), get_async_config());
    return;
  case 28:
    if (v == 4) {
      auto &set = dynamic_cast<cofmsg_set_async_config &>(*msg);
      // Stored before the owner is called, so a handler that calls get_async_config or sends an
      // async message already works with the new masks.
      set_async_config(set.get_async_config());
      owner().handle_set_async_config(*this, auxid, set);
    }
    return;
  case 29:
    if (v == 4) {
      check_role();
      owner().handle_meter_mod(*this, auxid, dynamic_cast<cofmsg_meter_mod &>(*msg));
    }
    return;
  default: return;
  }
}

// Requests that do not fit, whether by class, by multipart type or by version, are dropped without
// a reply. Types 0 to 5 and 0xffff are served in all accepted versions, 6 to 8 need version 3 or
// 4, and 9 to 13 need version 4.
void cvelctl::dispatch_multipart(const cauxid &auxid, cofmsg *msg) {
  auto *req = dynamic_cast<cofmsg_stats_request *>(msg);
  if (req == nullptr)
    return;
  const uint8_t v = msg->get_version();
  const uint16_t mp = req->get_stats_type();
// The return stands outside the if, so it runs whether or not the cast succeeds. That is what
// keeps one case from falling into the next, and why nothing placed after the macro in a case
// would run.
#define VELT_CVELCTL_MP(cls, handler)                                          \
  if (auto *m = dynamic_cast<cls *>(msg))                                      \
    owner().handler(*this, auxid, *m);                                         \
  return;
  switch (mp) {
  case 0: VELT_CVELCTL_MP(cofmsg_desc_stats_request, handle_desc_stats_request)
  case 1: VELT_CVELCTL_MP(cofmsg_flow_stats_request, handle_flow_stats_request)
  case 2: VELT_CVELCTL_MP(cofmsg_aggr_stats_request, handle_aggregate_stats_request)
  case 3: VELT_CVELCTL_MP(cofmsg_table_stats_request, handle_table_stats_request)
  case 4: VELT_CVELCTL_MP(cofmsg_port_stats_request, handle_port_stats_request)
  case 5: VELT_CVELCTL_MP(cofmsg_queue_stats_request, handle_queue_stats_request)
  case 0xffff: VELT_CVELCTL_MP(cofmsg_experimenter_stats_request, handle_experimenter_stats_request)
  case 6:
    if (v == 1)
      return;
    VELT_CVELCTL_MP(cofmsg_group_stats_request, handle_group_stats_request)
  case 9:
    if (v != 4)
      return;
    VELT_CVELCTL_MP(cofmsg_meter_stats_request, handle_meter_stats_request)
  case 10:
    if (v != 4)
      return;
    VELT_CVELCTL_MP(cofmsg_meter_config_stats_request, handle_meter_config_stats_request)
  case 12:
    if (v != 4)
      return;
    VELT_CVELCTL_MP(cofmsg_table_features_stats_request, handle_table_features_stats_request)
  case 7:
    if (v == 1)
      return;
    VELT_CVELCTL_MP(cofmsg_group_desc_stats_request, handle_group_desc_stats_request)
  case 8:
    if (v == 1)
      return;
    VELT_CVELCTL_MP(cofmsg_group_features_stats_request, handle_group_features_stats_request)
  case 11:
    if (v != 4)
      return;
    VELT_CVELCTL_MP(cofmsg_meter_features_stats_request, handle_meter_features_stats_request)
  case 13:
    if (v != 4)
      return;
    VELT_CVELCTL_MP(cofmsg_port_desc_stats_request, handle_port_desc_stats_request)
  default:
    return;
  }
#undef VELT_CVELCTL_MP
}

void cvelctl::role_request_rcvd(const cauxid &auxid, cofmsg *msg) {
  auto &req = dynamic_cast<cofmsg_role_request &>(*msg);
  // Rejected before either owner call, so an invalid role cannot disturb the current one.
  if (!req.get_role().is_valid_role())
    throw eRoleRequestBadRole("eRoleRequestBadRole");
  // The role is not stored here; it changes only if something calls set_role. The reply reads
  // get_role after both callbacks, so it reports the role actually in force, which need not be the
  // one requested. If a callback throws, no role reply is sent.
  owner().role_request_rcvd(*this, req.get_role().get_role(), req.get_role().get_generation_id());
  owner().handle_role_request(*this, auxid, req);
  send_role_reply(auxid, msg->get_xid(), get_role());
}

// ------------------------------------------------------------------- sending

uint32_t cvelctl::send_owned(const char *op, const cauxid &auxid, cofmsg *msg, const ctimespec *expiry) {
  // Takes over a message allocated with new. When the channel accepts it, the channel owns it and
  // it must not be touched again; when the channel is not connected or its queue is full, it is
  // deleted here. The exception is rethrown, so callers learn that nothing was sent but must not
  // delete the message themselves.
  try {
    return expiry ? channel.send_message(auxid, msg, *expiry) : channel.send_message(auxid, msg);
  } catch (const eVelConnNotConnected &e) {
    VLOG(1) << op << " dropping message " << e.what();
    delete msg;
    throw;
  } catch (const eVelQueueFull &e) {
    VLOG(1) << op << " dropping message " << e.what();
    delete msg;
    throw;
  }
}

uint32_t cvelctl::send_features_reply(const cauxid &auxid, uint32_t xid, uint64_t dpid, uint32_t n_buffers,
                                      uint8_t n_tables, uint32_t capabilities, uint8_t of13_auxid, uint32_t actions,
                                      const cofports &ports) {
  auto *msg = new cofmsg_features_reply(channel.get_version(), xid, dpid, n_buffers, n_tables, capabilities,
                                        of13_auxid, actions, ports);
  // Must happen before send_owned, because the message belongs to the channel afterwards.
  msg->get_ports().set_version(channel.get_version());
  return send_owned("send_features_reply", auxid, msg, nullptr);
}

uint32_t cvelctl::send_get_config_reply(const cauxid &auxid, uint32_t xid, uint16_t flags, uint16_t msl) {
  return send_owned("send_get_config_reply", auxid, new cofmsg_get_config_reply(channel.get_version(), xid, flags, msl),
                    nullptr);
}

// The message class M is named by the caller while the body type B is deduced. Each M must have a
// constructor taking version, xid, flags and body in that order; the flags come before the body
// there, unlike in the public senders.
template <class M, class B>
uint32_t cvelctl::send_stats_reply(const char *op, const cauxid &auxid, uint32_t xid, const B &body,
                                   uint16_t stats_flags) {
  return send_owned(op, auxid, new M(channel.get_version(), xid, stats_flags, body), nullptr);
}

// Defines one public sender per entry of the list below. The stringized sender name becomes the op
// text in send_owned's log lines, so a dropped reply can be traced to its kind.
#define VELT_CVELCTL_STATS_REPLY(sender, cls, body_t)                          \
  uint32_t cvelctl::sender(const cauxid &auxid, uint32_t xid, const body_t &body, uint16_t stats_flags) { \
    return send_stats_reply<cls>(#sender, auxid, xid, body, stats_flags);      \
  }
VELT_CVELCTL_STATS_REPLIES(VELT_CVELCTL_STATS_REPLY)
#undef VELT_CVELCTL_STATS_REPLY

uint32_t cvelctl::send_experimenter_stats_reply(const cauxid &auxid, uint32_t xid, uint32_t exp_id,
                                                uint32_t exp_type, const cmemory &body, uint16_t stats_flags) {
  return send_owned("send_experimenter_stats_reply", auxid,
                    new cofmsg_experimenter_stats_reply(channel.get_version(), xid, stats_flags, exp_id, exp_type, body),
                    nullptr);
}

uint32_t cvelctl::send_queue_get_config_reply(const cauxid &auxid, uint32_t xid, uint32_t port_no,
                                              const cofpacket_queues &queues) {
  return send_owned("send_queue_get_config_reply", auxid,
                    new cofmsg_queue_get_config_reply(channel.get_version(), xid, port_no, queues), nullptr);
}

uint32_t cvelctl::send_barrier_reply(const cauxid &auxid, uint32_t xid) {
  return send_owned("send_barrier_reply", auxid, new cofmsg_barrier_reply(channel.get_version(), xid), nullptr);
}

uint32_t cvelctl::send_role_reply(const cauxid &auxid, uint32_t xid, const cofrole &r) {
  return send_owned("send_role_reply", auxid, new cofmsg_role_reply(channel.get_version(), xid, r), nullptr);
}

uint32_t cvelctl::send_get_async_config_reply(const cauxid &auxid, uint32_t xid, const cofasync_config &config) {
  return send_owned("send_get_async_config_reply", auxid,
                    new cofmsg_get_async_config_reply(channel.get_version(), xid, config), nullptr);
}

uint32_t cvelctl::send_error_message(const cauxid &auxid, uint32_t xid, uint16_t type, uint16_t code,
                                     const uint8_t *data, size_t datalen) {
  return send_owned("send_error_message", auxid,
                    new cofmsg_error(channel.get_version(), xid, type, code, data, datalen), nullptr);
}

uint32_t cvelctl::send_experimenter_message(const cauxid &auxid, uint32_t xid, uint32_t exp_id, uint32_t exp_type,
                                            const uint8_t *body, size_t bodylen, int timeout) {
  auto *msg = new cofmsg_experimenter(channel.get_version(), xid, exp_id, exp_type, body, bodylen);
  // A timeout of zero or less means no expiry at all, not one that has already passed. A positive
  // value is turned into an absolute time: 5 gives now plus ctimespec(5, 0).
  if (timeout <= 0)
    return send_owned("send_experimenter_message", auxid, msg, nullptr);
  const ctimespec expiry = ctimespec::now() + ctimespec(timeout, 0);
  return send_owned("send_experimenter_message", auxid, msg, &expiry);
}

// Decides whether an unsolicited message may go to this controller. Version 3 has a fixed rule:
// port status goes to everyone, the rest to all but slaves. Version 4 tests the bit for the reason
// in the mask for the role: with 0x7, reason 2 leaves 1 after the shift and is sent, while reason
// 3 leaves 0 and is not.
bool cvelctl::async_wanted(async_kind_t kind, uint8_t reason) const {
  const uint8_t v = channel.get_version();
  std::lock_guard<std::mutex> guard(state_mutex);
  const uint32_t r = role.get_role();
  if (v == 3)
    return kind == ASYNC_PORT_STATUS || r != ROLE_SLAVE;
  // Version 1 has no masks to consult, and a role of no-change or above slave selects none, so the
  // message is let through.
  if (v != 4 || r == ROLE_NOCHANGE || r > ROLE_SLAVE)
    return true;
  const bool slave = r == ROLE_SLAVE;
  uint32_t mask = 0;
  try {
    switch (kind) {
    case ASYNC_PACKET_IN:
      mask = slave ? async_config.get_packet_in_mask_slave() : async_config.get_packet_in_mask_master();
      break;
    case ASYNC_FLOW_REMOVED:
      mask = slave ? async_config.get_flow_removed_mask_slave() : async_config.get_flow_removed_mask_master();
      break;
    case ASYNC_PORT_STATUS:
      mask = slave ? async_config.get_port_status_mask_slave() : async_config.get_port_status_mask_master();
      break;
    }
  } catch (const exception &) {
    // A configuration without this mask asks for nothing.
    return false;
  }
  // A 32-bit mask has no bit for a larger reason.
  return reason < 32 && ((mask >> reason) & 1u) != 0;
}

uint32_t cvelctl::send_packet_in_message(const cauxid &auxid, uint32_t buffer_id, uint16_t total_len,
                                         uint8_t reason, uint8_t table_id, uint64_t cookie, uint16_t in_port,
                                         const cofmatch &match, const uint8_t *data, size_t datalen) {
  // The filter comes before anything is built, so a suppressed message costs no allocation and
  // draws no async xid. The caller gets 0 and no exception. The flow-removed and port-status
  // senders work the same way.
  if (!async_wanted(ASYNC_PACKET_IN, reason))
    return 0;
  auto *msg = new cofmsg_packet_in(channel.get_version(), next_async_xid(), buffer_id, total_len, reason, table_id,
                                   cookie, in_port, match, data, datalen);
  return send_owned("send_packet_in_message", auxid, msg, nullptr);
}

uint32_t cvelctl::send_flow_removed_message(const cauxid &auxid, const cofmatch &match, uint64_t cookie,
                                            uint16_t priority, uint8_t reason, uint8_t table_id,
                                            uint32_t duration_sec, uint32_t duration_nsec, uint16_t idle_timeout,
                                            uint16_t hard_timeout, uint64_t packet_count, uint64_t byte_count) {
  if (!async_wanted(ASYNC_FLOW_REMOVED, reason))
    return 0;
  auto *msg = new cofmsg_flow_removed(channel.get_version(), next_async_xid(), match, cookie, priority, reason,
                                      table_id, duration_sec, duration_nsec, idle_timeout, hard_timeout,
                                      packet_count, byte_count);
  return send_owned("send_flow_removed_message", auxid, msg, nullptr);
}

uint32_t cvelctl::send_port_status_message(const cauxid &auxid, uint8_t reason, const cofport &port) {
  if (!async_wanted(ASYNC_PORT_STATUS, reason))
    return 0;
  auto *msg = new cofmsg_port_status(channel.get_version(), next_async_xid(), reason, port);
  return send_owned("send_port_status_message", auxid, msg, nullptr);
}

} // namespace velt
