// The datapath handle against a raw switch on loopback: typed callbacks,
// reply timeouts, the caches and what its senders put on the wire.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <velt/common/cthread.h>
#include <velt/common/cveldpt.h>
#include <velt/common/exception.h>
#include <velt/common/openflow/messages/cofmsg_barrier.h>
#include <velt/common/openflow/messages/cofmsg_features.h>
#include <velt/common/openflow/messages/cofmsg_port_desc_stats.h>
#include <velt/common/openflow/messages/cofmsg_port_status.h>
#include <velt/common/openflow/cofflowstats.h>
#include <velt/common/openflow/cofgroupstats.h>

#include "../oftrans/conn_util.h"

namespace {
using namespace oftrans_test;
using velt::cauxid;
using velt::cveldpt;
using velt::cvelconn;
namespace of = velt::openflow;

// Drives a datapath handle over a loopback connection and checks both what the application hears
// and what the peer reads. The recorder turns callbacks into short text notes, which tests wait
// for because replies are handled on another thread. raw_switch plays the handshake by hand and
// passes the connection to the handle; a test then writes to fd and reads the handle's requests
// from it. Some timeout checks skip the wire and call the handle's timeout handler directly. The
// recorder has to outlive the handle that reports to it.
class dpt_recorder : public velt::cveldpt_env, public event_log {
public:
  void handle_barrier_reply(cveldpt &, const cauxid &, of::cofmsg_barrier_reply &m) override {
    note("barrier_reply " + std::to_string(m.get_xid()));
  }
  void handle_barrier_reply_timeout(cveldpt &, uint32_t xid) override {
    note("barrier_timeout " + std::to_string(xid));
  }
  void handle_features_reply(cveldpt &, const cauxid &, of::cofmsg_features_reply &) override {
    note("features_reply");
  }
  void handle_port_desc_stats_reply(cveldpt &, const cauxid &, of::cofmsg_port_desc_stats_reply &) override {
    note("port_desc_reply");
  }
  void handle_port_status(cveldpt &, const cauxid &, of::cofmsg_port_status &m) override {
    note("port_status " + std::to_string(m.get_reason()));
  }
  void handle_stats_reply_timeout(cveldpt &, uint32_t xid, uint8_t t) override {
    note("stats_timeout " + std::to_string(t));
  }
  void handle_meter_stats_reply_timeout(cveldpt &, uint32_t) override { note("meter_timeout"); }
  void handle_experimenter_stats_reply_timeout(cveldpt &, uint32_t) override { note("exp_stats_timeout"); }
  void handle_experimenter_timeout(cveldpt &, uint32_t) override { note("exp_timeout"); }
  void handle_get_async_config_reply_timeout(cveldpt &, uint32_t) override { note("get_async_timeout"); }
  void handle_port_desc_stats_reply_timeout(cveldpt &, uint32_t) override { note("port_desc_timeout"); }
  void handle_closed(cveldpt &) override { note("closed"); }
};

// A raw OpenFlow 1.3 switch whose connection we accepted as the controller,
// attached to a datapath handle as the endpoint base does.
struct raw_switch {
  static constexpr uint64_t dpid = 0x1122000a0b0c0d0eULL;
  int fd = -1;
  conn_recorder first_owner;
  dpt_recorder env;
  cveldpt dpt{&env, 0};
  cvelconn *conn = nullptr;
  // The FEATURES reply must echo the xid of the request it answers. Once first_owner has seen the
  // connection established, its dpid is known and is copied into the handle before add_conn passes
  // the connection to the channel.
  raw_switch() {
    raw_listener l;
    fd = raw_connect(l.port);
    conn = new cvelconn(&first_owner);
    conn->tcp_accept(l.accept_one(), versions({4}), cvelconn::MODE_PEER_IS_DATAPATH);
    send_bytes(fd, hello_bytes(4, 1, {4}));
    auto req = read_until_type(fd, 5);
    EXPECT_EQ(req.size(), 8u);
    send_bytes(fd, features_reply_bytes(xid_of(req), dpid, 0));
    EXPECT_TRUE(first_owner.wait_for("established"));
    dpt.set_dpid(conn->get_dpid());
    dpt.get_channel().add_conn(conn);
  }
  ~raw_switch() {
    if (fd >= 0)
      ::close(fd);
  }
  void send(of::cofmsg &m) { send_msg(fd, m); }
};

of::cofport port_desc(uint32_t no, uint32_t config) {
  of::cofport p(4);
  p.set_port_no(no);
  p.set_name("eth" + std::to_string(no));
  p.set_config(config);
  return p;
}

TEST(Datapath, XidsFollowOneAnother) {
  dpt_recorder env;
  cveldpt dpt(&env, 3);
  // a is initialised before b, and the unsigned difference stays 1 even across a wrap from
  // 0xffffffff to 0.
  const uint32_t a = dpt.next_xid(), b = dpt.next_xid();
  EXPECT_EQ(static_cast<uint32_t>(b - a), 1u);
  EXPECT_EQ(dpt.get_dptid(), 3u);
  EXPECT_FALSE(dpt.get_channel().is_established());
  // Nothing to send on: the message is freed and the failure reaches us.
  EXPECT_THROW(dpt.send_barrier_request(cauxid(0), 1), velt::eVelConnNotConnected);
}

TEST(Datapath, BarrierReplyAndTimeout) {
  raw_switch sw;
  EXPECT_EQ(sw.dpt.get_dpid(), raw_switch::dpid);
  uint32_t xid = 0;
  sw.dpt.send_barrier_request(cauxid(0), 1, &xid);
  auto req = read_until_type(sw.fd, 20);
  ASSERT_EQ(req.size(), 8u);
  EXPECT_EQ(xid_of(req), xid);
  // A barrier reply (type 21) is a bare 8-byte header, so the xid is all that ties it to the
  // request.
  send_bytes(sw.fd, header(4, 21, 8, xid));
  EXPECT_TRUE(sw.env.saw("barrier_reply " + std::to_string(xid)));

  uint32_t lost = 0;
  sw.dpt.send_barrier_request(cauxid(0), 1, &lost);
  EXPECT_TRUE(sw.env.saw("barrier_timeout " + std::to_string(lost), 5000ms));
}

TEST(Datapath, FeaturesReplyFillsTheCachedFields) {
  raw_switch sw;
  // This dpid differs from the one stored at construction, so the check below shows that a later
  // reply replaces it. The hardware address comes from the low 48 bits, with the locally
  // administered bit 0x02 cleared in the first octet: 0x0a becomes 0x08.
  send_bytes(sw.fd, features_reply_bytes(77, 0xffff0a0b0c0d0e0fULL, 0));
  ASSERT_TRUE(sw.env.saw("features_reply"));
  EXPECT_EQ(sw.dpt.get_hwaddr(), velt::caddress_ll("08:0b:0c:0d:0e:0f"));
  EXPECT_EQ(sw.dpt.get_n_tables(), 254);
  EXPECT_EQ(sw.dpt.get_dpid(), 0xffff0a0b0c0d0e0fULL);
}

TEST(Datapath, PortStatusKeepsTheCacheAndAlwaysReports) {
  raw_switch sw;
  of::cofmsg_port_status add(4, 0, 0, port_desc(5, 0x24));
  sw.send(add);
  ASSERT_TRUE(sw.env.saw("port_status 0"));
  // No polling here: the cache has to be updated before the callback runs, or this check would
  // race with it.
  ASSERT_TRUE(sw.dpt.get_ports().has_port(5));
  EXPECT_EQ(sw.dpt.get_ports().get_port(5).get_name(), "eth5");

  // Our own port-mod: only the masked bit changes in the cache.
  sw.dpt.send_port_mod_message(cauxid(0), 5, velt::caddress_ll("02:00:00:00:00:05"), 1, 1, 0);
  // The cache has to change within the send call, without a confirmation from the switch. Config 1
  // under mask 1 turns 0x24 into 0x25.
  EXPECT_EQ(sw.dpt.get_ports().get_port(5).get_config(), 0x25u);
  auto mod = read_until_type(sw.fd, 16);
  EXPECT_EQ(mod.size(), 40u);

  // OpenFlow 1.3 defines the reasons 0 to 2 (add, delete, modify). Reason 3 still reaches the
  // application, but port 6 isn't put in the cache.
  of::cofmsg_port_status odd(4, 0, 3, port_desc(6, 0));
  sw.send(odd);
  ASSERT_TRUE(sw.env.saw("port_status 3"));
  EXPECT_FALSE(sw.dpt.get_ports().has_port(6));

  of::cofmsg_port_status del(4, 0, 1, port_desc(5, 0));
  sw.send(del);
  ASSERT_TRUE(sw.env.saw("port_status 1"));
  EXPECT_FALSE(sw.dpt.get_ports().has_port(5));
}

// Keeps a loop busy in a wake-up until released.
struct loop_holder : velt::cthread_env {
  // Both promises are one-shot, so a holder serves a single wake-up: a second set_value would
  // throw. held tells the test that the loop is inside the handler. released is built from release
  // and has to be declared after it.
  std::promise<void> held, release;
  std::shared_future<void> released = release.get_future().share();
  void handle_wakeup(velt::cthread &) override {
    held.set_value();
    released.wait();
  }
  void handle_timeout(velt::cthread &, uint32_t) override {}
  void handle_read_event(velt::cthread &, int) override {}
  void handle_write_event(velt::cthread &, int) override {}
};

// The switch answers a port-description request and reports changes right
// after, all in one write. The connection hands the status messages on
// ahead of the multipart reply: the older list must not take back what
// they changed.
TEST(Datapath, APortListDoesNotTakeBackTheStatusThatFollowedIt) {
  raw_switch sw;
  uint32_t xid = 0;
  sw.dpt.send_port_desc_stats_request(cauxid(0), 0, 5, &xid);
  read_until_type(sw.fd, 18);
  of::cofports listed(4);
  for (uint32_t no : {1u, 2u, 3u})
    listed.add_port(no) = port_desc(no, 0);
  // The list names ports 1, 2 and 3; the messages after it add 4 and delete 3, so the cache should
  // end at 1, 2, 4. Applying the list last, as it stands, would give 1, 2, 3.
  of::cofmsg_port_desc_stats_reply reply(4, xid, 0, listed);
  of::cofmsg_port_status added(4, 0, 0, port_desc(4, 0)), deleted(4, 0, 1, port_desc(3, 0));
  std::vector<uint8_t> bytes;
  for (of::cofmsg *m : std::initializer_list<of::cofmsg *>{&reply, &added, &deleted}) {
    std::vector<uint8_t> b(m->length());
    m->pack(b.data(), b.size());
    bytes.insert(bytes.end(), b.begin(), b.end());
  }
  // The connection's application thread is held while the three are read,
  // so that one pass finds all of them queued.
  loop_holder holder;
  velt::cthread &loop = velt::cthread::thread(sw.conn->get_thread_num());
  loop.wakeup(&holder);
  // The bytes may go out only once the loop is known to be blocked, else it could take the reply
  // alone and the order under test would not arise.
  holder.held.get_future().wait();
  send_bytes(sw.fd, bytes);
  // Gives the reading side time to queue all three. The release has to come before the waits
  // below, since the held thread delivers the callbacks.
  std::this_thread::sleep_for(200ms);
  holder.release.set_value();
  ASSERT_TRUE(sw.env.saw("port_desc_reply"));
  ASSERT_TRUE(sw.env.saw("port_status 1"));
  std::vector<uint32_t> cached;
  for (uint32_t no : sw.dpt.get_ports().get_ports().keys())
    cached.push_back(no);
  EXPECT_EQ(cached, (std::vector<uint32_t>{1, 2, 4}));
}

TEST(Datapath, TimeoutsByRequestAndMultipartType) {
  raw_switch sw;
  struct tcase {
    uint8_t type;
    uint16_t mp;
    std::string want;
  };
  // Type 18 is a multipart request and is told apart by its multipart type; the other rows pass 0
  // there. The general statistics callback takes a uint8_t, which keeps the low byte: 0x1234
  // arrives as 0x34, which is 52.
  const std::vector<tcase> cases = {
      {18, 9, "meter_timeout"},        {18, 13, "port_desc_timeout"}, {18, 14, "stats_timeout 14"},
      {18, 0x1234, "stats_timeout 52"}, {18, 0xffff, "exp_stats_timeout"}, {26, 0, "get_async_timeout"},
      {4, 0, "exp_timeout"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.want);
    sw.env.reset();
    sw.dpt.handle_transaction_timeout(sw.dpt.get_channel(), *sw.conn, 1, c.type, c.mp);
    EXPECT_EQ(sw.env.snapshot(), std::vector<std::string>{c.want});
  }
  // A request type without a reply reports nothing.
  sw.env.reset();
  sw.dpt.handle_transaction_timeout(sw.dpt.get_channel(), *sw.conn, 1, 14, 0);
  EXPECT_TRUE(sw.env.snapshot().empty());
}

TEST(Datapath, MultipartRequestsCarryTheirTypeAndXid) {
  raw_switch sw;
  struct rcase {
    uint16_t mp;
    std::function<void(uint32_t *)> send;
  };
  of::cofflow_stats_request flows(4);
  flows.set_table_id(0xff);
  of::cofgroup_stats_request groups(4);
  const std::vector<rcase> cases = {
      {0, [&](uint32_t *x) { sw.dpt.send_desc_stats_request(cauxid(0), 0, 5, x); }},
      {1, [&](uint32_t *x) { sw.dpt.send_flow_stats_request(cauxid(0), 0, flows, 5, x); }},
      {6, [&](uint32_t *x) { sw.dpt.send_group_stats_request(cauxid(0), 0, groups, 5, x); }},
      {12, [&](uint32_t *x) { sw.dpt.send_table_features_stats_request(cauxid(0), 0, 5, x); }},
      {13, [&](uint32_t *x) { sw.dpt.send_port_desc_stats_request(cauxid(0), 0, 5, x); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mp);
    uint32_t xid = 0;
    c.send(&xid);
    auto req = read_until_type(sw.fd, 18);
    ASSERT_GE(req.size(), 16u);
    EXPECT_EQ(xid_of(req), xid);
    // The multipart type follows the 8-byte header in network byte order; the size check above
    // keeps both reads in range.
    EXPECT_EQ(req[8] << 8 | req[9], c.mp);
  }
}

TEST(Datapath, ResetsDeleteEverything) {
  raw_switch sw;
  sw.dpt.flow_mod_reset();
  auto fm = read_until_type(sw.fd, 14);
  // Offsets count from the end of the 8-byte header: cookie and cookie mask take 16 bytes, then
  // come table id and command.
  ASSERT_GE(fm.size(), 48u);
  EXPECT_EQ(fm[8 + 16], 0xff); // table id: all tables
  EXPECT_EQ(fm[8 + 17], 3);    // command: delete
  sw.dpt.group_mod_reset();
  auto gm = read_until_type(sw.fd, 15);
  ASSERT_GE(gm.size(), 16u);
  EXPECT_EQ(gm[9], 2);    // command: delete
  EXPECT_EQ(gm[12], 0xff); // group id: all groups
  // The low byte tells all groups, 0xfffffffc, from the any-group value 0xffffffff.
  EXPECT_EQ(gm[15], 0xfc);
}

TEST(Datapath, OwnerGoneMessagesAreStillFreed) {
  raw_switch sw;
  sw.dpt.set_env(nullptr);
  of::cofmsg_port_status add(4, 0, 0, port_desc(9, 0));
  sw.send(add);
  send_bytes(sw.fd, header(4, 21, 8, 5));
  // The cache follows the switch even with nobody to tell.
  EXPECT_TRUE(eventually([&] { return sw.dpt.get_ports().has_port(9); }));
  // With no env set, the timeout of a barrier request (type 20) has to return without a callback;
  // the detached recorder stays empty.
  sw.dpt.handle_transaction_timeout(sw.dpt.get_channel(), *sw.conn, 1, 20, 0);
  EXPECT_TRUE(sw.env.snapshot().empty());
}

} // namespace
