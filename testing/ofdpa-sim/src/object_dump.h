#pragma once
// The dump lines of the objects programmed through the OF-DPA client
// library: tenants, tunnel next hops and ports, trunks, spanning-tree
// groups, learning, mirroring, KNET interfaces, the receive rate, and the
// flows and groups added through the library's own calls.
#include <string>
#include <vector>

#include "ofdpa_client_standin_state.h"

namespace ofdpa_sim {

std::vector<std::string> object_lines(const ofdpa_standin::switch_objects &o);

} // namespace ofdpa_sim
