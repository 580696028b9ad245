// A switch agent with a large port list comes and goes: its port devices
// go together rather than one after the other, and the switch is served
// again as after a fresh start. (The times are printed and go to the
// test's properties.)
#include <cstdlib>
#include <iostream>

#include "agent_fixture.h"

namespace e2e {
namespace {

// E2E_PORTS ports, 300 by default: under the address sanitizer the daemon
// takes about 15 ms for each of the three kernel events of a device.
// bench/ports measures 1000 and 5000 in the optimised build.
uint32_t port_count() {
  const char *v = std::getenv("E2E_PORTS");
  return v && std::atoi(v) > 0 ? static_cast<uint32_t>(std::atoi(v)) : 300;
}

TEST_F(hostile_agents, ALargePortListComesAndGoes) {
  const uint32_t count = port_count();
  scripted_agent agent(0x52, scripted_agent::numbered("q", count));
  const size_t before = lists();
  const auto start = steady::now();
  ASSERT_TRUE(agent.connect());
  ASSERT_TRUE(listed(agent, before)) << sys->logs();
  ASSERT_TRUE(eventually([&] { return tap_devices().size() == count; }, 300s))
      << tap_devices().size() << " devices";
  const auto made = steady::now();
  agent.disconnect();
  ASSERT_TRUE(eventually([&] { return tap_devices().empty(); }, 300s)) << tap_devices().size() << " devices left";
  const auto gone = steady::now();
  switch_served_as_after_a_fresh_start({}, 180s);
  const auto served = steady::now();
  const auto ms = [](steady::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  RecordProperty("made_ms", static_cast<int>(ms(made - start)));
  RecordProperty("gone_ms", static_cast<int>(ms(gone - made)));
  RecordProperty("served_again_ms", static_cast<int>(ms(served - gone)));
  std::cout << count << " port devices made in " << ms(made - start) << " ms, gone in " << ms(gone - made)
            << " ms, switch served again in " << ms(served - gone) << " ms" << std::endl;
}

} // namespace
} // namespace e2e
