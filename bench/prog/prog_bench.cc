// Switch programming through the controller to the simulated OF-DPA switch:
// routes with a new egress object each (host and prefix) and bridging
// entries, each run closed by a barrier whose reply says the switch has
// handled every message of the run. The process runs in a network and
// mount namespace of its own, so quentad's fixed port and RPC socket are
// private to it (run as root).
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include <velt/common/csockaddr.h>

#include "prog_harness.h"
#include "quentad_flags.h"
#include "sim_client.h"

namespace {

constexpr uint16_t of_port = 6653;

// The switch, ofdpa-rpcd and the controller, made once for all runs.
struct bench_switch {
  std::shared_ptr<quenta_test::nbi_log> nbi = std::make_shared<quenta_test::nbi_log>();
  std::unique_ptr<ofdpa_sim::sim_process> sim;
  prog_test::child_process rpcd;
  std::unique_ptr<prog_test::prog_controller> ctl;
  std::string error;

  bench_switch() {
    // A run queues thousands of messages at once; the switch answers the
    // liveness checks only after them.
    FLAGS_of_timeout_echo = 60;
    FLAGS_of_timeout_lifecheck = 60;
    if (!prog_test::isolate(&error))
      return;
    ofdpa_sim::sim_process::options o;
    o.controller_port = of_port;
    o.ports = 4;
    sim = std::make_unique<ofdpa_sim::sim_process>(o);
    if (!prog_test::start_rpcd(rpcd, OFDPA_RPCD_BINARY, sim->socket_path())) {
      error = "ofdpa-rpcd did not start";
      return;
    }
    ctl = std::make_unique<prog_test::prog_controller>(nbi, 50051);
    ctl->dpt_sock_listen(velt::csockaddr(AF_INET, "127.0.0.1", of_port));
    const bool ready = nbi->wait([](quenta_test::nbi_events &e) { return !e.port_calls.empty(); },
                                 std::chrono::seconds(30));
    if (!ready || !ctl->sync()) {
      error = "the switch did not connect";
      return;
    }
    // The L2 interface group every egress object and bridging entry uses.
    if (ctl->egress_port_vlan_add(1, 10, false, false) != 0 || !ctl->sync())
      error = "no L2 interface group";
  }

  ~bench_switch() {
    if (ctl && ctl->is_connected())
      ctl->sync();
    ctl.reset();
    rpcd.kill();
    if (sim)
      sim->kill_now();
  }
};

bench_switch &the_switch() {
  static bench_switch sw;
  return sw;
}

// Addresses never used before, across all runs of a benchmark.
uint32_t next_host = 0;

velt::caddress_in4 ipv4(uint32_t n) {
  velt::caddress_in4 a;
  a.set_addr_hbo(n);
  return a;
}

const velt::caddress_ll router("02:00:00:00:01:00");

// One run: `op` per iteration, then a barrier and its reply, timed.
template <typename Op> void run(benchmark::State &state, Op &&op) {
  bench_switch &sw = the_switch();
  if (!sw.error.empty()) {
    state.SkipWithError(sw.error.c_str());
    return;
  }
  for (auto _ : state) {
    if (op(*sw.ctl) < 0) {
      state.SkipWithError(("an operation failed: " + std::to_string(op(*sw.ctl))).c_str());
      return;
    }
  }
  if (!sw.ctl->sync(std::chrono::seconds(120)))
    state.SkipWithError("no barrier reply");
  state.SetItemsProcessed(state.iterations());
}

void BM_HostRouteWithNewEgress(benchmark::State &state) {
  run(state, [](quenta::controller &c) {
    const uint32_t n = ++next_host;
    uint32_t id = 0;
    const int rv = c.l3_egress_create(1, 10, router, velt::caddress_ll(0x020000000000ull + n), &id);
    return rv < 0 ? rv : c.l3_unicast_host_add(ipv4(0x0a000000 + n), id, false, false, 0);
  });
}
BENCHMARK(BM_HostRouteWithNewEgress)->Iterations(2000)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_PrefixRouteWithNewEgress(benchmark::State &state) {
  static const velt::caddress_in4 mask("255.255.255.0");
  run(state, [](quenta::controller &c) {
    const uint32_t n = ++next_host;
    uint32_t id = 0;
    const int rv = c.l3_egress_create(1, 10, router, velt::caddress_ll(0x020000000000ull + n), &id);
    return rv < 0 ? rv : c.l3_unicast_route_add(ipv4(0x14000000 + (n << 8)), mask, id, false, false, 0);
  });
}
BENCHMARK(BM_PrefixRouteWithNewEgress)->Iterations(2000)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_BridgingEntryAdd(benchmark::State &state) {
  run(state, [](quenta::controller &c) {
    const uint32_t n = ++next_host;
    return c.l2_addr_add(1, 10, velt::caddress_ll(0x020100000000ull + n), true, false, false);
  });
}
BENCHMARK(BM_BridgingEntryAdd)->Iterations(2000)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace
