/*
 * Turns RPC request messages into the client library's records, and library result codes into
 * reply statuses. The parsers check ranges before narrowing values to 16 bits and hand back
 * OFDPA_E_PARAM for a request they refuse. For tunnel ports, control passes by port type to the
 * access or the endpoint parser, and the latter ends in the VXLAN parser. Nothing here keeps
 * state, so these functions need no lock.
 */
#include "ofdpa_convert.h"

namespace ofdpa_rpcd {

ofdpa::OfdpaStatus_OfdpaStatusCode s2s(int rv) {
  if (rv == 0 || (rv <= -20 && rv >= -33))
    return static_cast<ofdpa::OfdpaStatus_OfdpaStatusCode>(rv);
  return ofdpa::OfdpaStatus_OfdpaStatusCode_OFDPA_E_NOT_FOUND;
}

void set_ofdpa_mac(ofdpaMacAddr_t& mac, uint64_t v) {
  // The first byte is taken with a shift of 40 and the last with a shift of 0, so 0x0102030405ff
  // becomes 01:02:03:04:05:ff. Bits above 47 are dropped silently, hence src_mac_valid beforehand.
  for (int i = 0; i < 6; ++i)
    mac.addr[i] = static_cast<uint8_t>(v >> (8 * (5 - i)));
}

bool src_mac_valid(uint64_t mac) { return mac < (uint64_t{1} << 48); }
bool vlan_id_valid(uint32_t vlan) { return vlan >= 1 && vlan <= 4095; }
// The upper bound is what makes the later cast to uint16_t lossless: 65536 would turn into 0.
bool port_valid(uint32_t udp_port) { return udp_port >= 1 && udp_port <= 65535; }

int parse_tunnel_next_hop_config(const ofdpa::OfdpaTunnelNextHopConfig& in,
                                 ofdpaTunnelNextHopConfig_t& out) {
  // These checks come before the first write, so a refused request leaves the record untouched.
  if (!src_mac_valid(in.src_mac_addr()) || !src_mac_valid(in.dst_mac_addr()) ||
      !vlan_id_valid(in.vlan_id()))
    return OFDPA_E_PARAM;
  out.proto = static_cast<uint32_t>(in.protocol());
  set_ofdpa_mac(out.srcAddr, in.src_mac_addr());
  set_ofdpa_mac(out.dstAddr, in.dst_mac_addr());
  out.physicalPortNum = in.physical_port_num();
  out.vlanId = static_cast<uint16_t>(in.vlan_id());
  return OFDPA_E_NONE;
}

int parse_vxlan_proto_info(const ofdpa::OfdpaVxlanProtoInfo& in, ofdpaVxlanProtoInfo_t& out) {
  if (!port_valid(in.terminator_udp_dst_port()) || !port_valid(in.initiator_udp_dst_port()))
    return OFDPA_E_PARAM;
  // The fixed source port matters only while entropy is off, so a sender that uses entropy may
  // leave it at 0.
  if (!in.use_entropy() && !port_valid(in.udp_src_port_if_no_entropy()))
    return OFDPA_E_PARAM;
  out.terminatorUdpDstPort = static_cast<uint16_t>(in.terminator_udp_dst_port());
  out.initiatorUdpDstPort = static_cast<uint16_t>(in.initiator_udp_dst_port());
  out.udpSrcPortIfNoEntropy = static_cast<uint16_t>(in.udp_src_port_if_no_entropy());
  out.useEntropy = in.use_entropy() ? 1 : 0;
  return OFDPA_E_NONE;
}

int parse_endpoint_config(const ofdpa::OfdpaEndpointConfig& in, ofdpaEndpointConfig_t& out) {
  if (!in.has_info() || !in.info().has_vxlan_info())
    return OFDPA_E_PARAM;
  out.remoteEndpoint = in.remote_endpoint();
  out.localEndpoint = in.local_endpoint();
  out.ttl = in.ttl();
  out.ecmp = in.ecmp();
  out.nextHopId = in.next_hop_id();
  // The fields above are already written when the VXLAN part is checked, so a failure here leaves
  // a half-filled record that the caller must drop.
  return parse_vxlan_proto_info(in.info().vxlan_info(), out.protocolInfo);
}

int parse_access_port_config(const ofdpa::OfdpaAccessPortConfig& in, ofdpaAccessPortConfig_t& out) {
  // An untagged port may leave the VLAN id at 0; a tagged one needs 1 to 4095.
  if (!in.untagged() && !vlan_id_valid(in.vlan_id()))
    return OFDPA_E_PARAM;
  if (in.use_etag()) // E-tagging is not supported
    return OFDPA_E_PARAM;
  out.physicalPortNum = in.pysical_port_num();
  out.vlanId = static_cast<uint16_t>(in.vlan_id());
  out.etag = static_cast<uint16_t>(in.etag());
  out.untagged = in.untagged() ? 1 : 0;
  out.useEtag = 0;
  return OFDPA_E_NONE;
}

int parse_tunnel_port_config(const ofdpa::OfdpaTunnelPortConfig& in, ofdpaTunnelPortConfig_t& out) {
  // Type and protocol are stored before the type is checked. The type also decides which member of
  // cfg is filled, and a request whose configuration does not match its type is refused.
  out.type = static_cast<uint32_t>(in.type());
  out.proto = static_cast<uint32_t>(in.tunnel_proto());
  switch (in.type()) {
  case ofdpa::OFDPA_TUNNEL_PORT_TYPE_ENDPOINT:
    if (!in.config().has_endpoint_config())
      return OFDPA_E_PARAM;
    return parse_endpoint_config(in.config().endpoint_config(), out.cfg.endpoint);
  case ofdpa::OFDPA_TUNNEL_PORT_TYPE_ACCESS:
    if (!in.config().has_access_port_config())
      return OFDPA_E_PARAM;
    return parse_access_port_config(in.config().access_port_config(), out.cfg.access);
  default:
    return OFDPA_E_PARAM;
  }
}

bool lag_type_psc(int lag_type, uint32_t* psc) {
  switch (lag_type) {
  case ofdpa::LagType_ROUNDROBIN:
    *psc = 14;
    return true;
  case ofdpa::LagType_ACTIVEBACKUP:
  case ofdpa::LagType_8023AD:
    *psc = 3;
    return true;
  default:
    // The caller's value is left unwritten here, so it may be read only after a true result.
    return false;
  }
}

} // namespace ofdpa_rpcd
