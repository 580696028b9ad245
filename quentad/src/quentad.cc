// quentad: the OpenFlow controller of the local OF-DPA switch agent. Builds
// the kernel mirror, the port manager, the northbound interface and the
// controller, listens for the switch agent and serves the statistics API on
// the main thread for the life of the process.
#include <sys/socket.h>
#include <unistd.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include <velt/common/csockaddr.h>
#include <velt/common/openflow/cofhelloelems.h>

#include "netlink/cnetlink.h"
#include "netlink/knet_manager.h"
#include "netlink/nbi_impl.h"
#include "log_time_zone.h"
#include "netlink/tap_manager.h"
#include "of-dpa/controller.h"
#include "quenta_api.h"
#include "quentad_flags.h"

namespace {

const char *const knet_dir = "/proc/bcm/knet/";

// Registers the validators in order; false after writing why to stderr.
bool register_validators() {
  struct registration {
    bool ok;
    const char *failure;
  } const registrations[] = {
      {gflags::RegisterFlagValidator(&FLAGS_port, &quenta::validate_port), "Failed to register port validator"},
      {gflags::RegisterFlagValidator(&FLAGS_ofdpa_rpcd_port, &quenta::validate_port),
       "Failed to register port validator 2"},
      {gflags::RegisterFlagValidator(&FLAGS_ofdpa_rpcd_transport, &quenta::validate_transport),
       "Failed to register transport validator"},
      {gflags::RegisterFlagValidator(&FLAGS_port_untagged_vid, &quenta::validate_vid),
       "Failed to register vid validator"},
  };
  for (const auto &r : registrations) {
    if (!r.ok) {
      std::cerr << r.failure << std::endl;
      return false;
    }
  }
  return true;
}

// The command line with the environment's flags read first, so that the
// command line wins over the environment.
std::vector<char *> with_environment(int argc, char **argv, std::string &tryfromenv) {
  tryfromenv = std::string("--tryfromenv=") + quenta::flags_from_environment;
  std::vector<char *> args(argv, argv + argc);
  args.insert(args.begin() + (argc > 0 ? 1 : 0), &tryfromenv[0]);
  args.push_back(nullptr);
  return args;
}

std::shared_ptr<quenta::port_manager> make_port_manager() {
  if (FLAGS_use_knet && access(knet_dir, F_OK) == 0)
    return std::make_shared<quenta::knet_manager>();
  if (FLAGS_use_knet) {
    LOG(WARNING) << "main" << ": bcm-knet interface not available, falling back to tap interfaces";
    // From here on the flag tells what is in use: the receive rate that the
    // controller sets on every connect depends on it.
    FLAGS_use_knet = false;
  }
  return std::make_shared<quenta::tap_manager>();
}

} // namespace

int main(int argc, char **argv) {
  quenta::pin_log_time_zone();
  if (!register_validators())
    return 1;

  std::string tryfromenv;
  std::vector<char *> args = with_environment(argc, argv, tryfromenv);
  int nargs = static_cast<int>(args.size()) - 1;
  char **argp = args.data();
  gflags::SetUsageMessage("");
  gflags::SetVersionString("4.2.1");
  gflags::ParseCommandLineFlags(&nargs, &argp, true);

  google::InitGoogleLogging(argv[0]);

  velt::openflow::cofhello_elem_versionbitmap versionbitmap;
  versionbitmap.add_ofp_version(4);
  LOG(INFO) << "main" << ": using OpenFlow version-bitmap: " << versionbitmap;

  auto netlink = std::make_shared<quenta::cnetlink>();
  std::shared_ptr<quenta::port_manager> ports = make_port_manager();
  auto ctl = std::make_shared<quenta::controller>(std::make_unique<quenta::nbi_impl>(netlink, ports), versionbitmap,
                                                  static_cast<uint16_t>(FLAGS_ofdpa_rpcd_port));

  velt::csockaddr listen_addr(AF_INET, "0.0.0.0", static_cast<uint16_t>(FLAGS_port));
  try {
    ctl->dpt_sock_listen(listen_addr);
  } catch (const std::exception &e) {
    // Most often another process holds the port: say so and stop, rather
    // than run without a switch.
    std::cerr << "quentad: cannot listen for the switch on 0.0.0.0:" << FLAGS_port << ": " << e.what() << std::endl;
    LOG(ERROR) << "main" << ": cannot listen on 0.0.0.0:" << FLAGS_port << ": " << e.what();
    return 1;
  }

  quenta::ApiServer server(ctl, ports);
  try {
    server.runGRPCServer();
  } catch (const std::exception &e) {
    // The statistics port is taken: stop with the reason, as for the
    // switch's port, rather than end in an abort.
    std::cerr << "quentad: " << e.what() << std::endl;
    return 1;
  }

  LOG(INFO) << "bye";
  return 0;
}
