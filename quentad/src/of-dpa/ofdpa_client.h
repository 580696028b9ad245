// quentad's client of the OF-DPA RPC service: one blocking unary call per
// operation, returning the OF-DPA status of the reply (0, or an OF-DPA error
// code) or -20 (OFDPA_E_RPC) when the call itself did not end OK. Every call
// waits for the server to become ready and has no deadline. The client holds
// only the stub: no lock, no state between calls, no log.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <grpcpp/channel.h>

#include "api/ofdpa.grpc.pb.h"
#include "api/ofdpa.pb.h"

namespace quenta {

class ofdpa_client {
public:
  explicit ofdpa_client(std::shared_ptr<grpc::Channel> channel);

  int ofdpaTunnelReset();
  int ofdpaTunnelTenantCreate(uint32_t tunnel_id, uint32_t vni);
  int ofdpaTunnelTenantDelete(uint32_t tunnel_id);
  int ofdpaTunnelPortCreate(const ofdpa::TunnelPortCreate &request);
  int ofdpaTunnelAccessPortCreate(uint32_t port_num, const std::string &name,
                                  uint32_t physical_port, uint16_t vlan_id,
                                  bool untagged);
  int ofdpaTunnelEndpointPortCreate(uint32_t port_num, const std::string &name,
                                    uint32_t remote_endpoint,
                                    uint32_t local_endpoint, uint32_t ttl,
                                    uint32_t next_hop_id,
                                    uint32_t terminator_udp_dst_port,
                                    uint32_t initiator_udp_dst_port,
                                    bool use_entropy);
  int ofdpaTunnelPortDelete(uint32_t port_num);
  int ofdpaTunnelNextHopCreate(uint32_t next_hop_id, uint64_t src_mac,
                               uint64_t dst_mac, uint32_t physical_port,
                               uint16_t vlan_id);
  int ofdpaTunnelNextHopDelete(uint32_t next_hop_id);
  int ofdpaTunnelNextHopModify(uint32_t next_hop_id, uint64_t src_mac,
                               uint64_t dst_mac, uint32_t physical_port,
                               uint16_t vlan_id);
  int ofdpaTunnelPortTenantAdd(uint32_t port_num, uint32_t tunnel_id);
  int ofdpaTunnelPortTenantDelete(uint32_t port_num, uint32_t tunnel_id);
  int ofdpaPortSourceMacLearningSet(uint32_t port_num, uint32_t mode);
  int ofdpaPortSourceMacMoveLearningSet(uint32_t port_num, uint32_t mode);
  int ofdpaStgReset();
  int ofdpaStgCreate(uint16_t stg_id);
  int ofdpaStgDestroy(uint16_t stg_id);
  int ofdpaStgVlanAdd(uint16_t vlan_id, uint32_t stg_id);
  int ofdpaStgStatePortSet(uint32_t port_num, const std::string &state,
                           uint32_t stg_id);
  int OfdpaTrunkCreate(uint32_t lag_id, const std::string &name,
                       uint8_t lag_type);
  int OfdpaTrunkDelete(uint32_t lag_id);
  int ofdpaTrunkPortPSCSet(uint32_t lag_id, uint8_t lag_type);
  int OfdpaPortTrunkGroupSet(uint32_t member_port, uint32_t lag_id);
  int OfdpaTrunkPortMemberActiveSet(uint32_t member_port, uint32_t lag_id,
                                    uint32_t active);
  int ofdpaPortKnetCreate(uint32_t port_num);
  int ofdpaPortKnetDelete(uint32_t port_num);
  int ofdpaRxRateSet(int32_t pps);

private:
  std::unique_ptr<ofdpa::OfdpaRpc::Stub> stub;
};

// Request builders: a tunnel port whose configuration data is left for the
// caller to fill, and the two configurations it may hold.
ofdpa::TunnelPortCreate make_tunnel_port(uint32_t port_num,
                                         const std::string &name,
                                         ofdpa::OfdpaTunnelPortType type);
ofdpa::OfdpaAccessPortConfig make_access_port_config(uint32_t physical_port,
                                                     uint16_t vlan_id,
                                                     bool untagged);
ofdpa::OfdpaEndpointConfig make_endpoint_config(
    uint32_t remote_endpoint, uint32_t local_endpoint, uint32_t ttl,
    uint32_t next_hop_id, uint32_t terminator_udp_dst_port,
    uint32_t initiator_udp_dst_port, bool use_entropy);

} // namespace quenta
