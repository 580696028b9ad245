// The endpoint base as a controller of Open vSwitch: a private ovsdb-server
// and ovs-vswitchd with userspace (netdev) bridges connect to a listening
// subclass; what the handle reports and sends is checked with ovs-ofctl.
#include <gtest/gtest.h>

#include <signal.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <velt/common/cvelbase.h>
#include <velt/common/exception.h>
#include <velt/common/openflow/cofflowmod.h>
#include <velt/common/openflow/messages/cofmsg_barrier.h>
#include <velt/common/openflow/messages/cofmsg_port_status.h>

#include "../oftrans/sock_util.h"

namespace {
using namespace oftrans_test;
using velt::cauxid;
using velt::cveldpt;
namespace of = velt::openflow;

// A controller that records what reaches its overridable operations.
class test_controller : public velt::cvelbase {
public:
  explicit test_controller(std::initializer_list<uint8_t> vs) {
    for (uint8_t v : vs)
      versionbitmap.add_ofp_version(v);
  }
  ~test_controller() override { shutdown(); }
  void handle_dpt_open(cveldpt &dpt) override { note("open " + std::to_string(dpt.get_dptid()), dpt.get_dpid()); }
  void handle_dpt_close(const uint32_t &dptid) override { note("close " + std::to_string(dptid)); }
  void handle_port_status(cveldpt &, const cauxid &, of::cofmsg_port_status &m) override {
    note("port_status " + std::to_string(m.get_reason()) + " " + m.get_port().get_name());
  }
  void handle_barrier_reply(cveldpt &, const cauxid &, of::cofmsg_barrier_reply &m) override {
    note("barrier " + std::to_string(m.get_xid()));
  }
  void handle_barrier_reply_timeout(cveldpt &, uint32_t xid) override { note("barrier_timeout " + std::to_string(xid)); }

  bool saw(const std::string &e, std::chrono::milliseconds t = 10000ms) {
    return eventually(
        [&] {
          std::lock_guard<std::mutex> g(mu);
          for (auto &x : events)
            if (x == e)
              return true;
          return false;
        },
        t);
  }
  uint64_t dpid_seen() {
    std::lock_guard<std::mutex> g(mu);
    return dpid;
  }

private:
  void note(const std::string &e, uint64_t d = 0) {
    std::lock_guard<std::mutex> g(mu);
    events.push_back(e);
    if (d)
      dpid = d;
  }
  std::mutex mu;
  std::vector<std::string> events;
  uint64_t dpid = 0;
};

uint16_t free_port() {
  raw_listener l;
  return l.port;
}

class base_ovs : public ::testing::Test {
protected:
  std::string dir, bridge;
  uint16_t port = 0;
  bool up = false;

  int run(const std::string &cmd) {
    return std::system(("cd " + dir + " && " + env() + cmd + " >>" + dir + "/cmd.log 2>&1").c_str());
  }
  std::string output(const std::string &cmd) {
    std::string out;
    FILE *p = popen(("cd " + dir + " && " + env() + cmd + " 2>/dev/null").c_str(), "r");
    if (!p)
      return out;
    std::array<char, 512> buf;
    while (fgets(buf.data(), buf.size(), p))
      out += buf.data();
    pclose(p);
    return out;
  }
  std::string env() const { return "OVS_RUNDIR=" + dir + " OVS_DBDIR=" + dir + " OVS_LOGDIR=" + dir + " "; }
  std::string vsctl() const { return "ovs-vsctl --db=unix:" + dir + "/db.sock --timeout=10 "; }
  std::string ofctl(const char *version) const {
    return "ovs-ofctl -O " + std::string(version) + " ";
  }
  std::string mgmt() const { return "unix:" + dir + "/" + bridge + ".mgmt"; }
  pid_t vswitchd_pid() const {
    std::ifstream f(dir + "/vswitchd.pid");
    pid_t p = 0;
    f >> p;
    return p;
  }

  void SetUp() override {
    if (std::system("command -v ovs-vswitchd >/dev/null && command -v ovsdb-server >/dev/null") != 0)
      GTEST_SKIP() << "Open vSwitch is not installed";
    char tmpl[] = "/tmp/ofendpt_ovs_XXXXXX";
    dir = mkdtemp(tmpl);
    bridge = "ofe" + std::to_string(getpid() % 100000);
    port = free_port();
    ASSERT_EQ(run("ovsdb-tool create conf.db /usr/share/openvswitch/vswitch.ovsschema"), 0);
    ASSERT_EQ(run("ovsdb-server conf.db --remote=punix:" + dir + "/db.sock --pidfile=" + dir +
                  "/ovsdb.pid --unixctl=" + dir + "/ovsdb.ctl --log-file=" + dir + "/ovsdb.log --detach"),
              0);
    ASSERT_EQ(run(vsctl() + "--no-wait init"), 0);
    ASSERT_EQ(run("ovs-vswitchd unix:" + dir + "/db.sock --pidfile=" + dir + "/vswitchd.pid --unixctl=" + dir +
                  "/vswitchd.ctl --log-file=" + dir + "/vswitchd.log --detach"),
              0);
    up = true;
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
    ASSERT_EQ(run(vsctl() + "add-br " + bridge + " -- set bridge " + bridge + " datapath_type=netdev protocols=" +
                  protocols + " fail-mode=secure other-config:datapath-id=0000000000abcdef -- set-controller " +
                  bridge + " tcp:127.0.0.1:" + std::to_string(port)),
              0);
  }
};

TEST_F(base_ovs, datapath_opens_is_programmed_reports_ports_and_closes) {
  test_controller ctl({4});
  ctl.dpt_sock_listen(velt::csockaddr(AF_INET, "127.0.0.1", port));
  // A second listen on the same address opens nothing new.
  ctl.dpt_sock_listen(velt::csockaddr(AF_INET, "127.0.0.1", port));
  add_bridge("OpenFlow13");
  ASSERT_TRUE(ctl.saw("open 0", 20000ms)) << "ovs-vswitchd did not attach";
  EXPECT_EQ(ctl.dpid_seen(), 0xabcdefull);
  cveldpt &dpt = ctl.get_dpt(0);
  EXPECT_EQ(dpt.get_version(), 4);

  // A flow entry and a barrier: the entry shows in the switch.
  of::cofflowmod fm(4);
  fm.set_command(0);
  fm.set_table_id(0);
  fm.set_priority(1234);
  fm.set_cookie(0x5a5a);
  dpt.send_flow_mod_message(cauxid(0), fm);
  uint32_t xid = 0;
  dpt.send_barrier_request(cauxid(0), 5, &xid);
  ASSERT_TRUE(ctl.saw("barrier " + std::to_string(xid)));
  EXPECT_NE(output(ofctl("OpenFlow13") + "dump-flows " + bridge).find("priority=1234"), std::string::npos);

  // Clearing empties the tables.
  dpt.flow_mod_reset();
  dpt.group_mod_reset();
  dpt.send_barrier_request(cauxid(0), 5, &xid);
  ASSERT_TRUE(ctl.saw("barrier " + std::to_string(xid)));
  EXPECT_EQ(output(ofctl("OpenFlow13") + "dump-flows " + bridge).find("priority=1234"), std::string::npos);

  // Ports added and removed in the switch reach the cache and the callbacks.
  ASSERT_EQ(run(vsctl() + "add-port " + bridge + " pp1 -- set interface pp1 type=internal"), 0);
  ASSERT_TRUE(ctl.saw("port_status 0 pp1"));
  bool cached = false;
  for (uint32_t no : dpt.get_ports().get_ports().keys())
    cached |= dpt.get_ports().get_port(no).get_name() == "pp1";
  EXPECT_TRUE(cached);
  ASSERT_EQ(run(vsctl() + "del-port " + bridge + " pp1"), 0);
  ASSERT_TRUE(ctl.saw("port_status 1 pp1"));
  for (uint32_t no : dpt.get_ports().get_ports().keys())
    EXPECT_NE(dpt.get_ports().get_port(no).get_name(), "pp1");

  // A stopped switch lets the barrier time out.
  const pid_t vsd = vswitchd_pid();
  ASSERT_GT(vsd, 0);
  kill(vsd, SIGSTOP);
  dpt.send_barrier_request(cauxid(0), 1, &xid);
  EXPECT_TRUE(ctl.saw("barrier_timeout " + std::to_string(xid), 5000ms));
  kill(vsd, SIGCONT);

  // Taking the controller away closes the handle, which waits for deletion.
  ASSERT_EQ(run(vsctl() + "del-controller " + bridge), 0);
  ASSERT_TRUE(ctl.saw("close 0", 20000ms));
  EXPECT_TRUE(eventually([&] { return ctl.dpts_closing_size() == 1; }));
  EXPECT_EQ(ctl.dpts_size(), 0u);
  EXPECT_THROW(ctl.get_dpt(0), velt::eVelBaseNotFound);
  // The parked handle is freed with the base (LeakSanitizer checks).
}

TEST_F(base_ovs, openflow10_features_fill_the_port_cache) {
  test_controller ctl({1});
  ctl.dpt_sock_listen(velt::csockaddr(AF_INET, "127.0.0.1", port));
  add_bridge("OpenFlow10");
  ASSERT_EQ(run(vsctl() + "add-port " + bridge + " pq1 -- set interface pq1 type=internal"), 0);
  ASSERT_TRUE(ctl.saw("open 0", 20000ms));
  cveldpt &dpt = ctl.get_dpt(0);
  dpt.send_features_request(cauxid(0), 5);
  ASSERT_TRUE(eventually([&] { return dpt.get_ports().size() >= 2; }));
  // The cache holds exactly the ports the switch shows.
  const std::string show = output(ofctl("OpenFlow10") + "show " + bridge);
  for (uint32_t no : dpt.get_ports().get_ports().keys()) {
    const std::string name = dpt.get_ports().get_port(no).get_name();
    const std::string label = no == 0xfffe ? "LOCAL(" + name + ")" : std::to_string(no) + "(" + name + ")";
    EXPECT_NE(show.find(label), std::string::npos) << label << " missing in\n" << show;
  }
  EXPECT_EQ(dpt.get_hwaddr().get_mac() & 0xffffff, 0xabcdefu);
}

} // namespace
