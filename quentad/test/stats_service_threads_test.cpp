// GetStatistics on many threads at once, as gRPC's workers run it, while
// port devices come and go and the switch's counters change. The service is
// called directly: gRPC's own libraries are not built for the thread
// sanitizer, and what is checked here is the service's use of its two
// neighbours.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "quenta_grpc_statistics.h"
#include "stats_fakes.h"

namespace {

using namespace stats_test;

port_counters counters_of(uint64_t seed) {
  port_counters c;
  for (size_t i = 0; i < c.size(); ++i)
    c[i] = seed * 100 + i;
  return c;
}

TEST(stats_service_threads, calls_while_ports_and_counters_change) {
  auto swi = std::make_shared<stats_switch>();
  auto ports = std::make_shared<stats_port_manager>();
  quenta::NetworkStats service(swi, ports);
  no_callback cb;
  for (uint32_t id = 1; id <= 8; ++id) {
    ports->create_portdev(id, "port" + std::to_string(id), velt::caddress_ll(), cb);
    swi->set_counters(id, counters_of(id));
  }

  std::atomic<bool> stop{false};
  std::thread churn([&] {
    for (uint64_t round = 0; !stop; ++round) {
      const uint32_t id = 9 + round % 8;
      const std::string name = "port" + std::to_string(id);
      ports->create_portdev(id, name, velt::caddress_ll(), cb);
      swi->set_counters(id, counters_of(id));
      swi->set_counters(1, counters_of(round));
      ports->destroy_portdev(id, name);
      swi->forget(id);
    }
  });

  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t)
    workers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        openconfig_interfaces::Interfaces reply;
        const grpc::Status status =
            service.GetStatistics(nullptr, &empty::Empty::default_instance(), &reply);
        // the eight fixed ports, whatever else comes and goes
        if (!status.ok() || reply.interface_size() < 8)
          ++failures;
        for (const auto &e : reply.interface()) {
          const auto &c = e.state().counters();
          // every counter of an entry comes from the same poll
          if (!e.state().has_counters() || c.out_unicast_pkts() != c.in_unicast_pkts() + 1 ||
              c.in_errors() != 2 * c.in_unicast_pkts() + 15)
            ++failures;
        }
      }
    });
  for (auto &w : workers)
    w.join();
  stop = true;
  churn.join();
  EXPECT_EQ(failures, 0);
}

} // namespace
