// What the C calls of the OF-DPA client stand-in do in this process: each
// records its arguments, honours a scripted failure, and otherwise acts on
// the shared objects. The C functions themselves are the forwarding wrappers
// of ofdpa_client_standin_forward.cpp.
#include "ofdpa_client_standin.h"
#include "ofdpa_client_standin_calls.h"

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>

#include "ofdpa_client_standin_state.h"

namespace {

using ofdpa_standin::call_record;
using ofdpa_standin::standin_state;
using ofdpa_standin::switch_objects;

// Results of the stand-in's diagnostic shell (0 is success).
constexpr int shell_usage = -1;
// These go back through call::run unchanged, so a caller of ofdpaBcmCommand gets the shell's own
// number.
constexpr int shell_not_found = -7;
constexpr int shell_exists = -8;

// 17 characters and the terminating zero fill the buffer exactly: six pairs of hex digits and five
// colons.
std::string mac_text(const ofdpaMacAddr_t& m) {
  char buf[18];
  snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", m.addr[0], m.addr[1], m.addr[2],
           m.addr[3], m.addr[4], m.addr[5]);
  return buf;
}

// Carries one C call from its arguments to its log entry. A wrapper constructs it with the
// function's name, chains the argument methods in the order the log should show, and ends with
// run, which moves the record away; an object therefore serves for a single run.
class call {
public:
  explicit call(const char* function) { record_.function = function; }

  // Numbers are logged in decimal: 0x0a000001 reads 167772161 in the log.
  call& arg(const char* name, uint64_t value) { return text(name, std::to_string(value)); }
  // For signed values; through arg, -1 would be widened to 18446744073709551615.
  call& sarg(const char* name, int64_t value) { return text(name, std::to_string(value)); }
  call& mac(const char* name, const ofdpaMacAddr_t& m) { return text(name, mac_text(m)); }
  call& text(const char* name, std::string value) {
    record_.args.emplace_back(name, std::move(value));
    return *this;
  }

  // Performs the call under the state's mutex, so that the result, the change to the objects and
  // the log entry belong together for other threads. The action runs with the lock held and must
  // not take it again.
  OFDPA_ERROR_t run(const std::function<int(switch_objects&)>& action) {
    auto& st = standin_state();
    std::lock_guard<std::mutex> lock(st.mutex());
    int rv = 0;
    // A scripted result comes first and replaces the action entirely: the objects stay as they
    // were, and initialisation is not checked. Without one, a call before ofdpaClientInitialize
    // fails with OFDPA_E_UNAVAIL.
    if (!st.scripted_result(record_.function, &rv)) {
      if (!st.objects().initialized && record_.function != "ofdpaClientInitialize")
        rv = OFDPA_E_UNAVAIL;
      else
        rv = action(st.objects());
    }
    // Failed, scripted and refused calls are logged like successful ones, with the result the
    // caller gets.
    record_.result = rv;
    st.log_call(std::move(record_));
    return static_cast<OFDPA_ERROR_t>(rv);
  }

private:
  call_record record_;
};

// Takes the length from the descriptor, not from a terminator, so a wrong size shows in the log. A
// null pointer gives an empty text.
std::string buffer_text(const ofdpa_buffdesc& b) {
  return b.pstart ? std::string(b.pstart, b.size) : std::string();
}

// The step behind the NextGet calls: finds the smallest key above `after`, which need not exist
// itself. With keys 5 and 9, 0 gives 5, 5 gives 9, and 9 gives OFDPA_E_NOT_FOUND with *next
// untouched. A walk thus survives the deletion of the object it stands on.
template <typename Map, typename Key>
int next_key(const Map& m, Key after, uint32_t* next) {
  auto it = m.upper_bound(after);
  if (it == m.end())
    return OFDPA_E_NOT_FOUND;
  *next = it->first;
  return OFDPA_E_NONE;
}

// Logs the fields common to all flows and, between them, those of the flowData member that belongs
// to the table. A table without a case logs the common fields alone, so a new table needs a case
// here before a test can see its match and actions.
void log_flow(call& c, const ofdpaFlowEntry_t& f) {
  c.arg("tableId", f.tableId).arg("priority", f.priority);
  const auto& d = f.flowData;
  switch (f.tableId) {
  case OFDPA_FLOW_TABLE_ID_INGRESS_PORT:
    c.arg("inPort", d.ingressPortFlowEntry.match_criteria.inPort)
        .arg("inPortMask", d.ingressPortFlowEntry.match_criteria.inPortMask)
        .arg("tunnelId", d.ingressPortFlowEntry.match_criteria.tunnelId)
        .arg("tunnelIdMask", d.ingressPortFlowEntry.match_criteria.tunnelIdMask)
        .arg("endMask", d.ingressPortFlowEntry.match_criteria.endMask)
        .arg("gotoTableId", d.ingressPortFlowEntry.gotoTableId);
    break;
  case OFDPA_FLOW_TABLE_ID_VLAN:
    c.arg("inPort", d.vlanFlowEntry.match_criteria.inPort)
        .arg("vlanId", d.vlanFlowEntry.match_criteria.vlanId)
        .arg("vlanIdMask", d.vlanFlowEntry.match_criteria.vlanIdMask)
        .arg("gotoTableId", d.vlanFlowEntry.gotoTableId)
        .arg("setVlanIdAction", d.vlanFlowEntry.setVlanIdAction)
        .arg("newVlanId", d.vlanFlowEntry.newVlanId);
    break;
  case OFDPA_FLOW_TABLE_ID_TERMINATION_MAC:
    c.arg("inPort", d.terminationMacFlowEntry.match_criteria.inPort)
        .arg("inPortMask", d.terminationMacFlowEntry.match_criteria.inPortMask)
        .arg("etherType", d.terminationMacFlowEntry.match_criteria.etherType)
        .mac("destMac", d.terminationMacFlowEntry.match_criteria.destMac)
        .mac("destMacMask", d.terminationMacFlowEntry.match_criteria.destMacMask)
        .arg("vlanId", d.terminationMacFlowEntry.match_criteria.vlanId)
        .arg("vlanIdMask", d.terminationMacFlowEntry.match_criteria.vlanIdMask)
        .arg("gotoTableId", d.terminationMacFlowEntry.gotoTableId)
        .arg("outputPort", d.terminationMacFlowEntry.outputPort);
    break;
  case OFDPA_FLOW_TABLE_ID_UNICAST_ROUTING:
    c.arg("etherType", d.unicastRoutingFlowEntry.match_criteria.etherType)
        .arg("dstIp4", d.unicastRoutingFlowEntry.match_criteria.dstIp4)
        .arg("dstIp4Mask", d.unicastRoutingFlowEntry.match_criteria.dstIp4Mask)
        .arg("gotoTableId", d.unicastRoutingFlowEntry.gotoTableId)
        .arg("groupID", d.unicastRoutingFlowEntry.groupID);
    break;
  case OFDPA_FLOW_TABLE_ID_BRIDGING:
    c.arg("vlanId", d.bridgingFlowEntry.match_criteria.vlanId)
        .arg("vlanIdMask", d.bridgingFlowEntry.match_criteria.vlanIdMask)
        .arg("tunnelId", d.bridgingFlowEntry.match_criteria.tunnelId)
        .arg("tunnelIdMask", d.bridgingFlowEntry.match_criteria.tunnelIdMask)
        .mac("destMac", d.bridgingFlowEntry.match_criteria.destMac)
        .mac("destMacMask", d.bridgingFlowEntry.match_criteria.destMacMask)
        .arg("gotoTableId", d.bridgingFlowEntry.gotoTableId)
        .arg("groupID", d.bridgingFlowEntry.groupID)
        .arg("tunnelLogicalPort", d.bridgingFlowEntry.tunnelLogicalPort)
        .arg("outputPort", d.bridgingFlowEntry.outputPort);
    break;
  default:
    break;
  }
  c.arg("hard_time", f.hard_time).arg("idle_time", f.idle_time).arg("cookie", f.cookie);
}

// The type decides which part of cfg is read; for a type other than access and endpoint, type and
// proto alone are logged.
void log_tunnel_port_config(call& c, const ofdpaTunnelPortConfig_t& p) {
  c.arg("type", p.type).arg("proto", p.proto);
  if (p.type == OFDPA_TUNNEL_PORT_TYPE_ACCESS) {
    const auto& a = p.cfg.access;
    c.arg("physicalPortNum", a.physicalPortNum)
        .arg("vlanId", a.vlanId)
        .arg("etag", a.etag)
        .arg("untagged", a.untagged)
        .arg("useEtag", a.useEtag);
  } else if (p.type == OFDPA_TUNNEL_PORT_TYPE_ENDPOINT) {
    const auto& e = p.cfg.endpoint;
    c.arg("remoteEndpoint", e.remoteEndpoint)
        .arg("localEndpoint", e.localEndpoint)
        .arg("ttl", e.ttl)
        .arg("ecmp", e.ecmp)
        .arg("nextHopId", e.nextHopId)
        .arg("terminatorUdpDstPort", e.protocolInfo.terminatorUdpDstPort)
        .arg("initiatorUdpDstPort", e.protocolInfo.initiatorUdpDstPort)
        .arg("udpSrcPortIfNoEntropy", e.protocolInfo.udpSrcPortIfNoEntropy)
        .arg("useEntropy", e.protocolInfo.useEntropy);
  }
}

// Shared by create and modify, so both log a next hop with the same names in the same order.
call& log_next_hop_config(call& c, const ofdpaTunnelNextHopConfig_t& n) {
  return c.arg("proto", n.proto)
      .mac("srcAddr", n.srcAddr)
      .mac("dstAddr", n.dstAddr)
      .arg("physicalPortNum", n.physicalPortNum)
      .arg("vlanId", n.vlanId);
}

// Takes plain decimal digits only. The check comes before stoull because that would accept a sign
// or leading blanks. 4294967295 passes and 4294967296 does not; on failure *out keeps its value.
bool parse_u32(const std::string& word, uint32_t* out) {
  if (word.empty() || word.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const unsigned long long v = std::stoull(word);
  if (v > 0xffffffffull)
    return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// The "stg" commands of the diagnostic shell, on the spanning-tree groups.
int run_shell(switch_objects& o, const std::string& command) {
  // Words that are not there stay empty, which the b.empty() and c.empty() tests rely on, and a
  // sixth word in extra makes the command a usage error.
  std::istringstream in(command);
  std::string verb, sub, a, b, c, extra;
  in >> verb >> sub >> a >> b >> c >> extra;
  uint32_t id = 0;
  // The third word is a group id in each command, so it is parsed once before the subcommand is
  // looked at.
  if (verb != "stg" || !parse_u32(a, &id) || !extra.empty())
    return shell_usage;
  if (sub == "create" && b.empty()) {
    return o.stgs.emplace(id, ofdpa_standin::stg{}).second ? 0 : shell_exists;
  }
  if (sub == "destroy" && b.empty()) {
    // Group 1 cannot be destroyed; the answer is the same as for a group that does not exist.
    if (id == 1 || o.stgs.erase(id) == 0)
      return shell_not_found;
    return 0;
  }
  // The lookup is done early but judged only after the syntax, so a malformed command on an
  // unknown group is a usage error, not "not found".
  auto it = o.stgs.find(id);
  uint32_t vlan = 0;
  if ((sub == "add" || sub == "remove") && parse_u32(b, &vlan) && c.empty()) {
    if (it == o.stgs.end())
      return shell_not_found;
    if (sub == "add") {
      // A VLAN moves rather than being shared: with VLAN 10 in group 2, "stg add 3 10" takes it
      // out of 2 and puts it into 3. Adding it again to the same group succeeds. Removing it puts
      // it into no other group.
      for (auto& g : o.stgs)
        g.second.vlans.erase(vlan);
      it->second.vlans.insert(vlan);
    } else if (it->second.vlans.erase(vlan) == 0) {
      return shell_not_found;
    }
    return 0;
  }
  if (sub == "stp" && !c.empty()) {
    static const std::set<std::string> states = {"disable", "block", "listen", "learn", "forward"};
    // "all" is stored under the key 0xffffffff, beside the entries of single ports, which keep
    // their old state. Code that reads port_states has to look at both.
    uint32_t port = 0xffffffffu;
    if ((b != "all" && !parse_u32(b, &port)) || !states.count(c))
      return shell_usage;
    if (it == o.stgs.end())
      return shell_not_found;
    it->second.port_states[port] = c;
    return 0;
  }
  return shell_usage;
}

} // namespace

namespace ofdpa_standin {
namespace local {

// A null name is logged as an empty text but refused, and leaves the client uninitialised. Calling
// it again later succeeds.
OFDPA_ERROR_t ofdpaClientInitialize(char* clientName) {
  call c("ofdpaClientInitialize");
  c.text("clientName", clientName ? clientName : "");
  return c.run([&](switch_objects& o) {
    if (!clientName)
      return OFDPA_E_PARAM;
    o.initialized = true;
    return OFDPA_E_NONE;
  });
}

OFDPA_ERROR_t ofdpaBcmCommand(ofdpa_buffdesc buffer) {
  call c("ofdpaBcmCommand");
  const std::string command = buffer_text(buffer);
  // The size does not count the terminating zero: "stg create 2" has size 12, and the check below
  // reads the byte at index 12, so the caller's buffer must be one byte longer than its size.
  c.text("command", command).arg("size", buffer.size);
  return c.run([&](switch_objects& o) {
    // The text must end where its length says.
    if (!buffer.pstart || buffer.pstart[buffer.size] != '\0')
      return static_cast<int>(OFDPA_E_PARAM);
    // run_shell returns int, and a lambda without a declared return type needs the same type in
    // each return; hence the cast of the error code above.
    return run_shell(o, command);
  });
}

// Flows are appended in call order without a search for an equal one, so adding the same flow
// twice gives two entries and OFDPA_E_NONE both times.
OFDPA_ERROR_t ofdpaFlowAdd(ofdpaFlowEntry_t* flow) {
  call c("ofdpaFlowAdd");
  if (flow)
    log_flow(c, *flow);
  return c.run([&](switch_objects& o) {
    if (!flow)
      return OFDPA_E_PARAM;
    o.flows.push_back(*flow);
    return OFDPA_E_NONE;
  });
}

// Creates the group without buckets; they follow through ofdpaGroupBucketEntryAdd. An id that
// exists gives OFDPA_E_EXISTS, and the group keeps its buckets.
OFDPA_ERROR_t ofdpaGroupAdd(ofdpaGroupEntry_t* group) {
  call c("ofdpaGroupAdd");
  if (group)
    c.arg("groupId", group->groupId);
  return c.run([&](switch_objects& o) {
    if (!group)
      return OFDPA_E_PARAM;
    return o.groups.emplace(group->groupId, decltype(o.groups)::mapped_type{}).second
               ? OFDPA_E_NONE
               : OFDPA_E_EXISTS;
  });
}

OFDPA_ERROR_t ofdpaGroupBucketEntryAdd(ofdpaGroupBucketEntry_t* b) {
  call c("ofdpaGroupBucketEntryAdd");
  if (b) {
    // Both the L2 interface and the L3 unicast fields are logged whatever kind of group it is, so
    // a test must look at those that fit the group it made.
    c.arg("groupId", b->groupId).arg("bucketIndex", b->bucketIndex)
        .arg("referenceGroupId", b->referenceGroupId)
        .arg("l2Interface.outputPort", b->bucketData.l2Interface.outputPort)
        .arg("l2Interface.popVlanTag", b->bucketData.l2Interface.popVlanTag)
        .mac("l3Unicast.srcMac", b->bucketData.l3Unicast.srcMac)
        .mac("l3Unicast.dstMac", b->bucketData.l3Unicast.dstMac)
        .arg("l3Unicast.vlanId", b->bucketData.l3Unicast.vlanId);
  }
  return c.run([&](switch_objects& o) {
    if (!b)
      return OFDPA_E_PARAM;
    // The group has to be added first. The bucket index is unique within its group, and a second
    // bucket with the same index leaves the first in place. referenceGroupId is stored without
    // checking that such a group exists.
    auto g = o.groups.find(b->groupId);
    if (g == o.groups.end())
      return OFDPA_E_NOT_FOUND;
    return g->second.emplace(b->bucketIndex, *b).second ? OFDPA_E_NONE : OFDPA_E_EXISTS;
  });
}

// Tenants are keyed by tunnelId alone; a second create with the same id fails and keeps the first
// configuration.
OFDPA_ERROR_t ofdpaTunnelTenantCreate(uint32_t tunnelId, ofdpaTunnelTenantConfig_t* config) {
  call c("ofdpaTunnelTenantCreate");
  c.arg("tunnelId", tunnelId);
  if (config)
    c.arg("proto", config->proto).arg("vni", config->vni).arg("mcastIp", config->mcastIp)
        .arg("mcastNextHopId", config->mcastNextHopId);
  return c.run([&](switch_objects& o) {
    if (!config)
      return OFDPA_E_PARAM;
    return o.tenants.emplace(tunnelId, *config).second ? OFDPA_E_NONE : OFDPA_E_EXISTS;
  });
}

// Refuses while a tunnel port still lists the tenant, so a caller must unbind it with
// ofdpaTunnelPortTenantDelete first. An unknown id is reported before the bindings are looked at.
OFDPA_ERROR_t ofdpaTunnelTenantDelete(uint32_t tunnelId) {
  call c("ofdpaTunnelTenantDelete");
  c.arg("tunnelId", tunnelId);
  return c.run([&](switch_objects& o) {
    if (!o.tenants.count(tunnelId))
      return OFDPA_E_NOT_FOUND;
    for (const auto& p : o.tunnel_ports)
      if (p.second.tenants.count(tunnelId))
        return OFDPA_E_FAIL; // still bound to a tunnel port
    o.tenants.erase(tunnelId);
    return OFDPA_E_NONE;
  });
}

OFDPA_ERROR_t ofdpaTunnelTenantNextGet(uint32_t tunnelId, uint32_t* next) {
  call c("ofdpaTunnelTenantNextGet");
  c.arg("tunnelId", tunnelId);
  // The cast gives this return the int type of next_key, as the lambda's return type is deduced.
  return c.run([&](switch_objects& o) {
    if (!next)
      return static_cast<int>(OFDPA_E_PARAM);
    return next_key(o.tenants, tunnelId, next);
  });
}

OFDPA_ERROR_t ofdpaTunnelNextHopCreate(uint32_t nextHopId, ofdpaTunnelNextHopConfig_t* config) {
  call c("ofdpaTunnelNextHopCreate");
  c.arg("nextHopId", nextHopId);
  if (config)
    log_next_hop_config(c, *config);
  return c.run([&](switch_objects& o) {
    if (!config)
      return OFDPA_E_PARAM;
    return o.next_hops.emplace(nextHopId, *config).second ? OFDPA_E_NONE : OFDPA_E_EXISTS;
  });
}

// Replaces the whole configuration, so fields the caller left out are not kept from before.
// Endpoint ports refer to the next hop by id and need no change.
OFDPA_ERROR_t ofdpaTunnelNextHopModify(uint32_t nextHopId, ofdpaTunnelNextHopConfig_t* config) {
  call c("ofdpaTunnelNextHopModify");
  c.arg("nextHopId", nextHopId);
  if (config)
    log_next_hop_config(c, *config);
  return c.run([&](switch_objects& o) {
    if (!config)
      return OFDPA_E_PARAM;
    auto it = o.next_hops.find(nextHopId);
    if (it == o.next_hops.end())
      return OFDPA_E_NOT_FOUND;
    it->second = *config;
    return OFDPA_E_NONE;
  });
}

OFDPA_ERROR_t ofdpaTunnelNextHopDelete(uint32_t nextHopId) {
  call c("ofdpaTunnelNextHopDelete");
  c.arg("nextHopId", nextHopId);
  return c.run([&](switch_objects& o) {
    if (!o.next_hops.count(nextHopId))
      return OFDPA_E_NOT_FOUND;
    // The type is tested before cfg.endpoint is read, as an access port has no next hop there.
    for (const auto& p : o.tunnel_ports)
      if (p.second.config.type == OFDPA_TUNNEL_PORT_TYPE_ENDPOINT &&
          p.second.config.cfg.endpoint.nextHopId == nextHopId)
        return OFDPA_E_FAIL; // an endpoint still sends through it
    o.next_hops.erase(nextHopId);
    return OFDPA_E_NONE;
  });
}

OFDPA_ERROR_t ofdpaTunnelNextHopNextGet(uint32_t nextHopId, uint32_t* next) {
  call c("ofdpaTunnelNextHopNextGet");
  c.arg("nextHopId", nextHopId);
  return c.run([&](switch_objects& o) {
    if (!next)
      return static_cast<int>(OFDPA_E_PARAM);
    return next_key(o.next_hops, nextHopId, next);
  });
}

// The name follows the same rule as the shell command: a zero byte right after its size, or
// OFDPA_E_PARAM. The next hop an endpoint names is not looked up here, so its absence does not
// fail the call.
OFDPA_ERROR_t ofdpaTunnelPortCreate(uint32_t portNum, ofdpa_buffdesc name,
                                    ofdpaTunnelPortConfig_t* config) {
  call c("ofdpaTunnelPortCreate");
  c.arg("portNum", portNum).text("name", buffer_text(name)).arg("nameSize", name.size);
  if (config)
    log_tunnel_port_config(c, *config);
  return c.run([&](switch_objects& o) {
    if (!config || !name.pstart || name.pstart[name.size] != '\0')
      return OFDPA_E_PARAM;
    ofdpa_standin::tunnel_port port;
    port.name = buffer_text(name);
    port.config = *config;
    return o.tunnel_ports.emplace(portNum, port).second ? OFDPA_E_NONE : OFDPA_E_EXISTS;
  });
}

// A port goes only when its last tenant is unbound. Taking a tunnel down therefore runs in this
// order: unbind the tenants, delete the port, then delete the tenants and the next hop.
OFDPA_ERROR_t ofdpaTunnelPortDelete(uint32_t portNum) {
  call c("ofdpaTunnelPortDelete");
  c.arg("portNum", portNum);
  return c.run([&](switch_objects& o) {
    auto it = o.tunnel_ports.find(portNum);
    if (it == o.tunnel_ports.end())
      return OFDPA_E_NOT_FOUND;
    if (!it->second.tenants.empty())
      return OFDPA_E_FAIL; // tenants still bound
    o.tunnel_ports.erase(it);
    return OFDPA_E_NONE;
  });
}

OFDPA_ERROR_t ofdpaTunnelPortNextGet(uint32_t portNum, uint32_t* next) {
  call c("ofdpaTunnelPortNextGet");
  c.arg("portNum", portNum);
  return c.run([&](switch_objects& o) {
    if (!next)
      return static_cast<int>(OFDPA_E_PARAM);
    return next_key(o.tunnel_ports, portNum, next);
  });
}

// Both sides must exist, one error code covering either. The binding is kept on the port, where
// ofdpaTunnelTenantDelete and ofdpaTunnelPortDelete look for it.
OFDPA_ERROR_t ofdpaTunnelPortTenantAdd(uint32_t portNum, uint32_t tunnelId) {
  call c("ofdpaTunnelPortTenantAdd");
  c.arg("portNum", portNum).arg("tunnelId", tunnelId);
  return c.run([&](switch_objects& o) {
    auto it = o.tunnel_ports.find(portNum);
    if (it == o.tunnel_ports.end() || !o.tenants.count(tunnelId))
      return OFDPA_E_NOT_FOUND;
    return it->second.tenants.insert(tunnelId).second ? OFDPA_E_NONE : OFDPA_E_EXISTS;
  });
}

OFDPA_ERROR_t ofdpaTunnelPortTenantDelete(uint32_t portNum, uint32_t tunnelId) {
  call c("ofdpaTunnelPortTenantDelete");
  c.arg("portNum", portNum).arg("tunnelId", tunnelId);
  return c.run([&](switch_objects& o) {
    auto it = o.tunnel_ports.find(portNum);
    // The erase is part of the condition: an unknown port and a tenant that was not bound give the
    // same OFDPA_E_NOT_FOUND.
    if (it == o.tunnel_ports.end() || it->second.tenants.erase(tunnelId) == 0)
      return OFDPA_E_NOT_FOUND;
    return OFDPA_E_NONE;
  });
}

// Walks the tenants of one port in ascending order. With 10 and 20 bound, 10 gives 20 and 20 gives
// OFDPA_E_NOT_FOUND, which is also the answer for an unknown port.
OFDPA_ERROR_t ofdpaTunnelPortTenantNextGet(uint32_t portNum, uint32_t tunnelId, uint32_t* next) {
  call c("ofdpaTunnelPortTenantNextGet");
  c.arg("portNum", portNum).arg("tunnelId", tunnelId);
  return c.run([&](switch_objects& o) {
    auto it = o.tunnel_ports.find(portNum);
    if (!next)
      return static_cast<int>(OFDPA_E_PARAM);
    if (it == o.tunnel_ports.end())
      return static_cast<int>(OFDPA_E_NOT_FOUND);
    auto t = it->second.tenants.upper_bound(tunnelId);
    if (t == it->second.tenants.end())
      return static_cast<int>(OFDPA_E_NOT_FOUND);
    *next = *t;
    return static_cast<int>(OFDPA_E_NONE);
  });
}

// Creates a trunk from its name and selection value; ports join later through
// ofdpaPortTrunkGroupSet. An existing id is not overwritten.
OFDPA_ERROR_t ofdpaTrunkPortCreate(uint32_t lagId, ofdpa_buffdesc name,
                                   ofdpaTrunkPortSelection_t* selection) {
  call c("ofdpaTrunkPortCreate");
  c.arg("lagId", lagId).text("name", buffer_text(name)).arg("nameSize", name.size);
  if (selection)
    c.arg("psc", selection->psc);
  return c.run([&](switch_objects& o) {
    if (!selection || !name.pstart || name.pstart[name.size] != '\0')
      return OFDPA_E_PARAM;
    ofdpa_standin::trunk t;
    t.name = buffer_text(name);
    t.psc = selection->psc;
    return o.trunks.emplace(lagId, t).second ? OFDPA_E_NONE : OFDPA_E_EXISTS;
  });
}

// Unlike a tunnel port with tenants, a trunk can be deleted while it has members; the membership
// is stored in the trunk and goes with it.
OFDPA_ERROR_t ofdpaTrunkPortDelete(uint32_t lagId) {
  call c("ofdpaTrunkPortDelete");
  c.arg("lagId", lagId);
  return c.run([&](switch_objects& o) {
    return o.trunks.erase(lagId) ? OFDPA_E_NONE : OFDPA_E_NOT_FOUND;
  });
}

OFDPA_ERROR_t ofdpaTrunkPortPSCSet(uint32_t lagId, uint32_t psc) {
  call c("ofdpaTrunkPortPSCSet");
  c.arg("lagId", lagId).arg("psc", psc);
  return c.run([&](switch_objects& o) {
    auto it = o.trunks.find(lagId);
    if (it == o.trunks.end())
      return OFDPA_E_NOT_FOUND;
    it->second.psc = psc;
    return OFDPA_E_NONE;
  });
}

// Puts the port into one trunk, or with lagId 0 into none. An unknown trunk is refused before
// anything is erased, so a failed call leaves the old membership.
OFDPA_ERROR_t ofdpaPortTrunkGroupSet(uint32_t portNum, uint32_t lagId) {
  call c("ofdpaPortTrunkGroupSet");
  c.arg("portNum", portNum).arg("lagId", lagId);
  return c.run([&](switch_objects& o) {
    if (lagId != 0 && !o.trunks.count(lagId))
      return OFDPA_E_NOT_FOUND;
    // Leaving the other trunks comes first, so the port ends up in a single one. It joins as
    // inactive: moving port 3 from trunk 1 to 2, or setting trunk 2 again, means that
    // ofdpaTrunkPortMemberActiveSet has to be called once more.
    for (auto& t : o.trunks)
      t.second.members.erase(portNum);
    if (lagId != 0)
      o.trunks[lagId].members[portNum] = false;
    return OFDPA_E_NONE;
  });
}

// The port must already be a member of this very trunk; activating does not add it. Any nonzero
// value counts as active.
OFDPA_ERROR_t ofdpaTrunkPortMemberActiveSet(uint32_t lagId, uint32_t portNum, uint32_t active) {
  call c("ofdpaTrunkPortMemberActiveSet");
  c.arg("lagId", lagId).arg("portNum", portNum).arg("active", active);
  return c.run([&](switch_objects& o) {
    auto t = o.trunks.find(lagId);
    if (t == o.trunks.end())
      return OFDPA_E_NOT_FOUND;
    auto m = t->second.members.find(portNum);
    if (m == t->second.members.end())
      return OFDPA_E_NOT_FOUND;
    m->second = active != 0;
    return OFDPA_E_NONE;
  });
}

// Sets the switch-wide learning mode, apart from the modes of single ports. The configuration is
// required for each mode, also to switch learning off.
OFDPA_ERROR_t ofdpaSourceMacLearningSet(OFDPA_CONTROL_t mode, ofdpaSrcMacLearnModeCfg_t* cfg) {
  call c("ofdpaSourceMacLearningSet");
  c.arg("mode", static_cast<uint32_t>(mode));
  if (cfg)
    c.arg("destPortNum", cfg->destPortNum);
  return c.run([&](switch_objects& o) {
    if (!cfg)
      return OFDPA_E_PARAM;
    o.learning = mode;
    o.learning_cfg = *cfg;
    return OFDPA_E_NONE;
  });
}

OFDPA_ERROR_t ofdpaSourceMacLearningGet(OFDPA_CONTROL_t* mode, ofdpaSrcMacLearnModeCfg_t* cfg) {
  call c("ofdpaSourceMacLearningGet");
  return c.run([&](switch_objects& o) {
    // Both pointers are checked before either is written, so a failed call changes neither.
    if (!mode || !cfg)
      return OFDPA_E_PARAM;
    *mode = o.learning;
    *cfg = o.learning_cfg;
    return OFDPA_E_NONE;
  });
}

namespace {

// Common body of the per-port mode setters; the pointer to member picks the map of switch_objects
// to change, and fn is the name under which the call is logged and its result scripted. Port
// number and mode are stored without a range check.
OFDPA_ERROR_t port_mode_set(const char* fn, std::map<uint32_t, uint32_t> switch_objects::*table,
                            uint32_t portNum, uint32_t mode) {
  call c(fn);
  c.arg("portNum", portNum).arg("mode", mode);
  return c.run([&](switch_objects& o) {
    (o.*table)[portNum] = mode;
    return OFDPA_E_NONE;
  });
}

OFDPA_ERROR_t port_mode_get(const char* fn, std::map<uint32_t, uint32_t> switch_objects::*table,
                            uint32_t portNum, uint32_t* mode) {
  call c(fn);
  c.arg("portNum", portNum);
  return c.run([&](switch_objects& o) {
    if (!mode)
      return OFDPA_E_PARAM;
    // A port whose mode was not set reads as 0. Using find instead of operator[] keeps the read
    // from creating an entry.
    auto it = (o.*table).find(portNum);
    *mode = it == (o.*table).end() ? 0 : it->second;
    return OFDPA_E_NONE;
  });
}

} // namespace

OFDPA_ERROR_t ofdpaPortSourceMacLearningSet(uint32_t portNum, uint32_t mode) {
  return port_mode_set("ofdpaPortSourceMacLearningSet", &switch_objects::port_learning, portNum,
                       mode);
}

OFDPA_ERROR_t ofdpaPortSourceMacLearningGet(uint32_t portNum, uint32_t* mode) {
  return port_mode_get("ofdpaPortSourceMacLearningGet", &switch_objects::port_learning, portNum,
                       mode);
}

// Has a map of its own, so the mode for moved addresses and the one for learning in general do not
// affect each other.
OFDPA_ERROR_t ofdpaPortSourceMacMoveLearningSet(uint32_t portNum, uint32_t mode) {
  return port_mode_set("ofdpaPortSourceMacMoveLearningSet", &switch_objects::port_move_learning,
                       portNum, mode);
}

OFDPA_ERROR_t ofdpaPortSourceMacMoveLearningGet(uint32_t portNum, uint32_t* mode) {
  return port_mode_get("ofdpaPortSourceMacMoveLearningGet", &switch_objects::port_move_learning,
                       portNum, mode);
}

OFDPA_ERROR_t ofdpaMirrorPortCreate(uint32_t portNum) {
  call c("ofdpaMirrorPortCreate");
  c.arg("portNum", portNum);
  return c.run([&](switch_objects& o) {
    return o.mirror_ports.insert(portNum).second ? OFDPA_E_NONE : OFDPA_E_EXISTS;
  });
}

OFDPA_ERROR_t ofdpaMirrorPortDelete(uint32_t portNum) {
  call c("ofdpaMirrorPortDelete");
  c.arg("portNum", portNum);
  return c.run([&](switch_objects& o) {
    if (!o.mirror_ports.erase(portNum))
      return OFDPA_E_NOT_FOUND;
    // The sources go with their mirror port, so one created again under the same number starts
    // without any. The keys are pairs of mirror port and source port; erase returns the next
    // element, which keeps the loop's iterator valid.
    for (auto it = o.mirror_sources.begin(); it != o.mirror_sources.end();)
      it = it->first.first == portNum ? o.mirror_sources.erase(it) : std::next(it);
    return OFDPA_E_NONE;
  });
}

OFDPA_ERROR_t ofdpaMirrorSourcePortAdd(uint32_t mirrorPort, uint32_t srcPort,
                                       ofdpaMirrorPortConfig_t* config) {
  call c("ofdpaMirrorSourcePortAdd");
  c.arg("mirrorPort", mirrorPort).arg("srcPort", srcPort);
  if (config)
    c.arg("mirrorType", config->mirrorType);
  return c.run([&](switch_objects& o) {
    if (!config)
      return OFDPA_E_PARAM;
    if (!o.mirror_ports.count(mirrorPort))
      return OFDPA_E_NOT_FOUND;
    // Adding a source again replaces its mirror type and succeeds, where the create calls would
    // answer OFDPA_E_EXISTS. The mirror port has to exist first.
    o.mirror_sources[{mirrorPort, srcPort}] = config->mirrorType;
    return OFDPA_E_NONE;
  });
}

OFDPA_ERROR_t ofdpaMirrorSourcePortDelete(uint32_t mirrorPort, uint32_t srcPort) {
  call c("ofdpaMirrorSourcePortDelete");
  c.arg("mirrorPort", mirrorPort).arg("srcPort", srcPort);
  return c.run([&](switch_objects& o) {
    return o.mirror_sources.erase({mirrorPort, srcPort}) ? OFDPA_E_NONE : OFDPA_E_NOT_FOUND;
  });
}

// Keeps just the set of ports that have a KNET interface; a second create for a port gives
// OFDPA_E_EXISTS, and a delete without a create gives OFDPA_E_NOT_FOUND.
OFDPA_ERROR_t ofdpaPortKnetCreate(uint32_t portNum) {
  call c("ofdpaPortKnetCreate");
  c.arg("portNum", portNum);
  return c.run([&](switch_objects& o) {
    return o.knet_ports.insert(portNum).second ? OFDPA_E_NONE : OFDPA_E_EXISTS;
  });
}

OFDPA_ERROR_t ofdpaPortKnetDelete(uint32_t portNum) {
  call c("ofdpaPortKnetDelete");
  c.arg("portNum", portNum);
  return c.run([&](switch_objects& o) {
    return o.knet_ports.erase(portNum) ? OFDPA_E_NONE : OFDPA_E_NOT_FOUND;
  });
}

// The rate is signed and stored as given, negative values included, hence sarg for the log.
OFDPA_ERROR_t ofdpaRxRateSet(int32_t pps) {
  call c("ofdpaRxRateSet");
  c.sarg("pps", pps);
  return c.run([&](switch_objects& o) {
    o.rx_rate = pps;
    return OFDPA_E_NONE;
  });
}

} // namespace local
} // namespace ofdpa_standin

// Writes the type into the upper 16 bits and keeps the lower 16: port 5 with type 1 becomes
// 0x00010005, or 65541. An earlier type is replaced, not combined.
extern "C" void ofdpaPortTypeSet(uint32_t* portNum, uint32_t type) {
  // Pure arithmetic on the number: it works before initialisation too.
  if (portNum)
    *portNum = (type << 16) | (*portNum & 0xffffu);
  // The function returns nothing, so it logs directly instead of through call::run, with no
  // scripted result. The record is made after the change and shows the new port number, 65541 in
  // the example, not the one passed in.
  auto& st = standin_state();
  std::lock_guard<std::mutex> lock(st.mutex());
  call_record r;
  r.function = "ofdpaPortTypeSet";
  r.args = {{"portNum", portNum ? std::to_string(*portNum) : "null"}, {"type", std::to_string(type)}};
  st.log_call(std::move(r));
}
