// Flow entries, groups and group buckets added through the client library.
#include <glog/logging.h>

#include "ofdpa_rpc_service.h"
#include "service_answers.h"

namespace ofdpa_rpcd {

using grpc::Status;

namespace {

// It is ORed onto a plain id, so VLAN 10 becomes 0x100a. An id that already carries the bit is
// unchanged.
constexpr uint32_t vlan_present = 0x1000; // the OpenFlow VLAN-present bit

// Fills the table's flow data; false for a table this server does not add.
bool fill_flow_data(const ofdpa::FlowEntry& rq, ofdpaFlowEntry_t& flow) {
  // The caller passes a zeroed entry, so each field not assigned below stays 0.
  const auto& data = rq.flow_data();
  auto& out = flow.flowData;
  // Each case fills the flowData member that belongs to its table, and the two must agree because
  // tableId tells the library which one to read. The next table is fixed here: ingress port leads
  // to bridging, VLAN to termination MAC, then to unicast routing, while routing and bridging both
  // lead to the ACL table.
  switch (rq.table_id()) {
  case OFDPA_FLOW_TABLE_ID_INGRESS_PORT: {
    LOG(INFO) << "table-id: OFDPA_FLOW_TABLE_ID_INGRESS_PORT";
    const auto& in = data.flow_entry_ingress_port();
    auto& e = out.ingressPortFlowEntry;
    e.match_criteria.tunnelId = in.match_criteria().tunnel_id();
    // An all-ones mask makes the tunnel id an exact match.
    e.match_criteria.tunnelIdMask = 0xffffffffu;
    e.match_criteria.endMask = 0xffffffffu;
    e.gotoTableId = OFDPA_FLOW_TABLE_ID_BRIDGING;
    return true;
  }
  case OFDPA_FLOW_TABLE_ID_VLAN: {
    LOG(INFO) << "table-id: OFDPA_FLOW_TABLE_ID_VLAN";
    const auto& in = data.flow_entry_vlan();
    auto& e = out.vlanFlowEntry;
    e.match_criteria.inPort = in.match_criteria().in_port();
    // The match id and its mask are passed on as sent, without vlan_present being added, so the
    // sender has to include that bit where it is wanted. Only the new id below gets it here.
    e.match_criteria.vlanId = static_cast<uint16_t>(in.match_criteria().vlan_id());
    e.match_criteria.vlanIdMask = static_cast<uint16_t>(in.match_criteria().vlan_id_mask());
    e.gotoTableId = OFDPA_FLOW_TABLE_ID_TERMINATION_MAC;
    e.setVlanIdAction = static_cast<uint16_t>(in.set_vlan_id_action());
    e.newVlanId = static_cast<uint16_t>(in.new_vlan_id() | vlan_present);
    return true;
  }
  case OFDPA_FLOW_TABLE_ID_TERMINATION_MAC: {
    LOG(INFO) << "table-id: OFDPA_FLOW_TABLE_ID_TERMINATION_MAC";
    const auto& in = data.flow_entry_termination_mac();
    auto& e = out.terminationMacFlowEntry;
    e.match_criteria.inPort = in.match_criteria().in_port();
    e.match_criteria.inPortMask = 0xffffffffu;
    e.match_criteria.etherType = static_cast<uint16_t>(in.match_criteria().eth_type());
    set_ofdpa_mac(e.match_criteria.destMac, in.match_criteria().dst_mac());
    set_ofdpa_mac(e.match_criteria.destMacMask, in.match_criteria().dst_mac_mask());
    // Here the sender gives a plain VLAN id and the bit is added for it, unlike in the VLAN
    // table's match.
    e.match_criteria.vlanId = static_cast<uint16_t>(in.match_criteria().vlan_id() | vlan_present);
    // Covers the 12 id bits and the present bit, so the VLAN is matched exactly: 0x100a matches
    // VLAN 10 and nothing else.
    e.match_criteria.vlanIdMask = 0x1fff;
    e.gotoTableId = OFDPA_FLOW_TABLE_ID_UNICAST_ROUTING;
    e.outputPort = 0;
    return true;
  }
  case OFDPA_FLOW_TABLE_ID_UNICAST_ROUTING: {
    LOG(INFO) << "table-id: OFDPA_FLOW_TABLE_ID_UNICAST_ROUTING";
    const auto& in = data.flow_entry_unicast_routing();
    auto& e = out.unicastRoutingFlowEntry;
    e.match_criteria.etherType = static_cast<uint16_t>(in.match_criteria().eth_type());
    e.match_criteria.dstIp4 = in.match_criteria().dst_ip();
    // The prefix mask is honoured; a sender that leaves it unset (0) gets a
    // host route, as before.
    const uint32_t mask = in.match_criteria().dst_ip_mask();
    // 0xffffff00 is kept and gives a /24 route, while 0 turns into 0xffffffff, a /32.
    e.match_criteria.dstIp4Mask = mask != 0 ? mask : 0xffffffffu;
    e.gotoTableId = OFDPA_FLOW_TABLE_ID_ACL_POLICY;
    e.groupID = in.group_id();
    return true;
  }
  case OFDPA_FLOW_TABLE_ID_BRIDGING: {
    LOG(INFO) << "table-id: OFDPA_FLOW_TABLE_ID_BRIDGING";
    const auto& in = data.flow_entry_bridging();
    auto& e = out.bridgingFlowEntry;
    // A zero mask leaves the VLAN out of the match; bridging entries are told apart by tunnel id
    // and destination MAC instead.
    e.match_criteria.vlanId = 0;
    e.match_criteria.vlanIdMask = 0;
    e.match_criteria.tunnelId = in.match_criteria().tunnel_id();
    e.match_criteria.tunnelIdMask = 0xffffffffu;
    set_ofdpa_mac(e.match_criteria.destMac, in.match_criteria().dst_mac());
    // The MAC mask is used as sent. An unset one stays 0 and is not widened to an exact match, in
    // contrast to the route mask above.
    set_ofdpa_mac(e.match_criteria.destMacMask, in.match_criteria().dst_mac_mask());
    e.gotoTableId = OFDPA_FLOW_TABLE_ID_ACL_POLICY;
    e.groupID = in.group_id();
    e.tunnelLogicalPort = in.tunnel_logical_port();
    e.outputPort = 0;
    return true;
  }
  default:
    return false;
  }
}

} // namespace

Status OfdpaRpcServiceImpl::ofdpaFlowAdd(Ctx*, const ofdpa::FlowEntry* rq, ofdpa::OfdpaStatus* reply) {
  LOG(INFO) << "ofdpaFlowAdd received";
  // Zeroing the whole entry matters, because fill_flow_data sets only some of the fields.
  ofdpaFlowEntry_t flow{};
  flow.tableId = rq->table_id();
  flow.priority = rq->priority();
  flow.cookie = rq->cookie();
  // Timeouts stay 0: entries added here never expire.
  if (!fill_flow_data(*rq, flow)) {
    LOG(INFO) << "not implemented table-id: " << rq->table_id();
    // An unsupported table is reported inside a successful call and never reaches the library, so
    // clients must look at the reply status as well as the call status.
    reply->set_status(ofdpa::OfdpaStatus_OfdpaStatusCode_OFDPA_NOT_IMPLEMENTED_YET);
    return Status::OK;
  }
  // The leading :: is needed: inside this method the plain name would find the member function,
  // not the library call. The other handlers do the same.
  const int rv = locked([&] { return ::ofdpaFlowAdd(&flow); });
  LOG(INFO) << "rv: " << rv;
  reply->set_status(s2s(rv));
  LOG(INFO) << "Status:" << reply->status();
  return Status::OK;
}

Status OfdpaRpcServiceImpl::ofdpaGroupAdd(Ctx*, const ofdpa::GroupEntry* rq, ofdpa::OfdpaStatus* reply) {
  LOG(INFO) << "ofdpaGroupAdd received";
  ofdpaGroupEntry_t group{};
  // Only the id is passed on. Buckets are added separately through ofdpaGroupBucketEntryAdd.
  group.groupId = rq->group_id();
  const int rv = locked([&] { return ::ofdpaGroupAdd(&group); });
  LOG(INFO) << "rv: " << rv;
  return status_answer(reply, rv);
}

Status OfdpaRpcServiceImpl::ofdpaGroupBucketEntryAdd(Ctx*, const ofdpa::GroupBucketEntry* rq,
                                                     ofdpa::OfdpaStatus* reply) {
  LOG(INFO) << "ofdpaGroupBucketEntryAdd received";
  ofdpaGroupBucketEntry_t bucket{};
  bucket.groupId = rq->group_id();
  bucket.bucketIndex = rq->bucket_index();
  const auto& data = rq->bucket_data();
  // The type field decides which part of bucket_data is read, so it must name the part that was
  // sent. Reading a protobuf member that is not set yields default values, which would put zeroes
  // in the bucket.
  switch (rq->type()) {
  case ofdpa::GroupBucketData::kL2Interface:
    bucket.bucketData.l2Interface.outputPort = data.l2_interface().output_port();
    bucket.bucketData.l2Interface.popVlanTag = data.l2_interface().pop_vlan_tag();
    break;
  case ofdpa::GroupBucketData::kL3Unicast:
    set_ofdpa_mac(bucket.bucketData.l3Unicast.srcMac, data.l3_unicast().src_mac());
    set_ofdpa_mac(bucket.bucketData.l3Unicast.dstMac, data.l3_unicast().dst_mac());
    // The sender gives a plain VLAN id, as for the flow entries: 10 is passed on as 0x100a.
    bucket.bucketData.l3Unicast.vlanId = data.l3_unicast().vlan_id() | vlan_present;
    // Set for this bucket type alone; the others leave the reference at 0.
    bucket.referenceGroupId = rq->reference_group_id();
    break;
  case ofdpa::GroupBucketData::kL2Overlay:
    bucket.bucketData.l2Overlay.outputPort = data.l2_overlay().output_port();
    break;
  default:
    // The bucket then goes to the library with its group id and index but zeroed data, and the
    // library's result becomes the answer.
    break;
  }
  const int rv = locked([&] { return ::ofdpaGroupBucketEntryAdd(&bucket); });
  LOG(INFO) << "rv: " << rv;
  return status_answer(reply, rv);
}

} // namespace ofdpa_rpcd
