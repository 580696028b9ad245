// The KNET port manager against a stand-in of the KNET control directory and
// of client_drivshell: its records, its RPC failures, and the life cycle of
// KNET interfaces (veths stand in for them) through the mirror.
#include <stdlib.h>

#include <gtest/gtest.h>

#include "knet_standin.h"
#include "log_capture.h"
#include "mirror_fixture.h"
#include "netlink/knet_manager.h"

namespace quenta::test {
namespace {

class knet_records : public ::testing::Test {
protected:
  void SetUp() override {
    // Set before the manager exists, as the commands it starts inherit the environment.
    setenv("KNET_STANDIN_LOG", standin.log_file().c_str(), 1);
    knet = std::make_unique<knet_manager>(standin.dir(),
                                          knet_standin::drivshell());
    knet->set_switch_interface(&sw);
  }
  void TearDown() override {
    // Destroying the manager runs its clean-up commands, so this comes before the variables are
    // unset. After a test's own reset it does nothing.
    knet.reset();
    unsetenv("KNET_STANDIN_LOG");
    unsetenv("KNET_STANDIN_EXIT");
  }

  // The callback is handed the packet and has to free it.
  struct null_callback : switch_callback {
    int enqueue_to_switch(uint32_t, packet *p) override {
      packet_free(p);
      return 0;
    }
  } cb;
  recording_switch sw;
  knet_standin standin;
  std::unique_ptr<knet_manager> knet;
};

TEST_F(knet_records, each_record_is_one_write_without_line_end) {
  ASSERT_EQ(0, knet->create_portdev(3, "port3", velt::caddress_ll(), cb));
  EXPECT_EQ(std::vector<std::string>{"port_knet_create(3)"}, sw.texts());
  EXPECT_EQ("port3=down", standin.last_record());

  // The calls run in the loop below, not here. The record's speed is the argument divided by 1000,
  // so 10000000 gives 10000; a last argument of 1 gives "fd", 0 gives "hd".
  struct {
    std::function<int()> call;
    const char *record;
  } cases[] = {
      {[&] { return knet->change_port_status("port3", true); }, "port3=up"},
      {[&] { return knet->change_port_status("port3", false); }, "port3=down"},
      {[&] { return knet->set_port_speed("port3", 10000000, 1); },
       "port3=10000,fd"},
      {[&] { return knet->set_port_speed("port3", 100000, 0); },
       "port3=100,hd"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(0, c.call()) << c.record;
    EXPECT_EQ(c.record, standin.last_record());
  }

  // Unknown names are refused and write nothing.
  EXPECT_EQ(-EINVAL, knet->change_port_status("port9", true));
  EXPECT_EQ(-EINVAL, knet->set_port_speed("port9", 1000, 1));
  // Still the record of the last case above, so neither refused call wrote one.
  EXPECT_EQ("port3=100,hd", standin.last_record());

  // Frames are the KNET driver's: a packet is freed.
  packet *p = packet_alloc(60);
  p->len = 60;
  EXPECT_EQ(0, knet->enqueue(3, p));
}

TEST_F(knet_records, a_missing_control_file_gives_1_without_a_log_line) {
  ASSERT_EQ(0, knet->create_portdev(3, "port3", velt::caddress_ll(), cb));
  // Removed only after the creation, which writes a record itself.
  ASSERT_EQ(0, unlink(standin.link_file().c_str()));
  log_capture log;
  // Positive 1, unlike the -EINVAL for an unknown name.
  EXPECT_EQ(1, knet->change_port_status("port3", true));
  EXPECT_EQ(1, knet->set_port_speed("port3", 1000000, 1));
  EXPECT_EQ(0, log.count("write_record"));
}

TEST_F(knet_records, a_failed_creation_is_undone) {
  // The switch refuses the RPC, so neither a registered port nor a record may remain.
  sw.set_result("port_knet_create", -20);
  EXPECT_GT(0, knet->create_portdev(4, "port4", velt::caddress_ll(), cb));
  EXPECT_TRUE(knet->get_registered_ports().empty());
  EXPECT_EQ("", standin.last_record());
  // The next port list tries again.
  sw.set_result("port_knet_create", 0);
  // The same id and name succeed now, which a leftover of the first attempt could prevent.
  EXPECT_EQ(0, knet->create_portdev(4, "port4", velt::caddress_ll(), cb));
  EXPECT_EQ(1u, knet->get_registered_ports().count("port4"));
  EXPECT_EQ("port4=down", standin.last_record());
}

TEST_F(knet_records, the_interfaces_made_are_destroyed_at_the_end) {
  for (uint32_t id : {1, 2})
    knet->create_portdev(id, "port" + std::to_string(id), velt::caddress_ll(),
                         cb);
  knet->destroy_portdev(1, "port1");
  knet->create_portdev(3, "port3", velt::caddress_ll(), cb);
  // Checked before the manager goes: these are the RPCs of the explicit calls alone.
  EXPECT_EQ((std::vector<std::string>{
                "port_knet_create(1)", "port_knet_create(2)",
                "port_knet_delete(1)", "port_knet_create(3)"}),
            sw.texts());
  // Runs the destructor now so that its commands can be read. Each filter goes before its
  // interface, and its id is one higher: netif 2 has filter 3, netif 1 has filter 2. The higher
  // pair goes first.
  knet.reset();
  // Netif ids are given out lowest first: port 2 has 2, port 3 took 1 again.
  EXPECT_EQ("knet filter destroy 3\n"
            "knet netif destroy 2\n"
            "knet filter destroy 2\n"
            "knet netif destroy 1\n",
            standin.drivshell_log());
}

TEST_F(knet_records, a_failing_clean_up_is_only_logged) {
  log_capture log;
  knet->create_portdev(1, "port1", velt::caddress_ll(), cb);
  setenv("KNET_STANDIN_EXIT", "1", 1);
  knet.reset();
  EXPECT_EQ(1, log.count("~knet_manager: failed to remove filter with id 2"));
  // Logged as well, so a filter that can't be removed doesn't keep the manager from trying its
  // interface.
  EXPECT_EQ(1, log.count("~knet_manager: failed to remove knet netif with id 1"));
}

// Veths play the KNET interfaces the switch would make.
class knet_mirror : public mirror_fixture {
protected:
  void SetUp() override {
    mirror_fixture::SetUp();
    // A skip in the base SetUp only returns from that function, so it has to be checked here
    // before the mirror is started.
    if (IsSkipped())
      return;
    knet = std::make_shared<knet_manager>(standin.dir(),
                                          knet_standin::drivshell());
    start_mirror(knet);
  }
  knet_standin standin;
  std::shared_ptr<knet_manager> knet;
};

TEST_F(knet_mirror, interfaces_are_mapped_and_forgotten) {
  std::deque<nbi::port_notification_data> ports(1);
  ports[0].type = nbi::PORT_EVENT_TABLE;
  ports[0].port_id = 1;
  ports[0].name = "port1";
  nbi->port_notification(ports);
  ASSERT_TRUE(sw.wait_for_call("port_knet_create(1)"));
  ASSERT_TRUE(run("ip link add port1 type veth peer name port1x"));
  // This call is the sign that the new link was handled; the index and the record can then be
  // checked without polling.
  ASSERT_TRUE(sw.wait_for_call("port_set_move_learn(1,6)"));
  EXPECT_EQ(ifindex_of("port1"), knet->get_ifindex(1));
  EXPECT_EQ("port1=offload", standin.last_record());

  // The port is taken away before its interface, the expected order; the next test deletes the
  // interface while the port is still there.
  ports[0].type = nbi::PORT_EVENT_DEL;
  nbi->port_notification(ports);
  ASSERT_TRUE(sw.wait_for_call("port_knet_delete(1)"));
  ASSERT_TRUE(run("ip link del port1"));
  // Once the mirror has the kernel's links, the deletion was handled and the index must be
  // forgotten.
  ASSERT_TRUE(mirror_equals_kernel(*peer, {"link"}));
  EXPECT_EQ(0, knet->get_ifindex(1));
  EXPECT_TRUE(knet->get_registered_ports().empty());
}

TEST_F(knet_mirror, an_interface_deleted_by_hand_does_not_end_the_daemon) {
  log_capture log;
  std::deque<nbi::port_notification_data> ports(1);
  ports[0].type = nbi::PORT_EVENT_TABLE;
  ports[0].port_id = 1;
  ports[0].name = "port1";
  nbi->port_notification(ports);
  ASSERT_TRUE(run("ip link add port1 type veth peer name port1x"));
  ASSERT_TRUE(sw.wait_for_call("port_set_move_learn(1,6)"));
  // No PORT_EVENT_DEL came before, which makes this removal unexpected: it is logged once and the
  // mapping is dropped.
  ASSERT_TRUE(run("ip link del port1"));
  ASSERT_TRUE(mirror_equals_kernel(*peer, {"link"}));
  EXPECT_EQ(1, log.count("portdev_removed: unexpected port removal of port1"));
  EXPECT_EQ(0, knet->get_ifindex(1));
  // The netlink thread must go on running after the unexpected removal.
  EXPECT_EQ(cnetlink::running, nl->get_state());
}

} // namespace
} // namespace quenta::test
