#pragma once
// The owner of a controller handle (the endpoint base): receives the channel
// events of the handle, the role requests to arbitrate and every request the
// controller sends. Every operation defaults to doing nothing.

#include <cstdint>
#include <set>

#include <velt/common/cauxid.h>
#include <velt/common/crwlock.h>

namespace velt {

class cvelctl;
class cvelconn;

// Requests of a controller, in declaration order: M(handler, message class),
// and X(handler) for the experimenter timeout (ctl, xid) at its place.
#define VELT_CVELCTL_ENV_REQUESTS(M, X)                                        \
  M(handle_features_request, cofmsg_features_request)                          \
  M(handle_get_config_request, cofmsg_get_config_request)                      \
  M(handle_desc_stats_request, cofmsg_desc_stats_request)                      \
  M(handle_table_stats_request, cofmsg_table_stats_request)                    \
  M(handle_port_stats_request, cofmsg_port_stats_request)                      \
  M(handle_flow_stats_request, cofmsg_flow_stats_request)                      \
  M(handle_aggregate_stats_request, cofmsg_aggr_stats_request)                 \
  M(handle_queue_stats_request, cofmsg_queue_stats_request)                    \
  M(handle_group_stats_request, cofmsg_group_stats_request)                    \
  M(handle_group_desc_stats_request, cofmsg_group_desc_stats_request)          \
  M(handle_group_features_stats_request, cofmsg_group_features_stats_request)  \
  M(handle_meter_stats_request, cofmsg_meter_stats_request)                    \
  M(handle_meter_config_stats_request, cofmsg_meter_config_stats_request)      \
  M(handle_meter_features_stats_request, cofmsg_meter_features_stats_request)  \
  M(handle_table_features_stats_request, cofmsg_table_features_stats_request)  \
  M(handle_port_desc_stats_request, cofmsg_port_desc_stats_request)            \
  M(handle_experimenter_stats_request, cofmsg_experimenter_stats_request)      \
  M(handle_packet_out, cofmsg_packet_out)                                      \
  M(handle_barrier_request, cofmsg_barrier_request)                            \
  M(handle_flow_mod, cofmsg_flow_mod)                                          \
  M(handle_group_mod, cofmsg_group_mod)                                        \
  M(handle_table_mod, cofmsg_table_mod)                                        \
  M(handle_port_mod, cofmsg_port_mod)                                          \
  M(handle_queue_get_config_request, cofmsg_queue_get_config_request)          \
  M(handle_set_config, cofmsg_set_config)                                      \
  M(handle_experimenter_message, cofmsg_experimenter)                          \
  X(handle_experimenter_timeout)                                               \
  M(handle_error_message, cofmsg_error)                                        \
  M(handle_role_request, cofmsg_role_request)                                  \
  M(handle_get_async_config_request, cofmsg_get_async_config_request)          \
  M(handle_set_async_config, cofmsg_set_async_config)                          \
  M(handle_meter_mod, cofmsg_meter_mod)

#define VELT_CVELCTL_ENV_NONE(...)

namespace openflow {
#define VELT_CVELCTL_ENV_FWD(handler, cls) class cls;
VELT_CVELCTL_ENV_REQUESTS(VELT_CVELCTL_ENV_FWD, VELT_CVELCTL_ENV_NONE)
#undef VELT_CVELCTL_ENV_FWD
} // namespace openflow

class cvelctl_env {
public:
  cvelctl_env();
  cvelctl_env(const cvelctl_env &) : cvelctl_env() {}
  cvelctl_env &operator=(const cvelctl_env &) { return *this; }
  virtual ~cvelctl_env();

  // Channel events of the controller's channel.
  virtual void handle_established(cvelctl &ctl, uint8_t ofp_version) {}
  virtual void handle_closed(cvelctl &ctl) {}
  virtual void handle_established(cvelctl &ctl, cvelconn &conn, uint8_t ofp_version) {}
  virtual void handle_closed(cvelctl &ctl, cvelconn &conn) {}
  virtual void handle_connect_refused(cvelctl &ctl, cvelconn &conn) {}
  virtual void handle_connect_failed(cvelctl &ctl, cvelconn &conn) {}
  virtual void handle_accept_failed(cvelctl &ctl, cvelconn &conn) {}
  virtual void handle_negotiation_failed(cvelctl &ctl, cvelconn &conn) {}
  virtual void congestion_occurred_indication(cvelctl &ctl, cvelconn &conn) {}
  virtual void congestion_solved_indication(cvelctl &ctl, cvelconn &conn) {}

  // A controller asked for a role; may throw eRoleRequestStale.
  virtual void role_request_rcvd(cvelctl &ctl, uint32_t role, uint64_t generation_id) {}

  // What the controller sent. The message stays the library's; a handler
  // reports a failed request by throwing the OpenFlow error's exception.
#define VELT_CVELCTL_ENV_DECL_MSG(handler, cls)                                \
  virtual void handler(cvelctl &ctl, const cauxid &auxid, openflow::cls &msg) {}
#define VELT_CVELCTL_ENV_DECL_TMO(handler)                                     \
  virtual void handler(cvelctl &ctl, uint32_t xid) {}
  VELT_CVELCTL_ENV_REQUESTS(VELT_CVELCTL_ENV_DECL_MSG, VELT_CVELCTL_ENV_DECL_TMO)
#undef VELT_CVELCTL_ENV_DECL_MSG
#undef VELT_CVELCTL_ENV_DECL_TMO

  // env itself while it is registered; throws eVelCtlNotFound otherwise.
  static cvelctl_env &call_env(cvelctl_env *env);

  static std::set<cvelctl_env *> velctl_envs;
  static crwlock velctl_envs_lock;
};

} // namespace velt
