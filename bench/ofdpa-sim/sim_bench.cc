// The simulated OF-DPA switch as the datapath of a measurement. A
// controller of libvelt_common sends it what quentad sends for routes over
// a real TCP connection: prefix routes, each a flow-mod followed by a
// barrier; host routes, flow-mods without barriers; egress objects,
// group-mods; and their deletions. What each costs the switch is its CPU
// time (the schedstat of all its threads) per flow-mod or group-mod. The
// dump of 100,000 entries, and the count that tests poll instead, are timed
// on the switch's control socket.
//
// The process runs in a network namespace of its own (run as root), so
// the controller's fixed port is private to it. OFDPA_SIM_BENCH_BINARY and
// OFDPA_SIM_BENCH_CTL name other builds of the switch and of its control
// tool to measure (those from before a change).
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include <velt/common/cvelbase.h>
#include <velt/common/openflow/messages/cofmsg_barrier.h>
#include <velt/common/openflow/messages/cofmsg_error.h>
#include <velt/ofdpa/velt_ofdpa_fm_driver.h>

#include "sim_client.h"

namespace {

namespace of = velt::openflow;
using steady = std::chrono::steady_clock;

constexpr uint16_t of_port = 6653;
constexpr int entries = 100000;
// Barriers whose replies may be outstanding at once in a stream that is
// not paced: the controller's queues stay bounded, the switch always has
// work in its socket.
constexpr uint64_t window = 8192;
constexpr uint32_t l2_group = 0x000a0001; // port 1, VLAN 10
constexpr uint32_t egress_base = 1;       // L3 unicast group 0x20000001 on
constexpr uint32_t stream_egress_base = 0x100000;

const of::velt_ofdpa_fm_driver driver;

// What every thread of the process has run, in seconds.
double cpu_seconds(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR *d = ::opendir(dir.c_str());
  if (!d)
    return 0;
  uint64_t ns = 0;
  while (dirent *e = ::readdir(d)) {
    if (e->d_name[0] == '.')
      continue;
    std::ifstream in(dir + "/" + e->d_name + "/schedstat");
    uint64_t run = 0;
    if (in >> run)
      ns += run;
  }
  ::closedir(d);
  return double(ns) / 1e9;
}

// The resident memory of the process, in MB.
double rss_mb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string word;
  while (in >> word)
    if (word == "VmRSS:") {
      double kb = 0;
      in >> kb;
      return kb / 1024;
    }
  return 0;
}

class controller : public velt::cvelbase {
public:
  controller() {
    versionbitmap.add_ofp_version(4);
    dpt_sock_listen(velt::csockaddr(AF_INET, "127.0.0.1", of_port));
  }
  ~controller() override { shutdown(); }

  void handle_dpt_open(velt::cveldpt &dpt) override {
    // As quentad: room for a whole burst, and a switch that works through
    // one is alive.
    velt::cvelconn &conn = dpt.get_channel().set_conn(velt::cauxid(0));
    conn.get_socket().set_txqueue_max_size(size_t(1) << 20);
    conn.get_socket().set_txqueue_max_bytes(size_t(256) << 20);
    conn.set_timeout_echo(60);
    conn.set_timeout_lifecheck(60);
    dptid = dpt.get_dptid();
    open = true;
  }
  void handle_dpt_close(const uint32_t &) override { open = false; }
  void handle_barrier_reply(velt::cveldpt &, const velt::cauxid &, of::cofmsg_barrier_reply &) override {
    replies.fetch_add(1, std::memory_order_relaxed);
  }
  using velt::cvelctl_env::handle_error_message;
  void handle_error_message(velt::cveldpt &, const velt::cauxid &, of::cofmsg_error &) override { ++errors; }

  velt::cveldpt &dpt() { return set_dpt(dptid.load(), true); }
  void flow_mod(const of::cofflowmod &fm) { dpt().send_flow_mod_message(velt::cauxid(0), fm); }
  void group_mod(const of::cofgroupmod &gm) { dpt().send_group_mod_message(velt::cauxid(0), gm); }
  void barrier() {
    dpt().send_barrier_request(velt::cauxid(0), 3600);
    ++barriers;
  }
  // Until every barrier sent has its reply.
  bool settle(std::chrono::seconds limit) {
    const auto end = steady::now() + limit;
    while (replies.load() < barriers) {
      if (steady::now() > end)
        return false;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
  }

  std::atomic<bool> open{false};
  std::atomic<uint32_t> dptid{0};
  std::atomic<uint64_t> replies{0}, errors{0};
  uint64_t barriers = 0;
};

velt::caddress_in4 ipv4(uint32_t n) {
  velt::caddress_in4 a;
  a.set_addr_hbo(n);
  return a;
}

const velt::caddress_in4 prefix_mask("255.255.255.0");
velt::caddress_in4 prefix(int i) { return ipv4(0x14000000 + (uint32_t(i) << 8)); } // 20.0.0.0/24 on
velt::caddress_in4 host(int i) { return ipv4(0x0a640000 + uint32_t(i)); }           // 10.100.0.0 on
const velt::caddress_ll router("02:00:00:00:01:00");
velt::caddress_ll neighbour(uint32_t n) { return velt::caddress_ll(0x020000000000ull + n); }

// The switch and a controller, made once for all runs.
struct rig {
  std::unique_ptr<ofdpa_sim::sim_process> sim;
  std::unique_ptr<controller> ctl;
  std::string error;

  rig() {
    if (!ofdpa_sim::private_netns()) {
      error = "no network namespace of its own (run as root)";
      return;
    }
    ctl = std::make_unique<controller>();
    ofdpa_sim::sim_process::options o;
    o.controller_port = of_port;
    o.ports = 4;
    o.args = {"--of_timeout_echo=60", "--of_timeout_lifecheck=60"};
    if (const char *binary = getenv("OFDPA_SIM_BENCH_BINARY"))
      o.binary = binary;
    try {
      sim = std::make_unique<ofdpa_sim::sim_process>(o);
    } catch (const std::exception &e) {
      error = e.what();
      return;
    }
    const auto end = steady::now() + std::chrono::seconds(30);
    while (!ctl->open && steady::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!ctl->open) {
      error = "the switch did not connect";
      return;
    }
    // The groups every route names: an L2 interface group of port 1 and
    // an egress object on it.
    ctl->group_mod(driver.enable_group_l2_interface(4, 1, 10, false, false));
    ctl->group_mod(driver.enable_group_l3_unicast(4, egress_base, router, neighbour(0), l2_group, false));
    ctl->barrier();
    if (!ctl->settle(std::chrono::seconds(30)) || ctl->errors != 0)
      error = "the groups were not taken";
  }

  ~rig() {
    ctl.reset();
    if (sim)
      sim->kill_now();
  }
};

rig &the_rig() {
  static rig r;
  return r;
}

struct figures {
  double wall_s = 0;
  double sim_cpu_s = 0;
};

// How a stream is sent: as fast as the controller sends (the switch
// keeps up and sees a few messages at a time), at a pace (µs between
// messages, as quentad sends what the kernel gives it), or all of it while
// the switch is stopped (it then finds the whole stream waiting, the most
// it can take at once).
constexpr int backlog = -1;

// Sends n messages made by `send` (the message of index i), each followed
// by a barrier when `barriers` is set, then one barrier; with a pace, the
// message of index i no sooner than i paces after the first. Done when the
// last barrier is answered.
bool stream(rig &r, int n, bool barriers, int pace_us, const std::function<void(int)> &send, figures *out,
            std::string *why) {
  controller &c = *r.ctl;
  const uint64_t errors = c.errors;
  if (pace_us == backlog)
    ::kill(r.sim->pid(), SIGSTOP);
  double cpu0 = cpu_seconds(r.sim->pid());
  auto t0 = steady::now();
  for (int i = 0; i < n; ++i) {
    if (pace_us > 0) {
      const auto due = t0 + std::chrono::microseconds(int64_t(pace_us) * i);
      while (steady::now() < due) {
      }
    } else if (barriers && pace_us == 0) {
      while (c.barriers - c.replies.load(std::memory_order_relaxed) >= window)
        std::this_thread::yield();
    }
    send(i);
    if (barriers)
      c.barrier();
  }
  c.barrier();
  if (pace_us == backlog) {
    cpu0 = cpu_seconds(r.sim->pid());
    t0 = steady::now();
    ::kill(r.sim->pid(), SIGCONT);
  }
  if (!c.settle(std::chrono::seconds(600))) {
    *why = "barrier replies missing";
    return false;
  }
  out->wall_s = std::chrono::duration<double>(steady::now() - t0).count();
  out->sim_cpu_s = cpu_seconds(r.sim->pid()) - cpu0;
  if (c.errors != errors) {
    *why = std::to_string(c.errors - errors) + " refused";
    return false;
  }
  return true;
}

void report(benchmark::State &state, const std::string &what, const figures &f, int mods) {
  state.counters[what + "_sim_us_per_mod"] = f.sim_cpu_s * 1e6 / mods;
  state.counters[what + "_wall_us_per_mod"] = f.wall_s * 1e6 / mods;
}

// Adds and deletes as quentad programs them, one stream of each per
// iteration; the add's wall time is the iteration's.
void run(benchmark::State &state, const std::function<void(int)> &add, bool add_barriers,
         const std::function<void(int)> &del, bool del_barriers) {
  rig &r = the_rig();
  if (!r.error.empty()) {
    state.SkipWithError(r.error.c_str());
    return;
  }
  const int pace = int(state.range(0));
  for (auto _ : state) {
    figures a, d;
    std::string why;
    if (!stream(r, entries, add_barriers, pace, add, &a, &why) ||
        !stream(r, entries, del_barriers, pace, del, &d, &why)) {
      state.SkipWithError(why.c_str());
      return;
    }
    state.SetIterationTime(a.wall_s);
    report(state, "add", a, entries);
    report(state, "del", d, entries);
  }
}

// l3_unicast_route_add: flow-mod, barrier; l3_unicast_route_remove the same.
void BM_PrefixRoutes(benchmark::State &state) {
  const uint32_t group = 0x20000000 | egress_base;
  run(
      state,
      [&](int i) { the_rig().ctl->flow_mod(driver.enable_ipv4_unicast_lpm(4, prefix(i), prefix_mask, group, false, 0)); },
      true, [](int i) { the_rig().ctl->flow_mod(driver.disable_ipv4_unicast_lpm(4, prefix(i), prefix_mask, 0)); },
      true);
}
// Arg: the pace in µs between routes (0: as fast as the controller sends,
// -1: a backlog).
BENCHMARK(BM_PrefixRoutes)
    ->Arg(0)
    ->Arg(40)
    ->Arg(backlog)
    ->Iterations(1)
    ->Repetitions(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// l3_unicast_host_add: a flow-mod alone; l3_unicast_host_remove: flow-mod,
// barrier.
void BM_HostRoutes(benchmark::State &state) {
  const uint32_t group = 0x20000000 | egress_base;
  run(
      state, [&](int i) { the_rig().ctl->flow_mod(driver.enable_ipv4_unicast_host(4, host(i), group, false, 0)); },
      false, [](int i) { the_rig().ctl->flow_mod(driver.disable_ipv4_unicast_host(4, host(i), 0)); }, true);
}
BENCHMARK(BM_HostRoutes)->Arg(0)->Arg(backlog)->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// l3_egress_create: a group-mod alone; l3_egress_remove: barrier, group-mod.
void BM_EgressGroups(benchmark::State &state) {
  run(
      state,
      [](int i) {
        const uint32_t id = stream_egress_base + uint32_t(i);
        the_rig().ctl->group_mod(driver.enable_group_l3_unicast(4, id, router, neighbour(id), l2_group, false));
      },
      false,
      [](int i) { the_rig().ctl->group_mod(driver.disable_group_l3_unicast(4, stream_egress_base + uint32_t(i))); },
      true);
}
BENCHMARK(BM_EgressGroups)->Arg(0)->Arg(backlog)->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// Prefix routes as fast as the controller sends them while a test polls
// the switch every 100 ms, as the test helpers do: with the dump of its
// flows (Arg 1) or with the count of table 30 (Arg 2).
void BM_PrefixRoutesPolled(benchmark::State &state) {
  rig &r = the_rig();
  if (!r.error.empty()) {
    state.SkipWithError(r.error.c_str());
    return;
  }
  const std::string poll = state.range(0) == 1 ? "dump flow" : "count flow table=30";
  const uint32_t group = 0x20000000 | egress_base;
  for (auto _ : state) {
    std::atomic<bool> done{false};
    std::atomic<uint64_t> polls{0};
    std::string poll_error;
    std::thread poller([&] {
      ofdpa_sim::sim_client client(r.sim->socket_path());
      while (!done) {
        try {
          client.command(poll);
          ++polls;
        } catch (const std::exception &e) {
          poll_error = e.what();
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    figures a, d;
    std::string why;
    const bool ok =
        stream(
            r, entries, true, 0,
            [&](int i) { r.ctl->flow_mod(driver.enable_ipv4_unicast_lpm(4, prefix(i), prefix_mask, group, false, 0)); },
            &a, &why) &&
        stream(
            r, entries, true, 0,
            [&](int i) { r.ctl->flow_mod(driver.disable_ipv4_unicast_lpm(4, prefix(i), prefix_mask, 0)); }, &d, &why);
    done = true;
    poller.join();
    if (!ok || !poll_error.empty()) {
      state.SkipWithError((why + poll_error).c_str());
      return;
    }
    state.SetIterationTime(a.wall_s);
    report(state, "add", a, entries);
    state.counters["polls"] = double(polls);
  }
}
BENCHMARK(BM_PrefixRoutesPolled)->Arg(1)->Arg(2)->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// The switch holding 100,000 prefix routes (made at the first call).
bool filled(benchmark::State &state) {
  rig &r = the_rig();
  if (!r.error.empty()) {
    state.SkipWithError(r.error.c_str());
    return false;
  }
  static std::string why = [&] {
    figures f;
    std::string w;
    const uint32_t group = 0x20000000 | egress_base;
    stream(
        r, entries, true, 0,
        [&](int i) { r.ctl->flow_mod(driver.enable_ipv4_unicast_lpm(4, prefix(i), prefix_mask, group, false, 0)); },
        &f, &w);
    return w;
  }();
  if (!why.empty())
    state.SkipWithError(why.c_str());
  return why.empty();
}

// A control command on a switch of 100,000 routes; its answer's lines.
void control(benchmark::State &state, const std::string &command, size_t at_least) {
  if (!filled(state))
    return;
  ofdpa_sim::sim_client &client = the_rig().sim->client();
  for (auto _ : state) {
    const auto t0 = steady::now();
    const size_t lines = client.command(command).size();
    state.SetIterationTime(std::chrono::duration<double>(steady::now() - t0).count());
    if (lines < at_least) {
      state.SkipWithError((command + ": " + std::to_string(lines) + " lines").c_str());
      return;
    }
  }
  state.counters["sim_rss_mb"] = rss_mb(the_rig().sim->pid());
}

void BM_Dump(benchmark::State &state) { control(state, "dump", entries); }
BENCHMARK(BM_Dump)->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DumpFlows(benchmark::State &state) { control(state, "dump flow", entries); }
BENCHMARK(BM_DumpFlows)->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// The control tool as a person or a script runs it, its output to a file.
void BM_CtlDump(benchmark::State &state) {
  if (!filled(state))
    return;
  const char *ctl = getenv("OFDPA_SIM_BENCH_CTL");
  const std::string command = std::string(ctl ? ctl : OFDPA_SIM_CTL_BINARY) +
                              " --socket=" + the_rig().sim->socket_path() + " dump > /dev/null";
  for (auto _ : state) {
    const auto t0 = steady::now();
    const int status = std::system(command.c_str());
    state.SetIterationTime(std::chrono::duration<double>(steady::now() - t0).count());
    if (status != 0) {
      state.SkipWithError("ofdpa-sim-ctl dump failed");
      return;
    }
  }
}
BENCHMARK(BM_CtlDump)->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CountTable(benchmark::State &state) { control(state, "count flow table=30", 1); }
BENCHMARK(BM_CountTable)->Iterations(20)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
