#pragma once

// Conversions between the RPC messages and the OF-DPA client records.
#include <cstdint>

#include "ofdpa.pb.h"
#include "ofdpa_client.h"

namespace ofdpa_rpcd {

// OF-DPA result code -> status code of the reply: 0 and -20..-33 pass
// through, anything else becomes OFDPA_E_NOT_FOUND.
ofdpa::OfdpaStatus_OfdpaStatusCode s2s(int rv);

// Low 48 bits of v into the address, most significant byte first.
void set_ofdpa_mac(ofdpaMacAddr_t& mac, uint64_t v);

bool src_mac_valid(uint64_t mac);
bool vlan_id_valid(uint32_t vlan);
bool port_valid(uint32_t udp_port);

// Request configuration -> client record; OFDPA_E_PARAM when the request is
// out of range (the record is then not to be used).
int parse_tunnel_next_hop_config(const ofdpa::OfdpaTunnelNextHopConfig& in,
                                 ofdpaTunnelNextHopConfig_t& out);
int parse_tunnel_port_config(const ofdpa::OfdpaTunnelPortConfig& in, ofdpaTunnelPortConfig_t& out);
int parse_access_port_config(const ofdpa::OfdpaAccessPortConfig& in, ofdpaAccessPortConfig_t& out);
int parse_endpoint_config(const ofdpa::OfdpaEndpointConfig& in, ofdpaEndpointConfig_t& out);
int parse_vxlan_proto_info(const ofdpa::OfdpaVxlanProtoInfo& in, ofdpaVxlanProtoInfo_t& out);

// Port-selection criterion of a bond mode; false when the mode has none.
bool lag_type_psc(int lag_type, uint32_t* psc);

} // namespace ofdpa_rpcd
