// quentad's client of the OF-DPA RPC service: one blocking unary call per
// operation, returning the OF-DPA status of the reply (0, or an OF-DPA error
// code) or -20 (OFDPA_E_RPC) when the call itself did not end OK. Every call
// waits for the server to become ready and has no deadline. A call that
// broke with the channel (ofdpa-rpcd died under it) is made again once the
// server answers, a few times at most, and gives -20 only after the last;
// a refusal of the server is final. The client keeps no state between
// calls; its one log line tells of a repeat.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>

#include "api/ofdpa.grpc.pb.h"
#include "api/ofdpa.pb.h"

namespace quenta {

// The calls of one client under way, so that they can be ended together.
class calls_under_way {
public:
  // Registers the call's context; false once ended, when the call must not
  // be made.
  bool enter(grpc::ClientContext *context);
  void leave(grpc::ClientContext *context);
  // Cancels the calls under way and refuses every later one.
  void end_all();

private:
  std::mutex mutex;
  std::set<grpc::ClientContext *> contexts;
  bool ended = false;
};

class ofdpa_client {
public:
  explicit ofdpa_client(std::shared_ptr<grpc::Channel> channel);

  // The client was replaced by the next connection's: calls under way end
  // with -20 (they were for a switch that is gone, whose successor gets the
  // whole state from the new connection's replay), and later ones are not
  // made. Without this, a call waiting for ofdpa-rpcd would be made on the
  // next switch after its open had cleared it.
  void retire();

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
  calls_under_way under_way;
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
