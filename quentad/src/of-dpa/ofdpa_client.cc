/*
 * Sends switch operations to ofdpa-rpcd as blocking gRPC calls and gives the server's answer back
 * as an int, 0 standing for success. The client methods fill a request message and pass it,
 * directly or through ofdpaTunnelPortCreate, to call(), which makes one or more attempts and
 * settles what the answer to a repeat means. Each attempt registers its context in the client's
 * shared calls_under_way, so that retire() on another thread can cancel calls that would otherwise
 * wait without limit. Once retired, a client refuses further calls, which then return OFDPA_E_RPC.
 */
#include "of-dpa/ofdpa_client.h"

#include <glog/logging.h>

namespace quenta {

namespace {

using stub_t = ofdpa::OfdpaRpc::Stub;

// Fits the stub methods that answer with an OfdpaStatus. Request is deduced from the method and
// the message together, so a message of the wrong type for a method does not compile.
template <class Request>
using method_t = grpc::Status (stub_t::*)(grpc::ClientContext *,
                                          const Request &,
                                          ofdpa::OfdpaStatus *);

// A stub method and its name, for the log.
#define QUENTA_RPC(method) &stub_t::method, #method

// A call whose channel to ofdpa-rpcd broke (the server died or was
// restarted while the call was under way) is made again once the server
// answers, up to this many attempts in all: a request that takes the
// server down every time is not sent for ever.
constexpr int attempts = 4;

// How a repeated call reads the switch's answer. The first attempt may have
// reached the switch before ofdpa-rpcd died: a create may then find its
// object made (done is OFDPA_E_EXISTS), a delete its object gone
// (OFDPA_E_NOT_FOUND). Where the server's answer would not say so (the
// spanning-tree groups, refused through the call status alone), the repeat
// first takes back what the first attempt may have done with the opposite
// method (undo), whose result does not count.
template <class Request> struct on_repeat {
  // With 0 no answer is reinterpreted: call() hands back whatever the repeat returned.
  int done = 0;
  // Must take the same Request type as the repeated method, because call() sends it the very same
  // message. Null means that a repeat goes straight to the method.
  method_t<Request> undo = nullptr;
};
constexpr int made = ofdpa::OfdpaStatus::OFDPA_E_EXISTS;
constexpr int gone = ofdpa::OfdpaStatus::OFDPA_E_NOT_FOUND;

// Only UNAVAILABLE leads to another attempt. CANCELLED, which a retired client yields, is not
// among the repeated codes, so retiring ends the loop in call().
bool channel_broke(const grpc::Status &status) {
  return status.error_code() == grpc::StatusCode::UNAVAILABLE;
}

// One attempt of a call: a fresh context that waits for the server to
// become ready and has no deadline, so that a switch programmed while
// ofdpa-rpcd restarts does not lose the call.
template <class Request>
grpc::Status attempt(stub_t &stub, calls_under_way &under_way,
                     method_t<Request> method, const Request &request,
                     ofdpa::OfdpaStatus *reply) {
  // gRPC does not allow a ClientContext to be reused for a second call, hence a new one for each
  // attempt, undo attempts included.
  grpc::ClientContext context;
  context.set_wait_for_ready(true);
  // Registered before the call starts, so there is no moment at which end_all() could miss a call
  // that then blocks.
  if (!under_way.enter(&context))
    return grpc::Status(grpc::StatusCode::CANCELLED, "client retired");
  grpc::Status status = (stub.*method)(&context, request, reply);
  // Must come before the return: the context lives on this stack frame, and a pointer left in the
  // set would dangle when end_all() walks it.
  under_way.leave(&context);
  return status;
}

// Every operation is one blocking unary call. A refusal of the server is
// final; a call that broke with the channel is made again.
template <class Request>
int call(stub_t &stub, calls_under_way &under_way, method_t<Request> method,
         const char *name, const Request &request,
         on_repeat<Request> repeat = {}) {
  // Counts rounds, not messages sent: a round with an undo may send two. With attempts at 4,
  // rounds 1 to 3 may loop back and round 4 returns whatever happened.
  for (int n = 1;; ++n) {
    ofdpa::OfdpaStatus reply;
    grpc::Status status;
    // Skipped in the first round, when there is nothing to take back yet.
    if (n > 1 && repeat.undo) {
      ofdpa::OfdpaStatus ignored;
      status = attempt(stub, under_way, repeat.undo, request, &ignored);
    }
    // Status starts as OK, so without an undo the method is always sent. An undo the server
    // refused also lets it through, since there may have been nothing to undo. If the undo itself
    // broke with the channel, the method is held back and the round counts as broken, because the
    // state on the switch is still unknown.
    if (!channel_broke(status))
      status = attempt(stub, under_way, method, request, &reply);
    if (channel_broke(status) && n < attempts) {
      LOG(WARNING) << "ofdpa_client: " << name
                   << ": the call broke with the channel to ofdpa-rpcd ("
                   << status.error_message() << "), made again once it answers";
      continue;
    }
    // Reached on a refusal through the call status, on cancellation, or when the last round broke
    // too. The reply holds no answer then, so its status must not be read.
    if (!status.ok())
      return ofdpa::OfdpaStatus::OFDPA_E_RPC;
    const int rv = static_cast<int>(reply.status());
    // Only a repeat may turn the expected answer into success. A create answered OFDPA_E_EXISTS in
    // round 1 returns that code, so the caller learns of a real duplicate; if round 1 broke and
    // round 2 gets OFDPA_E_EXISTS, the result is 0.
    return n > 1 && repeat.done != 0 && rv == repeat.done ? 0 : rv;
  }
}

// Also carries LAG ids, for OfdpaTrunkDelete.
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

// Shared by create and modify, which send the same message type, so a modify has to supply the
// full set of values and not just the changed ones.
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

// Serves both learning calls; the mode is passed on unchecked.
ofdpa::PortSrcMacLearning learning(uint32_t port, uint32_t mode) {
  ofdpa::PortSrcMacLearning request;
  request.set_port_num(port);
  request.set_l2_learn(mode);
  return request;
}

} // namespace

// Testing ended and inserting happen under one lock. A context is therefore either in the set
// before end_all() runs, and gets cancelled, or comes later and is turned away. The caller must
// pair a true result with leave(); after false there is nothing to remove.
bool calls_under_way::enter(grpc::ClientContext *context) {
  std::lock_guard<std::mutex> lock(mutex);
  if (ended)
    return false;
  contexts.insert(context);
  return true;
}

// Waits for the mutex while end_all() is cancelling, which keeps the context alive until that loop
// is done with it.
void calls_under_way::leave(grpc::ClientContext *context) {
  std::lock_guard<std::mutex> lock(mutex);
  contexts.erase(context);
}

// Does not wait for the cancelled calls to return; their threads still come through leave()
// afterwards. Nothing here sets ended back to false.
void calls_under_way::end_all() {
  std::lock_guard<std::mutex> lock(mutex);
  ended = true;
  // A call that has not started yet is cancelled as it starts.
  for (grpc::ClientContext *context : contexts)
    context->TryCancel();
}

ofdpa_client::ofdpa_client(std::shared_ptr<grpc::Channel> channel)
    : stub(ofdpa::OfdpaRpc::NewStub(channel)) {}

// Frees threads blocked in a call, including those waiting for a server that is down. Their
// methods return OFDPA_E_RPC, though the switch may already have carried out the request.
void ofdpa_client::retire() { under_way.end_all(); }

int ofdpa_client::ofdpaTunnelReset() {
  return call(*stub, under_way, QUENTA_RPC(ofdpaTunnelReset), ofdpa::Empty());
}

int ofdpa_client::ofdpaTunnelTenantCreate(uint32_t tunnel_id, uint32_t vni) {
  ofdpa::TunnelTenantCreate request;
  request.set_tunnel_id(tunnel_id);
  auto *config = request.mutable_config();
  config->set_proto(ofdpa::OFDPA_TUNNEL_PROTO_VXLAN);
  config->set_virtual_network_id(vni);
  return call(*stub, under_way, QUENTA_RPC(ofdpaTunnelTenantCreate), request,
              {made});
}

int ofdpa_client::ofdpaTunnelTenantDelete(uint32_t tunnel_id) {
  ofdpa::TunnelId request;
  request.set_tunnel_id(tunnel_id);
  return call(*stub, under_way, QUENTA_RPC(ofdpaTunnelTenantDelete), request,
              {gone});
}

// Common end of the access and endpoint variants, and the entry for callers that built the request
// themselves with the make_ functions.
int ofdpa_client::ofdpaTunnelPortCreate(const ofdpa::TunnelPortCreate &request) {
  return call(*stub, under_way, QUENTA_RPC(ofdpaTunnelPortCreate), request,
              {made});
}

int ofdpa_client::ofdpaTunnelAccessPortCreate(uint32_t port_num,
                                              const std::string &name,
                                              uint32_t physical_port,
                                              uint16_t vlan_id, bool untagged) {
  // The port type and the part of the config filled in next belong together: ACCESS goes with
  // access_port_config, ENDPOINT with endpoint_config.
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

// The parameter is called port because the name port_num would hide the helper used in the body.
int ofdpa_client::ofdpaTunnelPortDelete(uint32_t port) {
  return call(*stub, under_way, QUENTA_RPC(ofdpaTunnelPortDelete),
              port_num(port), {gone});
}

int ofdpa_client::ofdpaTunnelNextHopCreate(uint32_t next_hop_id,
                                           uint64_t src_mac, uint64_t dst_mac,
                                           uint32_t physical_port,
                                           uint16_t vlan_id) {
  return call(*stub, under_way, QUENTA_RPC(ofdpaTunnelNextHopCreate),
              next_hop(next_hop_id, src_mac, dst_mac, physical_port, vlan_id),
              {made});
}

int ofdpa_client::ofdpaTunnelNextHopDelete(uint32_t next_hop_id) {
  ofdpa::NextHopId request;
  request.set_next_hop_id(next_hop_id);
  return call(*stub, under_way, QUENTA_RPC(ofdpaTunnelNextHopDelete), request,
              {gone});
}

// Has no on_repeat: a repeat sends the same values again, and OFDPA_E_NOT_FOUND is reported in any
// round.
int ofdpa_client::ofdpaTunnelNextHopModify(uint32_t next_hop_id,
                                           uint64_t src_mac, uint64_t dst_mac,
                                           uint32_t physical_port,
                                           uint16_t vlan_id) {
  return call(*stub, under_way, QUENTA_RPC(ofdpaTunnelNextHopModify),
              next_hop(next_hop_id, src_mac, dst_mac, physical_port, vlan_id));
}

int ofdpa_client::ofdpaTunnelPortTenantAdd(uint32_t port, uint32_t tunnel_id) {
  return call(*stub, under_way, QUENTA_RPC(ofdpaTunnelPortTenantAdd),
              port_tenant(port, tunnel_id), {made});
}

int ofdpa_client::ofdpaTunnelPortTenantDelete(uint32_t port,
                                              uint32_t tunnel_id) {
  return call(*stub, under_way, QUENTA_RPC(ofdpaTunnelPortTenantDelete),
              port_tenant(port, tunnel_id), {gone});
}

int ofdpa_client::ofdpaPortSourceMacLearningSet(uint32_t port, uint32_t mode) {
  return call(*stub, under_way, QUENTA_RPC(ofdpaPortSourceMacLearningSet),
              learning(port, mode));
}

int ofdpa_client::ofdpaPortSourceMacMoveLearningSet(uint32_t port,
                                                    uint32_t mode) {
  return call(*stub, under_way, QUENTA_RPC(ofdpaPortSourceMacMoveLearningSet),
              learning(port, mode));
}

int ofdpa_client::ofdpaStgReset() {
  return call(*stub, under_way, QUENTA_RPC(ofdpaStgReset), ofdpa::Empty());
}

// If the first round broke, the repeat destroys the group and then creates it, so it works whether
// or not the group had been made.
int ofdpa_client::ofdpaStgCreate(uint16_t id) {
  return call(*stub, under_way, QUENTA_RPC(ofdpaStgCreate), stg_id(id),
              {0, &stub_t::ofdpaStgDestroy});
}

// The mirror of ofdpaStgCreate: a repeat creates the group first, so that the destroy finds one
// even if the broken round had already removed it.
int ofdpa_client::ofdpaStgDestroy(uint16_t id) {
  return call(*stub, under_way, QUENTA_RPC(ofdpaStgDestroy), stg_id(id),
              {0, &stub_t::ofdpaStgCreate});
}

// The VLAN comes first and the group second. Both are plain integers, so swapped arguments would
// compile unnoticed.
int ofdpa_client::ofdpaStgVlanAdd(uint16_t vlan_id, uint32_t id) {
  ofdpa::StgVlan request;
  request.mutable_stg_id()->set_id(id);
  request.mutable_vlan_id()->set_id(vlan_id);
  return call(*stub, under_way, QUENTA_RPC(ofdpaStgVlanAdd), request);
}

int ofdpa_client::ofdpaStgStatePortSet(uint32_t port, const std::string &state,
                                       uint32_t id) {
  ofdpa::StpInterfaceState request;
  request.set_port_num(port);
  request.set_port_state(state);
  request.mutable_stg_id()->set_id(id);
  return call(*stub, under_way, QUENTA_RPC(ofdpaStgStatePortSet), request);
}

int ofdpa_client::OfdpaTrunkCreate(uint32_t lag_id, const std::string &name,
                                   uint8_t lag_type) {
  ofdpa::TrunkCreate request;
  request.set_lag_id(lag_id);
  request.set_name(name);
  // The number is cast without a range check, so the caller has to pass a valid ofdpa::LagType
  // value.
  request.set_lag_type(static_cast<ofdpa::LagType>(lag_type));
  return call(*stub, under_way, QUENTA_RPC(ofdpaTrunkCreate), request, {made});
}

int ofdpa_client::OfdpaTrunkDelete(uint32_t lag_id) {
  return call(*stub, under_way, QUENTA_RPC(ofdpaTrunkDelete), port_num(lag_id),
              {gone});
}

int ofdpa_client::ofdpaTrunkPortPSCSet(uint32_t lag_id, uint8_t lag_type) {
  ofdpa::PSC request;
  request.set_lag_id(lag_id);
  request.set_lag_type(static_cast<ofdpa::LagType>(lag_type));
  return call(*stub, under_way, QUENTA_RPC(ofdpaTrunkPortPSCSet), request);
}

// Takes the member port before the LAG, unlike the other trunk calls that start with lag_id.
int ofdpa_client::OfdpaPortTrunkGroupSet(uint32_t member_port,
                                         uint32_t lag_id) {
  ofdpa::TrunkGroupSet request;
  request.set_lag_id(lag_id);
  request.set_member(member_port);
  return call(*stub, under_way, QUENTA_RPC(ofdpaPortTrunkGroupSet), request);
}

int ofdpa_client::OfdpaTrunkPortMemberActiveSet(uint32_t member_port,
                                                uint32_t lag_id,
                                                uint32_t active) {
  ofdpa::PortMemberActiveSet request;
  request.set_lag_id(lag_id);
  request.set_member(member_port);
  // The message holds a bool, so any non-zero value counts as active: 2 is sent as true.
  request.set_active(active != 0);
  return call(*stub, under_way, QUENTA_RPC(ofdpaTrunkPortMemberActiveSet),
              request);
}

int ofdpa_client::ofdpaPortKnetCreate(uint32_t port) {
  return call(*stub, under_way, QUENTA_RPC(ofdpaPortKnetCreate), port_num(port),
              {made});
}

int ofdpa_client::ofdpaPortKnetDelete(uint32_t port) {
  return call(*stub, under_way, QUENTA_RPC(ofdpaPortKnetDelete), port_num(port),
              {gone});
}

int ofdpa_client::ofdpaRxRateSet(int32_t pps) {
  ofdpa::Pps request;
  request.set_pps(pps);
  return call(*stub, under_way, QUENTA_RPC(ofdpaRxRateSet), request);
}

#undef QUENTA_RPC

// Fills only what tunnel ports have in common. The caller still has to add the access or endpoint
// part that matches type before sending.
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
  // The setter's spelling comes from the field name in the message definition and has to match it.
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
  // The UDP ports and the entropy flag sit in the VXLAN part of the info, in line with the VXLAN
  // protocol that make_tunnel_port sets.
  auto *vxlan = config.mutable_info()->mutable_vxlan_info();
  vxlan->set_terminator_udp_dst_port(terminator_udp_dst_port);
  vxlan->set_initiator_udp_dst_port(initiator_udp_dst_port);
  vxlan->set_use_entropy(use_entropy);
  return config;
}

} // namespace quenta
