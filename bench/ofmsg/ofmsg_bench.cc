// Pack and unpack rates of the messages on the main road: FLOW_MOD,
// PACKET_IN, a multipart port-statistics reply and a flow-statistics reply
// of 100 flows, in messages per second.
#include <benchmark/benchmark.h>

#include "msg_util.h"

using namespace msgtest;

namespace {

// A reply of 100 flows, each with the sample flow-mod's match and its
// instructions (1.3) or actions (1.0).
std::unique_ptr<cofmsg> flow_stats_reply(uint8_t version) {
  cofflowstatsarray flows(version);
  cofflowmod fm = sample_flowmod(version);
  for (uint32_t i = 0; i < 100; i++) {
    cofflow_stats_reply &e = flows.add_flow_stats(i);
    e.set_table_id(fm.get_table_id());
    e.set_cookie(i);
    e.set_packet_count(1000 + i);
    e.set_match() = fm.get_match();
    e.set_actions() = fm.get_actions();
    e.set_instructions() = fm.get_instructions();
  }
  return std::make_unique<cofmsg_flow_stats_reply>(version, 1, 0, flows);
}

std::unique_ptr<cofmsg> build(const std::string &name, uint8_t version) {
  if (name == "port_stats_reply")  // a reply for a 48-port switch
    return std::make_unique<cofmsg_port_stats_reply>(version, 1, 0, sample_port_stats(version, 48));
  if (name == "flow_stats_reply")
    return flow_stats_reply(version);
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
OFMSG_BENCH(flow_stats_reply)
