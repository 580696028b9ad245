// The command-line flags of quentad and their validators. The program
// registers the validators and parses the flags; the controller and the
// kernel mirror read them.
#pragma once

#include <cstdint>
#include <string>

#include <gflags/gflags.h>

DECLARE_bool(multicast);
DECLARE_int32(port);
DECLARE_int32(ofdpa_rpcd_port);
DECLARE_string(ofdpa_rpcd_transport);
DECLARE_bool(use_knet);
DECLARE_bool(mark_fwd_offload);
DECLARE_bool(clear_switch_configuration);
DECLARE_int32(port_untagged_vid);
DECLARE_int32(rx_rate_limit);
DECLARE_int32(of_timeout_echo);
DECLARE_int32(of_timeout_lifecheck);

namespace quenta {

// The flags that may also come from the environment as FLAGS_<name>.
extern const char *const flags_from_environment;

// A TCP port: 1 to 65535.
bool validate_port(const char *flagname, int32_t value);
// A VLAN id: 1 to 4095.
bool validate_vid(const char *flagname, int32_t value);
// The RPC transport: exactly "auto" or "tcp".
bool validate_transport(const char *flagname, const std::string &value);

} // namespace quenta
