// Spanning-tree groups, through the switch's diagnostic shell.
#include <glog/logging.h>

#include "ofdpa_rpc_service.h"
#include "service_answers.h"

namespace ofdpa_rpcd {

using grpc::Status;

namespace {

const char* const default_stg_refusal = "Not allowed to alter default STGs(0 and 1)";

// Groups 0 and 1 can be neither created nor destroyed through these handlers; VLAN membership and
// port state requests for them are still passed on.
bool is_default_stg(uint32_t id) { return id == 0 || id == 1; }

} // namespace

Status OfdpaRpcServiceImpl::ofdpaStgCreate(Ctx*, const ofdpa::StgId* rq, ofdpa::OfdpaStatus*) {
  const uint32_t id = rq->id();
  if (is_default_stg(id))
    return refuse(default_stg_refusal);
  LOG(INFO) << "ofdpaStgCreate with stg_id: " << id;
  // The id set changes together with the commands, under the API mutex, so
  // concurrent creates and destroys leave it matching the switch.
  std::lock_guard<std::mutex> lock(api_mutex_);
  // The id is recorded only once the shell has accepted the create. A refused create returns
  // before the insert, so the set gains no group the switch lacks.
  Status st = sendOfdpaBcmCommand("stg create " + std::to_string(id));
  if (!st.ok())
    return st;
  stg_ids_.insert(static_cast<uint16_t>(id));
  // A new group starts with all its ports forwarding. If this second command fails, its status
  // becomes the answer, but the id stays recorded because the group already exists on the switch.
  return sendOfdpaBcmCommand("stg stp " + std::to_string(id) + " all forward");
}

Status OfdpaRpcServiceImpl::ofdpaStgDestroy(Ctx*, const ofdpa::StgId* rq, ofdpa::OfdpaStatus*) {
  const uint32_t id = rq->id();
  if (is_default_stg(id))
    return refuse(default_stg_refusal);
  std::lock_guard<std::mutex> lock(api_mutex_);
  // Erasing an absent id does nothing, so the destroy command is sent even for a group that was
  // never recorded here.
  stg_ids_.erase(static_cast<uint16_t>(id));
  LOG(INFO) << "ofdpaStgDestroy with stg_id: " << id;
  return sendOfdpaBcmCommand("stg destroy " + std::to_string(id));
}

Status OfdpaRpcServiceImpl::ofdpaStgVlanAdd(Ctx*, const ofdpa::StgVlan* rq, ofdpa::OfdpaStatus*) {
  const uint32_t stg = rq->stg_id().id(), vlan = rq->vlan_id().id();
  LOG(INFO) << "ofdpaStgVlanAdd with stg_id: " << stg << ", vlan_id: " << vlan;
  std::lock_guard<std::mutex> lock(api_mutex_);
  return sendOfdpaBcmCommand("stg add " + std::to_string(stg) + " " + std::to_string(vlan));
}

Status OfdpaRpcServiceImpl::ofdpaStgVlanRemove(Ctx*, const ofdpa::StgVlan* rq, ofdpa::OfdpaStatus*) {
  const uint32_t stg = rq->stg_id().id(), vlan = rq->vlan_id().id();
  LOG(INFO) << "ofdpaStgVlanRemove with stg_id: " << stg << ", vlan_id: " << vlan;
  std::lock_guard<std::mutex> lock(api_mutex_);
  return sendOfdpaBcmCommand("stg remove " + std::to_string(stg) + " " + std::to_string(vlan));
}

Status OfdpaRpcServiceImpl::ofdpaStgStatePortSet(Ctx*, const ofdpa::StpInterfaceState* rq,
                                                 ofdpa::OfdpaStatus*) {
  // Only the listed words reach the shell command line.
  if (!state_names_.count(rq->port_state()))
    return refuse("Invalid port state");
  uint32_t stg = rq->stg_id().id();
  LOG(INFO) << "ofdpaStgStatePortSet with port_state: " << rq->port_state()
            << ", port_num: " << rq->port_num() << ", stg_id: " << stg;
  // Group 0 is redirected to group 1: a request for port 7 with stg_id 0 sends "stg stp 1 7" and
  // the state word, while the log line above still shows 0.
  if (stg == 0)
    stg = 1;
  std::lock_guard<std::mutex> lock(api_mutex_);
  return sendOfdpaBcmCommand("stg stp " + std::to_string(stg) + " " +
                            std::to_string(rq->port_num()) + " " + rq->port_state());
}

Status OfdpaRpcServiceImpl::ofdpaStgReset(Ctx*, const ofdpa::Empty*, ofdpa::OfdpaStatus*) {
  // One lock spans the loop, the clear and the last command, so no create can slip an id in
  // between. The loop sends the commands itself because ofdpaStgDestroy would lock the
  // non-recursive mutex again and also change the set being iterated.
  std::lock_guard<std::mutex> lock(api_mutex_);
  for (uint16_t id : stg_ids_)
    (void)sendOfdpaBcmCommand("stg destroy " + std::to_string(id)); // results ignored
  stg_ids_.clear();
  // Only this command's result reaches the caller. With no groups recorded it is the only command
  // sent.
  return sendOfdpaBcmCommand("stg stp 1 all forward");
}

} // namespace ofdpa_rpcd
