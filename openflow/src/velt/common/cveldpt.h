/*
 * Stands between one channel and one cveldpt_env. Channel events come in through the cvelchan_env
 * overrides and reach the owner through owner(), which looks the stored pointer up in the registry
 * on each call and throws if that owner is gone. Requests go out through the send methods, and the
 * xid of a request is what a reply timeout later names. Single values learned from the switch sit
 * in atomics, while the larger feature sets are kept under a mutex.
 */
#pragma once
// The controller's handle of one connected switch: owns the switch's
// channel, turns every message of the switch into a typed call of its owner
// (the endpoint base), reports requests that got no reply in time, keeps
// what the switch told about itself and numbers what the controller sends.

#include <atomic>
#include <mutex>
#include <cstddef>
#include <cstdint>

#include <velt/common/caddress.h>
#include <velt/common/cauxid.h>
#include <velt/common/crandom.h>
#include <velt/common/cvelchan.h>
#include <velt/common/cvelchan_env.h>
#include <velt/common/cveldpt_env.h>
#include <velt/common/cveldpt_ports.h>
#include <velt/common/openflow/cofgroupstats.h>
#include <velt/common/openflow/coftables.h>

namespace velt {
class cmemory;
namespace openflow {
// These types appear here only as references or pointers in signatures, so a declaration is
// enough. The table and group features are held by value, which is why their headers are included
// in full.
class cofactions;
class cofasync_config;
class cofflowmod;
class cofgroupmod;
class cofport_stats_request;
class cofflow_stats_request;
class cofaggr_stats_request;
class cofqueue_stats_request;
class cofgroup_stats_request;
class cofmeter_stats_request;
class cofmeter_config_request;
class cofmeter_bands;
class cofrole;
} // namespace openflow

class cveldpt : public cvelchan_env {
public:
  // The env pointer is not owned. It has to point to a living cveldpt_env whenever an event is
  // passed on, because owner() throws for null and for an unregistered address. The dptid is fixed
  // for the life of the handle.
  cveldpt(cveldpt_env *env, const uint32_t &dptid);
  cveldpt(const cveldpt &) = delete;
  cveldpt &operator=(const cveldpt &) = delete;
  ~cveldpt() override;

  // cvelchan_env
  void handle_established(cvelchan &chan, uint8_t ofp_version) override;
  // Overloads without a cvelconn concern the channel as a whole, those with one a single
  // connection of it. The owner's interface makes the same split.
  void handle_closed(cvelchan &chan) override;
  void handle_established(cvelchan &chan, cvelconn &conn, uint8_t ofp_version) override;
  void handle_connect_refused(cvelchan &chan, cvelconn &conn) override;
  void handle_connect_failed(cvelchan &chan, cvelconn &conn) override;
  void handle_accept_failed(cvelchan &chan, cvelconn &conn) override;
  void handle_negotiation_failed(cvelchan &chan, cvelconn &conn) override;
  void handle_closed(cvelchan &chan, cvelconn &conn) override;
  // The owner's message handlers receive a cauxid in place of the connection, and the send methods
  // take the same kind of id to choose where a message goes.
  void handle_recv(cvelchan &chan, cvelconn &conn, openflow::cofmsg *msg) override;
  void congestion_occurred_indication(cvelchan &chan, cvelconn &conn) override;
  void congestion_solved_indication(cvelchan &chan, cvelconn &conn) override;
  // The multipart type matters only when the timed-out request was a multipart one, since its
  // message type alone does not tell which statistics were asked for.
  void handle_transaction_timeout(cvelchan &chan, cvelconn &conn, uint32_t xid, uint8_t type,
                                  uint16_t multipart_type) override;

  // Requests with a reply deadline `timeout` seconds after sending.
  uint32_t send_features_request(const cauxid &auxid, int timeout, uint32_t *xid = nullptr);
  // The owner's timeout handlers get just the handle and the xid, so a caller with several
  // requests of one kind open needs the xid to tell which one expired.
  uint32_t send_get_config_request(const cauxid &auxid, int timeout, uint32_t *xid = nullptr);
  uint32_t send_get_async_config_request(const cauxid &auxid, int timeout, uint32_t *xid = nullptr);
  uint32_t send_role_request(const cauxid &auxid, const openflow::cofrole &role, int timeout,
                             uint32_t *xid = nullptr);
  uint32_t send_queue_get_config_request(const cauxid &auxid, uint32_t port_no, int timeout,
                                         uint32_t *xid = nullptr);
  // A switch finishes what it received on the connection before the barrier and only then replies,
  // so this is how to learn that earlier messages without a reply, such as flow mods, were
  // processed.
  uint32_t send_barrier_request(const cauxid &auxid, int timeout, uint32_t *xid = nullptr);
  uint32_t send_desc_stats_request(const cauxid &auxid, uint16_t stats_flags, int timeout,
                                   uint32_t *xid = nullptr);
  uint32_t send_table_stats_request(const cauxid &auxid, uint16_t stats_flags, int timeout,
                                    uint32_t *xid = nullptr);
  // From OpenFlow 1.3 on the features reply no longer lists the ports, and this request is the way
  // to get them.
  uint32_t send_port_desc_stats_request(const cauxid &auxid, uint16_t stats_flags, int timeout,
                                        uint32_t *xid = nullptr);
  uint32_t send_group_desc_stats_request(const cauxid &auxid, uint16_t stats_flags, int timeout,
                                         uint32_t *xid = nullptr);
  uint32_t send_group_features_stats_request(const cauxid &auxid, uint16_t stats_flags, int timeout,
                                             uint32_t *xid = nullptr);
  uint32_t send_meter_features_stats_request(const cauxid &auxid, uint16_t stats_flags, int timeout,
                                             uint32_t *xid = nullptr);
  uint32_t send_port_stats_request(const cauxid &auxid, uint16_t stats_flags,
                                   const openflow::cofport_stats_request &body, int timeout,
                                   uint32_t *xid = nullptr);

  uint32_t send_flow_stats_request(const cauxid &auxid, uint16_t stats_flags,
                                   const openflow::cofflow_stats_request &body, int timeout, uint32_t *xid = nullptr);
  uint32_t send_aggr_stats_request(const cauxid &auxid, uint16_t stats_flags,
                                   const openflow::cofaggr_stats_request &body, int timeout, uint32_t *xid = nullptr);
  uint32_t send_queue_stats_request(const cauxid &auxid, uint16_t stats_flags,
                                    const openflow::cofqueue_stats_request &body, int timeout, uint32_t *xid = nullptr);
  uint32_t send_group_stats_request(const cauxid &auxid, uint16_t stats_flags,
                                    const openflow::cofgroup_stats_request &body, int timeout, uint32_t *xid = nullptr);
  uint32_t send_meter_stats_request(const cauxid &auxid, uint16_t stats_flags,
                                    const openflow::cofmeter_stats_request &body, int timeout, uint32_t *xid = nullptr);
  uint32_t send_meter_config_stats_request(const cauxid &auxid, uint16_t stats_flags,
                                           const openflow::cofmeter_config_request &body, int timeout,
                                           uint32_t *xid = nullptr);
  // There is no body parameter because an empty table features request only reads the tables,
  // while one with a body asks the switch to change them.
  uint32_t send_table_features_stats_request(const cauxid &auxid, uint16_t stats_flags, int timeout,
                                             uint32_t *xid = nullptr);
  uint32_t send_experimenter_stats_request(const cauxid &auxid, uint16_t stats_flags, uint32_t exp_id,
                                           uint32_t exp_type, const cmemory &body, int timeout,
                                           uint32_t *xid = nullptr);

  // Messages without a reply.
  uint32_t send_meter_mod_message(const cauxid &auxid, uint16_t command, uint16_t flags, uint32_t meter_id,
                                  const openflow::cofmeter_bands &bands, uint32_t *xid = nullptr);
  uint32_t send_flow_mod_message(const cauxid &auxid, const openflow::cofflowmod &flowmod, uint32_t *xid = nullptr);
  uint32_t send_group_mod_message(const cauxid &auxid, const openflow::cofgroupmod &groupmod,
                                  uint32_t *xid = nullptr);
  uint32_t send_table_mod_message(const cauxid &auxid, uint8_t table_id, uint32_t config, uint32_t *xid = nullptr);
  uint32_t send_set_config_message(const cauxid &auxid, uint16_t flags, uint16_t miss_send_len,
                                   uint32_t *xid = nullptr);
  uint32_t send_set_async_config_message(const cauxid &auxid, const openflow::cofasync_config &config,
                                         uint32_t *xid = nullptr);
  uint32_t send_packet_out_message(const cauxid &auxid, uint32_t buffer_id, uint32_t in_port,
                                   const openflow::cofactions &actions, const uint8_t *frame, size_t framelen,
                                   uint32_t *xid = nullptr);
  // Only the config bits set in mask change: config 0 with mask 1 clears bit 0, while config 1
  // with mask 0 changes nothing. The hwaddr has to match the port's own address, as the switch
  // uses it as a check and does not set it.
  uint32_t send_port_mod_message(const cauxid &auxid, uint32_t port_no, const caddress_ll &hwaddr, uint32_t config,
                                 uint32_t mask, uint32_t advertise, uint32_t *xid = nullptr);
  // Answers under the switch's own xid.
  uint32_t send_error_message(const cauxid &auxid, uint32_t xid, uint16_t type, uint16_t code, const uint8_t *data,
                              size_t datalen);
  // Unlike an error message it takes a timeout, since an experimenter message can also be a
  // request, whose expiry has its own handler.
  uint32_t send_experimenter_message(const cauxid &auxid, uint32_t xid, uint32_t exp_id, uint32_t exp_type,
                                     const uint8_t *body, size_t bodylen, int timeout);

  // Deletes every flow entry of every table, and every group.
  void flow_mod_reset();
  // A switch also removes the flow entries that refer to a deleted group, so this can empty parts
  // of the flow tables too.
  void group_mod_reset();

  uint32_t get_dptid() const { return dptid; }
  uint64_t get_dpid() const { return dpid.load(); }
  void set_dpid(uint64_t id) { dpid = id; }
  caddress_ll get_hwaddr() const;
  // Each getter reads its own atomic, so two calls in a row may return values from before and
  // after an update.
  uint32_t get_n_buffers() const { return n_buffers.load(); }
  uint8_t get_n_tables() const { return n_tables.load(); }
  uint32_t get_capabilities() const { return capabilities.load(); }
  uint16_t get_miss_send_len() const { return miss_send_len.load(); }
  uint16_t get_flags() const { return flags.load(); }
  // Asked of the channel each time and not cached here, so it cannot differ from what the channel
  // reports.
  uint8_t get_version() const { return channel.get_version(); }
  // Handed out by reference, unlike the feature caches below: later changes show through it, and
  // it must not outlive the handle.
  cveldpt_ports &get_ports() { return ports; }
  const cveldpt_ports &get_ports() const { return ports; }
  // Copies of the table-features and group-features caches.
  openflow::coftables get_tables() const;
  openflow::cofgroup_features_stats_reply get_group_features() const;
  cvelchan &get_channel() { return channel; }
  const cvelchan &get_channel() const { return channel; }
  // The owner; the endpoint base clears it when it lets the handle go.
  void set_env(cveldpt_env *e) { env = e; }

  // The next transaction id of this handle.
  uint32_t next_xid() { return static_cast<uint32_t>(xid.fetch_add(1) + 1); }

private:
  bool destroying_now() const { return destroying.load() != 0; }
  // Throws eVelDptNotFound when the pointer is null or its object has been destroyed, so callers
  // must be ready for the exception.
  cveldpt_env &owner() { return cveldpt_env::call_env(env.load()); }
  void dispatch(const cauxid &auxid, openflow::cofmsg *msg);
  // Multipart replies share one message type and carry their kind in a second field, so a further
  // choice is needed to find the handler.
  void multipart_reply_rcvd(const cauxid &auxid, openflow::cofmsg *msg);
  void features_reply_rcvd(const cauxid &auxid, openflow::cofmsg *msg);
  void port_status_rcvd(const cauxid &auxid, openflow::cofmsg *msg);
  // The version is needed to read the type number: 18 is a barrier request in OpenFlow 1.0 but a
  // multipart request in 1.3.
  void report_timeout(uint8_t version, uint32_t xid, uint8_t type, uint16_t multipart_type);
  template <class M, class... A>
  uint32_t send_request(const char *op, const cauxid &auxid, int timeout, uint32_t *xid_out, A &&...args);
  // The xid comes from the caller here, which suits a message that must keep the switch's
  // transaction id.
  template <class M, class... A>
  uint32_t send_request_as(uint32_t xid, const char *op, const cauxid &auxid, int timeout, uint32_t *xid_out,
                           A &&...args);
  template <class M, class... A>
  uint32_t send_plain(const char *op, const cauxid &auxid, uint32_t *xid_out, A &&...args);
  uint32_t send_owned(const char *op, const cauxid &auxid, openflow::cofmsg *msg, const ctimespec *expiry);

  // Atomic because set_env can replace it while another thread is loading it in owner().
  std::atomic<cveldpt_env *> env;
  std::atomic<int> destroying{0};
  const uint32_t dptid;
  // Members are built in declaration order, so this generator is ready before xid is initialised.
  // Keep it above xid.
  crandom random;
  // Counts in 64 bits, and next_xid() returns the low 32 of the increased value. From 0xFFFFFFFF
  // the next id is therefore 0, so 0 is a possible id. The atomic add keeps concurrent senders
  // from drawing the same count.
  std::atomic<uint64_t> xid;
  std::atomic<uint64_t> dpid{0};
  std::atomic<uint32_t> n_buffers{0};
  std::atomic<uint8_t> n_tables{0};
  std::atomic<uint32_t> capabilities{0};
  // The address is held as one integer so that it can be read and replaced in a single atomic
  // step; get_hwaddr() returns it as a caddress_ll.
  std::atomic<uint64_t> hwaddr{0};
  std::atomic<uint16_t> miss_send_len{0};
  std::atomic<uint16_t> flags{0};
  // Ports, mutex and caches stand before the channel because members are destroyed in reverse
  // order: the channel goes first, while what its callbacks may touch still exists.
  cveldpt_ports ports;
  // Mutable so that const getters can lock it while they copy a cache.
  mutable std::mutex caches_mutex;
  openflow::coftables tables;
  openflow::cofgroup_features_stats_reply group_features;
  // Quiesced first thing in the destructor.
  cvelchan channel;
};

} // namespace velt
