// Build, pack and unpack of a typical bridging flow-mod body: a 5-field
// match, an apply-actions instruction and a goto-table instruction.
#include <benchmark/benchmark.h>

#include <vector>

#include <velt/common/openflow/cofflowmod.h>

#include "bridging_flow.h"

using namespace velt;
using namespace velt::openflow;

namespace {

using velt_bench::bridging_flow;

// Splits the cost of a flow-mod body into building alone, building with packing, packing alone and
// unpacking alone. The two that build take a new n each iteration, so field values vary; the other
// two fix n at 7 and prepare their input before the loop.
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
  // Sized once, outside the loop, so its allocation is not timed; fm.length() must stay within
  // these 256 bytes.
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
  // One object takes every unpack, so from the second iteration on the loop times decoding over
  // earlier contents, without construction.
  cofflowmod parsed(4);
  for (auto _ : state) {
    parsed.unpack(buf.data(), buf.size());
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buf.size()));
}
BENCHMARK(BM_UnpackFlowMod);

}  // namespace
