// One loopback connection between two sockets: FLOW_MOD messages per second
// from the controller side to the switch side (sent, written, read, framed
// and decoded), and the round trip of an ECHO_REQUEST answered by the peer.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <velt/common/cvelsock.h>
#include <velt/common/openflow/cofflowmod.h>
#include <velt/common/openflow/messages/cofmsg_echo.h>
#include <velt/common/openflow/messages/cofmsg_flow_mod.h>

using namespace velt;
using namespace velt::openflow;

namespace {

// Counts received messages; answers echo requests when asked to.
class endpoint : public cvelsock_env {
public:
  void handle_listen(cvelsock &) override {}
  void handle_tcp_connect_refused(cvelsock &) override {}
  void handle_tcp_connect_failed(cvelsock &) override {}
  void handle_tcp_connected(cvelsock &) override { up(); }
  void handle_tcp_accept_refused(cvelsock &) override {}
  void handle_tcp_accept_failed(cvelsock &) override {}
  void handle_tcp_accepted(cvelsock &) override { up(); }
  void handle_tls_connect_failed(cvelsock &) override {}
  void handle_tls_connected(cvelsock &) override {}
  void handle_tls_accept_failed(cvelsock &) override {}
  void handle_tls_accepted(cvelsock &) override {}
  void handle_closed(cvelsock &) override {}
  void handle_recv(cvelsock &s, cofmsg *msg) override {
    if (echo && msg->get_type() == 2)
      s.send_message(new cofmsg_echo_reply(msg->get_version(), msg->get_xid()));
    delete msg;
    std::lock_guard<std::mutex> g(mu);
    ++received;
    cv.notify_all();
  }
  void congestion_occurred_indication(cvelsock &) override {}
  void congestion_solved_indication(cvelsock &) override {}

  void up() {
    std::lock_guard<std::mutex> g(mu);
    connected = true;
    cv.notify_all();
  }
  void wait_connected() {
    std::unique_lock<std::mutex> g(mu);
    cv.wait(g, [&] { return connected; });
  }
  void wait_received(uint64_t n) {
    std::unique_lock<std::mutex> g(mu);
    cv.wait(g, [&] { return received >= n; });
  }
  uint64_t count() {
    std::lock_guard<std::mutex> g(mu);
    return received;
  }

  bool echo = false;

private:
  std::mutex mu;
  std::condition_variable cv;
  bool connected = false;
  uint64_t received = 0;
};

// A controller-side socket connected to a switch-side socket.
struct link {
  endpoint ctl_env, sw_env;
  cvelsock listener{&sw_env}, sw{&sw_env}, ctl{&ctl_env};
  link() {
    listener.set_baddr(csockaddr(AF_INET, "127.0.0.1", 0));
    listener.listen();
    ctl.set_raddr(csockaddr(AF_INET, "127.0.0.1", listener.get_laddr().get_port()));
    ctl.set_txqueue_max_size(1 << 20);
    sw.set_txqueue_max_size(1 << 20);
    ctl.tcp_connect(false);
    std::list<int> fds;
    while (fds.empty()) {
      fds = listener.accept();
      if (fds.empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    sw.tcp_accept(fds.front());
    ctl_env.wait_connected();
    sw_env.wait_connected();
  }
};

cofflowmod bridging_flow(uint32_t n) {
  cofflowmod fm(4);
  fm.set_table_id(50);
  fm.set_priority(2);
  fm.set_cookie(n);
  auto &m = fm.set_match().set_matches();
  m.add_ofb_in_port(n % 48 + 1);
  m.add_ofb_vlan_vid(static_cast<uint16_t>(0x1000 | (n % 4094 + 1)));
  m.add_ofb_eth_dst(caddress_ll(0x020000000000ULL + n));
  m.add_ofb_eth_type(0x0800);
  fm.set_instructions().add_inst_apply_actions().set_actions().add_action_output(cindex(0)).set_port_no(n % 48 + 1);
  fm.set_instructions().add_inst_goto_table().set_table_id(60);
  return fm;
}

void BM_FlowModStream(benchmark::State &state) {
  link l;
  const uint64_t batch = static_cast<uint64_t>(state.range(0));
  cofflowmod fm = bridging_flow(7);
  uint64_t sent = 0;
  for (auto _ : state) {
    for (uint64_t i = 0; i < batch; ++i)
      l.ctl.send_message(new cofmsg_flow_mod(4, static_cast<uint32_t>(++sent), fm));
    l.sw_env.wait_received(sent);
  }
  state.SetItemsProcessed(static_cast<int64_t>(sent));
  state.SetBytesProcessed(static_cast<int64_t>(sent * cofmsg_flow_mod(4, 0, fm).length()));
}
BENCHMARK(BM_FlowModStream)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_EchoRoundTrip(benchmark::State &state) {
  link l;
  l.sw_env.echo = true;
  uint64_t n = 0;
  for (auto _ : state) {
    l.ctl.send_message(new cofmsg_echo_request(4, static_cast<uint32_t>(++n)));
    l.ctl_env.wait_received(n);
  }
  state.SetItemsProcessed(static_cast<int64_t>(n));
}
BENCHMARK(BM_EchoRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace
