// A running mirror whose switch has two routed ports in the test's
// namespace: swp1 (port 1, 10.0.1.1/24) and swp2 (port 2, 10.0.2.1/24),
// veth devices with fixed MACs whose far ends peer1 and peer2 are up, and
// then what the test adds.
#pragma once

#include <memory>
#include <string>

#include "mirror_fixture.h"
#include "port_manager_double.h"

namespace quenta::test {

class routed_ports_fixture : public mirror_fixture {
protected:
  std::shared_ptr<port_manager_double> ports =
      std::make_shared<port_manager_double>();

  // The commands run after the ports were made.
  virtual std::string more_commands() const { return ""; }

  void SetUp() override {
    mirror_fixture::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    ports->add_port("swp1", 1);
    ports->add_port("swp2", 2);
    start_mirror(ports);
    if (HasFatalFailure())
      return;
    ASSERT_TRUE(run(R"(
      ip link add swp1 type veth peer name peer1
      ip link add swp2 type veth peer name peer2
      ip link set swp1 address 02:00:00:00:00:01
      ip link set swp2 address 02:00:00:00:00:02
      ip link set swp1 up
      ip link set swp2 up
      ip link set peer1 up
      ip link set peer2 up
      ip addr add 10.0.1.1/24 dev swp1
      ip addr add 10.0.2.1/24 dev swp2
    )" + more_commands()));
  }
};

} // namespace quenta::test
