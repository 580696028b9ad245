// The switch consumes an egress or ECMP id also when creating the object
// fails; the L3 mirror holds no such id, so it must give it back, or each
// failure would lose one for good. Kernel state in a namespace of the
// test's own, the recording switch failing the one operation.
#include "mirror_fixture.h"
#include "port_manager_double.h"

namespace quenta::test {
namespace {

class l3_id_return : public mirror_fixture {
protected:
  std::shared_ptr<port_manager_double> ports =
      std::make_shared<port_manager_double>();

  void SetUp() override {
    mirror_fixture::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    ports->add_port("swp1", 1);
    start_mirror(ports);
    ASSERT_TRUE(run(R"(
      ip link add swp1 type veth peer name peer1
      ip link set swp1 address 02:00:00:00:00:01
      ip link set swp1 up
      ip link set peer1 up
      ip addr add 10.0.0.1/24 dev swp1
    )"));
    drain();
  }
};

struct failing_create {
  const char *name;
  const char *op;        // the create that fails
  const char *release;   // what gives its id back
  bool id_last;          // where the id stands in the recorded arguments
  const char *commands;  // what makes the mirror create one
};

const failing_create cases[] = {
    {"egress object of a neighbour", "l3_egress_create", "l3_egress_remove", true,
     "ip neigh add 10.0.0.2 lladdr 02:aa:00:00:00:02 dev swp1 nud permanent"},
    {"ECMP group of a route", "l3_ecmp_add", "l3_ecmp_remove", false,
     "ip neigh add 10.0.0.2 lladdr 02:aa:00:00:00:02 dev swp1 nud permanent\n"
     "ip neigh add 10.0.0.3 lladdr 02:aa:00:00:00:03 dev swp1 nud permanent\n"
     "ip route add 192.0.2.0/24 nexthop via 10.0.0.2 nexthop via 10.0.0.3"},
};

TEST_F(l3_id_return, a_failed_create_gives_its_id_back) {
  for (const failing_create &c : cases) {
    SCOPED_TRACE(c.name);
    sw.clear();
    sw.set_result(c.op, -EAGAIN);
    ASSERT_TRUE(run(c.commands));
    ASSERT_TRUE(sw.wait_for([&](const std::vector<recording_switch::call> &l) {
      for (const auto &k : l)
        if (k.op == c.op)
          return true;
      return false;
    })) << ::testing::PrintToString(sw.texts());
    const std::string args = sw.calls_of(c.op).front();
    const std::string inside = args.substr(args.find('(') + 1, args.size() - args.find('(') - 2);
    const std::string id = c.id_last ? inside.substr(inside.rfind(',') + 1)
                                     : inside.substr(0, inside.find(','));
    EXPECT_TRUE(sw.wait_for_call(std::string(c.release) + "(" + id + ")"))
        << ::testing::PrintToString(sw.texts());
    drain();
    // Nothing points at the id that went back.
    for (const std::string &t : sw.texts()) {
      if (t.rfind("l3_unicast", 0) == 0) {
        EXPECT_EQ(std::string::npos, t.find("," + id + ",")) << t;
      }
    }
    sw.set_result(c.op, 0);
    run("ip route flush 192.0.2.0/24; ip neigh flush dev swp1 nud all");
    drain();
  }
}

} // namespace
} // namespace quenta::test
