#include "of-dpa/ofdpa_client.h"

#include <grpcpp/client_context.h>

namespace quenta {

namespace {

using stub_t = ofdpa::OfdpaRpc::Stub;

// Every operation is one blocking unary call with a fresh context that waits
// for the server to become ready and has no deadline: a switch programmed
// while ofdpa-rpcd restarts must not lose the call.
template <class Request>
int call(stub_t &stub,
         grpc::Status (stub_t::*method)(grpc::ClientContext *, const Request &,
                                        ofdpa::OfdpaStatus *),
         const Request &request) {
  grpc::ClientContext context;
  context.set_wait_for_ready(true);
  ofdpa::OfdpaStatus reply;
  const grpc::Status status = (stub.*method)(&context, request, &reply);
  if (!status.ok())
    return ofdpa::OfdpaStatus::OFDPA_E_RPC;
  return static_cast<int>(reply.status());
}

ofdpa::PortNum port_num(uint32_t port) {
  ofdpa::PortNum request;
  request.set_port_num(port);
  return request;
}

ofdpa::StgId stg_id(uint32_t id) {
  ofdpa::StgId request;
  request.set_id(id);
  return request;
}

ofdpa::TunnelNextHopCreate next_hop(uint32_t next_hop_id, uint64_t src_mac,
                                    uint64_t dst_mac, uint32_t physical_port,
                                    uint16_t vlan_id) {
  ofdpa::TunnelNextHopCreate request;
  request.set_next_hop_id(next_hop_id);
  auto *config = request.mutable_config();
  config->set_protocol(ofdpa::OFDPA_TUNNEL_PROTO_VXLAN);
  config->set_src_mac_addr(src_mac);
  config->set_dst_mac_addr(dst_mac);
  config->set_physical_port_num(physical_port);
  config->set_vlan_id(vlan_id);
  return request;
}

ofdpa::TunnelPortTenantAdd port_tenant(uint32_t port, uint32_t tunnel_id) {
  ofdpa::TunnelPortTenantAdd request;
  request.set_port_num(port);
  request.set_tunnel_id(tunnel_id);
  return request;
}

ofdpa::PortSrcMacLearning learning(uint32_t port, uint32_t mode) {
  ofdpa::PortSrcMacLearning request;
  request.set_port_num(port);
  request.set_l2_learn(mode);
  return request;
}

} // namespace

ofdpa_client::ofdpa_client(std::shared_ptr<grpc::Channel> channel)
    : stub(ofdpa::OfdpaRpc::NewStub(channel)) {}

int ofdpa_client::ofdpaTunnelReset() {
  return call(*stub, &stub_t::ofdpaTunnelReset, ofdpa::Empty());
}

int ofdpa_client::ofdpaTunnelTenantCreate(uint32_t tunnel_id, uint32_t vni) {
  ofdpa::TunnelTenantCreate request;
  request.set_tunnel_id(tunnel_id);
  auto *config = request.mutable_config();
  config->set_proto(ofdpa::OFDPA_TUNNEL_PROTO_VXLAN);
  config->set_virtual_network_id(vni);
  return call(*stub, &stub_t::ofdpaTunnelTenantCreate, request);
}

int ofdpa_client::ofdpaTunnelTenantDelete(uint32_t tunnel_id) {
  ofdpa::TunnelId request;
  request.set_tunnel_id(tunnel_id);
  return call(*stub, &stub_t::ofdpaTunnelTenantDelete, request);
}

int ofdpa_client::ofdpaTunnelPortCreate(const ofdpa::TunnelPortCreate &request) {
  return call(*stub, &stub_t::ofdpaTunnelPortCreate, request);
}

int ofdpa_client::ofdpaTunnelAccessPortCreate(uint32_t port_num,
                                              const std::string &name,
                                              uint32_t physical_port,
                                              uint16_t vlan_id, bool untagged) {
  ofdpa::TunnelPortCreate request =
      make_tunnel_port(port_num, name, ofdpa::OFDPA_TUNNEL_PORT_TYPE_ACCESS);
  *request.mutable_config()->mutable_config()->mutable_access_port_config() =
      make_access_port_config(physical_port, vlan_id, untagged);
  return ofdpaTunnelPortCreate(request);
}

int ofdpa_client::ofdpaTunnelEndpointPortCreate(
    uint32_t port_num, const std::string &name, uint32_t remote_endpoint,
    uint32_t local_endpoint, uint32_t ttl, uint32_t next_hop_id,
    uint32_t terminator_udp_dst_port, uint32_t initiator_udp_dst_port,
    bool use_entropy) {
  ofdpa::TunnelPortCreate request =
      make_tunnel_port(port_num, name, ofdpa::OFDPA_TUNNEL_PORT_TYPE_ENDPOINT);
  *request.mutable_config()->mutable_config()->mutable_endpoint_config() =
      make_endpoint_config(remote_endpoint, local_endpoint, ttl, next_hop_id,
                           terminator_udp_dst_port, initiator_udp_dst_port,
                           use_entropy);
  return ofdpaTunnelPortCreate(request);
}

int ofdpa_client::ofdpaTunnelPortDelete(uint32_t port) {
  return call(*stub, &stub_t::ofdpaTunnelPortDelete, port_num(port));
}

int ofdpa_client::ofdpaTunnelNextHopCreate(uint32_t next_hop_id,
                                           uint64_t src_mac, uint64_t dst_mac,
                                           uint32_t physical_port,
                                           uint16_t vlan_id) {
  return call(*stub, &stub_t::ofdpaTunnelNextHopCreate,
              next_hop(next_hop_id, src_mac, dst_mac, physical_port, vlan_id));
}

int ofdpa_client::ofdpaTunnelNextHopDelete(uint32_t next_hop_id) {
  ofdpa::NextHopId request;
  request.set_next_hop_id(next_hop_id);
  return call(*stub, &stub_t::ofdpaTunnelNextHopDelete, request);
}

int ofdpa_client::ofdpaTunnelNextHopModify(uint32_t next_hop_id,
                                           uint64_t src_mac, uint64_t dst_mac,
                                           uint32_t physical_port,
                                           uint16_t vlan_id) {
  return call(*stub, &stub_t::ofdpaTunnelNextHopModify,
              next_hop(next_hop_id, src_mac, dst_mac, physical_port, vlan_id));
}

int ofdpa_client::ofdpaTunnelPortTenantAdd(uint32_t port, uint32_t tunnel_id) {
  return call(*stub, &stub_t::ofdpaTunnelPortTenantAdd,
              port_tenant(port, tunnel_id));
}

int ofdpa_client::ofdpaTunnelPortTenantDelete(uint32_t port,
                                              uint32_t tunnel_id) {
  return call(*stub, &stub_t::ofdpaTunnelPortTenantDelete,
              port_tenant(port, tunnel_id));
}

int ofdpa_client::ofdpaPortSourceMacLearningSet(uint32_t port, uint32_t mode) {
  return call(*stub, &stub_t::ofdpaPortSourceMacLearningSet,
              learning(port, mode));
}

int ofdpa_client::ofdpaPortSourceMacMoveLearningSet(uint32_t port,
                                                    uint32_t mode) {
  return call(*stub, &stub_t::ofdpaPortSourceMacMoveLearningSet,
              learning(port, mode));
}

int ofdpa_client::ofdpaStgReset() {
  return call(*stub, &stub_t::ofdpaStgReset, ofdpa::Empty());
}

int ofdpa_client::ofdpaStgCreate(uint16_t id) {
  return call(*stub, &stub_t::ofdpaStgCreate, stg_id(id));
}

int ofdpa_client::ofdpaStgDestroy(uint16_t id) {
  return call(*stub, &stub_t::ofdpaStgDestroy, stg_id(id));
}

int ofdpa_client::ofdpaStgVlanAdd(uint16_t vlan_id, uint32_t id) {
  ofdpa::StgVlan request;
  request.mutable_stg_id()->set_id(id);
  request.mutable_vlan_id()->set_id(vlan_id);
  return call(*stub, &stub_t::ofdpaStgVlanAdd, request);
}

int ofdpa_client::ofdpaStgStatePortSet(uint32_t port, const std::string &state,
                                       uint32_t id) {
  ofdpa::StpInterfaceState request;
  request.set_port_num(port);
  request.set_port_state(state);
  request.mutable_stg_id()->set_id(id);
  return call(*stub, &stub_t::ofdpaStgStatePortSet, request);
}

int ofdpa_client::OfdpaTrunkCreate(uint32_t lag_id, const std::string &name,
                                   uint8_t lag_type) {
  ofdpa::TrunkCreate request;
  request.set_lag_id(lag_id);
  request.set_name(name);
  request.set_lag_type(static_cast<ofdpa::LagType>(lag_type));
  return call(*stub, &stub_t::ofdpaTrunkCreate, request);
}

int ofdpa_client::OfdpaTrunkDelete(uint32_t lag_id) {
  return call(*stub, &stub_t::ofdpaTrunkDelete, port_num(lag_id));
}

int ofdpa_client::ofdpaTrunkPortPSCSet(uint32_t lag_id, uint8_t lag_type) {
  ofdpa::PSC request;
  request.set_lag_id(lag_id);
  request.set_lag_type(static_cast<ofdpa::LagType>(lag_type));
  return call(*stub, &stub_t::ofdpaTrunkPortPSCSet, request);
}

int ofdpa_client::OfdpaPortTrunkGroupSet(uint32_t member_port,
                                         uint32_t lag_id) {
  ofdpa::TrunkGroupSet request;
  request.set_lag_id(lag_id);
  request.set_member(member_port);
  return call(*stub, &stub_t::ofdpaPortTrunkGroupSet, request);
}

int ofdpa_client::OfdpaTrunkPortMemberActiveSet(uint32_t member_port,
                                                uint32_t lag_id,
                                                uint32_t active) {
  ofdpa::PortMemberActiveSet request;
  request.set_lag_id(lag_id);
  request.set_member(member_port);
  request.set_active(active != 0);
  return call(*stub, &stub_t::ofdpaTrunkPortMemberActiveSet, request);
}

int ofdpa_client::ofdpaPortKnetCreate(uint32_t port) {
  return call(*stub, &stub_t::ofdpaPortKnetCreate, port_num(port));
}

int ofdpa_client::ofdpaPortKnetDelete(uint32_t port) {
  return call(*stub, &stub_t::ofdpaPortKnetDelete, port_num(port));
}

int ofdpa_client::ofdpaRxRateSet(int32_t pps) {
  ofdpa::Pps request;
  request.set_pps(pps);
  return call(*stub, &stub_t::ofdpaRxRateSet, request);
}

ofdpa::TunnelPortCreate make_tunnel_port(uint32_t port_num,
                                         const std::string &name,
                                         ofdpa::OfdpaTunnelPortType type) {
  ofdpa::TunnelPortCreate request;
  request.set_port_num(port_num);
  request.set_name(name);
  auto *config = request.mutable_config();
  config->set_type(type);
  config->set_tunnel_proto(ofdpa::OFDPA_TUNNEL_PROTO_VXLAN);
  return request;
}

ofdpa::OfdpaAccessPortConfig make_access_port_config(uint32_t physical_port,
                                                     uint16_t vlan_id,
                                                     bool untagged) {
  ofdpa::OfdpaAccessPortConfig config;
  config.set_pysical_port_num(physical_port);
  config.set_vlan_id(vlan_id);
  config.set_untagged(untagged);
  return config;
}

ofdpa::OfdpaEndpointConfig make_endpoint_config(
    uint32_t remote_endpoint, uint32_t local_endpoint, uint32_t ttl,
    uint32_t next_hop_id, uint32_t terminator_udp_dst_port,
    uint32_t initiator_udp_dst_port, bool use_entropy) {
  ofdpa::OfdpaEndpointConfig config;
  config.set_remote_endpoint(remote_endpoint);
  config.set_local_endpoint(local_endpoint);
  config.set_ttl(ttl);
  config.set_next_hop_id(next_hop_id);
  auto *vxlan = config.mutable_info()->mutable_vxlan_info();
  vxlan->set_terminator_udp_dst_port(terminator_udp_dst_port);
  vxlan->set_initiator_udp_dst_port(initiator_udp_dst_port);
  vxlan->set_use_entropy(use_entropy);
  return config;
}

} // namespace quenta
