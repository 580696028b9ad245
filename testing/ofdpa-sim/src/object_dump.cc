/*
 * Turns a set of switch objects into text lines, grouped by kind in a fixed sequence that starts
 * with tenants and ends with groups. object_lines walks each container in its own iteration order,
 * writes the short kinds itself and hands tunnel ports, flows and buckets to helpers that build
 * one piece of text. Flows are the exception to container order: their lines are collected apart
 * and sorted before they join the rest. Ports, group ids, cookies and MAC addresses take their
 * form from the shared text functions. Nothing is kept between calls and the objects are only
 * read.
 */
#include "object_dump.h"

#include <algorithm>

#include <arpa/inet.h>

#include "of13_text.h"

namespace ofdpa_sim {
namespace {

std::string ipv4_text(uint32_t host_order) {
  const uint32_t n = htonl(host_order);
  char buf[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, &n, buf, sizeof buf) ? buf : "?";
}

std::string mac_of(const ofdpaMacAddr_t &m) { return mac_text(m.addr); }

std::string proto_text(uint32_t proto) { return proto == OFDPA_TUNNEL_PROTO_VXLAN ? "vxlan" : std::to_string(proto); }

// The port type decides which member of cfg is read, so a new type needs its own branch here
// before its settings can be shown.
std::string tunnel_port_line(uint32_t no, const ofdpa_standin::tunnel_port &p) {
  // An empty name is written as "-", so that the name key keeps a value and the line keeps its
  // shape.
  std::string line = "tunnel-port " + port_text(no) + " name=" + (p.name.empty() ? "-" : p.name);
  const auto &c = p.config;
  line += " proto=" + proto_text(c.proto);
  if (c.type == OFDPA_TUNNEL_PORT_TYPE_ACCESS) {
    const auto &a = c.cfg.access;
    line += " type=access port=" + port_text(a.physicalPortNum) + " vlan=" + std::to_string(a.vlanId) +
            " untagged=" + std::to_string(a.untagged) + " etag=" + std::to_string(a.etag) +
            " use_etag=" + std::to_string(a.useEtag);
  } else if (c.type == OFDPA_TUNNEL_PORT_TYPE_ENDPOINT) {
    const auto &e = c.cfg.endpoint;
    line += " type=endpoint remote=" + ipv4_text(e.remoteEndpoint) + " local=" + ipv4_text(e.localEndpoint) +
            " ttl=" + std::to_string(e.ttl) + " ecmp=" + std::to_string(e.ecmp) +
            " next_hop=" + std::to_string(e.nextHopId) +
            " terminator_udp=" + std::to_string(e.protocolInfo.terminatorUdpDstPort) +
            " initiator_udp=" + std::to_string(e.protocolInfo.initiatorUdpDstPort) +
            " udp_src=" + std::to_string(e.protocolInfo.udpSrcPortIfNoEntropy) +
            " entropy=" + std::to_string(e.protocolInfo.useEntropy);
  } else {
    // A type that is neither access nor endpoint is shown by number, and no member of cfg is
    // touched.
    line += " type=" + std::to_string(c.type);
  }
  std::string tenants;
  // The comma depends on what has been gathered so far, so none leads or trails: tenants 10 and 20
  // give "10,20". An empty set becomes "none" below.
  for (uint32_t t : p.tenants)
    tenants += (tenants.empty() ? "" : ",") + std::to_string(t);
  return line + " tenants=" + (tenants.empty() ? "none" : tenants);
}

// The table id selects the member of flowData to read, and the match and action parts must come
// from that same member. Table, priority and cookie open the line for every table, so the sort in
// object_lines groups flows by them first.
std::string rpc_flow_line(const ofdpaFlowEntry_t &f) {
  std::string line = "rpc-flow table=" + std::to_string(f.tableId) + " priority=" + std::to_string(f.priority) +
                     " cookie=" + cookie_text(f.cookie);
  const auto &d = f.flowData;
  switch (f.tableId) {
  case OFDPA_FLOW_TABLE_ID_INGRESS_PORT:
    return line + " tunnel_id=" + std::to_string(d.ingressPortFlowEntry.match_criteria.tunnelId) +
           " goto=" + std::to_string(d.ingressPortFlowEntry.gotoTableId);
  // VLAN id and mask are written in decimal here, unlike the 0x form of the OpenFlow matches: id
  // 0x100a with mask 0x1fff reads "vlan=4106/8191".
  case OFDPA_FLOW_TABLE_ID_VLAN:
    return line + " in_port=" + port_text(d.vlanFlowEntry.match_criteria.inPort) +
           " vlan=" + std::to_string(d.vlanFlowEntry.match_criteria.vlanId) +
           "/" + std::to_string(d.vlanFlowEntry.match_criteria.vlanIdMask) +
           " set_vlan=" + std::to_string(d.vlanFlowEntry.setVlanIdAction) +
           " new_vlan=" + std::to_string(d.vlanFlowEntry.newVlanId) +
           " goto=" + std::to_string(d.vlanFlowEntry.gotoTableId);
  case OFDPA_FLOW_TABLE_ID_TERMINATION_MAC: {
    const auto &m = d.terminationMacFlowEntry.match_criteria;
    return line + " in_port=" + port_text(m.inPort) + " eth_type=" + std::to_string(m.etherType) +
           " eth_dst=" + mac_of(m.destMac) + "/" + mac_of(m.destMacMask) + " vlan=" + std::to_string(m.vlanId) +
           "/" + std::to_string(m.vlanIdMask) + " goto=" + std::to_string(d.terminationMacFlowEntry.gotoTableId);
  }
  case OFDPA_FLOW_TABLE_ID_UNICAST_ROUTING: {
    const auto &m = d.unicastRoutingFlowEntry.match_criteria;
    return line + " eth_type=" + std::to_string(m.etherType) + " ipv4_dst=" + ipv4_text(m.dstIp4) + "/" +
           ipv4_text(m.dstIp4Mask) + " group=" + group_text(d.unicastRoutingFlowEntry.groupID) +
           " goto=" + std::to_string(d.unicastRoutingFlowEntry.gotoTableId);
  }
  case OFDPA_FLOW_TABLE_ID_BRIDGING: {
    const auto &m = d.bridgingFlowEntry.match_criteria;
    return line + " tunnel_id=" + std::to_string(m.tunnelId) + " eth_dst=" + mac_of(m.destMac) + "/" +
           mac_of(m.destMacMask) + " group=" + group_text(d.bridgingFlowEntry.groupID) +
           " tunnel_port=" + port_text(d.bridgingFlowEntry.tunnelLogicalPort) +
           " goto=" + std::to_string(d.bridgingFlowEntry.gotoTableId);
  }
  // A table without a case of its own gets the common part alone.
  default:
    return line;
  }
}

// The top four bits of the group id give the group type, which decides the part of bucketData to
// read: 0x20000001 >> 28 is 2, the type that ofdpa_group_kind calls "l3_unicast". The id passed in
// must therefore be that of the group holding the bucket.
std::string rpc_bucket_text(uint32_t group_id, const ofdpaGroupBucketEntry_t &b) {
  std::string text = "bucket" + std::to_string(b.bucketIndex) + "(";
  switch (group_id >> 28) {
  case 0:
    text += "output=" + port_text(b.bucketData.l2Interface.outputPort) +
            ",pop_vlan=" + std::to_string(b.bucketData.l2Interface.popVlanTag);
    break;
  case 2:
    // Only the low 12 bits of the VLAN id are shown, so 0x100a is written as 10.
    text += "src=" + mac_of(b.bucketData.l3Unicast.srcMac) + ",dst=" + mac_of(b.bucketData.l3Unicast.dstMac) +
            ",vlan=" + std::to_string(b.bucketData.l3Unicast.vlanId & 0xfff) +
            ",group=" + group_text(b.referenceGroupId);
    break;
  case 8:
    text += "output=" + port_text(b.bucketData.l2Overlay.outputPort);
    break;
  // The remaining types show just the group they refer to, and bucketData is left unread.
  default:
    text += "reference=" + group_text(b.referenceGroupId);
  }
  return text + ")";
}

} // namespace

// A kind without objects adds no line, but the learning and rx-rate lines are written in any case,
// so the result is never empty.
std::vector<std::string> object_lines(const ofdpa_standin::switch_objects &o) {
  std::vector<std::string> lines;
  for (const auto &t : o.tenants)
    lines.push_back("tenant " + std::to_string(t.first) + " proto=" + proto_text(t.second.proto) +
                    " vni=" + std::to_string(t.second.vni) + " mcast_ip=" + ipv4_text(t.second.mcastIp) +
                    " mcast_next_hop=" + std::to_string(t.second.mcastNextHopId));
  for (const auto &n : o.next_hops)
    lines.push_back("next-hop " + std::to_string(n.first) + " proto=" + proto_text(n.second.proto) +
                    " src=" + mac_of(n.second.srcAddr) + " dst=" + mac_of(n.second.dstAddr) +
                    " port=" + port_text(n.second.physicalPortNum) + " vlan=" + std::to_string(n.second.vlanId));
  for (const auto &p : o.tunnel_ports)
    lines.push_back(tunnel_port_line(p.first, p.second));
  for (const auto &t : o.trunks) {
    std::string members;
    // Members are keyed by port, with the flag as value: port 1 set and port 2 clear give
    // "1:active,2:inactive".
    for (const auto &m : t.second.members)
      members += (members.empty() ? "" : ",") + port_text(m.first) + (m.second ? ":active" : ":inactive");
    lines.push_back("trunk " + port_text(t.first) + " name=" + (t.second.name.empty() ? "-" : t.second.name) +
                    " psc=" + std::to_string(t.second.psc) + " members=" + (members.empty() ? "none" : members));
  }
  for (const auto &s : o.stgs) {
    std::string vlans, states;
    for (uint32_t v : s.second.vlans)
      vlans += (vlans.empty() ? "" : ",") + std::to_string(v);
    // The key 0xffffffff marks the state that holds for all ports. It is caught before port_text,
    // which would write that number as "any".
    for (const auto &p : s.second.port_states)
      states += (states.empty() ? "" : ",") + (p.first == 0xffffffffu ? std::string("all") : port_text(p.first)) +
                ":" + p.second;
    lines.push_back("stg " + std::to_string(s.first) + " vlans=" + (vlans.empty() ? "none" : vlans) +
                    " ports=" + (states.empty() ? "none" : states));
  }
  // The first literal is made a std::string because adding two plain character pointers would not
  // compile. A mode other than OFDPA_ENABLE reads as disabled.
  lines.push_back(std::string("learning mode=") + (o.learning == OFDPA_ENABLE ? "enabled" : "disabled") +
                  " dest=" + port_text(o.learning_cfg.destPortNum));
  for (const auto &p : o.port_learning)
    lines.push_back("port-learning " + port_text(p.first) + " mode=" + std::to_string(p.second));
  for (const auto &p : o.port_move_learning)
    lines.push_back("port-move-learning " + port_text(p.first) + " mode=" + std::to_string(p.second));
  for (uint32_t p : o.mirror_ports)
    lines.push_back("mirror-port " + port_text(p));
  // The key is a pair, mirror port first and source port second, so one mirror port may have
  // several lines.
  for (const auto &m : o.mirror_sources)
    lines.push_back("mirror-source " + port_text(m.first.first) + " source=" + port_text(m.first.second) +
                    " type=" + std::to_string(m.second));
  for (uint32_t p : o.knet_ports)
    lines.push_back("knet " + port_text(p));
  lines.push_back("rx-rate " + std::to_string(o.rx_rate));
  // Kept in the order they came; listed in text order, so that equal tables
  // give equal dumps.
  std::vector<std::string> flows;
  for (const auto &f : o.flows)
    flows.push_back(rpc_flow_line(f));
  // The order is that of characters, not numbers: "table=10" comes before "table=5". It serves
  // comparison of dumps, and sorting the flows in their own vector leaves the other lines where
  // they are.
  std::sort(flows.begin(), flows.end());
  lines.insert(lines.end(), flows.begin(), flows.end());
  // A group and its buckets share one line, starting for example "rpc-group 0x20000001
  // l3_unicast". A group without buckets ends after its kind.
  for (const auto &g : o.groups) {
    std::string line = "rpc-group " + group_text(g.first) + " " + ofdpa_group_kind(g.first);
    for (const auto &b : g.second)
      line += " " + rpc_bucket_text(g.first, b.second);
    lines.push_back(line);
  }
  return lines;
}

} // namespace ofdpa_sim
