// Pack and unpack rates of the messages on the main road: FLOW_MOD,
// PACKET_IN and a multipart port-statistics reply, in messages per second.
#include <benchmark/benchmark.h>

#include "msg_util.h"

using namespace msgtest;

namespace {

std::unique_ptr<cofmsg> build(const std::string &name, uint8_t version) {
  if (name == "port_stats_reply")  // a reply for a 48-port switch
    return std::make_unique<cofmsg_port_stats_reply>(version, 1, 0, sample_port_stats(version, 48));
  for (const auto &s : samples())
    if (s.name == name)
      return s.build(version);
  return nullptr;
}

void pack(benchmark::State &state, const std::string &name, uint8_t version) {
  auto m = build(name, version);
  bytes buf(m->length());
  for (auto _ : state) {
    m->pack(buf.data(), buf.size());
    benchmark::DoNotOptimize(buf.data());
  }
  state.counters["msgs/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["bytes"] = static_cast<double>(buf.size());
}

void unpack(benchmark::State &state, const std::string &name, uint8_t version) {
  auto m = build(name, version);
  bytes wire_bytes = packed(*m);
  auto into = make_for(wire_bytes);
  for (auto _ : state) {
    into->unpack(wire_bytes.data(), wire_bytes.size());
    benchmark::ClobberMemory();
  }
  state.counters["msgs/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["bytes"] = static_cast<double>(wire_bytes.size());
}

// A freshly built object per message, as the socket's parser does it.
void parse(benchmark::State &state, const std::string &name, uint8_t version) {
  auto m = build(name, version);
  bytes wire_bytes = packed(*m);
  for (auto _ : state) {
    auto into = make_for(wire_bytes);
    into->unpack(wire_bytes.data(), wire_bytes.size());
    benchmark::DoNotOptimize(into.get());
  }
  state.counters["msgs/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

#define OFMSG_BENCH(name)                                                  \
  BENCHMARK_CAPTURE(pack, name##_of10, #name, 1);                          \
  BENCHMARK_CAPTURE(pack, name##_of13, #name, 4);                          \
  BENCHMARK_CAPTURE(unpack, name##_of10, #name, 1);                        \
  BENCHMARK_CAPTURE(unpack, name##_of13, #name, 4);                        \
  BENCHMARK_CAPTURE(parse, name##_of13, #name, 4);

OFMSG_BENCH(flow_mod)
OFMSG_BENCH(packet_in)
OFMSG_BENCH(port_stats_reply)
