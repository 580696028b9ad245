#pragma once

// OfdpaRpcServiceImpl: ofdpa.OfdpaRpc served through the OF-DPA client
// library. Every library call and shell command runs under one API mutex.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "ofdpa.grpc.pb.h"
#include "ofdpa_client.h"

namespace ofdpa_rpcd {

struct service_options {
  bool disable_srcmac_learning = false;
  unsigned init_attempts = 31;
  std::chrono::milliseconds init_pause{1000};
};

class OfdpaRpcServiceImpl final : public ofdpa::OfdpaRpc::Service {
public:
  // Blocks until the OF-DPA client is initialised; ends the process when it
  // never is.
  explicit OfdpaRpcServiceImpl(const service_options& options);
  ~OfdpaRpcServiceImpl() override;

  using Ctx = grpc::ServerContext;
  using Status = grpc::Status;

  // Tunnels
  Status ofdpaTunnelReset(Ctx*, const ofdpa::Empty*, ofdpa::OfdpaStatus*) override;
  Status ofdpaTunnelTenantCreate(Ctx*, const ofdpa::TunnelTenantCreate*, ofdpa::OfdpaStatus*) override;
  Status ofdpaTunnelTenantDelete(Ctx*, const ofdpa::TunnelId*, ofdpa::OfdpaStatus*) override;
  Status ofdpaTunnelPortCreate(Ctx*, const ofdpa::TunnelPortCreate*, ofdpa::OfdpaStatus*) override;
  Status ofdpaTunnelPortDelete(Ctx*, const ofdpa::PortNum*, ofdpa::OfdpaStatus*) override;
  Status ofdpaTunnelNextHopCreate(Ctx*, const ofdpa::TunnelNextHopCreate*, ofdpa::OfdpaStatus*) override;
  Status ofdpaTunnelNextHopDelete(Ctx*, const ofdpa::NextHopId*, ofdpa::OfdpaStatus*) override;
  Status ofdpaTunnelNextHopModify(Ctx*, const ofdpa::TunnelNextHopCreate*, ofdpa::OfdpaStatus*) override;
  Status ofdpaTunnelPortTenantAdd(Ctx*, const ofdpa::TunnelPortTenantAdd*, ofdpa::OfdpaStatus*) override;
  Status ofdpaTunnelPortTenantDelete(Ctx*, const ofdpa::TunnelPortTenantAdd*, ofdpa::OfdpaStatus*) override;
  // Learning
  Status ofdpaSourceMacLearningSet(Ctx*, const ofdpa::SrcMacLearning*, ofdpa::OfdpaStatus*) override;
  Status ofdpaSourceMacLearningGet(Ctx*, const ofdpa::Empty*, ofdpa::SrcMacLearning*) override;
  Status ofdpaPortSourceMacLearningSet(Ctx*, const ofdpa::PortSrcMacLearning*, ofdpa::OfdpaStatus*) override;
  Status ofdpaPortSourceMacLearningGet(Ctx*, const ofdpa::PortNum*, ofdpa::PortSrcMacLearning*) override;
  Status ofdpaPortSourceMacMoveLearningSet(Ctx*, const ofdpa::PortSrcMacLearning*, ofdpa::OfdpaStatus*) override;
  Status ofdpaPortSourceMacMoveLearningGet(Ctx*, const ofdpa::PortNum*, ofdpa::PortSrcMacLearning*) override;
  // Mirroring
  Status ofdpaMirrorSourcePortAdd(Ctx*, const ofdpa::MirrorSourcePortAdd*, ofdpa::OfdpaStatus*) override;
  Status ofdpaMirrorSourcePortDelete(Ctx*, const ofdpa::MirrorSourcePortDelete*, ofdpa::OfdpaStatus*) override;
  Status ofdpaMirrorPortCreate(Ctx*, const ofdpa::PortNum*, ofdpa::OfdpaStatus*) override;
  Status ofdpaMirrorPortDelete(Ctx*, const ofdpa::PortNum*, ofdpa::OfdpaStatus*) override;
  // Flows and groups (the deletes keep the generated UNIMPLEMENTED answer)
  Status ofdpaFlowAdd(Ctx*, const ofdpa::FlowEntry*, ofdpa::OfdpaStatus*) override;
  Status ofdpaGroupAdd(Ctx*, const ofdpa::GroupEntry*, ofdpa::OfdpaStatus*) override;
  Status ofdpaGroupBucketEntryAdd(Ctx*, const ofdpa::GroupBucketEntry*, ofdpa::OfdpaStatus*) override;
  // Spanning-tree groups
  Status ofdpaStgReset(Ctx*, const ofdpa::Empty*, ofdpa::OfdpaStatus*) override;
  Status ofdpaStgCreate(Ctx*, const ofdpa::StgId*, ofdpa::OfdpaStatus*) override;
  Status ofdpaStgDestroy(Ctx*, const ofdpa::StgId*, ofdpa::OfdpaStatus*) override;
  Status ofdpaStgVlanAdd(Ctx*, const ofdpa::StgVlan*, ofdpa::OfdpaStatus*) override;
  Status ofdpaStgVlanRemove(Ctx*, const ofdpa::StgVlan*, ofdpa::OfdpaStatus*) override;
  Status ofdpaStgStatePortSet(Ctx*, const ofdpa::StpInterfaceState*, ofdpa::OfdpaStatus*) override;
  // Trunks
  Status ofdpaTrunkCreate(Ctx*, const ofdpa::TrunkCreate*, ofdpa::OfdpaStatus*) override;
  Status ofdpaTrunkDelete(Ctx*, const ofdpa::PortNum*, ofdpa::OfdpaStatus*) override;
  Status ofdpaTrunkPortPSCSet(Ctx*, const ofdpa::PSC*, ofdpa::OfdpaStatus*) override;
  Status ofdpaPortTrunkGroupSet(Ctx*, const ofdpa::TrunkGroupSet*, ofdpa::OfdpaStatus*) override;
  Status ofdpaTrunkPortMemberActiveSet(Ctx*, const ofdpa::PortMemberActiveSet*, ofdpa::OfdpaStatus*) override;
  // KNET interfaces and the CPU receive rate
  Status ofdpaPortKnetCreate(Ctx*, const ofdpa::PortNum*, ofdpa::OfdpaStatus*) override;
  Status ofdpaPortKnetDelete(Ctx*, const ofdpa::PortNum*, ofdpa::OfdpaStatus*) override;
  Status ofdpaRxRateSet(Ctx*, const ofdpa::Pps*, ofdpa::OfdpaStatus*) override;

  // The spanning-tree groups created since start, for inspection.
  std::vector<uint16_t> stg_ids() const;

private:
  void initialize_client(const service_options& options);
  void enable_source_mac_learning();

  // One diagnostic-shell command: OK for 0, else INTERNAL with the result as
  // its message. The caller holds api_mutex_ (the spanning-tree handlers keep
  // it across a command and the update of stg_ids_).
  Status sendOfdpaBcmCommand(const std::string& command);
  // Takes api_mutex_ around one library call.
  template <typename F> int locked(F&& f) {
    std::lock_guard<std::mutex> lock(api_mutex_);
    return f();
  }

  const std::set<std::string> state_names_;
  // Changed only under api_mutex_, together with the shell commands that
  // create and destroy the groups, so the set always matches the switch.
  std::set<uint16_t> stg_ids_;
  mutable std::mutex api_mutex_;
  const std::string client_name_ = "ofdpa-rpcd";
  std::vector<char> client_name_bytes_;
};

} // namespace ofdpa_rpcd
