/*
 * Writes the tunnel records as one-line text of the form name(value), with nested records printed
 * inside the parentheses of their field. Small wrapper structs pick the wording for fields that
 * are plain integers in the records, and the enumeration overloads go through the same wrappers so
 * both print alike. The operators only read their argument and append to the stream.
 */
#include "ofdpa_text.h"

#include <arpa/inet.h>
#include <cstdio>

namespace ofdpa_rpcd {

namespace {

// An IPv4 address held in host order, dotted; empty when it cannot be shown.
struct ipv4_text {
  uint32_t addr;
};

std::ostream& operator<<(std::ostream& os, ipv4_text a) {
  char buf[INET_ADDRSTRLEN] = "";
  // inet_ntop expects network byte order, so the host-order value is swapped first: 0x0a000001
  // prints as 10.0.0.1.
  const in_addr in{htonl(a.addr)};
  if (inet_ntop(AF_INET, &in, buf, sizeof buf))
    os << buf;
  return os;
}

// The records keep type and protocol as plain numbers, which may lie outside
// the enumerations.
struct port_type_text {
  // The wrapper exists to select an overload; a bare uint32_t would print as a number.
  uint32_t type;
};
struct proto_text {
  uint32_t proto;
};

std::ostream& operator<<(std::ostream& os, port_type_text t) {
  switch (t.type) {
  case 1:
    return os << "ENDPOINT";
  case 2:
    return os << "ACCSESS";
  default:
    // The number is kept so that an unexpected value can still be identified, for example "unknown
    // 7".
    return os << "unknown " << t.type;
  }
}

std::ostream& operator<<(std::ostream& os, proto_text p) {
  return os << (p.proto == 1 ? "VXLAN" : "UNKNOWN");
}

} // namespace

std::ostream& operator<<(std::ostream& os, OFDPA_TUNNEL_PORT_TYPE_t type) {
  return os << port_type_text{static_cast<uint32_t>(type)};
}

std::ostream& operator<<(std::ostream& os, OFDPA_TUNNEL_PROTO_t proto) {
  return os << proto_text{static_cast<uint32_t>(proto)};
}

std::ostream& operator<<(std::ostream& os, const ofdpaMacAddr_t& mac) {
  // Six pairs of hex digits and five colons make 17 characters, plus the terminator. Formatting in
  // a buffer avoids leaving the caller's stream in hex mode or with a changed fill character.
  char buf[18];
  snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", mac.addr[0], mac.addr[1],
           mac.addr[2], mac.addr[3], mac.addr[4], mac.addr[5]);
  return os << buf;
}

std::ostream& operator<<(std::ostream& os, const ofdpaAccessPortConfig_t& c) {
  return os << "physicalPortNum(" << c.physicalPortNum << "),vlanId(" << c.vlanId << "),etag("
            << c.etag << "),untagged(" << c.untagged << "),useEtag(" << c.useEtag << ")";
}

std::ostream& operator<<(std::ostream& os, const ofdpaVxlanProtoInfo_t& c) {
  return os << "terminatorUdpDstPort(" << c.terminatorUdpDstPort << "),initiatorUdpDstPort("
            << c.initiatorUdpDstPort << "),udpSrcPortIfNoEntropy(" << c.udpSrcPortIfNoEntropy
            << "),useEntropy(" << c.useEntropy << ")";
}

std::ostream& operator<<(std::ostream& os, const ofdpaEndpointConfig_t& c) {
  // Both addresses are printed as host-order values, and the VXLAN part goes through its own
  // operator.
  return os << "remoteEndpoint(" << ipv4_text{c.remoteEndpoint} << "),localEndpoint("
            << ipv4_text{c.localEndpoint} << "),ttl(" << c.ttl << "),ecmp(" << c.ecmp
            << "),nextHopId(" << c.nextHopId << "),protocolInfo(" << c.protocolInfo << ")";
}

std::ostream& operator<<(std::ostream& os, const ofdpaTunnelPortConfig_t& c) {
  os << "type(" << port_type_text{c.type} << "),proto("
     << proto_text{c.proto} << "),config(";
  // The type tells which member of cfg holds data, matching what parse_tunnel_port_config fills,
  // so the other member must not be printed. For any other type neither is read.
  if (c.type == 1)
    os << c.cfg.endpoint;
  else if (c.type == 2)
    os << c.cfg.access;
  else
    os << "UNKNOWN";
  return os << ")";
}

std::ostream& operator<<(std::ostream& os, const ofdpaTunnelTenantConfig_t& c) {
  // The multicast address is shown dotted, while the VNI and next-hop id stay decimal.
  return os << "proto(" << proto_text{c.proto} << "),vni(" << c.vni
            << "),mcastIp(" << ipv4_text{c.mcastIp} << "),mcastNextHopId(" << c.mcastNextHopId
            << ")";
}

std::ostream& operator<<(std::ostream& os, const ofdpaTunnelNextHopConfig_t& c) {
  return os << "proto(" << proto_text{c.proto} << "),srcAddr(" << c.srcAddr
            << "),dstAddr(" << c.dstAddr << "),physicalPortNum(" << c.physicalPortNum
            << "),vlanId(" << c.vlanId << ")";
}

} // namespace ofdpa_rpcd
