// One loopback connection between two sockets: FLOW_MOD messages per second
// from the controller side to the switch side (sent, written, read, framed
// and decoded), and the round trip of an ECHO_REQUEST answered by the peer.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <dirent.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <velt/common/cvelconn.h>
#include <velt/common/cvelsock.h>
#include <velt/common/openflow/cofflowmod.h>
#include <velt/common/openflow/messages/cofmsg_echo.h>
#include <velt/common/openflow/messages/cofmsg_features.h>
#include <velt/common/openflow/messages/cofmsg_flow_mod.h>

#include "bridging_flow.h"

using namespace velt;
using namespace velt::openflow;

namespace {

// Counts received messages and whether the link came up. The count is an
// atomic and only the message waited for takes the lock to wake the waiter:
// a lock or wake-up per message would measure the benchmark's own thread
// switches.
class arrivals {
public:
  void arrived() {
    if (++received >= awaited.load()) {
      std::lock_guard<std::mutex> g(mu);
      cv.notify_all();
    }
  }
  void up() {
    std::lock_guard<std::mutex> g(mu);
    is_up = true;
    cv.notify_all();
  }
  void wait_up() {
    std::unique_lock<std::mutex> g(mu);
    cv.wait(g, [&] { return is_up; });
  }
  // False when the link went down before n arrived: a benchmark on a
  // loaded machine may lose its connection and must then end, not wait.
  bool wait_received(uint64_t n) {
    std::unique_lock<std::mutex> g(mu);
    awaited = n;
    cv.wait(g, [&] { return received.load() >= n || is_down; });
    awaited = NOBODY_WAITS;
    return received.load() >= n;
  }
  void down() {
    std::lock_guard<std::mutex> g(mu);
    is_down = true;
    cv.notify_all();
  }
  uint64_t count() { return received.load(); }

private:
  static constexpr uint64_t NOBODY_WAITS = ~uint64_t(0);
  std::mutex mu;
  std::condition_variable cv;
  bool is_up = false;
  bool is_down = false;
  std::atomic<uint64_t> received{0};
  std::atomic<uint64_t> awaited{NOBODY_WAITS};
};

// Counts received messages; answers echo requests when asked to.
class endpoint : public cvelsock_env, public arrivals {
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
  void handle_closed(cvelsock &) override { down(); }
  void handle_recv(cvelsock &s, cofmsg *msg) override {
    if (echo && msg->get_type() == 2)
      s.send_message(new cofmsg_echo_reply(msg->get_version(), msg->get_xid()));
    delete msg;
    arrived();
  }
  void congestion_occurred_indication(cvelsock &) override {}
  void congestion_solved_indication(cvelsock &) override {}
  void wait_connected() { wait_up(); }

  bool echo = false;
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

using velt_bench::bridging_flow;

void BM_FlowModStream(benchmark::State &state) {
  link l;
  const uint64_t batch = static_cast<uint64_t>(state.range(0));
  cofflowmod fm = bridging_flow(7);
  uint64_t sent = 0;
  for (auto _ : state) {
    for (uint64_t i = 0; i < batch; ++i)
      l.ctl.send_message(new cofmsg_flow_mod(4, static_cast<uint32_t>(++sent), fm));
    if (!l.sw_env.wait_received(sent)) {
      state.SkipWithError("the connection closed");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(sent));
  state.SetBytesProcessed(static_cast<int64_t>(sent * cofmsg_flow_mod(4, 0, fm).length()));
}
BENCHMARK(BM_FlowModStream)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same stream with the messages built before the clock runs: what the
// transport itself costs, without the message layer's construction.
// CPU time of the whole process, every thread together.
double process_cpu_ns() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e9 + ts.tv_nsec;
}

void BM_FlowModStreamPrebuilt(benchmark::State &state) {
  link l;
  const uint64_t batch = static_cast<uint64_t>(state.range(0));
  cofflowmod fm = bridging_flow(7);
  std::vector<cofmsg *> msgs(batch);
  uint64_t sent = 0;
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (uint64_t i = 0; i < batch; ++i)
      msgs[i] = new cofmsg_flow_mod(4, static_cast<uint32_t>(sent + i + 1), fm);
    state.ResumeTiming();
    double t0 = process_cpu_ns();
    for (uint64_t i = 0; i < batch; ++i)
      l.ctl.send_message(msgs[i]);
    sent += batch;
    if (!l.sw_env.wait_received(sent)) {
      state.SkipWithError("the connection closed");
      break;
    }
    cpu += process_cpu_ns() - t0;
  }
  state.SetItemsProcessed(static_cast<int64_t>(sent));
  // What one message costs on all threads together (sender, writer, reader
  // and decoder): on a loaded machine the rate above also counts the time
  // the threads wait for a core.
  state.counters["cpu_ns/msg"] = cpu / static_cast<double>(sent);
  state.SetBytesProcessed(static_cast<int64_t>(sent * cofmsg_flow_mod(4, 0, fm).length()));
}
BENCHMARK(BM_FlowModStreamPrebuilt)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_EchoRoundTrip(benchmark::State &state) {
  link l;
  l.sw_env.echo = true;
  uint64_t n = 0;
  for (auto _ : state) {
    l.ctl.send_message(new cofmsg_echo_request(4, static_cast<uint32_t>(++n)));
    if (!l.ctl_env.wait_received(n)) {
      state.SkipWithError("the connection closed");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(n));
}
BENCHMARK(BM_EchoRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Connection level: the same stream between two negotiated OpenFlow 1.3
// connections, so that delivery through the receive queues on the
// application thread is part of the figure.
class conn_endpoint : public cvelconn_env, public arrivals {
public:
  void handle_established(cvelconn &, uint8_t) override { up(); }
  void handle_connect_refused(cvelconn &) override {}
  void handle_connect_failed(cvelconn &) override {}
  void handle_accept_failed(cvelconn &) override {}
  void handle_negotiation_failed(cvelconn &) override {}
  void handle_closed(cvelconn &) override { down(); }
  void handle_recv(cvelconn &c, cofmsg *msg) override {
    if (msg->get_type() == 5) // the switch side answers FEATURES_REQUEST
      c.segment_and_send_message(new cofmsg_features_reply(4, msg->get_xid(), 0x1234));
    delete msg;
    arrived();
  }
  void congestion_occurred_indication(cvelconn &) override {}
  void congestion_solved_indication(cvelconn &) override {}
  void handle_transaction_timeout(cvelconn &, uint32_t, uint8_t, uint16_t) override {}
  void wait_established() { wait_up(); }
};

struct conn_link {
  conn_endpoint ctl_env, sw_env;
  cvelconn ctl{&ctl_env}, sw{&sw_env};
  conn_link() {
    int ls = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    ::bind(ls, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    ::listen(ls, 1);
    ::getsockname(ls, reinterpret_cast<sockaddr *>(&a), &len);
    cofhello_elem_versionbitmap v13;
    v13.add_ofp_version(4);
    sw.get_socket().set_raddr(csockaddr(AF_INET, "127.0.0.1", ntohs(a.sin_port)));
    sw.get_socket().set_txqueue_max_size(1 << 20);
    sw.tcp_connect(v13, cvelconn::MODE_PEER_IS_CONTROLLER, false);
    int fd = ::accept(ls, nullptr, nullptr);
    ::close(ls);
    ctl.get_socket().set_txqueue_max_size(1 << 20);
    ctl.tcp_accept(fd, v13, cvelconn::MODE_PEER_IS_DATAPATH);
    ctl_env.wait_established();
    sw_env.wait_established();
  }
};

// Time on a CPU of each thread of this process, by thread id.
std::map<long, uint64_t> thread_cpu_ns() {
  std::map<long, uint64_t> ns;
  DIR *d = opendir("/proc/self/task");
  if (d == nullptr)
    return ns;
  while (dirent *e = readdir(d)) {
    if (e->d_name[0] == '.')
      continue;
    std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/schedstat");
    uint64_t on_cpu = 0;
    if (f >> on_cpu)
      ns[std::stol(e->d_name)] = on_cpu;
  }
  closedir(d);
  return ns;
}

// The stages of the stream run on separate threads; the busiest one bounds
// the rate a machine with a free core per stage reaches. On a loaded
// machine the rate measured is lower, the busiest stage's cost is not. A
// run whose rate is far below that bound waited on something else: on
// loopback, a segment the receiving kernel dropped costs a retransmission
// (`nstat` shows TcpExtTCPRcvQDrop).
void report_busiest_stage(benchmark::State &state, const std::map<long, uint64_t> &before, uint64_t msgs) {
  if (msgs == 0)
    return;
  uint64_t busiest = 0;
  long busiest_tid = 0;
  for (const auto &[tid, ns] : thread_cpu_ns()) {
    auto b = before.find(tid);
    const uint64_t used = ns - (b == before.end() ? 0 : b->second);
    if (used > busiest) {
      busiest = used;
      busiest_tid = tid;
    }
  }
  std::ifstream comm("/proc/self/task/" + std::to_string(busiest_tid) + "/comm");
  std::string name;
  if (std::getline(comm, name))
    state.SetLabel("busiest " + name);
  const double per_msg = static_cast<double>(busiest) / static_cast<double>(msgs);
  state.counters["busiest_stage_ns/msg"] = per_msg;
  state.counters["stage_bound/s"] = per_msg > 0 ? 1e9 / per_msg : 0;
}

// The sender keeps up to two batches in flight, so that every stage has
// work while the next batch is built: waiting for each batch to drain would
// measure the pipeline's fill and wake-up latency as much as its rate. Only
// the messages known to have arrived inside the timed loop are counted.
void BM_ConnFlowModStream(benchmark::State &state) {
  conn_link l;
  const uint64_t batch = static_cast<uint64_t>(state.range(0));
  cofflowmod fm = bridging_flow(7);
  const uint64_t base = l.sw_env.count();
  uint64_t sent = 0;
  uint64_t arrived = 0;
  const auto cpu_before = thread_cpu_ns();
  for (auto _ : state) {
    for (uint64_t i = 0; i < batch; ++i)
      l.ctl.segment_and_send_message(new cofmsg_flow_mod(4, static_cast<uint32_t>(++sent), fm));
    if (!l.sw_env.wait_received(base + sent - batch)) {
      state.SkipWithError("the connection closed");
      break;
    }
    arrived = sent - batch;
  }
  l.sw_env.wait_received(base + sent);
  report_busiest_stage(state, cpu_before, sent);
  state.SetItemsProcessed(static_cast<int64_t>(arrived));
}
BENCHMARK(BM_ConnFlowModStream)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
