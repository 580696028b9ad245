// The last steps of quentad's start-up with the tests' switch and port
// manager: builds the statistics server host and runs it on the main thread,
// ending with a failure status when it cannot serve.
#include <cstdlib>
#include <exception>
#include <memory>

#include <glog/logging.h>

#include "quenta_api.h"
#include "stats_fakes.h"

int main(int argc, char **argv) {
  FLAGS_logtostderr = true;
  google::InitGoogleLogging(argv[0]);

  auto swi = std::make_shared<stats_test::stats_switch>();
  auto ports = std::make_shared<stats_test::stats_port_manager>();
  stats_test::no_callback cb;
  ports->create_portdev(1, "port1", velt::caddress_ll(), cb);
  swi->set_counters(1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});

  auto api = std::make_unique<quenta::ApiServer>(swi, ports);
  try {
    api->runGRPCServer();
  } catch (const std::exception &) {
    return EXIT_FAILURE; // the reason is logged already
  }
  LOG(INFO) << "bye";
  api.reset();
  return EXIT_SUCCESS;
}
