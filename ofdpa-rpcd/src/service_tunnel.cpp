// VXLAN tunnel objects: tenants, next hops, tunnel ports and their tenants.
#include <glog/logging.h>

#include "ofdpa_rpc_service.h"
#include "service_answers.h"

namespace ofdpa_rpcd {

using grpc::Status;

namespace {
// Type part of a port number that makes it a tunnel logical port.
constexpr uint32_t logical_tunnel_port_type = 1;
} // namespace

Status OfdpaRpcServiceImpl::ofdpaTunnelTenantCreate(Ctx*, const ofdpa::TunnelTenantCreate* rq,
                                                    ofdpa::OfdpaStatus* reply) {
  // An unset submessage reads as all defaults in protobuf, so without this check a request lacking
  // its config would create a tenant made of zeros.
  if (!rq->has_config())
    return refuse_param(reply, OFDPA_E_PARAM, "config not specified");
  // Tenant values are copied across as they come; next hops and tunnel ports instead go through
  // parse functions that can refuse them.
  ofdpaTunnelTenantConfig_t config{};
  config.proto = static_cast<uint32_t>(rq->config().proto());
  config.vni = rq->config().virtual_network_id();
  config.mcastIp = rq->config().mcast_ipv4();
  config.mcastNextHopId = rq->config().mcast_next_hop_id();
  const int rv = locked([&] { return ::ofdpaTunnelTenantCreate(rq->tunnel_id(), &config); });
  return status_answer(reply, rv);
}

Status OfdpaRpcServiceImpl::ofdpaTunnelTenantDelete(Ctx*, const ofdpa::TunnelId* rq,
                                                    ofdpa::OfdpaStatus* reply) {
  return status_answer(reply, locked([&] { return ::ofdpaTunnelTenantDelete(rq->tunnel_id()); }));
}

namespace {

// Shared front half of next hop create and modify: it checks that a config is present, parses it
// into the library's record and passes that record to call, whose return value becomes the answer.
// A nonzero parse result is reported as the error code, and call is then not run.
template <typename F>
Status next_hop_call(const ofdpa::TunnelNextHopCreate* rq, ofdpa::OfdpaStatus* reply, F&& call) {
  if (!rq->has_config())
    return refuse_param(reply, OFDPA_E_PARAM, "config not specified");
  ofdpaTunnelNextHopConfig_t config{};
  const int parsed = parse_tunnel_next_hop_config(rq->config(), config);
  if (parsed != 0)
    return refuse_param(reply, parsed, "invalid tunnel next hop config");
  return status_answer(reply, call(config));
}

} // namespace

Status OfdpaRpcServiceImpl::ofdpaTunnelNextHopCreate(Ctx*, const ofdpa::TunnelNextHopCreate* rq,
                                                     ofdpa::OfdpaStatus* reply) {
  return next_hop_call(rq, reply, [&](ofdpaTunnelNextHopConfig_t& config) {
    // locked() is entered inside the callback, so parsing and refusals are finished before it.
    return locked([&] { return ::ofdpaTunnelNextHopCreate(rq->next_hop_id(), &config); });
  });
}

// The record is built afresh from the request and the current one is not read, so a modify must
// carry the complete config and not just the changed fields.
Status OfdpaRpcServiceImpl::ofdpaTunnelNextHopModify(Ctx*, const ofdpa::TunnelNextHopCreate* rq,
                                                     ofdpa::OfdpaStatus* reply) {
  return next_hop_call(rq, reply, [&](ofdpaTunnelNextHopConfig_t& config) {
    return locked([&] { return ::ofdpaTunnelNextHopModify(rq->next_hop_id(), &config); });
  });
}

Status OfdpaRpcServiceImpl::ofdpaTunnelNextHopDelete(Ctx*, const ofdpa::NextHopId* rq,
                                                     ofdpa::OfdpaStatus* reply) {
  return status_answer(reply, locked([&] { return ::ofdpaTunnelNextHopDelete(rq->next_hop_id()); }));
}

Status OfdpaRpcServiceImpl::ofdpaTunnelPortCreate(Ctx*, const ofdpa::TunnelPortCreate* rq,
                                                  ofdpa::OfdpaStatus* reply) {
  if (!rq->has_config())
    return refuse_param(reply, OFDPA_E_PARAM, "config not specified");
  ofdpaTunnelPortConfig_t config{};
  const int parsed = parse_tunnel_port_config(rq->config(), config);
  if (parsed != 0)
    return refuse_param(reply, parsed, "invalid tunnel port config");
  // Same scheme as for trunk names: a writable, terminated copy whose announced size leaves out
  // the terminator, and which must outlive the create call.
  std::vector<char> name(rq->name().begin(), rq->name().end());
  name.push_back('\0');
  ofdpa_buffdesc desc{};
  desc.size = static_cast<uint32_t>(rq->name().size());
  desc.pstart = name.data();
  const int rv = locked([&] { return ::ofdpaTunnelPortCreate(rq->port_num(), desc, &config); });
  return status_answer(reply, rv);
}

Status OfdpaRpcServiceImpl::ofdpaTunnelPortDelete(Ctx*, const ofdpa::PortNum* rq,
                                                  ofdpa::OfdpaStatus* reply) {
  return status_answer(reply, locked([&] { return ::ofdpaTunnelPortDelete(rq->port_num()); }));
}

Status OfdpaRpcServiceImpl::ofdpaTunnelPortTenantAdd(Ctx*, const ofdpa::TunnelPortTenantAdd* rq,
                                                     ofdpa::OfdpaStatus* reply) {
  return status_answer(reply, locked([&] {
    return ::ofdpaTunnelPortTenantAdd(rq->port_num(), rq->tunnel_id());
  }));
}

// The request reuses the message type of the add call, since a port and tunnel id pair is all that
// identifies the link.
Status OfdpaRpcServiceImpl::ofdpaTunnelPortTenantDelete(Ctx*, const ofdpa::TunnelPortTenantAdd* rq,
                                                        ofdpa::OfdpaStatus* reply) {
  return status_answer(reply, locked([&] {
    return ::ofdpaTunnelPortTenantDelete(rq->port_num(), rq->tunnel_id());
  }));
}

// Deletes every tunnel object, dependants first; a failed delete is logged
// and the walk goes on from that object.
Status OfdpaRpcServiceImpl::ofdpaTunnelReset(Ctx*, const ofdpa::Empty*, ofdpa::OfdpaStatus* reply) {
  // A single lock covers all four walks, so a handler that takes the same mutex cannot add objects
  // between one stage and the next. The library is called directly for that reason.
  std::lock_guard<std::mutex> lock(api_mutex_);

  // The cursor starts as number 0 with the tunnel type set, so that the walk begins at the tunnel
  // ports.
  uint32_t port = 0;
  ::ofdpaPortTypeSet(&port, logical_tunnel_port_type);
  const uint32_t first_tunnel_port = port;
  // The port is passed by value as the key to search after and by pointer to receive the next one,
  // so a single variable serves as cursor. A nonzero result ends the walk.
  while (::ofdpaTunnelPortNextGet(port, &port) == 0) {
    // The tenant cursor starts over for each port; carrying it on from the previous port would
    // skip lower tunnel ids.
    uint32_t tunnel_id = 0;
    while (::ofdpaTunnelPortTenantNextGet(port, tunnel_id, &tunnel_id) == 0) {
      // The cursor has already moved to this tenant, so the next lookup goes past it whether or
      // not the delete worked. Restarting from 0 instead would loop forever on a tenant that
      // cannot be deleted.
      const int rv = ::ofdpaTunnelPortTenantDelete(port, tunnel_id);
      if (rv != 0)
        LOG(WARNING) << "ofdpaTunnelReset: ofdpaTunnelPortTenantDelete(" << port << ", "
                     << tunnel_id << ") failed with rv=" << rv;
    }
  }

  // The first walk has moved port along, so the second one has to start again from the saved
  // number.
  port = first_tunnel_port;
  while (::ofdpaTunnelPortNextGet(port, &port) == 0) {
    const int rv = ::ofdpaTunnelPortDelete(port);
    if (rv != 0)
      LOG(WARNING) << "ofdpaTunnelReset: ofdpaTunnelPortDelete(" << port
                   << ") failed with rv=" << rv;
  }

  // Tenants go only after the tunnel ports and their tenant links are dealt with.
  uint32_t tunnel_id = 0;
  while (::ofdpaTunnelTenantNextGet(tunnel_id, &tunnel_id) == 0) {
    const int rv = ::ofdpaTunnelTenantDelete(tunnel_id);
    if (rv != 0)
      LOG(WARNING) << "ofdpaTunnelReset: ofdpaTunnelTenantDelete(" << tunnel_id
                   << ") failed with rv=" << rv;
  }

  // Next hops come last because other objects refer to them: a tenant's config, for instance,
  // names a multicast next hop.
  uint32_t next_hop = 0;
  while (::ofdpaTunnelNextHopNextGet(next_hop, &next_hop) == 0) {
    const int rv = ::ofdpaTunnelNextHopDelete(next_hop);
    if (rv != 0)
      LOG(WARNING) << "ofdpaTunnelReset: ofdpaTunnelNextHopDelete(" << next_hop
                   << ") failed with rv=" << rv;
  }

  // The answer is success even if some deletes failed; those show up only as warnings in the log.
  // There is no single library result to convert here, so the status is set directly.
  reply->set_status(ofdpa::OfdpaStatus_OfdpaStatusCode_OFDPA_E_NONE);
  return Status::OK;
}

} // namespace ofdpa_rpcd
