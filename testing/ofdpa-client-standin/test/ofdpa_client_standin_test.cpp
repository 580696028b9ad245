// The OF-DPA client stand-in: objects kept, walks, shell, scripted failures.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ofdpa_client_standin.h"
#include "ofdpa_client_standin_state.h"

namespace {

using ofdpa_standin::standin_state;

class ofdpa_client_standin : public ::testing::Test {
protected:
  // The state is shared by the whole process, so each test starts by wiping it. The reset also
  // clears the initialised flag, and without the initialise call the later calls would return
  // OFDPA_E_UNAVAIL.
  void SetUp() override {
    standin_state().reset();
    char name[] = "test";
    ASSERT_EQ(ofdpaClientInitialize(name), OFDPA_E_NONE);
  }

  // Copies the command because the descriptor needs a writable char pointer. The size leaves out
  // the terminating NUL, which data() still provides just past the end.
  static int shell(const std::string& command) {
    std::string text = command;
    ofdpa_buffdesc b{static_cast<uint32_t>(text.size()), text.data()};
    return ofdpaBcmCommand(b);
  }
};

// Uses plain TEST because the fixture's SetUp would initialise the client.
TEST(ofdpa_client_standin_uninitialised, calls_fail_until_the_client_is_initialised) {
  standin_state().reset();
  EXPECT_EQ(ofdpaRxRateSet(5), OFDPA_E_UNAVAIL);
  const auto calls = standin_state().take_calls();
  // Refused calls are logged too. This stops the test if the record is missing, before calls[0] is
  // read.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].function, "ofdpaRxRateSet");
  EXPECT_EQ(calls[0].arg("pps"), "5");
  EXPECT_EQ(calls[0].result, OFDPA_E_UNAVAIL);
  EXPECT_EQ(calls[0].to_json(), R"({"fn":"ofdpaRxRateSet","rv":-29,"args":{"pps":"5"}})");
}

TEST_F(ofdpa_client_standin, walks_visit_tunnel_objects_in_order) {
  uint32_t first = 0;
  // Turns port 0 into 0x10000, which lies below both tunnel ports created here and so serves as
  // the start of the walk.
  ofdpaPortTypeSet(&first, 1);
  EXPECT_EQ(first, 0x10000u);
  ofdpaTunnelPortConfig_t cfg{};
  char name[] = "p";
  // Created in descending order, so an ascending walk shows that the order comes from the port
  // number and not from creation.
  for (uint32_t port : {0x10003u, 0x10001u})
    ASSERT_EQ(ofdpaTunnelPortCreate(port, ofdpa_buffdesc{1, name}, &cfg), OFDPA_E_NONE);
  EXPECT_EQ(ofdpaTunnelPortCreate(0x10001, ofdpa_buffdesc{1, name}, &cfg), OFDPA_E_EXISTS);
  uint32_t next = 0;
  ASSERT_EQ(ofdpaTunnelPortNextGet(first, &next), OFDPA_E_NONE);
  EXPECT_EQ(next, 0x10001u);
  // The same variable is passed by value as the position and by address as the output, so each
  // step continues from the last one: 0x10000, 0x10001, 0x10003, then failure.
  ASSERT_EQ(ofdpaTunnelPortNextGet(next, &next), OFDPA_E_NONE);
  EXPECT_EQ(next, 0x10003u);
  EXPECT_NE(ofdpaTunnelPortNextGet(next, &next), OFDPA_E_NONE);

  ofdpaTunnelTenantConfig_t tenant{};
  ASSERT_EQ(ofdpaTunnelTenantCreate(7, &tenant), OFDPA_E_NONE);
  ASSERT_EQ(ofdpaTunnelPortTenantAdd(0x10001, 7), OFDPA_E_NONE);
  EXPECT_EQ(ofdpaTunnelPortTenantAdd(0x10001, 8), OFDPA_E_NOT_FOUND);
  EXPECT_EQ(ofdpaTunnelTenantDelete(7), OFDPA_E_FAIL); // still bound
  // The binding blocks deletion from both sides: neither the tenant nor the port can go while they
  // are joined.
  EXPECT_EQ(ofdpaTunnelPortDelete(0x10001), OFDPA_E_FAIL);
  ASSERT_EQ(ofdpaTunnelPortTenantNextGet(0x10001, 0, &next), OFDPA_E_NONE);
  EXPECT_EQ(next, 7u);
  EXPECT_EQ(ofdpaTunnelPortTenantDelete(0x10001, 7), OFDPA_E_NONE);
  EXPECT_EQ(ofdpaTunnelTenantDelete(7), OFDPA_E_NONE);
  EXPECT_NE(ofdpaTunnelTenantNextGet(0, &next), OFDPA_E_NONE);
}

TEST_F(ofdpa_client_standin, shell_keeps_spanning_tree_groups) {
  // The steps share one state and must run in this order. Creating group 5 twice gives -8; a
  // missing group or VLAN gives -7, and so does destroying default group 1 although it exists.
  // Text that does not parse gives -1, including "Block", since state words are case-sensitive.
  const struct {
    const char* command;
    int result;
  } steps[] = {
      {"stg create 5", 0},         {"stg create 5", -8},        {"stg stp 5 all forward", 0},
      {"stg add 5 100", 0},        {"stg stp 5 7 block", 0},    {"stg stp 5 7 Block", -1},
      {"stg stp 9 7 block", -7},   {"stg remove 5 101", -7},    {"stg remove 5 100", 0},
      {"stg destroy 1", -7},       {"stg destroy 5", 0},        {"stg destroy 5", -7},
      {"stg create x", -1},        {"stg create 5 6", -1},      {"vlan show", -1},
  };
  for (const auto& s : steps)
    EXPECT_EQ(shell(s.command), s.result) << s.command;
  // Group 5 was destroyed, so the default group alone remains.
  standin_state().with_state([](ofdpa_standin::switch_objects& o) {
    ASSERT_EQ(o.stgs.size(), 1u);
    EXPECT_EQ(o.stgs.count(1), 1u);
  });
  // The length must match the text.
  char text[] = "stg create 6";
  // With size 3, the character at index 3 is a space where the NUL is expected.
  EXPECT_EQ(ofdpaBcmCommand(ofdpa_buffdesc{3, text}), OFDPA_E_PARAM);
}

TEST_F(ofdpa_client_standin, scripted_failures_are_consumed_in_order) {
  // Both entries queue up under one function: two calls return FULL, the third TIMEOUT, and the
  // fourth reaches the objects. The fifth then finds port 1 present, which shows that the failed
  // calls had not added it.
  standin_state().fail("ofdpaPortKnetCreate", OFDPA_E_FULL, 2);
  standin_state().fail("ofdpaPortKnetCreate", OFDPA_E_TIMEOUT, 1);
  EXPECT_EQ(ofdpaPortKnetCreate(1), OFDPA_E_FULL);
  EXPECT_EQ(ofdpaPortKnetCreate(1), OFDPA_E_FULL);
  EXPECT_EQ(ofdpaPortKnetCreate(1), OFDPA_E_TIMEOUT);
  EXPECT_EQ(ofdpaPortKnetCreate(1), OFDPA_E_NONE);
  EXPECT_EQ(ofdpaPortKnetCreate(1), OFDPA_E_EXISTS);
  // A count of 0 keeps failing until clear_failures, however many calls are made.
  standin_state().fail("ofdpaRxRateSet", -1, 0);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(ofdpaRxRateSet(i), -1);
  standin_state().clear_failures();
  EXPECT_EQ(ofdpaRxRateSet(9), OFDPA_E_NONE);
  standin_state().with_state([](ofdpa_standin::switch_objects& o) {
    EXPECT_EQ(o.rx_rate, 9); // failed calls changed nothing
    EXPECT_EQ(o.knet_ports.size(), 1u);
  });
}

TEST_F(ofdpa_client_standin, observer_follows_changes) {
  std::vector<std::string> seen;
  // The observer runs after the call has changed the objects, so the create is seen with one port
  // and the delete with none.
  standin_state().observe([&](const ofdpa_standin::call_record& r, ofdpa_standin::switch_objects& o) {
    seen.push_back(r.function + ":" + std::to_string(o.knet_ports.size()));
  });
  ofdpaPortKnetCreate(3);
  ofdpaPortKnetDelete(3);
  // The lambda refers to the local vector seen, and reset() does not remove observers, so it must
  // be taken out before the test returns. The next create shows that it is gone.
  standin_state().observe(nullptr);
  ofdpaPortKnetCreate(4);
  EXPECT_EQ(seen, (std::vector<std::string>{"ofdpaPortKnetCreate:1", "ofdpaPortKnetDelete:0"}));
}

TEST_F(ofdpa_client_standin, trunks_and_members) {
  char name[] = "bond0";
  ofdpaTrunkPortSelection_t sel{3};
  ASSERT_EQ(ofdpaTrunkPortCreate(0x20001, ofdpa_buffdesc{5, name}, &sel), OFDPA_E_NONE);
  // Port 5 has not joined the trunk yet, so there is no member to activate; the same call succeeds
  // once the group is set.
  EXPECT_EQ(ofdpaTrunkPortMemberActiveSet(0x20001, 5, 1), OFDPA_E_NOT_FOUND);
  ASSERT_EQ(ofdpaPortTrunkGroupSet(5, 0x20001), OFDPA_E_NONE);
  EXPECT_EQ(ofdpaTrunkPortMemberActiveSet(0x20001, 5, 1), OFDPA_E_NONE);
  // Trunk 0 stands for no trunk. The port leaves the member list, while the trunk itself stays
  // with its name.
  ASSERT_EQ(ofdpaPortTrunkGroupSet(5, 0), OFDPA_E_NONE); // out of its trunk
  standin_state().with_state([](ofdpa_standin::switch_objects& o) {
    EXPECT_EQ(o.trunks.at(0x20001).name, "bond0");
    EXPECT_TRUE(o.trunks.at(0x20001).members.empty());
  });
}

} // namespace
