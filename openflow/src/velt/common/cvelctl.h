/*
 * Declares the layer between a controller's channel and the cvelctl_env that receives its events.
 * The channel reports connection changes, received messages and expired transactions through the
 * cvelchan_env overrides, and owner() turns the stored env pointer into a registered owner.
 * Replies take their xid from the caller, while asynchronous messages draw one from
 * next_async_xid(). The role and the asynchronous configuration are guarded by state_mutex; the
 * destroying and accepted flags are atomics and need no lock.
 */
#pragma once
// The switch-side handle of one connected controller: owns the channel to
// it, holds its role and generation id and the asynchronous-message
// configuration with its per-role defaults, dispatches its requests to the
// owner after role and prerequisite checks, answers failures with OpenFlow
// errors, and sends replies and asynchronous messages.

#include <atomic>
#include <mutex>
#include <cstddef>
#include <cstdint>

#include <velt/common/cauxid.h>
#include <velt/common/cctlid.h>
#include <velt/common/cmemory.h>
#include <velt/common/crandom.h>
#include <velt/common/cvelchan.h>
#include <velt/common/cvelchan_env.h>
#include <velt/common/cvelctl_env.h>
#include <velt/common/openflow/cofasyncconfig.h>
#include <velt/common/openflow/messages/cofrole.h>

namespace velt {

// Multipart replies of a switch: (sender, message class, body class).
#define VELT_CVELCTL_STATS_REPLIES(X)                                          \
  X(send_desc_stats_reply, cofmsg_desc_stats_reply, cofdesc_stats_reply)       \
  X(send_flow_stats_reply, cofmsg_flow_stats_reply, cofflowstatsarray)         \
  X(send_aggr_stats_reply, cofmsg_aggr_stats_reply, cofaggr_stats_reply)       \
  X(send_table_stats_reply, cofmsg_table_stats_reply, coftablestatsarray)      \
  X(send_port_stats_reply, cofmsg_port_stats_reply, cofportstatsarray)         \
  X(send_queue_stats_reply, cofmsg_queue_stats_reply, cofqueuestatsarray)      \
  X(send_group_stats_reply, cofmsg_group_stats_reply, cofgroupstatsarray)      \
  X(send_group_desc_stats_reply, cofmsg_group_desc_stats_reply, cofgroupdescstatsarray) \
  X(send_group_features_stats_reply, cofmsg_group_features_stats_reply, cofgroup_features_stats_reply) \
  X(send_table_features_stats_reply, cofmsg_table_features_stats_reply, coftables) \
  X(send_port_desc_stats_reply, cofmsg_port_desc_stats_reply, cofports)        \
  X(send_meter_stats_reply, cofmsg_meter_stats_reply, cofmeterstatsarray)      \
  X(send_meter_config_stats_reply, cofmsg_meter_config_stats_reply, cofmeterconfigarray) \
  X(send_meter_features_stats_reply, cofmsg_meter_features_stats_reply, cofmeter_features_reply)

namespace openflow {
// Names are enough here because the senders below take these bodies by reference; a source file
// that builds or reads one has to include its full definition.
class cofmatch;
class cofport;
class cofpacket_queues;
// The third column alone matters here: the first row of the list expands to class
// cofdesc_stats_reply. A new row in the list gets its forward declaration and its sender
// declaration from the same place.
#define VELT_CVELCTL_STATS_BODY_FWD(sender, cls, body_t) class body_t;
VELT_CVELCTL_STATS_REPLIES(VELT_CVELCTL_STATS_BODY_FWD)
#undef VELT_CVELCTL_STATS_BODY_FWD
} // namespace openflow

class cvelctl : public cvelchan_env {
public:
  // The handle keeps env as a raw pointer and does not own it, which is why owner() checks the
  // pointer against the registry instead of using it directly.
  cvelctl(cvelctl_env *env, const cctlid &ctlid);
  // The mutex and the atomics rule out a member-wise copy, so a handle has to be held by pointer
  // or reference, or built in place.
  cvelctl(const cvelctl &) = delete;
  cvelctl &operator=(const cvelctl &) = delete;
  ~cvelctl() override;

  // cvelchan_env
  void handle_established(cvelchan &chan, uint8_t ofp_version) override;
  // Overloads without a cvelconn concern the channel as a whole; those with one concern a single
  // connection, of which a channel may have several, told apart by auxiliary id.
  void handle_closed(cvelchan &chan) override;
  void handle_established(cvelchan &chan, cvelconn &conn, uint8_t ofp_version) override;
  void handle_connect_refused(cvelchan &chan, cvelconn &conn) override;
  void handle_connect_failed(cvelchan &chan, cvelconn &conn) override;
  void handle_accept_failed(cvelchan &chan, cvelconn &conn) override;
  void handle_negotiation_failed(cvelchan &chan, cvelconn &conn) override;
  void handle_closed(cvelchan &chan, cvelconn &conn) override;
  void handle_recv(cvelchan &chan, cvelconn &conn, openflow::cofmsg *msg) override;
  void congestion_occurred_indication(cvelchan &chan, cvelconn &conn) override;
  void congestion_solved_indication(cvelchan &chan, cvelconn &conn) override;
  void handle_transaction_timeout(cvelchan &chan, cvelconn &conn, uint32_t xid, uint8_t type,
                                  uint16_t multipart_type) override;

  void init_async_config_role_default_template();
  // Throws eBadRequestIsSlave for a SLAVE on an OpenFlow 1.2 or 1.3 channel.
  void check_role() const;

  const cctlid &get_ctlid() const { return ctlid; }
  cvelchan &get_channel() { return channel; }
  const cvelchan &get_channel() const { return channel; }
  // Read from the channel on each call and not stored here, so the handle has no second copy of
  // the version that could differ from the negotiated one.
  uint8_t get_version() const { return channel.get_version(); }
  bool is_established() const { return channel.is_established(); }
  // Role and configuration change on connection threads while senders read
  // them on others: access goes through copies under one lock.
  openflow::cofrole get_role() const;
  void set_role(uint32_t role);
  void set_generation_id(uint64_t generation_id);
  openflow::cofasync_config get_async_config() const;
  void set_async_config(const openflow::cofasync_config &config);
  // Hands out a reference into the handle and takes no lock, unlike get_async_config(), which
  // returns a copy. The reference must not outlive the handle.
  const openflow::cofasync_config &get_async_config_role_default_template() const {
    return async_config_role_default_template;
  }
  // Whether the owner accepted this handle's main connection (it then goes
  // when that connection closes).
  void set_accepted(bool a) { accepted = a; }
  bool is_accepted() const { return accepted.load(); }

  // Replies under the controller's xid.
  uint32_t send_features_reply(const cauxid &auxid, uint32_t xid, uint64_t dpid, uint32_t n_buffers,
                               uint8_t n_tables, uint32_t capabilities, uint8_t of13_auxid, uint32_t actions,
                               const openflow::cofports &ports);
  uint32_t send_get_config_reply(const cauxid &auxid, uint32_t xid, uint16_t flags, uint16_t miss_send_len);
// The first row becomes send_desc_stats_reply(auxid, xid, const openflow::cofdesc_stats_reply
// &body, stats_flags). The message class is unused in the declaration, so a change to that column
// does not alter this interface.
#define VELT_CVELCTL_STATS_REPLY_DECL(sender, cls, body_t)                     \
  uint32_t sender(const cauxid &auxid, uint32_t xid, const openflow::body_t &body, uint16_t stats_flags);
  VELT_CVELCTL_STATS_REPLIES(VELT_CVELCTL_STATS_REPLY_DECL)
#undef VELT_CVELCTL_STATS_REPLY_DECL
  uint32_t send_experimenter_stats_reply(const cauxid &auxid, uint32_t xid, uint32_t exp_id, uint32_t exp_type,
                                         const cmemory &body, uint16_t stats_flags);
  uint32_t send_barrier_reply(const cauxid &auxid, uint32_t xid);
  uint32_t send_queue_get_config_reply(const cauxid &auxid, uint32_t xid, uint32_t port_no,
                                       const openflow::cofpacket_queues &queues);
  uint32_t send_role_reply(const cauxid &auxid, uint32_t xid, const openflow::cofrole &role);
  uint32_t send_get_async_config_reply(const cauxid &auxid, uint32_t xid, const openflow::cofasync_config &config);
  uint32_t send_error_message(const cauxid &auxid, uint32_t xid, uint16_t type, uint16_t code, const uint8_t *data,
                              size_t datalen);
  uint32_t send_experimenter_message(const cauxid &auxid, uint32_t xid, uint32_t exp_id, uint32_t exp_type,
                                     const uint8_t *body, size_t bodylen, int timeout);

  // Asynchronous messages, numbered by the handle and filtered by role and
  // asynchronous configuration (0: filtered out).
  uint32_t send_packet_in_message(const cauxid &auxid, uint32_t buffer_id, uint16_t total_len, uint8_t reason,
                                  uint8_t table_id, uint64_t cookie, uint16_t in_port,
                                  const openflow::cofmatch &match, const uint8_t *data, size_t datalen);
  uint32_t send_flow_removed_message(const cauxid &auxid, const openflow::cofmatch &match, uint64_t cookie,
                                     uint16_t priority, uint8_t reason, uint8_t table_id, uint32_t duration_sec,
                                     uint32_t duration_nsec, uint16_t idle_timeout, uint16_t hard_timeout,
                                     uint64_t packet_count, uint64_t byte_count);
  uint32_t send_port_status_message(const cauxid &auxid, uint8_t reason, const openflow::cofport &port);

  // Packet-in, flow-removed and port-status carry separate sets of reasons, so a reason number
  // means something only together with its kind.
  enum async_kind_t { ASYNC_PACKET_IN, ASYNC_FLOW_REMOVED, ASYNC_PORT_STATUS };
  // Whether an asynchronous message of that kind and reason goes to this
  // controller now.
  bool async_wanted(async_kind_t kind, uint8_t reason) const;

private:
  bool destroying_now() const { return destroying.load() != 0; }
  // Throws eVelCtlNotFound when env is null or has been unregistered, so any caller must be ready
  // for that exception. The lookup takes a read lock each time, and an owner that has gone is
  // noticed at the next call.
  cvelctl_env &owner() { return cvelctl_env::call_env(env); }
  void dispatch(const cauxid &auxid, openflow::cofmsg *msg);
  void dispatch_multipart(const cauxid &auxid, openflow::cofmsg *msg);
  void role_request_rcvd(const cauxid &auxid, openflow::cofmsg *msg);
  void answer_failure(const std::exception &e, const cauxid &auxid, openflow::cofmsg *msg);
  // M is the message class and B the body class of one row of the replies list, which lets a
  // single body serve all the multipart senders; op names the calling sender.
  template <class M, class B>
  uint32_t send_stats_reply(const char *op, const cauxid &auxid, uint32_t xid, const B &body, uint16_t stats_flags);
  uint32_t send_owned(const char *op, const cauxid &auxid, openflow::cofmsg *msg, const ctimespec *expiry);
  // fetch_add returns the value before the addition, hence the extra 1: with 41 stored, the call
  // stores 42 and returns 42. Concurrent senders get different numbers, and after 0xffffffff the
  // count wraps to 0.
  uint32_t next_async_xid() { return last_async_xid.fetch_add(1) + 1; }

  cvelctl_env *env;
  std::atomic<int> destroying{0};
  const cctlid ctlid;
  // Members are destroyed in reverse order, so the configurations, the role and state_mutex go
  // before the channel. A message still being dispatched at that point would reach destroyed
  // members, so the channel has to be quiet before member destruction begins.
  cvelchan channel;
  crandom random;
  // Has no default value, so the constructor must set it before the first asynchronous message.
  // Being declared after random, it may be initialised from it.
  std::atomic<uint32_t> last_async_xid;
  // Both configurations start out for wire version 4, which is OpenFlow 1.3, the version among
  // those handled here that has asynchronous configuration messages.
  openflow::cofasync_config async_config_role_default_template{4};
  openflow::cofasync_config async_config{4};
  openflow::cofrole role{0};
  std::atomic<bool> accepted{false};
  // Mutable so that the const getters can lock it while they copy the role or the configuration.
  mutable std::mutex state_mutex;
};

} // namespace velt
