// Endpoints destroyed on one thread while a handler of theirs runs on
// another: the handler finishes with everything it can reach still there,
// what it asks of its handle meanwhile works or fails with the library's
// own exception, and no handler starts once the destruction has begun.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <velt/common/cvelbase.h>
#include <velt/common/exception.h>
#include <velt/common/openflow/cofactions.h>
#include <velt/common/openflow/cofmatch.h>
#include <velt/common/openflow/cofports.h>
#include <velt/common/openflow/messages/cofmsg_features.h>
#include <velt/common/openflow/messages/cofmsg_packet_in.h>
#include <velt/common/openflow/messages/cofmsg_packet_out.h>

#include "../oftrans/conn_util.h"

namespace {
using namespace oftrans_test;
using namespace std::chrono_literals;
using velt::cauxid;
using velt::cctlid;
using velt::cveldpt;
using velt::cvelctl;
namespace of = velt::openflow;

// Holds the first handler call that takes it inside until released, and
// runs what that handler asks of its handle once let go.
class held_call {
public:
  // In the handler: false for every call but the first.
  bool hold() {
    if (taken.exchange(true))
      return false;
    entered.set_value();
    released.wait();
    return true;
  }
  bool wait_entered() { return entered_f.wait_for(30s) == std::future_status::ready; }
  void release() { let_go.set_value(); }

  // One request to the handle: it returns, or throws the library's own
  // exception; anything else is a fault.
  void ask(const char *what, const std::function<void()> &request) {
    try {
      request();
      note(std::string(what) + " worked");
    } catch (const velt::exception &) {
      note(std::string(what) + " refused");
    } catch (const std::exception &e) {
      note(std::string(what) + " failed: " + e.what());
    }
  }
  void done() {
    note("done");
    finished.set_value();
  }
  bool wait_done() { return finished_f.wait_for(30s) == std::future_status::ready; }
  std::vector<std::string> answers() {
    std::lock_guard<std::mutex> l(mu);
    return log;
  }

private:
  void note(const std::string &s) {
    std::lock_guard<std::mutex> l(mu);
    log.push_back(s);
  }

  std::atomic<bool> taken{false};
  std::promise<void> entered, let_go, finished;
  std::future<void> entered_f = entered.get_future();
  std::shared_future<void> released = let_go.get_future().share();
  std::future<void> finished_f = finished.get_future();
  std::mutex mu;
  std::vector<std::string> log;
};

// Destroys an endpoint on a thread of its own while a held handler runs,
// and lets the handler go once a destruction that does not wait for it
// would long have freed what it frees. Whether the handler then finds its
// handle intact does not depend on that time: a destruction that waits
// cannot get further meanwhile.
template <class Endpoint>
void destroy_while_held(std::unique_ptr<Endpoint> &endpoint, held_call &call) {
  ASSERT_TRUE(call.wait_entered());
  std::thread destroyer([&] { endpoint.reset(); });
  std::this_thread::sleep_for(300ms);
  call.release();
  ASSERT_TRUE(call.wait_done());
  destroyer.join();
}

bool only_worked_or_refused(const std::vector<std::string> &answers) {
  for (const auto &a : answers)
    if (a != "done" && a.find(" worked") == std::string::npos && a.find(" refused") == std::string::npos)
      return false;
  return !answers.empty() && answers.back() == "done";
}

of::cofmatch in_port_match(uint32_t port) {
  of::cofmatch m(4);
  m.set_matches().add_ofb_in_port(port);
  return m;
}

// The switch side: a packet-out from the controller is answered with a
// packet-in through the controller handle.
class switch_side : public velt::cvelbase {
public:
  switch_side() { versionbitmap.add_ofp_version(4); }
  ~switch_side() override { shutdown(); }
  void handle_ctl_open(cvelctl &) override { ++opened; }
  void handle_packet_out(cvelctl &ctl, const cauxid &auxid, of::cofmsg_packet_out &) override {
    if (!call || !call->hold())
      return;
    static const uint8_t frame[64] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    call->ask("packet-in", [&] {
      ctl.send_packet_in_message(auxid, 0xffffffff, sizeof(frame), 0, 0, 0, 1, in_port_match(1), frame,
                                 sizeof(frame));
    });
    call->ask("role", [&] { (void)ctl.get_role(); });
    call->ask("async configuration", [&] { (void)ctl.get_async_config(); });
    call->ask("async filter", [&] { (void)ctl.async_wanted(cvelctl::ASYNC_PACKET_IN, 0); });
    call->ask("established", [&] { (void)ctl.is_established(); });
    call->done();
  }
  held_call *call = nullptr;
  std::atomic<int> opened{0};
};

TEST(Teardown, SwitchSideHandlerFinishesWhileItsEndpointGoes) {
  held_call call;
  auto sw = std::make_unique<switch_side>();
  sw->call = &call;
  const uint16_t port = free_port();
  sw->ctl_sock_listen(velt::csockaddr(AF_INET, "127.0.0.1", port));
  const int fd = raw_connect(port);
  send_bytes(fd, hello_bytes(4, 1, {4}));
  ASSERT_FALSE(read_until_type(fd, 0).empty());
  ASSERT_TRUE(eventually([&] { return sw->opened.load() == 1; }));
  cvelctl &ctl = sw->get_ctl(cctlid(0));
  ASSERT_TRUE(eventually([&] { return ctl.is_established(); }));
  of::cofactions actions(4);
  of::cofmsg_packet_out po(4, 7, 0xffffffff, 1, actions);
  send_msg(fd, po);
  destroy_while_held(sw, call);
  EXPECT_TRUE(only_worked_or_refused(call.answers())) << testing::PrintToString(call.answers());
  ::close(fd);
}

// The controller side: a packet-in from the switch is answered with a
// packet-out through the datapath handle.
class controller_side : public velt::cvelbase {
public:
  controller_side() { versionbitmap.add_ofp_version(4); }
  ~controller_side() override { shutdown(); }
  void handle_dpt_open(cveldpt &) override { ++opened; }
  void handle_packet_in(cveldpt &dpt, const cauxid &auxid, of::cofmsg_packet_in &) override {
    if (!call || !call->hold())
      return;
    static const uint8_t frame[64] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    call->ask("packet-out", [&] {
      of::cofactions actions(4);
      dpt.send_packet_out_message(auxid, 0xffffffff, 1, actions, frame, sizeof(frame));
    });
    call->ask("ports", [&] { (void)dpt.get_ports().size(); });
    call->ask("tables", [&] { (void)dpt.get_tables(); });
    call->ask("dpid", [&] { (void)dpt.get_dpid(); });
    call->done();
  }
  held_call *call = nullptr;
  std::atomic<int> opened{0};
};

TEST(Teardown, ControllerSideHandlerFinishesWhileItsEndpointGoes) {
  held_call call;
  auto ctl = std::make_unique<controller_side>();
  ctl->call = &call;
  const uint16_t port = free_port();
  ctl->dpt_sock_listen(velt::csockaddr(AF_INET, "127.0.0.1", port));
  const int fd = raw_connect(port);
  send_bytes(fd, hello_bytes(4, 1, {4}));
  auto req = read_until_type(fd, 5);
  ASSERT_EQ(req.size(), 8u);
  send_bytes(fd, features_reply_bytes(xid_of(req), 0x42, 0));
  ASSERT_TRUE(eventually([&] { return ctl->opened.load() == 1; }));
  static const uint8_t frame[64] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  of::cofmsg_packet_in pi(4, 9, 0xffffffff, sizeof(frame), 0, 0, 0, 0, in_port_match(1), frame, sizeof(frame));
  send_msg(fd, pi);
  destroy_while_held(ctl, call);
  EXPECT_TRUE(only_worked_or_refused(call.answers())) << testing::PrintToString(call.answers());
  ::close(fd);
}

// A controller endpoint that answers every packet-in with a packet-out and
// never answers an experimenter message.
class echoing_controller : public velt::cvelbase {
public:
  echoing_controller() { versionbitmap.add_ofp_version(4); }
  ~echoing_controller() override { shutdown(); }
  void handle_packet_in(cveldpt &dpt, const cauxid &auxid, of::cofmsg_packet_in &m) override {
    of::cofactions actions(4);
    try {
      dpt.send_packet_out_message(auxid, 0xffffffff, 1, actions, m.get_packet().get_data(),
                                  m.get_packet().length());
    } catch (const velt::exception &) {
      // The switch went meanwhile.
    }
  }
};

// A switch endpoint that connects to the controller, answers each
// packet-out with a packet-in and an experimenter message whose reply
// deadline keeps a timer armed, and starts the exchange once it is up.
class chatty_switch : public velt::cvelbase {
public:
  explicit chatty_switch(uint16_t port) {
    versionbitmap.add_ofp_version(4);
    cvelctl &ctl = add_ctl();
    velt::cvelconn &conn = ctl.get_channel().set_conn(cauxid(0));
    conn.get_socket().set_raddr(velt::csockaddr(AF_INET, "127.0.0.1", port));
    conn.tcp_connect(versionbitmap, velt::cvelconn::MODE_PEER_IS_CONTROLLER, false);
  }
  // The derived part goes first: nothing may reach it once it has begun.
  ~chatty_switch() override { shutdown(); }
  void handle_features_request(cvelctl &ctl, const cauxid &auxid, of::cofmsg_features_request &m) override {
    of::cofports ports(4);
    send([&] { ctl.send_features_reply(auxid, m.get_xid(), 0x1234, 0, 1, 0, 0, 0, ports); });
    send([&] { ping(ctl, auxid); });
  }
  void handle_packet_out(cvelctl &ctl, const cauxid &auxid, of::cofmsg_packet_out &) override {
    ++answers;
    send([&] { ping(ctl, auxid); });
  }
  std::atomic<int> answers{0};

private:
  static void ping(cvelctl &ctl, const cauxid &auxid) {
    static const uint8_t frame[64] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    static const uint8_t body[8] = {};
    ctl.send_packet_in_message(auxid, 0xffffffff, sizeof(frame), 0, 0, 0, 1, in_port_match(1), frame,
                               sizeof(frame));
    ctl.send_experimenter_message(auxid, 0, 0x4a4a4a4a, 1, body, sizeof(body), 1);
  }
  template <class F>
  static void send(F &&f) {
    try {
      f();
    } catch (const velt::exception &) {
      // Not connected any more: the exchange ends with the connection.
    }
  }
};

// The switch endpoint is destroyed at random moments while packet-ins,
// packet-outs and reply timers keep its handlers busy, and a new one is
// made at once; the sanitizers watch.
TEST(Teardown, SwitchEndpointDestroyedWhileMessagesFlow) {
  echoing_controller controller;
  const uint16_t port = free_port();
  controller.dpt_sock_listen(velt::csockaddr(AF_INET, "127.0.0.1", port));
  std::mt19937 random(20261227);
  int exchanged = 0;
  for (int round = 0; round < 60; ++round) {
    auto sw = std::make_unique<chatty_switch>(port);
    if (round % 3 != 0)
      eventually([&] { return sw->answers.load() > 0; }, 2000ms);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 5000));
    exchanged += sw->answers.load() > 0;
    sw.reset();
  }
  // The exchange did run: the teardown met busy handlers.
  EXPECT_GT(exchanged, 0);
}

// Holds the loop that decided on the first callback of one socket, of any
// kind, for a set time, as a busy or preempted thread would.
class held_callback : public velt::cthread::test_hooks {
public:
  held_callback(const velt::cthread_env *socket, std::chrono::milliseconds span) : socket(socket), span(span) {
    velt::cthread::set_test_hooks(this);
  }
  ~held_callback() override { velt::cthread::set_test_hooks(nullptr); }
  void decided(velt::cthread &, velt::cthread_env *env, kind_t) override {
    if (env != socket || taken.exchange(true))
      return;
    entered.set_value();
    std::this_thread::sleep_for(span);
  }
  bool wait_entered(std::chrono::milliseconds limit) { return entered_f.wait_for(limit) == std::future_status::ready; }

private:
  const velt::cthread_env *socket;
  std::chrono::milliseconds span;
  std::atomic<bool> taken{false};
  std::promise<void> entered;
  std::future<void> entered_f = entered.get_future();
};

// Switches come and go as at a busy site: new ones, ones back at once on a
// new connection with their dpid, and endpoints destroyed under them, once
// while a connection's socket is busy and its life check falls due. None of
// it is a fault, and the log shows no ERROR line.
TEST(Teardown, ConnectionChurnWritesNoErrorLine) {
  // Keeps the library's threads from one endpoint to the next.
  echoing_controller keeper;
  testing::internal::CaptureStderr();
  for (int round = 0; round < 4; ++round) {
    auto controller = std::make_unique<echoing_controller>();
    const uint16_t port = free_port();
    controller->dpt_sock_listen(velt::csockaddr(AF_INET, "127.0.0.1", port));
    std::vector<std::unique_ptr<raw_switch_conn>> switches;
    for (int i = 0; i < 6; ++i) {
      // Three new switches, then each back on a new connection: the first
      // after its old one went, the others while it is still up.
      if (i == 3)
        switches[0].reset();
      switches.push_back(std::make_unique<raw_switch_conn>(port, 0x100 + i % 3));
    }
    ASSERT_TRUE(eventually([&] {
      for (uint32_t id = 0; id < 3; ++id)
        try {
          if (!controller->get_dpt(id).get_channel().is_established())
            return false;
        } catch (const velt::eVelBaseNotFound &) {
          return false;
        }
      return true;
    }));
    if (round % 2 == 0) {
      controller.reset();
      continue;
    }
    // The default life check (a second) falls due while the destruction
    // waits for the socket's held callback (the read of what the switches
    // send now).
    const velt::cvelconn &conn = controller->get_dpt(0).get_channel().get_conn(cauxid(0));
    held_callback hold(&conn.get_socket(), 1500ms);
    // A callback of the socket already under way may take it in its stride:
    // sent again until a callback is held.
    for (int i = 0; i < 20; ++i) {
      for (auto &sw : switches)
        if (sw)
          send_bytes(sw->fd, header(4, 21, 8, 7));
      if (hold.wait_entered(500ms))
        break;
    }
    ASSERT_TRUE(hold.wait_entered(0ms));
    controller.reset();
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("ERROR"), std::string::npos) << err;
}

} // namespace
