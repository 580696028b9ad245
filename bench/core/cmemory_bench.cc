// The byte-block operations the message layer leans on: copy, resize, pack.

#include <velt/common/cmemory.h>

#include <vector>

#include <benchmark/benchmark.h>

namespace {

void BM_CMemoryCopy(benchmark::State &state) {
  velt::cmemory src(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    // The copy is built and destroyed inside the loop, so one iteration times both.
    velt::cmemory copy(src);
    benchmark::DoNotOptimize(copy.somem());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CMemoryCopy)->Arg(64)->Arg(1500)->Arg(9000)->Arg(65536);

void BM_CMemoryResize(benchmark::State &state) {
  const size_t len = static_cast<size_t>(state.range(0));
  velt::cmemory mem(64);
  for (auto _ : state) {
    // Growing and then shrinking back to 64 gives the next iteration the same starting size; the
    // reported time covers both calls.
    benchmark::DoNotOptimize(mem.resize(len));
    benchmark::DoNotOptimize(mem.resize(64));
  }
}
BENCHMARK(BM_CMemoryResize)->Arg(1500)->Arg(9000)->Arg(65536);

void BM_CMemoryPack(benchmark::State &state) {
  const size_t len = static_cast<size_t>(state.range(0));
  velt::cmemory mem(len);
  std::vector<uint8_t> out(len);
  for (auto _ : state) {
    mem.pack(out.data(), out.size());
    // Nothing reads out, so without this barrier the compiler would be free to drop stores into it
    // that it can see.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CMemoryPack)->Arg(64)->Arg(1500)->Arg(9000)->Arg(65536);

void BM_CMemoryAppend(benchmark::State &state) {
  velt::cmemory chunk(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    // A fresh message keeps appends from piling up across iterations; with Arg(256) the inner loop
    // appends 8 * 256 = 2048 bytes.
    velt::cmemory msg(8);
    for (int i = 0; i < 8; ++i)
      msg += chunk;
    benchmark::DoNotOptimize(msg.somem());
  }
}
BENCHMARK(BM_CMemoryAppend)->Arg(16)->Arg(256);

} // namespace
