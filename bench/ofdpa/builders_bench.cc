// Entries built and packed per second: what one kernel change costs the
// controller before the message reaches the socket.
#include <benchmark/benchmark.h>

#include <set>
#include <vector>

#include <velt/ofdpa/velt_ofdpa_fm_driver.h>

using namespace velt;
using namespace velt::openflow;

namespace {

// Times the driver calls that build flow and group entries, each followed by packing the result
// into bytes. Driver, addresses and buffer are set up before the timed loop, so an iteration pays
// for one build and one pack_into, and the items reported are entries.
constexpr uint8_t OF13 = 4;

template <typename T>
void pack_into(T &body, std::vector<uint8_t> &buf) {
  // The caller's buffer is reused: once it has grown to the entry's length, resizing to that
  // length again allocates nothing.
  buf.resize(body.length());
  body.pack(buf.data(), buf.size());
  // Nothing reads the bytes, so without this the compiler could drop the stores being timed.
  benchmark::DoNotOptimize(buf.data());
}

void BM_BridgingUnicastEntry(benchmark::State &state) {
  const velt_ofdpa_fm_driver driver;
  const caddress_ll mac("02:00:00:00:00:01");
  std::vector<uint8_t> buf;
  uint32_t port = 1;
  for (auto _ : state) {
    cofflowmod fm = driver.add_bridging_unicast_vlan(OF13, port, 100, mac, true, false);
    pack_into(fm, buf);
    // Cycles through ports 1 to 48 and never yields 0: 47 gives 48, then 48 % 48 + 1 gives 1.
    port = port % 48 + 1;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BridgingUnicastEntry);

void BM_UnicastRoutingPrefixEntry(benchmark::State &state) {
  const velt_ofdpa_fm_driver driver;
  const caddress_in4 dst("10.1.0.0"), mask("255.255.0.0");
  std::vector<uint8_t> buf;
  for (auto _ : state) {
    cofflowmod fm = driver.enable_ipv4_unicast_lpm(OF13, dst, mask, 0x70000001, false, 0);
    pack_into(fm, buf);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UnicastRoutingPrefixEntry);

void BM_UnicastRoutingHostEntry(benchmark::State &state) {
  const velt_ofdpa_fm_driver driver;
  const caddress_in4 dst("10.0.0.1");
  std::vector<uint8_t> buf;
  for (auto _ : state) {
    cofflowmod fm = driver.enable_ipv4_unicast_host(OF13, dst, 0x20000001, false, 0);
    pack_into(fm, buf);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UnicastRoutingHostEntry);

// An ECMP group over n L3 unicast groups.
void BM_L3EcmpGroup(benchmark::State &state) {
  const velt_ofdpa_fm_driver driver;
  std::set<uint32_t> members;
  // Distinct low bits keep the set at exactly range(0) members: for 2 they are 0x20000001 and
  // 0x20000002.
  for (int64_t i = 0; i < state.range(0); i++)
    members.insert(0x20000000u | static_cast<uint32_t>(i + 1));
  std::vector<uint8_t> buf;
  for (auto _ : state) {
    cofgroupmod gm = driver.enable_group_l3_ecmp(OF13, 1, members, false);
    pack_into(gm, buf);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_L3EcmpGroup)->Arg(2)->Arg(4)->Arg(16);

}  // namespace
