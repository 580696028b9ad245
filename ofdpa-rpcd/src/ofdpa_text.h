/*
 * Declares stream output for the client library's tunnel types.
 */
#pragma once

// Text forms of the OF-DPA tunnel records, for diagnostics.
#include <ostream>

#include "ofdpa_client.h"

namespace ofdpa_rpcd {

// These operators live in ofdpa_rpcd while the types are global, so argument-dependent lookup does
// not find them. Code outside this namespace needs a using-declaration or directive to print a
// record with <<.
std::ostream& operator<<(std::ostream& os, OFDPA_TUNNEL_PORT_TYPE_t type);
std::ostream& operator<<(std::ostream& os, OFDPA_TUNNEL_PROTO_t proto);
std::ostream& operator<<(std::ostream& os, const ofdpaMacAddr_t& mac);
std::ostream& operator<<(std::ostream& os, const ofdpaAccessPortConfig_t& c);
std::ostream& operator<<(std::ostream& os, const ofdpaVxlanProtoInfo_t& c);
std::ostream& operator<<(std::ostream& os, const ofdpaEndpointConfig_t& c);
std::ostream& operator<<(std::ostream& os, const ofdpaTunnelPortConfig_t& c);
std::ostream& operator<<(std::ostream& os, const ofdpaTunnelTenantConfig_t& c);
std::ostream& operator<<(std::ostream& os, const ofdpaTunnelNextHopConfig_t& c);

} // namespace ofdpa_rpcd
