// The connection against Open vSwitch as an independent datapath: a private
// ovsdb-server and ovs-vswitchd with a userspace (netdev) bridge connect to
// our listening endpoint on loopback.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "conn_util.h"

namespace {
using namespace oftrans_test;
using velt::cvelconn;

class ovs : public ::testing::Test {
protected:
  std::string dir, bridge;
  raw_listener listener;
  bool up = false;

  int run(const std::string &cmd) { return std::system(("cd " + dir + " && " + env() + cmd + " >>" + dir + "/cmd.log 2>&1").c_str()); }
  std::string env() const { return "OVS_RUNDIR=" + dir + " OVS_DBDIR=" + dir + " OVS_LOGDIR=" + dir + " "; }
  std::string vsctl() const { return "ovs-vsctl --db=unix:" + dir + "/db.sock --timeout=10 "; }
  pid_t vswitchd_pid() const {
    std::ifstream f(dir + "/vswitchd.pid");
    pid_t p = 0;
    f >> p;
    return p;
  }

  void SetUp() override {
    if (std::system("command -v ovs-vswitchd >/dev/null && command -v ovsdb-server >/dev/null") != 0)
      GTEST_SKIP() << "Open vSwitch is not installed";
    if (geteuid() != 0)
      GTEST_SKIP() << "the netdev bridge's internal port needs root";
    char tmpl[] = "/tmp/oftrans_ovs_XXXXXX";
    dir = mkdtemp(tmpl);
    bridge = "oft" + std::to_string(getpid() % 100000);
    ASSERT_EQ(run("ovsdb-tool create conf.db /usr/share/openvswitch/vswitch.ovsschema"), 0);
    ASSERT_EQ(run("ovsdb-server conf.db --remote=punix:" + dir + "/db.sock --pidfile=" + dir +
                  "/ovsdb.pid --unixctl=" + dir + "/ovsdb.ctl --log-file=" + dir + "/ovsdb.log --detach"),
              0);
    up = true;
    ASSERT_EQ(run(vsctl() + "--no-wait init"), 0);
    ASSERT_EQ(run("ovs-vswitchd unix:" + dir + "/db.sock --pidfile=" + dir + "/vswitchd.pid --unixctl=" + dir +
                  "/vswitchd.ctl --log-file=" + dir + "/vswitchd.log --detach"),
              0);
  }

  void TearDown() override {
    if (!up)
      return;
    if (pid_t p = vswitchd_pid())
      kill(p, SIGCONT);
    run(vsctl() + "--if-exists del-br " + bridge);
    run("ovs-appctl -t " + dir + "/vswitchd.ctl exit");
    run("ovs-appctl -t " + dir + "/ovsdb.ctl exit");
    std::system(("rm -rf " + dir).c_str());
  }

  void add_bridge(const char *protocols) {
    ASSERT_EQ(run(vsctl() + "add-br " + bridge + " -- set bridge " + bridge +
                  " datapath_type=netdev protocols=" + protocols +
                  " other-config:datapath-id=0000000000abcdef -- set-controller " + bridge +
                  " tcp:127.0.0.1:" + std::to_string(listener.port)),
              0);
  }
};

TEST_F(ovs, openflow13_negotiated_and_datapath_id_learnt_then_stopped_switch_detected) {
  add_bridge("OpenFlow13");
  conn_recorder env;
  cvelconn conn(&env);
  int fd = listener.accept_one(15000);
  ASSERT_GE(fd, 0) << "ovs-vswitchd did not connect";
  conn.tcp_accept(fd, versions({4}), cvelconn::MODE_PEER_IS_DATAPATH);
  ASSERT_TRUE(env.wait_for("established", 1, 10000ms));
  EXPECT_EQ(env.version.load(), 4);
  EXPECT_EQ(conn.get_dpid(), 0xabcdefull);
  EXPECT_EQ(conn.get_auxid().get_id(), 0);

  // Live switch: echoes answered, the connection stays.
  std::this_thread::sleep_for(3000ms);
  EXPECT_TRUE(conn.is_established());

  pid_t p = vswitchd_pid();
  ASSERT_GT(p, 0);
  ASSERT_EQ(kill(p, SIGSTOP), 0);
  auto stopped = std::chrono::steady_clock::now();
  bool closed = env.wait_for("closed", 1, 10000ms);
  auto took = std::chrono::steady_clock::now() - stopped;
  kill(p, SIGCONT);
  ASSERT_TRUE(closed) << "a stopped switch is detected";
  // Life check after 1 s of silence, echo reply awaited 3 s.
  EXPECT_LT(took, 5500ms);
}

TEST_F(ovs, openflow10_only_switch_fails_negotiation) {
  add_bridge("OpenFlow10");
  conn_recorder env;
  cvelconn conn(&env);
  int fd = listener.accept_one(15000);
  ASSERT_GE(fd, 0) << "ovs-vswitchd did not connect";
  conn.tcp_accept(fd, versions({4}), cvelconn::MODE_PEER_IS_DATAPATH);
  ASSERT_TRUE(env.wait_for("closed", 1, 10000ms));
  EXPECT_EQ(env.snapshot(), (std::vector<std::string>{"negotiation_failed", "closed"}));
  EXPECT_EQ(env.count("established"), 0u);
}

} // namespace
