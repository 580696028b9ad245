// The northbound interface: port notifications to the port manager, switch
// states, frames and idle reports to the mirror, frames back to the switch.
#include <gtest/gtest.h>

#include "log_capture.h"
#include "mirror_fixture.h"
#include "port_manager_double.h"

namespace quenta::test {
namespace {

// Calls the northbound interface the way a controller would and checks what reaches its two sides,
// the port manager double and the recording switch. Each test starts with a mirror that is
// connected and running, and the test keeps its own pointer to the double to read the calls
// recorded there. Port notifications are checked directly after the call, while a frame to the
// mirror and the stop of the mirror are waited for.
class nbi_impl_test : public mirror_fixture {
protected:
  void SetUp() override {
    mirror_fixture::SetUp();
    if (IsSkipped())
      return;
    start_mirror(ports);
  }
  std::shared_ptr<port_manager_double> ports =
      std::make_shared<port_manager_double>();
};

// All three have 5 in the low 16 bits and differ above them, in 0, 1 and 2, so a kind that is
// ignored would show up as a call for port 5.
constexpr uint32_t physical = 5, vxlan = 0x10005, lag = 0x20005;

TEST_F(nbi_impl_test, port_notifications_by_type_and_kind) {
  // One row is one notification with the calls expected at the port manager, in order, and a text
  // expected in the log. An empty text means that the log is not checked.
  struct notification_case {
    int type;
    uint32_t port_id;
    bool status;
    std::vector<std::string> calls;
    const char *logged;
  } cases[] = {
      {nbi::PORT_EVENT_TABLE, physical, false, {"create_portdev(5,p)"}, ""},
      {nbi::PORT_EVENT_TABLE, vxlan, false, {}, "port_notification: unknown port"},
      {nbi::PORT_EVENT_TABLE, lag, false, {}, "port_notification: unknown port"},
      {nbi::PORT_EVENT_ADD, physical, true,
       {"set_port_speed(p,1000000,1)", "change_port_status(p,1)"}, ""},
      {nbi::PORT_EVENT_ADD, vxlan, true, {}, "port_notification: port_type_vxlan added"},
      {nbi::PORT_EVENT_ADD, lag, true, {}, "port_notification: unknown port"},
      {nbi::PORT_EVENT_MODIFY, physical, false, {"change_port_status(p,0)"}, ""},
      {nbi::PORT_EVENT_MODIFY, vxlan, true, {}, "port_notification: unknown port"},
      {nbi::PORT_EVENT_DEL, physical, false, {"destroy_portdev(5,p)"}, ""},
      {nbi::PORT_EVENT_DEL, vxlan, false, {}, "port_notification: port_type_vxlan removed"},
      {nbi::PORT_EVENT_DEL, lag, false, {}, "port_notification: unknown port"},
      {7, physical, true, {}, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + " port " +
                 std::to_string(c.port_id));
    // Made anew for each row, so it counts only the lines of that row.
    log_capture log;
    // The double's record grows over all rows; only what is added after this position belongs to
    // the current one.
    size_t before = ports->log().size();
    std::deque<nbi::port_notification_data> list(1);
    list[0].type = static_cast<nbi::port_notification_type>(c.type);
    list[0].port_id = c.port_id;
    list[0].name = "p";
    list[0].status = c.status;
    list[0].speed = 1000000;
    list[0].duplex = true;
    nbi->port_notification(list);
    // Read without waiting, so the calls have to be made before port_notification() returns.
    auto log_now = ports->log();
    EXPECT_EQ(c.calls,
              std::vector<std::string>(log_now.begin() + before, log_now.end()));
    if (*c.logged) {
      EXPECT_EQ(1, log.count(c.logged));
    }
    EXPECT_EQ(1u, list.size()); // the list is left as it was
  }
}

TEST_F(nbi_impl_test, a_skipped_entry_does_not_stop_the_next) {
  std::deque<nbi::port_notification_data> list(3);
  list[0].type = static_cast<nbi::port_notification_type>(9);
  list[1].type = nbi::PORT_EVENT_TABLE;
  list[1].port_id = lag;
  list[2].type = nbi::PORT_EVENT_TABLE;
  list[2].port_id = physical;
  list[2].name = "q";
  nbi->port_notification(list);
  // The entry of type 9 and the lag port are passed over, and only the third leads to a call.
  EXPECT_EQ(std::vector<std::string>{"create_portdev(5,q)"}, ports->log());
  std::deque<nbi::port_notification_data> empty;
  nbi->port_notification(empty);
  // Still the one call from before: an empty list does nothing.
  EXPECT_EQ(1u, ports->log().size());
}

TEST_F(nbi_impl_test, switch_states) {
  for (auto s : {nbi::SWITCH_STATE_UNKNOWN, nbi::SWITCH_STATE_DOWN,
                 nbi::SWITCH_STATE_FAILED}) {
    nbi->switch_state_notification(s);
    // Gives the netlink thread a pass in which it could act on the state, before the state is
    // read.
    drain();
    EXPECT_EQ(cnetlink::running, nl->get_state());
  }
  // The statement runs in a child process, so the mirror of this test survives it. The text is
  // matched against what the child writes to stderr.
  EXPECT_DEATH(nbi->switch_state_notification(
                   static_cast<nbi::switch_state>(4)),
               "switch_state_notification: invalid state");
}

TEST_F(nbi_impl_test, frames_back_to_the_switch_are_taken_whatever_it_says) {
  // The switch reports an error for the frame, yet the caller gets 0 and the frame was still
  // offered to the switch once.
  sw.set_result("enqueue", -ENOTCONN);
  packet *p = packet_alloc(60);
  p->len = 60;
  EXPECT_EQ(0, nbi->enqueue_to_switch(physical, p));
  EXPECT_EQ(std::vector<std::string>{"enqueue(5)"}, sw.calls_of("enqueue"));
}

TEST_F(nbi_impl_test, frames_and_idle_reports_go_to_the_mirror) {
  packet *p = packet_alloc(60);
  p->len = 60;
  EXPECT_EQ(0, nbi->enqueue(physical, p));
  // The frame may reach the port manager after enqueue() has returned, so the test waits before it
  // reads the list.
  ASSERT_TRUE(ports->wait_for_packets(1));
  EXPECT_EQ(std::vector<uint32_t>{physical}, ports->enqueued());
  EXPECT_EQ(0, nbi->fdb_timeout(physical, 10,
                                velt::caddress_ll("02:00:00:00:00:01")));
}

TEST_F(nbi_impl_test, destruction_stops_the_mirror) {
  // The fixture still holds the mirror itself, so its state can be read after the interface is
  // gone. The second reset in TearDown then finds nothing to do.
  nbi.reset();
  EXPECT_TRUE(wait_state(cnetlink::stopped));
}

} // namespace
} // namespace quenta::test
