// The switch side against ovs-ofctl as an independent controller client: a
// test application acting as a datapath answers "show" with its ports, and
// the failures its handlers raise come back with the right type and code.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <string>

#include <velt/common/cvelbase.h>
#include <velt/common/exception.h>
#include <velt/common/openflow/cofport.h>
#include <velt/common/openflow/cofports.h>
#include <velt/common/openflow/messages/cofmsg_barrier.h>
#include <velt/common/openflow/messages/cofmsg_config.h>
#include <velt/common/openflow/messages/cofmsg_features.h>
#include <velt/common/openflow/cofpacketqueue.h>
#include <velt/common/openflow/messages/cofmsg_port_desc_stats.h>
#include <velt/common/openflow/messages/cofmsg_queue_get_config.h>
#include <velt/common/openflow/messages/cofmsg_table_features_stats.h>
#include <velt/common/openflow/messages/cofmsg_table_stats.h>

#include <testing/certs/test_certs.h>
#include <testing/ovs/ovs_switch.h>

#include "../oftrans/sock_util.h"

namespace {
using namespace oftrans_test;
using velt::cauxid;
using velt::cvelctl;
namespace of = velt::openflow;

// Replies are built with the version of the asking handle and the xid of its request, so the same
// handlers serve 1.0 and 1.3 clients. Handlers that refuse throw a library exception instead, and
// the tests check that it reaches the client as an OpenFlow error.
class test_datapath : public velt::cvelbase {
public:
  test_datapath() {
    versionbitmap.add_ofp_version(1);
    versionbitmap.add_ofp_version(4);
  }
  // Stops the endpoint while the overrides and counters of this class still exist; left to the
  // base destructor, a handler could run on an object whose derived part is gone.
  ~test_datapath() override { shutdown(); }

  // Accepted connections run TLS with the server's certificate and demand
  // one from the client, signed by "ca".
  void accept_tls(const velt_test::test_certs &certs) {
    use_tls = true;
    certfile = certs.crt("server");
    keyfile = certs.key("server");
    cafile = certs.ca();
    verify_mode = "PEER";
  }
  void handle_ctl_open(cvelctl &) override { ++ctl_opened; }
  // Counts the refusal for the TLS test, then passes the connection on so that the base class's
  // own handling still takes place.
  void handle_accept_failed(velt::cvelconn &conn) override {
    ++accept_failed;
    velt::cvelbase::handle_accept_failed(conn);
  }
  // Written by handlers on the endpoint's threads and polled by the test thread, hence atomic.
  std::atomic<int> ctl_opened{0}, accept_failed{0};

  // Ports 1 and 2 with everything derived from the number: 2 becomes vport2 with address
  // 02:00:00:00:00:02. The number is appended as the last digit of the address, so the scheme
  // holds for 1 to 9 only.
  of::cofports ports_in(uint8_t version) {
    of::cofports ports(version);
    for (uint32_t no : {1u, 2u}) {
      of::cofport &p = ports.add_port(no);
      p.set_version(version);
      p.set_port_no(no);
      p.set_name("vport" + std::to_string(no));
      p.set_hwaddr(velt::caddress_ll("02:00:00:00:00:0" + std::to_string(no)));
    }
    return ports;
  }
  void handle_features_request(cvelctl &ctl, const cauxid &auxid, of::cofmsg_features_request &m) override {
    // The tests look for 0x5eed as dpid:0000000000005eed. OpenFlow 1.0 carries the port list in
    // this reply, while 1.3 has no field for it and the client sends a port description request
    // instead.
    ctl.send_features_reply(auxid, m.get_xid(), 0x5eed, 256, 4, 0x47, 0, 0xfff, ports_in(ctl.get_version()));
  }
  void handle_get_config_request(cvelctl &ctl, const cauxid &auxid, of::cofmsg_get_config_request &m) override {
    ctl.send_get_config_reply(auxid, m.get_xid(), 0, 128);
  }
  void handle_port_desc_stats_request(cvelctl &ctl, const cauxid &auxid,
                                      of::cofmsg_port_desc_stats_request &m) override {
    // The same ports as in the features reply, so "show" can be checked with the same strings in
    // either version.
    ctl.send_port_desc_stats_reply(auxid, m.get_xid(), ports_in(ctl.get_version()), 0);
  }
  // A controller client learns the tables before it sends a flow-mod.
  void handle_table_stats_request(cvelctl &ctl, const cauxid &auxid, of::cofmsg_table_stats_request &m) override {
    of::coftablestatsarray tables(ctl.get_version());
    auto &t = tables.add_table_stats(0);
    t.set_version(ctl.get_version());
    t.set_table_id(0);
    t.set_name("t0");
    ctl.send_table_stats_reply(auxid, m.get_xid(), tables, 0);
  }
  // Table features are not offered: the refusal is an error reply too.
  void handle_table_features_stats_request(cvelctl &, const cauxid &, of::cofmsg_table_features_stats_request &) override {
    throw velt::eBadRequestBadStat();
  }
  void handle_barrier_request(cvelctl &ctl, const cauxid &auxid, of::cofmsg_barrier_request &m) override {
    // ovs-ofctl sends a barrier after a flow-mod or group-mod and waits for its reply to learn
    // whether an error came first; unanswered, it would hang until its timeout.
    ctl.send_barrier_reply(auxid, m.get_xid());
  }
  // Every port has one queue, 7, with a minimum and a maximum rate.
  void handle_queue_get_config_request(cvelctl &ctl, const cauxid &auxid,
                                       of::cofmsg_queue_get_config_request &m) override {
    of::cofpacket_queues queues(ctl.get_version());
    auto &q = queues.add_pqueue(m.get_port_no(), 7);
    // Rates are in tenths of a percent: 100 is printed as 10.0% and 900 as 90.0%.
    q.set_queue_props().add_queue_prop_min_rate().set_rate(100);
    q.set_queue_props().add_queue_prop_max_rate().set_rate(900);
    ctl.send_queue_get_config_reply(auxid, m.get_xid(), m.get_port_no(), queues);
  }
  void handle_flow_mod(cvelctl &, const cauxid &, of::cofmsg_flow_mod &) override {
    // Nothing is sent from here: the exception alone stands for the error, and the handler needs
    // neither the handle nor the xid.
    throw velt::eFlowModTableFull();
  }
  void handle_group_mod(cvelctl &, const cauxid &, of::cofmsg_group_mod &) override {
    throw velt::eGroupModExists();
  }
};

// Folds stderr into the result, so errors the client prints there can be searched too and show up
// in the failure messages.
std::string run(const std::string &cmd) { return velt_test::command_output(cmd + " 2>&1"); }

class switch_ofctl : public ::testing::Test {
protected:
  void SetUp() override {
    if (std::system("command -v ovs-ofctl >/dev/null") != 0)
      GTEST_SKIP() << "ovs-ofctl is not installed";
    port = free_port();
    // Set before the endpoint listens: its accepting thread reads them.
    configure();
    app.ctl_sock_listen(velt::csockaddr(AF_INET, "127.0.0.1", port));
    // The leading blank lets the tests append this directly to a command word.
    target = " tcp:127.0.0.1:" + std::to_string(port);
  }
  // Called from SetUp rather than a constructor, so a derived fixture's override is reached and
  // its members already exist.
  virtual void configure() {}
  test_datapath app;
  uint16_t port = 0;
  std::string target;
};

TEST_F(switch_ofctl, show_lists_the_ports_in_both_versions) {
  for (const char *version : {"OpenFlow13", "OpenFlow10"}) {
    SCOPED_TRACE(version);
    const std::string out = run(std::string("timeout 20 ovs-ofctl -O ") + version + " show" + target);
    EXPECT_NE(out.find("dpid:0000000000005eed"), std::string::npos) << out;
    EXPECT_NE(out.find("1(vport1): addr:02:00:00:00:00:01"), std::string::npos) << out;
    EXPECT_NE(out.find("2(vport2): addr:02:00:00:00:00:02"), std::string::npos) << out;
  }
}

TEST_F(switch_ofctl, handler_failures_come_back_as_openflow_errors) {
  std::string out = run("timeout 20 ovs-ofctl --no-names -O OpenFlow13 add-flow" + target + " priority=5,actions=drop");
  EXPECT_NE(out.find("OFPFMFC_TABLE_FULL"), std::string::npos) << out;
  out = run("timeout 20 ovs-ofctl --no-names -O OpenFlow13 add-group" + target + " group_id=1,type=all,bucket=actions=drop");
  EXPECT_NE(out.find("OFPGMFC_GROUP_EXISTS"), std::string::npos) << out;
  // The same exception must come out with other numbers here: a full table is type 5, code 1 in
  // 1.3 but type 3, code 0 in 1.0.
  out = run("timeout 20 ovs-ofctl -O OpenFlow10 add-flow" + target + " priority=5,actions=drop");
  // OpenFlow 1.0 numbers, and at most 64 bytes of the request.
  EXPECT_NE(out.find("OFPT_ERROR (xid=0x6): OFPFMFC_TABLE_FULL"), std::string::npos) << out;
  // A 1.0 flow-mod without actions, which is what drop means, has 8 bytes of header, 40 of match
  // and 24 of other fields: 72, of which the error returns 64.
  EXPECT_NE(out.find("truncated to 64 bytes from 72"), std::string::npos) << out;
}

TEST_F(switch_ofctl, queue_configuration_reaches_the_client_in_both_versions) {
  for (const char *version : {"OpenFlow13", "OpenFlow10"}) {
    SCOPED_TRACE(version);
    const std::string out =
        run(std::string("timeout 20 ovs-ofctl --no-names -O ") + version + " queue-get-config" + target + " 2");
    EXPECT_NE(out.find("queue 7:"), std::string::npos) << out;
    EXPECT_NE(out.find("min_rate:10.0%"), std::string::npos) << out;
    EXPECT_NE(out.find("max_rate:90.0%"), std::string::npos) << out;
  }
}

class switch_ofctl_tls : public switch_ofctl {
protected:
  void configure() override { app.accept_tls(certs); }
  velt_test::test_certs certs;
};

TEST_F(switch_ofctl_tls, tls_clients_are_authenticated_both_ways) {
  // Without certificates every connection would fail, and the cases that expect a refusal would
  // pass for the wrong reason.
  ASSERT_TRUE(certs.ok());
  const std::string ssl_target = " ssl:127.0.0.1:" + std::to_string(port);
  const struct {
    const char *name;
    const char *client;
    const char *trusts;
    bool shows;
    // How many accept failures this case must add on the switch side. It is 0 for the last case
    // because there the client is the one that objects.
    int refused_here;
  } cases[] = {
      {"client signed by the trusted CA", "client", "ca", true, 0},
      {"client signed by another CA", "stranger", "rogue", false, 1},
      {"client that does not trust this switch", "client", "rogue", false, 0},
  };
  // Running totals, since the counters in app are not reset between cases: refused goes 0, 1, 1
  // over the three.
  int opened = 0, refused = 0;
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = run("timeout 20 ovs-ofctl -O OpenFlow13 -p " + certs.key(c.client) + " -c " +
                                certs.crt(c.client) + " -C " + certs.ca(c.trusts) + " show" + ssl_target);
    EXPECT_EQ(out.find("dpid:0000000000005eed") != std::string::npos, c.shows) << out;
    // The failure is counted on the endpoint's thread, perhaps after ovs-ofctl has exited, so the
    // total is waited for. It is a lower bound: a client that breaks off the handshake itself may
    // be counted as well.
    refused += c.refused_here;
    // A refused client never reaches a controller handle.
    EXPECT_TRUE(eventually([&] { return app.accept_failed.load() >= refused; }));
    if (c.shows) {
      EXPECT_GT(app.ctl_opened.load(), opened);
    } else {
      EXPECT_EQ(app.ctl_opened.load(), opened);
    }
    // The next case is measured against the handles opened so far.
    opened = app.ctl_opened.load();
  }
  // Plain TCP is not spoken on a TLS listener.
  const std::string out = run("timeout 20 ovs-ofctl -O OpenFlow13 show" + target);
  EXPECT_EQ(out.find("dpid:"), std::string::npos) << out;
  EXPECT_EQ(app.ctl_opened.load(), opened);
}

} // namespace
