// ofdpa-rpcd: serves ofdpa.OfdpaRpc through the OF-DPA client library.
#include <gflags/gflags.h>
#include <glog/logging.h>

#include "run_server.h"

DEFINE_string(listen, "unix:/run/ofdpa-rpcd.sock", "Listen address");
DEFINE_bool(disable_srcmac_learning, false, "Disable source mac learning");

int main(int argc, char** argv) {
  gflags::SetUsageMessage(
      "[--listen unix:<path> | <host>:<port>] [--disable_srcmac_learning]\n"
      "Serves the OF-DPA RPC interface. A unix socket is created so that only\n"
      "its owner can connect. A TCP listen address serves the switch\n"
      "configuration interface WITHOUT authentication or encryption: anyone\n"
      "who can reach the port can reconfigure the switch.");
  gflags::SetVersionString("todo");
  // The usage and version texts must be set before this call, because it answers --help and
  // --version itself and then exits. The final true removes the recognised flags from argv.
  gflags::ParseCommandLineFlags(&argc, &argv, true);
  google::InitGoogleLogging(argv[0]);

  ofdpa_rpcd::service_options options;
  // The retry count and pause are not exposed as flags and keep their defaults from
  // service_options.
  options.disable_srcmac_learning = FLAGS_disable_srcmac_learning;
  const int rc = ofdpa_rpcd::RunServer(FLAGS_listen, options);
  // A non-zero result means the server never started, so the "stopped" message is skipped and the
  // code becomes the process exit status.
  if (rc != 0)
    return rc;
  LOG(INFO) << "Server stopped";
  return 0;
}
