// The switch side against ovs-ofctl as an independent controller client: a
// test application acting as a datapath answers "show" with its ports, and
// the failures its handlers raise come back with the right type and code.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <thread>
#include <string>

#include <velt/common/cvelbase.h>
#include <velt/common/exception.h>
#include <velt/common/openflow/cofport.h>
#include <velt/common/openflow/cofports.h>
#include <velt/common/openflow/messages/cofmsg_barrier.h>
#include <velt/common/openflow/messages/cofmsg_config.h>
#include <velt/common/openflow/messages/cofmsg_features.h>
#include <velt/common/openflow/messages/cofmsg_port_desc_stats.h>
#include <velt/common/openflow/messages/cofmsg_table_features_stats.h>
#include <velt/common/openflow/messages/cofmsg_table_stats.h>

#include "../oftrans/sock_util.h"

namespace {
using namespace oftrans_test;
using velt::cauxid;
using velt::cvelctl;
namespace of = velt::openflow;

class test_datapath : public velt::cvelbase {
public:
  test_datapath() {
    versionbitmap.add_ofp_version(1);
    versionbitmap.add_ofp_version(4);
  }
  ~test_datapath() override { shutdown(); }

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
    ctl.send_features_reply(auxid, m.get_xid(), 0x5eed, 256, 4, 0x47, 0, 0xfff, ports_in(ctl.get_version()));
  }
  void handle_get_config_request(cvelctl &ctl, const cauxid &auxid, of::cofmsg_get_config_request &m) override {
    ctl.send_get_config_reply(auxid, m.get_xid(), 0, 128);
  }
  void handle_port_desc_stats_request(cvelctl &ctl, const cauxid &auxid,
                                      of::cofmsg_port_desc_stats_request &m) override {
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
    ctl.send_barrier_reply(auxid, m.get_xid());
  }
  void handle_flow_mod(cvelctl &, const cauxid &, of::cofmsg_flow_mod &) override {
    throw velt::eFlowModTableFull();
  }
  void handle_group_mod(cvelctl &, const cauxid &, of::cofmsg_group_mod &) override {
    throw velt::eGroupModExists();
  }
};

std::string run(const std::string &cmd) {
  std::string out;
  FILE *p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p)
    return out;
  std::array<char, 512> buf;
  while (fgets(buf.data(), buf.size(), p))
    out += buf.data();
  pclose(p);
  return out;
}

class switch_ofctl : public ::testing::Test {
protected:
  void SetUp() override {
    if (std::system("command -v ovs-ofctl >/dev/null") != 0)
      GTEST_SKIP() << "ovs-ofctl is not installed";
    {
      raw_listener probe;
      port = probe.port;
    }
    app.ctl_sock_listen(velt::csockaddr(AF_INET, "127.0.0.1", port));
    target = " tcp:127.0.0.1:" + std::to_string(port);
  }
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
  out = run("timeout 20 ovs-ofctl -O OpenFlow10 add-flow" + target + " priority=5,actions=drop");
  // OpenFlow 1.0 numbers, and at most 64 bytes of the request.
  EXPECT_NE(out.find("OFPT_ERROR (xid=0x6): OFPFMFC_TABLE_FULL"), std::string::npos) << out;
  EXPECT_NE(out.find("truncated to 64 bytes from 72"), std::string::npos) << out;
}

} // namespace
