#pragma once
// The owner of a datapath handle (the endpoint base): receives the channel
// events of the handle and every reply and asynchronous message the switch
// sends, each with the timeout of its request where one exists. Every
// operation defaults to doing nothing.

#include <cstdint>
#include <set>

#include <velt/common/cauxid.h>
#include <velt/common/crwlock.h>

namespace velt {

class cveldpt;
class cvelconn;

// Replies and asynchronous messages of a switch, in declaration order:
// M(handler, message class) for a message, T(handler) for the reply timeout
// (dpt, xid) of the request before it, S(handler) for the timeout of a
// multipart request whose type has no handler of its own (dpt, xid, type).
#define VELT_CVELDPT_ENV_MESSAGES(M, T, S)                                     \
  M(handle_features_reply, cofmsg_features_reply)                              \
  T(handle_features_reply_timeout)                                             \
  M(handle_get_config_reply, cofmsg_get_config_reply)                          \
  T(handle_get_config_reply_timeout)                                           \
  M(handle_stats_reply, cofmsg_stats_reply)                                    \
  S(handle_stats_reply_timeout)                                                \
  M(handle_desc_stats_reply, cofmsg_desc_stats_reply)                          \
  T(handle_desc_stats_reply_timeout)                                           \
  M(handle_table_stats_reply, cofmsg_table_stats_reply)                        \
  T(handle_table_stats_reply_timeout)                                          \
  M(handle_port_stats_reply, cofmsg_port_stats_reply)                          \
  T(handle_port_stats_reply_timeout)                                           \
  M(handle_flow_stats_reply, cofmsg_flow_stats_reply)                          \
  T(handle_flow_stats_reply_timeout)                                           \
  M(handle_aggregate_stats_reply, cofmsg_aggr_stats_reply)                     \
  T(handle_aggregate_stats_reply_timeout)                                      \
  M(handle_queue_stats_reply, cofmsg_queue_stats_reply)                        \
  T(handle_queue_stats_reply_timeout)                                          \
  M(handle_group_stats_reply, cofmsg_group_stats_reply)                        \
  T(handle_group_stats_reply_timeout)                                          \
  M(handle_group_desc_stats_reply, cofmsg_group_desc_stats_reply)              \
  T(handle_group_desc_stats_reply_timeout)                                     \
  M(handle_group_features_stats_reply, cofmsg_group_features_stats_reply)      \
  T(handle_group_features_stats_reply_timeout)                                 \
  M(handle_meter_stats_reply, cofmsg_meter_stats_reply)                        \
  T(handle_meter_stats_reply_timeout)                                          \
  M(handle_meter_config_stats_reply, cofmsg_meter_config_stats_reply)          \
  T(handle_meter_config_stats_reply_timeout)                                   \
  M(handle_meter_features_stats_reply, cofmsg_meter_features_stats_reply)      \
  T(handle_meter_features_stats_reply_timeout)                                 \
  M(handle_table_features_stats_reply, cofmsg_table_features_stats_reply)      \
  T(handle_table_features_stats_reply_timeout)                                 \
  M(handle_port_desc_stats_reply, cofmsg_port_desc_stats_reply)                \
  T(handle_port_desc_stats_reply_timeout)                                      \
  M(handle_experimenter_stats_reply, cofmsg_experimenter_stats_reply)          \
  T(handle_experimenter_stats_reply_timeout)                                   \
  M(handle_packet_in, cofmsg_packet_in)                                        \
  M(handle_barrier_reply, cofmsg_barrier_reply)                                \
  T(handle_barrier_reply_timeout)                                              \
  M(handle_flow_removed, cofmsg_flow_removed)                                  \
  M(handle_port_status, cofmsg_port_status)                                    \
  M(handle_queue_get_config_reply, cofmsg_queue_get_config_reply)             \
  T(handle_queue_get_config_reply_timeout)                                     \
  M(handle_error_message, cofmsg_error)                                        \
  M(handle_experimenter_message, cofmsg_experimenter)                          \
  T(handle_experimenter_timeout)                                               \
  M(handle_role_reply, cofmsg_role_reply)                                      \
  T(handle_role_reply_timeout)                                                 \
  M(handle_get_async_config_reply, cofmsg_get_async_config_reply)              \
  T(handle_get_async_config_reply_timeout)

#define VELT_CVELDPT_ENV_NONE(...)

namespace openflow {
#define VELT_CVELDPT_ENV_FWD(handler, cls) class cls;
VELT_CVELDPT_ENV_MESSAGES(VELT_CVELDPT_ENV_FWD, VELT_CVELDPT_ENV_NONE, VELT_CVELDPT_ENV_NONE)
#undef VELT_CVELDPT_ENV_FWD
} // namespace openflow

class cveldpt_env {
public:
  cveldpt_env();
  cveldpt_env(const cveldpt_env &) : cveldpt_env() {}
  cveldpt_env &operator=(const cveldpt_env &) { return *this; }
  virtual ~cveldpt_env();

  // Channel events of the datapath's channel.
  virtual void handle_established(cveldpt &dpt, uint8_t ofp_version) {}
  virtual void handle_closed(cveldpt &dpt) {}
  virtual void handle_established(cveldpt &dpt, cvelconn &conn, uint8_t ofp_version) {}
  virtual void handle_closed(cveldpt &dpt, cvelconn &conn) {}
  virtual void handle_connect_refused(cveldpt &dpt, cvelconn &conn) {}
  virtual void handle_connect_failed(cveldpt &dpt, cvelconn &conn) {}
  virtual void handle_accept_failed(cveldpt &dpt, cvelconn &conn) {}
  virtual void handle_negotiation_failed(cveldpt &dpt, cvelconn &conn) {}
  virtual void congestion_occurred_indication(cveldpt &dpt, cvelconn &conn) {}
  virtual void congestion_solved_indication(cveldpt &dpt, cvelconn &conn) {}

  // What the switch sent. The message stays the library's: a handler that
  // wants to keep any of it copies it.
#define VELT_CVELDPT_ENV_DECL_MSG(handler, cls)                                \
  virtual void handler(cveldpt &dpt, const cauxid &auxid, openflow::cls &msg) {}
#define VELT_CVELDPT_ENV_DECL_TMO(handler)                                     \
  virtual void handler(cveldpt &dpt, uint32_t xid) {}
#define VELT_CVELDPT_ENV_DECL_STMO(handler)                                    \
  virtual void handler(cveldpt &dpt, uint32_t xid, uint8_t stats_type) {}
  VELT_CVELDPT_ENV_MESSAGES(VELT_CVELDPT_ENV_DECL_MSG, VELT_CVELDPT_ENV_DECL_TMO,
                            VELT_CVELDPT_ENV_DECL_STMO)
#undef VELT_CVELDPT_ENV_DECL_MSG
#undef VELT_CVELDPT_ENV_DECL_TMO
#undef VELT_CVELDPT_ENV_DECL_STMO

  // env itself while it is registered; throws eVelDptNotFound otherwise.
  static cveldpt_env &call_env(cveldpt_env *env);

  static std::set<cveldpt_env *> veldpt_envs;
  static crwlock veldpt_envs_lock;
};

} // namespace velt
