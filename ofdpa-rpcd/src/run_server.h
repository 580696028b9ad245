#pragma once

#include <string>

#include "ofdpa_rpc_service.h"

namespace ofdpa_rpcd {

// Serves ofdpa.OfdpaRpc on `address` until the server ends. Returns the exit
// code of the program: non-zero when the server could not be started.
int RunServer(const std::string& address, const service_options& options);

} // namespace ofdpa_rpcd
