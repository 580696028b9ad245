/*
 * Holds the daemon's settings as gflags variables: main parses the command line and the
 * environment into them, then reads them to build its parts. The validators take effect only
 * because main registers them before that parse; gflags then refuses a value for which one returns
 * false.
 */
#include "quentad_flags.h"

#include <glog/logging.h>

DEFINE_bool(multicast, true, "Enable multicast support");
DEFINE_int32(port, 6653, "Listening port");
DEFINE_int32(ofdpa_rpcd_port, 50051, "Listening port of ofdpa rpcd server");
DEFINE_string(ofdpa_rpcd_transport, "auto", "ofdpa rpcd server transport (auto/tcp)");
DEFINE_bool(use_knet, true, "Use KNET interfaces");
DEFINE_bool(mark_fwd_offload, true, "Mark switched packets as offloaded");
DEFINE_bool(clear_switch_configuration, true, "Clear switch configuration on connect");
DEFINE_int32(port_untagged_vid, 1, "VLAN ID used for untagged traffic on unbridged ports");
DEFINE_int32(rx_rate_limit, -1, "PPS limit for traffic to controller (-1 = auto, 0 = force unlimited)");
DEFINE_int32(of_timeout_echo, 6, "timeout of sent echo requests");
DEFINE_int32(of_timeout_lifecheck, 10, "delay of life check after last rx");

namespace quenta {

// Joined by commas without spaces because main appends it to --tryfromenv= as it stands.
// clear_switch_configuration and rx_rate_limit are not listed, so this route never sets them.
const char *const flags_from_environment =
    "multicast,port,ofdpa_rpcd_port,ofdpa_rpcd_transport,use_knet,mark_fwd_offload,port_untagged_vid,"
    "of_timeout_lifecheck,of_timeout_echo";

bool validate_port(const char *flagname, int32_t value) {
  VLOG(3) << __func__ << ": flagname=" << flagname << ", value=" << value;
  // Keeps main's cast to uint16_t lossless: 65536 would turn into 0.
  return value >= 1 && value <= 65535;
}

bool validate_vid(const char *flagname, int32_t value) {
  VLOG(3) << __func__ << ": flagname=" << flagname << ", value=" << value;
  return value >= 1 && value <= 4095;
}

bool validate_transport(const char *flagname, const std::string &value) {
  VLOG(3) << __func__ << ": flagname=" << flagname << ", value=" << value;
  return value == "auto" || value == "tcp";
}

} // namespace quenta
