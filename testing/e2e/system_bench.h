// The main function of a benchmark of the whole control plane: the test's
// namespaces first (before any thread), then the three programs started,
// then the benchmarks, which reach the system through `started`.
#pragma once

#include <functional>
#include <iostream>
#include <string>

#include <benchmark/benchmark.h>

#include "system_fixture.h"

namespace e2e {

inline int system_bench_main(int argc, char **argv, const std::function<void(system_under_test &)> &started) {
  const std::string why = system_under_test::isolate();
  if (!why.empty()) {
    std::cerr << argv[0] << ": " << why << std::endl;
    return 2;
  }
  system_under_test system(system_under_test::options{});
  if (!system.start()) {
    std::cerr << argv[0] << ": " << system.failure() << std::endl << system.logs();
    return 1;
  }
  started(system);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

} // namespace e2e
