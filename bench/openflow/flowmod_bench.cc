// Build, pack and unpack of a typical bridging flow-mod body: a 5-field
// match, an apply-actions instruction and a goto-table instruction.
#include <benchmark/benchmark.h>

#include <vector>

#include <velt/common/openflow/cofflowmod.h>

using namespace velt;
using namespace velt::openflow;

namespace {

cofflowmod bridging_flow(uint32_t n) {
  cofflowmod fm(4);
  fm.set_table_id(50);
  fm.set_priority(2);
  fm.set_cookie(n);
  auto &m = fm.set_match().set_matches();
  m.add_ofb_in_port(n % 48 + 1);
  m.add_ofb_vlan_vid(static_cast<uint16_t>(0x1000 | (n % 4094 + 1)));
  m.add_ofb_eth_dst(caddress_ll(0x020000000000ULL + n));
  m.add_ofb_eth_src(caddress_ll(0x020000100000ULL + n));
  m.add_ofb_eth_type(0x0800);
  auto &actions = fm.set_instructions().add_inst_apply_actions().set_actions();
  actions.add_action_output(cindex(0)).set_port_no(n % 48 + 1);
  fm.set_instructions().add_inst_goto_table().set_table_id(60);
  return fm;
}

void BM_BuildFlowMod(benchmark::State &state) {
  uint32_t n = 0;
  for (auto _ : state) {
    cofflowmod fm = bridging_flow(n++);
    benchmark::DoNotOptimize(fm);
  }
}
BENCHMARK(BM_BuildFlowMod);

void BM_BuildAndPackFlowMod(benchmark::State &state) {
  uint32_t n = 0;
  std::vector<uint8_t> buf(256);
  for (auto _ : state) {
    cofflowmod fm = bridging_flow(n++);
    size_t len = fm.length();
    fm.pack(buf.data(), len);
    benchmark::DoNotOptimize(buf.data());
  }
}
BENCHMARK(BM_BuildAndPackFlowMod);

void BM_PackFlowMod(benchmark::State &state) {
  cofflowmod fm = bridging_flow(7);
  std::vector<uint8_t> buf(fm.length());
  for (auto _ : state) {
    fm.pack(buf.data(), buf.size());
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buf.size()));
}
BENCHMARK(BM_PackFlowMod);

void BM_UnpackFlowMod(benchmark::State &state) {
  cofflowmod fm = bridging_flow(7);
  std::vector<uint8_t> buf(fm.length());
  fm.pack(buf.data(), buf.size());
  cofflowmod parsed(4);
  for (auto _ : state) {
    parsed.unpack(buf.data(), buf.size());
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buf.size()));
}
BENCHMARK(BM_UnpackFlowMod);

}  // namespace
