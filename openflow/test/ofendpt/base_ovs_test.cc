// The endpoint base as a controller of Open vSwitch: a private ovsdb-server
// and ovs-vswitchd with userspace (netdev) bridges connect to a listening
// subclass; what the handle reports and sends is checked with ovs-ofctl.
#include <gtest/gtest.h>

#include <signal.h>

#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <velt/common/cvelbase.h>
#include <velt/common/exception.h>
#include <velt/common/openflow/cofflowmod.h>
#include <velt/common/openflow/cofgroupmod.h>
#include <velt/common/openflow/messages/cofmsg_barrier.h>
#include <velt/common/openflow/messages/cofmsg_port_status.h>

#include <testing/certs/test_certs.h>
#include <testing/ovs/ovs_switch.h>

#include "../oftrans/sock_util.h"

namespace {
using namespace oftrans_test;
using velt::cauxid;
using velt::cveldpt;
namespace of = velt::openflow;

// A controller that records what reaches its overridable operations.
class test_controller : public velt::cvelbase, public event_log {
public:
  explicit test_controller(std::initializer_list<uint8_t> vs) {
    for (uint8_t v : vs)
      versionbitmap.add_ofp_version(v);
  }
  ~test_controller() override { shutdown(); }
  // Accepted connections run TLS with the server's certificate and demand
  // one from the switch, signed by "ca".
  void accept_tls(const velt_test::test_certs &certs) {
    use_tls = true;
    certfile = certs.crt("server");
    keyfile = certs.key("server");
    cafile = certs.ca();
    verify_mode = "PEER";
  }
  void handle_accept_failed(velt::cvelconn &conn) override {
    note("accept_failed");
    velt::cvelbase::handle_accept_failed(conn);
  }
  void handle_dpt_open(cveldpt &dpt) override { note("open " + std::to_string(dpt.get_dptid()), dpt.get_dpid()); }
  void handle_dpt_close(const uint32_t &dptid) override { note("close " + std::to_string(dptid)); }
  void handle_port_status(cveldpt &, const cauxid &, of::cofmsg_port_status &m) override {
    note("port_status " + std::to_string(m.get_reason()) + " " + m.get_port().get_name());
  }
  void handle_barrier_reply(cveldpt &, const cauxid &, of::cofmsg_barrier_reply &m) override {
    note("barrier " + std::to_string(m.get_xid()));
  }
  void handle_barrier_reply_timeout(cveldpt &, uint32_t xid) override { note("barrier_timeout " + std::to_string(xid)); }

  bool saw(const std::string &e, std::chrono::milliseconds t = 10000ms) { return event_log::saw(e, t); }
  uint64_t dpid_seen() {
    return locked([&] { return dpid; });
  }

private:
  void note(const std::string &e, uint64_t d = 0) {
    note_with(e, [&] {
      if (d)
        dpid = d;
    });
  }
  uint64_t dpid = 0;
};

class base_ovs : public ::testing::Test {
protected:
  velt_test::ovs_switch sw;
  std::string bridge;
  uint16_t port = 0;

  int run(const std::string &cmd) { return sw.run(cmd); }
  std::string output(const std::string &cmd) { return sw.output(cmd); }
  std::string vsctl() const { return sw.vsctl(); }
  std::string ofctl(const char *version) const {
    return "ovs-ofctl -O " + std::string(version) + " ";
  }
  // Each port of "dump-ports-desc": number, name, MAC and the config and
  // state flags as the switch names them.
  struct port_row {
    std::string name, mac, config, state;
    bool operator==(const port_row &o) const {
      return name == o.name && mac == o.mac && config == o.config && state == o.state;
    }
  };
  std::map<uint32_t, port_row> ports_desc() {
    std::map<uint32_t, port_row> rows;
    std::istringstream in(output(ofctl("OpenFlow13") + "dump-ports-desc " + bridge));
    const std::regex head(R"(^ *(\w+)\(([^)]*)\): addr:([0-9a-f:]+))"), flags(R"(^ *(config|state): +(.*\S))");
    uint32_t no = 0;
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
      if (std::regex_search(line, m, head)) {
        no = m[1] == "LOCAL" ? 0xfffffffeu : uint32_t(std::stoul(m[1]));
        rows[no] = {m[2], m[3], "", ""};
      } else if (std::regex_search(line, m, flags) && rows.count(no)) {
        (m[1] == "config" ? rows[no].config : rows[no].state) = m[2];
      }
    }
    return rows;
  }

  pid_t vswitchd_pid() const { return sw.vswitchd_pid(); }

  void SetUp() override {
    const std::string why = velt_test::ovs_switch::unavailable();
    if (!why.empty())
      GTEST_SKIP() << why;
    port = free_port();
    ASSERT_TRUE(sw.start("ofendpt_ovs")) << sw.error();
    bridge = sw.get_bridge();
  }

  // Listens for the switch on loopback inside its namespace: the listening
  // socket, and every connection accepted on it, belong to the namespace of
  // the thread that made it.
  void listen(velt::cvelbase &base) {
    ASSERT_TRUE(sw.in_netns([&] { base.dpt_sock_listen(velt::csockaddr(AF_INET, "127.0.0.1", port)); }));
  }

  void add_bridge(const char *protocols, const char *scheme = "tcp") {
    ASSERT_TRUE(sw.add_bridge(protocols, std::string(scheme) + ":127.0.0.1:" + std::to_string(port)));
  }
};

TEST_F(base_ovs, datapath_opens_is_programmed_reports_ports_and_closes) {
  test_controller ctl({4});
  listen(ctl);
  // A second listen on the same address opens nothing new.
  listen(ctl);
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
  listen(ctl);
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

// The flag names the switch prints for the OpenFlow 1.3 port config and
// state bits.
std::string flag_names(uint32_t bits, std::initializer_list<std::pair<uint32_t, const char *>> names) {
  std::string out;
  for (auto &n : names)
    if (bits & n.first)
      out += (out.empty() ? "" : " ") + std::string(n.second);
  return out.empty() ? "0" : out;
}

TEST_F(base_ovs, port_cache_equals_the_switch_port_descriptions) {
  test_controller ctl({4});
  listen(ctl);
  add_bridge("OpenFlow13");
  ASSERT_TRUE(ctl.saw("open 0", 20000ms));
  cveldpt &dpt = ctl.get_dpt(0);
  // On OpenFlow 1.3 the description reply fills the cache, port status then
  // keeps it; either way it must equal what the switch reports.
  std::map<uint32_t, port_row> cached, shown;
  auto same = [&](size_t n) {
    return [&, n] {
      shown = ports_desc();
      cached.clear();
      of::cofports ports = dpt.get_ports().get_ports();
      for (uint32_t no : ports.keys()) {
        const of::cofport &p = ports.get_port(no);
        cached[no] = {p.get_name(), p.get_hwaddr().str(),
                      flag_names(p.get_config(), {{1, "PORT_DOWN"}, {4, "NO_RECV"}, {32, "NO_FWD"}, {64, "NO_PACKET_IN"}}),
                      flag_names(p.get_state(), {{1, "LINK_DOWN"}, {2, "BLOCKED"}, {4, "LIVE"}})};
      }
      return shown.size() == n && cached == shown;
    };
  };
  auto dump = [&] {
    std::string out;
    for (auto *rows : {&cached, &shown})
      for (auto &r : *rows)
        out += std::to_string(r.first) + " " + r.second.name + " " + r.second.mac + " [" + r.second.config + "] [" +
               r.second.state + "]\n";
    return out;
  };
  ASSERT_EQ(run(vsctl() + "add-port " + bridge + " pc1 -- set interface pc1 type=internal"), 0);
  dpt.send_port_desc_stats_request(cauxid(0), 0, 5);
  EXPECT_TRUE(eventually(same(2), 10000ms)) << "description reply:\n" << dump();
  for (const char *p : {"pc2", "pc3"})
    ASSERT_EQ(run(vsctl() + "add-port " + bridge + " " + p + " -- set interface " + p + " type=internal"), 0);
  ASSERT_EQ(run(ofctl("OpenFlow13") + "mod-port " + bridge + " pc1 up"), 0);
  ASSERT_EQ(run(ofctl("OpenFlow13") + "mod-port " + bridge + " pc3 no-packet-in"), 0);
  EXPECT_TRUE(eventually(same(4), 10000ms)) << "port status:\n" << dump();
  dpt.send_port_desc_stats_request(cauxid(0), 0, 5);
  EXPECT_TRUE(eventually(same(4), 10000ms)) << "description reply:\n" << dump();
  EXPECT_EQ(cached[0xfffffffe].name, bridge);
}

TEST_F(base_ovs, groups_sent_through_the_handle_show_and_clear) {
  test_controller ctl({4});
  listen(ctl);
  add_bridge("OpenFlow13");
  ASSERT_TRUE(ctl.saw("open 0", 20000ms));
  ASSERT_EQ(run(vsctl() + "add-port " + bridge + " pg1 -- set interface pg1 type=internal ofport_request=7"), 0);
  cveldpt &dpt = ctl.get_dpt(0);
  const struct {
    uint32_t id;
    uint8_t type;
    const char *shown;
  } groups[] = {
      {1, 0, "group_id=1,type=all,bucket=actions=output:7"},
      {2, 1, "group_id=2,type=select,bucket=weight:5,actions=output:7"},
      {3, 3, "group_id=3,type=ff,bucket=watch_port:7,actions=output:7"},
  };
  for (auto &g : groups) {
    of::cofgroupmod gm(4, 0, g.type, g.id);
    of::cofbucket &b = gm.set_buckets().add_bucket(0);
    b.set_weight(g.type == 1 ? 5 : 0);
    b.set_watch_port(g.type == 3 ? 7 : 0xffffffff);
    b.set_watch_group(0xffffffff);
    b.set_actions().add_action_output(velt::cindex(0)).set_port_no(7);
    dpt.send_group_mod_message(cauxid(0), gm);
  }
  uint32_t xid = 0;
  dpt.send_barrier_request(cauxid(0), 5, &xid);
  ASSERT_TRUE(ctl.saw("barrier " + std::to_string(xid)));
  std::string shown = output(ofctl("OpenFlow13") + "--no-names dump-groups " + bridge);
  for (auto &g : groups)
    EXPECT_NE(shown.find(g.shown), std::string::npos) << g.shown << " missing in\n" << shown;

  dpt.group_mod_reset();
  dpt.send_barrier_request(cauxid(0), 5, &xid);
  ASSERT_TRUE(ctl.saw("barrier " + std::to_string(xid)));
  shown = output(ofctl("OpenFlow13") + "dump-groups " + bridge);
  EXPECT_EQ(shown.find("group_id="), std::string::npos) << shown;
  EXPECT_NE(shown.find("OFPST_GROUP_DESC reply"), std::string::npos) << shown;
}

TEST_F(base_ovs, switch_connects_over_tls_only_with_a_trusted_certificate) {
  velt_test::test_certs certs;
  ASSERT_TRUE(certs.ok());
  test_controller ctl({4});
  ctl.accept_tls(certs);
  listen(ctl);
  // A certificate of another CA is refused before any handle exists.
  ASSERT_EQ(run(vsctl() + "set-ssl " + certs.key("stranger") + " " + certs.crt("stranger") + " " + certs.ca()), 0);
  add_bridge("OpenFlow13", "ssl");
  ASSERT_TRUE(ctl.saw("accept_failed", 20000ms));
  EXPECT_EQ(ctl.dpts_size(), 0u);
  // With one of the trusted CA the switch comes in on its next attempt.
  ASSERT_EQ(run(vsctl() + "set-ssl " + certs.key("client") + " " + certs.crt("client") + " " + certs.ca()), 0);
  ASSERT_TRUE(ctl.saw("open 0", 30000ms));
  EXPECT_EQ(ctl.dpid_seen(), 0xabcdefull);
  EXPECT_TRUE(ctl.get_dpt(0).get_channel().get_conn(cauxid(0)).get_socket().is_tls_encrypted());
  uint32_t xid = 0;
  ctl.get_dpt(0).send_barrier_request(cauxid(0), 5, &xid);
  EXPECT_TRUE(ctl.saw("barrier " + std::to_string(xid)));
}

// Takes the full deletion delay; it has a ctest entry of its own.
TEST_F(base_ovs, closed_handle_is_deleted_after_the_delay) {
  test_controller ctl({4});
  listen(ctl);
  add_bridge("OpenFlow13");
  ASSERT_TRUE(ctl.saw("open 0", 20000ms));
  ASSERT_EQ(run(vsctl() + "del-controller " + bridge), 0);
  ASSERT_TRUE(ctl.saw("close 0", 20000ms));
  const auto closed = std::chrono::steady_clock::now();
  EXPECT_TRUE(eventually([&] { return ctl.dpts_closing_size() == 1; }));
  // Parked well into the delay, gone soon after it.
  std::this_thread::sleep_until(closed + std::chrono::seconds(velt::cvelbase::DROP_DELAY) - 10s);
  EXPECT_EQ(ctl.dpts_closing_size(), 1u);
  EXPECT_TRUE(eventually([&] { return ctl.dpts_closing_size() == 0; }, 20000ms));
  EXPECT_EQ(ctl.dpts_size(), 0u);
}

} // namespace
