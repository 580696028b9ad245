// The switch side: controller handles, role arbitration by generation id,
// asynchronous-message filtering, request dispatch with error replies and
// broadcasts, against raw controllers on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <velt/common/cvelbase.h>
#include <velt/common/exception.h>
#include <velt/common/openflow/cofflowmod.h>
#include <velt/common/openflow/cofmatch.h>
#include <velt/common/openflow/cofport.h>
#include <velt/common/openflow/messages/cofmsg_flow_mod.h>
#include <velt/common/openflow/cofpacketqueue.h>
#include <velt/common/openflow/messages/cofmsg_async_config.h>
#include <velt/common/openflow/messages/cofmsg_desc_stats.h>
#include <velt/common/openflow/messages/cofmsg_experimenter_stats.h>
#include <velt/common/openflow/messages/cofmsg_role.h>

#include "../oftrans/conn_util.h"

namespace {
using namespace oftrans_test;
using velt::cauxid;
using velt::cctlid;
using velt::cvelctl;
namespace of = velt::openflow;

enum { NOCHANGE = 0, EQUAL = 1, MASTER = 2, SLAVE = 3 };

class switch_app : public velt::cvelbase {
public:
  switch_app() { versionbitmap.add_ofp_version(4); }
  void handle_flow_mod(cvelctl &, const cauxid &, of::cofmsg_flow_mod &m) override {
    ++flow_mods;
    if (m.get_flowmod().get_priority() == 999)
      throw velt::eFlowModTableFull();
  }
  ~switch_app() override { shutdown(); }
  void handle_ctl_open(cvelctl &) override { ++opened; }
  // Echoes the request's experimenter, type and body, under a type one higher.
  void handle_experimenter_stats_request(cvelctl &ctl, const cauxid &auxid,
                                         of::cofmsg_experimenter_stats_request &m) override {
    ctl.send_experimenter_stats_reply(auxid, m.get_xid(), m.get_exp_id(), m.get_exp_type() + 1, m.get_body(), 0);
  }
  std::atomic<int> flow_mods{0}, opened{0};
};

TEST(Roles, ArbitrationByGenerationId) {
  switch_app app;
  cvelctl &a = app.add_ctl();
  cvelctl &b = app.add_ctl();
  EXPECT_EQ(a.get_ctlid(), cctlid(0));
  EXPECT_EQ(b.get_ctlid(), cctlid(1));
  EXPECT_EQ(a.get_role().get_role(), uint32_t{EQUAL});
  EXPECT_EQ(a.get_role().get_generation_id(), ~uint64_t{0});

  // The first request is accepted whatever its generation id.
  app.role_request_rcvd(a, MASTER, 5);
  EXPECT_EQ(a.get_role().get_role(), uint32_t{MASTER});
  auto cfg = a.get_async_config();
  cfg.set_packet_in_mask_master() = 0x1;
  a.set_async_config(cfg);
  // B takes over: A becomes SLAVE and keeps its configuration.
  app.role_request_rcvd(b, MASTER, 5);
  EXPECT_EQ(b.get_role().get_role(), uint32_t{MASTER});
  EXPECT_EQ(a.get_role().get_role(), uint32_t{SLAVE});
  EXPECT_EQ(a.get_async_config().get_packet_in_mask_master(), 0x1u);

  // Older generations: MASTER and SLAVE refused, EQUAL takes the cached id.
  EXPECT_THROW(app.role_request_rcvd(a, MASTER, 3), velt::eRoleRequestStale);
  EXPECT_THROW(app.role_request_rcvd(a, SLAVE, 3), velt::eRoleRequestStale);
  EXPECT_EQ(a.get_role().get_role(), uint32_t{SLAVE});
  app.role_request_rcvd(a, EQUAL, 3);
  EXPECT_EQ(a.get_role().get_role(), uint32_t{EQUAL});
  EXPECT_EQ(a.get_role().get_generation_id(), 5u);
  // 2^63 ahead counts as older.
  EXPECT_THROW(app.role_request_rcvd(b, MASTER, 5 + (uint64_t{1} << 63)), velt::eRoleRequestStale);
  // NOCHANGE with a newer id moves only the ids.
  app.role_request_rcvd(b, NOCHANGE, 9);
  EXPECT_EQ(b.get_role().get_role(), uint32_t{MASTER});
  EXPECT_EQ(b.get_role().get_generation_id(), 9u);
  app.role_request_rcvd(a, MASTER, 9);
  EXPECT_EQ(b.get_role().get_role(), uint32_t{SLAVE});
}

TEST(Roles, WithoutAChannelNothingIsFilteredOrRefused) {
  switch_app app;
  cvelctl &c = app.add_ctl();
  c.set_role(SLAVE);
  EXPECT_TRUE(c.async_wanted(cvelctl::ASYNC_PACKET_IN, 0));
  EXPECT_NO_THROW(c.check_role());
}

// A raw OpenFlow 1.3 controller connected to the switch application.
struct raw_controller {
  int fd = -1;
  explicit raw_controller(uint16_t port) {
    fd = raw_connect(port);
    send_bytes(fd, hello_bytes(4, 1, {4}));
    read_until_type(fd, 0);
  }
  ~raw_controller() {
    if (fd >= 0)
      ::close(fd);
  }
  void send(of::cofmsg &m) { send_msg(fd, m); }
};

uint16_t listen_for_controllers(switch_app &app) {
  const uint16_t port = free_port();
  app.ctl_sock_listen(velt::csockaddr(AF_INET, "127.0.0.1", port));
  return port;
}

of::cofmsg_flow_mod flow_mod(uint16_t priority, uint32_t xid) {
  of::cofflowmod fm(4);
  fm.set_priority(priority);
  fm.set_table_id(0);
  return of::cofmsg_flow_mod(4, xid, fm);
}

TEST(Dispatch, ErrorsRolesAndSlaves) {
  switch_app app;
  const uint16_t port = listen_for_controllers(app);
  raw_controller rc(port);
  ASSERT_TRUE(eventually([&] { return app.opened.load() == 1; }));
  cvelctl &ctl = app.get_ctl(cctlid(0));
  ASSERT_TRUE(eventually([&] { return ctl.is_established(); }));
  // On OpenFlow 1.3 the masks decide; a reason past bit 31 is never wanted.
  EXPECT_TRUE(ctl.async_wanted(cvelctl::ASYNC_PACKET_IN, 2));
  EXPECT_FALSE(ctl.async_wanted(cvelctl::ASYNC_PACKET_IN, 3));
  EXPECT_FALSE(ctl.async_wanted(cvelctl::ASYNC_PORT_STATUS, 32));
  EXPECT_FALSE(ctl.async_wanted(cvelctl::ASYNC_FLOW_REMOVED, 255));
  auto cfg = ctl.get_async_config();
  cfg.set_port_status_mask_master() = 0xffffffff;
  ctl.set_async_config(cfg);
  EXPECT_TRUE(ctl.async_wanted(cvelctl::ASYNC_PORT_STATUS, 31));
  EXPECT_FALSE(ctl.async_wanted(cvelctl::ASYNC_PORT_STATUS, 32));
  cfg.set_port_status_mask_master() = 0x7;
  ctl.set_async_config(cfg);

  // The application's failure comes back as its error, with the request.
  auto full = flow_mod(999, 0x42);
  rc.send(full);
  auto err = read_until_type(rc.fd, 1);
  ASSERT_GE(err.size(), 12u);
  EXPECT_EQ(xid_of(err), 0x42u);
  EXPECT_EQ(err[8] << 8 | err[9], 5);   // FLOW_MOD_FAILED
  EXPECT_EQ(err[10] << 8 | err[11], 1); // TABLE_FULL
  EXPECT_EQ(err.size(), 12 + std::min<size_t>(64, full.length()));
  EXPECT_EQ(err[12 + 1], 14); // the echoed request's type

  // Role request: MASTER granted with its generation id.
  of::cofrole want(4);
  want.set_role(MASTER);
  want.set_generation_id(7);
  of::cofmsg_role_request rr(4, 0x50, want);
  rc.send(rr);
  auto reply = read_until_type(rc.fd, 25);
  ASSERT_EQ(reply.size(), 24u);
  EXPECT_EQ(xid_of(reply), 0x50u);
  EXPECT_EQ(reply[11], MASTER);

  // A bad role is refused without a reply of the role.
  want.set_role(4);
  of::cofmsg_role_request bad(4, 0x51, want);
  rc.send(bad);
  err = read_until_type(rc.fd, 1);
  ASSERT_GE(err.size(), 12u);
  EXPECT_EQ(err[8] << 8 | err[9], 11);
  EXPECT_EQ(err[10] << 8 | err[11], 2);

  // As SLAVE, flow-mods are refused before the application sees them.
  const int seen = app.flow_mods.load();
  want.set_role(SLAVE);
  want.set_generation_id(8);
  of::cofmsg_role_request slave(4, 0x52, want);
  rc.send(slave);
  ASSERT_EQ(read_until_type(rc.fd, 25).size(), 24u);
  auto refused = flow_mod(10, 0x53);
  rc.send(refused);
  err = read_until_type(rc.fd, 1);
  ASSERT_GE(err.size(), 12u);
  EXPECT_EQ(err[8] << 8 | err[9], 1);
  EXPECT_EQ(err[10] << 8 | err[11], 10);
  EXPECT_EQ(app.flow_mods.load(), seen);

  // Port status goes to the slave by the default configuration.
  of::cofport p(4);
  p.set_port_no(3);
  p.set_name("x3");
  app.send_port_status_message(cauxid(0), 0, p);
  EXPECT_EQ(read_until_type(rc.fd, 12).size(), 80u);
  // A packet-in does not (filtered, not a failure).
  EXPECT_NO_THROW(app.send_packet_in_message(cauxid(0), 0xffffffff, 0, 0, 0, 0, 0, of::cofmatch(4), nullptr, 0));

  // The controller goes: its handle is parked; broadcasts find nobody.
  ::close(rc.fd);
  rc.fd = -1;
  ASSERT_TRUE(eventually([&] { return app.ctls_closing_size() == 1; }));
  try {
    app.send_port_status_message(cauxid(0), 0, p);
    FAIL();
  } catch (const velt::eVelBaseNotConnected &e) {
    EXPECT_EQ(std::string(e.what()).rfind("velt::cvelbase::send_port_status_message() not connected", 0), 0u);
  }
}

TEST(Senders, WithoutAChannelRefuseAndFreeTheirMessage) {
  switch_app app;
  cvelctl &c = app.add_ctl();
  const velt::cmemory body(16);
  const struct {
    const char *name;
    std::function<uint32_t()> send;
  } senders[] = {
      {"experimenter stats reply", [&] { return c.send_experimenter_stats_reply(cauxid(0), 1, 2, 3, body, 0); }},
      {"queue config reply", [&] { return c.send_queue_get_config_reply(cauxid(0), 1, 2, of::cofpacket_queues(4)); }},
      {"barrier reply", [&] { return c.send_barrier_reply(cauxid(0), 1); }},
      {"error", [&] { return c.send_error_message(cauxid(0), 1, 1, 1, nullptr, 0); }},
  };
  // A message not taken over must not leak (LeakSanitizer checks).
  for (auto &s : senders)
    EXPECT_THROW(s.send(), velt::eVelConnNotConnected) << s.name;
}

TEST(Dispatch, ExperimenterStatsReplyAnswersTheRequest) {
  switch_app app;
  const uint16_t port = listen_for_controllers(app);
  raw_controller rc(port);
  ASSERT_TRUE(eventually([&] { return app.opened.load() == 1; }));
  ASSERT_TRUE(eventually([&] { return app.get_ctl(cctlid(0)).is_established(); }));
  velt::cmemory body(5);
  for (size_t i = 0; i < body.length(); ++i)
    body.somem()[i] = uint8_t(0xa0 + i);
  of::cofmsg_experimenter_stats_request req(4, 0x77, 0, 0x00abcdef, 0x10, body);
  rc.send(req);
  auto reply = read_until_type(rc.fd, 19);
  ASSERT_EQ(reply.size(), 24u + body.length());
  EXPECT_EQ(xid_of(reply), 0x77u);
  EXPECT_EQ(reply[8] << 8 | reply[9], 0xffff);
  EXPECT_EQ(reply[10] << 8 | reply[11], 0);
  EXPECT_EQ(std::vector<uint8_t>(reply.begin() + 16, reply.begin() + 24),
            (std::vector<uint8_t>{0x00, 0xab, 0xcd, 0xef, 0, 0, 0, 0x11}));
  EXPECT_EQ(std::vector<uint8_t>(reply.begin() + 24, reply.end()),
            std::vector<uint8_t>(body.somem(), body.somem() + body.length()));
}

// Watches which of the request handlers the library calls.
class watching_switch : public switch_app {
public:
  // The most derived class stops the events before its own part goes.
  ~watching_switch() override { shutdown(); }
  void handle_stats_request(cvelctl &, const cauxid &, of::cofmsg_stats_request &) override { ++generic; }
  void handle_desc_stats_request(cvelctl &, const cauxid &, of::cofmsg_desc_stats_request &) override { ++desc; }
  void handle_get_async_config_request(cvelctl &, const cauxid &, of::cofmsg_get_async_config_request &) override {
    ++get_async;
  }
  std::atomic<int> generic{0}, desc{0}, get_async{0};
};

TEST(Dispatch, MultipartRequestsGoToTheirTypedHandlerOnly) {
  watching_switch app;
  const uint16_t port = listen_for_controllers(app);
  raw_controller rc(port);
  ASSERT_TRUE(eventually([&] { return app.opened.load() == 1; }));
  auto desc = header(4, 18, 16, 0x60);
  desc.resize(16, 0);
  send_bytes(rc.fd, desc);
  send_bytes(rc.fd, header(4, 26, 8, 0x61));
  // The handle answers for its asynchronous configuration itself.
  EXPECT_EQ(read_until_type(rc.fd, 27).size(), 32u);
  EXPECT_TRUE(eventually([&] { return app.desc.load() == 1; }));
  EXPECT_EQ(app.generic.load(), 0);
  EXPECT_EQ(app.get_async.load(), 0);
}

TEST(Dispatch, BroadcastReachesEveryEstablishedController) {
  switch_app app;
  const uint16_t port = listen_for_controllers(app);
  raw_controller a(port), b(port);
  ASSERT_TRUE(eventually([&] { return app.opened.load() == 2; }));
  ASSERT_TRUE(eventually([&] { return app.get_ctl(cctlid(0)).is_established() && app.get_ctl(cctlid(1)).is_established(); }));
  of::cofport p(4);
  p.set_port_no(1);
  app.send_port_status_message(cauxid(0), 2, p);
  EXPECT_EQ(read_until_type(a.fd, 12).size(), 80u);
  EXPECT_EQ(read_until_type(b.fd, 12).size(), 80u);
}

} // namespace
