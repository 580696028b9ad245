// The channel against raw OpenFlow peers on loopback: what it reports to its
// owner, when it refuses to send, and how it parks the connections it lets
// go instead of deleting them inside their own callbacks.
#include <gtest/gtest.h>

#include <thread>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <velt/common/cvelchan.h>
#include <velt/common/exception.h>
#include <velt/common/openflow/messages/cofmsg_barrier.h>

#include "../oftrans/conn_util.h"

namespace {
using namespace oftrans_test;
using velt::cauxid;
using velt::cvelchan;
using velt::cvelconn;

// Records what a channel reports, as "event:auxid" (auxid -1: whole channel).
class chan_recorder : public velt::cvelchan_env {
public:
  void handle_established(cvelchan &, uint8_t v) override { note("up", -1); }
  void handle_closed(cvelchan &) override { note("down", -1); }
  void handle_established(cvelchan &, cvelconn &c, uint8_t) override { note("established", c); }
  void handle_connect_refused(cvelchan &, cvelconn &c) override { note("refused", c); }
  void handle_connect_failed(cvelchan &, cvelconn &c) override { note("failed", c); }
  void handle_accept_failed(cvelchan &, cvelconn &c) override { note("accept_failed", c); }
  void handle_negotiation_failed(cvelchan &, cvelconn &c) override { note("negotiation_failed", c); }
  void handle_closed(cvelchan &, cvelconn &c) override { note("closed", c); }
  void handle_recv(cvelchan &, cvelconn &c, velt::openflow::cofmsg *msg) override {
    delete msg;
    note("recv", c);
  }
  void congestion_occurred_indication(cvelchan &, cvelconn &c) override { note("congested", c); }
  void congestion_solved_indication(cvelchan &, cvelconn &c) override { note("solved", c); }

  bool saw(const std::string &e) {
    return eventually([&] {
      std::lock_guard<std::mutex> g(mu);
      for (auto &x : events)
        if (x == e)
          return true;
      return false;
    });
  }
  std::vector<std::string> snapshot() {
    std::lock_guard<std::mutex> g(mu);
    return events;
  }

private:
  void note(const std::string &e, cvelconn &c) { note(e, c.get_auxid().get_id()); }
  void note(const std::string &e, int auxid) {
    std::lock_guard<std::mutex> g(mu);
    events.push_back(e + ":" + std::to_string(auxid));
  }
  std::mutex mu;
  std::vector<std::string> events;
};

// A raw controller peer whose connection we accepted; negotiates 1.3.
struct raw_ctl {
  int fd = -1;
  int ours = -1;
  raw_ctl() {
    raw_listener l;
    fd = raw_connect(l.port);
    ours = l.accept_one();
  }
  ~raw_ctl() {
    if (fd >= 0)
      ::close(fd);
  }
  void negotiate() { send_bytes(fd, hello_bytes(4, 1, {4})); }
};

// A connection accepted and established under a temporary owner, ready to
// be handed to a channel as the endpoint base does.
struct established_conn {
  raw_ctl peer;
  conn_recorder first_owner;
  cvelconn *conn;
  explicit established_conn(uint8_t auxid = 0) {
    conn = new cvelconn(&first_owner);
    conn->set_auxid(cauxid(auxid));
    conn->tcp_accept(peer.ours, versions({4}), cvelconn::MODE_PEER_IS_CONTROLLER);
    peer.negotiate();
    EXPECT_TRUE(first_owner.wait_for("established"));
  }
};

TEST(Channel, FreshChannelRefusesEverything) {
  chan_recorder env;
  cvelchan chan(&env);
  EXPECT_FALSE(chan.is_established());
  velt::openflow::cofmsg_barrier_request msg(4, 1);
  try {
    chan.send_message(cauxid(0), &msg);
    FAIL();
  } catch (const velt::eVelConnNotConnected &e) {
    EXPECT_EQ(std::string(e.what()).rfind("cvelchan::send_message() channel not established", 0), 0u);
  }
  EXPECT_THROW(chan.get_conn(cauxid(0)), velt::eVelChanNotFound);
  EXPECT_THROW(chan.add_conn(nullptr), velt::eVelChanInval);
  EXPECT_EQ(chan.get_version(), 0);
}

TEST(Channel, OwnConnectionComesUpSendsAndReceives) {
  chan_recorder env;
  cvelchan chan(&env);
  raw_ctl peer;
  cvelconn &conn = chan.set_conn(cauxid(0));
  EXPECT_EQ(&chan.set_conn(cauxid(0)), &conn);
  conn.tcp_accept(peer.ours, versions({1, 3, 4}), cvelconn::MODE_PEER_IS_CONTROLLER);
  peer.negotiate();
  ASSERT_TRUE(env.saw("established:0"));
  auto ev = env.snapshot();
  ASSERT_GE(ev.size(), 2u);
  EXPECT_EQ(ev[0], "up:-1");
  EXPECT_TRUE(chan.is_established());
  EXPECT_EQ(chan.get_version(), 4);

  // An absent auxiliary connection is named in the refusal.
  velt::openflow::cofmsg_barrier_request lost(4, 2);
  try {
    chan.send_message(cauxid(5), &lost);
    FAIL();
  } catch (const velt::eVelConnNotConnected &e) {
    EXPECT_EQ(std::string(e.what()).rfind("cvelchan::send_message() connection not found", 0), 0u);
    EXPECT_EQ(e.get_key("auxid"), "5");
  }

  chan.send_message(cauxid(0), new velt::openflow::cofmsg_barrier_request(4, 0x77));
  auto got = read_until_type(peer.fd, 20);
  ASSERT_EQ(got.size(), 8u);
  EXPECT_EQ(xid_of(got), 0x77u);

  send_bytes(peer.fd, header(4, 21, 8, 0x77));
  EXPECT_TRUE(env.saw("recv:0"));

  // The peer goes: the passive main connection is parked, the channel down.
  ::close(peer.fd);
  peer.fd = -1;
  ASSERT_TRUE(env.saw("down:-1"));
  EXPECT_FALSE(chan.is_established());
  EXPECT_EQ(chan.size(), 0u);
  EXPECT_EQ(chan.dropped_size(), 1u);
}

TEST(Channel, ReplacedMainConnectionIsParkedNotClosed) {
  chan_recorder env;
  cvelchan chan(&env);
  established_conn a, b;
  chan.add_conn(a.conn);
  EXPECT_TRUE(chan.is_established());
  chan.add_conn(b.conn);
  EXPECT_EQ(&chan.get_conn(cauxid(0)), b.conn);
  EXPECT_EQ(env.snapshot(), std::vector<std::string>{"closed:0"});
  EXPECT_EQ(chan.dropped_size(), 1u);
  // Parked connections report nothing more, even when their peer goes.
  ::close(a.peer.fd);
  a.peer.fd = -1;
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(env.snapshot(), std::vector<std::string>{"closed:0"});
  // The drop timer deletes it within its delay.
  EXPECT_TRUE(eventually([&] { return chan.dropped_size() == 0; },
                         std::chrono::seconds(cvelchan::DROP_DELAY_REPLACED + 3)));
}

// A connection made before the channel's own (its handshake handled late)
// replaces nothing: it is closed and parked, and nothing is reported.
TEST(Channel, AnEarlierConnectionDoesNotReplaceALaterOne) {
  chan_recorder env;
  cvelchan chan(&env);
  established_conn earlier, later;
  EXPECT_EQ(&chan.add_conn(later.conn), later.conn);
  EXPECT_EQ(&chan.add_conn(earlier.conn), later.conn);
  EXPECT_EQ(&chan.get_conn(cauxid(0)), later.conn);
  EXPECT_TRUE(chan.is_established());
  EXPECT_EQ(chan.dropped_size(), 1u);
  EXPECT_TRUE(peer_closed(earlier.peer.fd));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(env.snapshot(), std::vector<std::string>{});
}

// The owner looks at the channel while it hears of the replaced
// connection, as quentad's log of the event does: the report comes outside
// the channel's lock, and the new connection is in place by then.
TEST(Channel, ReplacedConnectionIsReportedWithTheNewOneInPlace) {
  struct inspecting_owner : chan_recorder {
    cvelconn *main_then = nullptr;
    void handle_closed(cvelchan &chan, cvelconn &c) override {
      main_then = &chan.get_conn(cauxid(0));
      chan_recorder::handle_closed(chan, c);
    }
  } env;
  cvelchan chan(&env);
  established_conn a, b;
  chan.add_conn(a.conn);
  EXPECT_NO_THROW(chan.add_conn(b.conn));
  EXPECT_EQ(env.main_then, b.conn);
  EXPECT_EQ(&chan.get_conn(cauxid(0)), b.conn);
  EXPECT_EQ(env.snapshot(), std::vector<std::string>{"closed:0"});
  // The replaced connection's own close, late, does not take the channel down.
  ::close(a.peer.fd);
  a.peer.fd = -1;
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(env.snapshot(), std::vector<std::string>{"closed:0"});
  EXPECT_TRUE(chan.is_established());
}

TEST(Channel, MainCloseTakesPassiveAuxiliariesDown) {
  chan_recorder env;
  cvelchan chan(&env);
  established_conn main_conn(0), aux1(1), aux2(2);
  chan.add_conn(main_conn.conn);
  chan.add_conn(aux1.conn);
  chan.add_conn(aux2.conn);
  EXPECT_EQ(chan.size(), 3u);
  ::close(main_conn.peer.fd);
  main_conn.peer.fd = -1;
  ASSERT_TRUE(env.saw("down:-1"));
  auto ev = env.snapshot();
  EXPECT_EQ(ev, (std::vector<std::string>{"closed:1", "closed:2", "down:-1"}));
  EXPECT_EQ(chan.size(), 0u);
  EXPECT_EQ(chan.dropped_size(), 3u);
}

TEST(Channel, ClearReportsNothingAndOwnerGoneDropsMessages) {
  established_conn c;
  auto env = std::make_unique<chan_recorder>();
  cvelchan chan(env.get());
  chan.add_conn(c.conn);
  // The owner goes away: messages are deleted (LeakSanitizer checks) and
  // nothing reaches the old address.
  env.reset();
  send_bytes(c.peer.fd, header(4, 21, 8, 9));
  std::this_thread::sleep_for(200ms);
  chan.clear();
  EXPECT_EQ(chan.size(), 0u);
  EXPECT_EQ(chan.dropped_size(), 1u);
  EXPECT_FALSE(chan.is_established());
}

} // namespace
