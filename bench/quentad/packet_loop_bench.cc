// Frames per second through the controller and the switch and back: a frame
// leaves Linux on the tap device of switch port 1, is read from the tap (as
// the tap thread does), goes to the switch as a packet-out, crosses a veth
// pair wired between switch ports 1 and 2, comes back as a packet-in on
// port 2 and is written to port 2's tap device, where Linux receives it.
// The second benchmark leaves the taps out: enqueue in, northbound frame
// out. The switch is the simulated one, with the real ofdpa-rpcd beside
// it, all in namespaces of the benchmark's own. Needs root.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <linux/if_packet.h>
#include <linux/if_tun.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include <velt/common/csockaddr.h>

#include "netlink/packet.h"
#include "of-dpa/controller.h"
#include "quentad_flags.h"
#include "recording_nbi.h"
#include "sim_client.h"
#include "test_process.h"

namespace {

using namespace std::chrono_literals;

constexpr uint16_t ETHERTYPE_BENCH = 0x88b5;
constexpr size_t FRAME_LEN = 64;
constexpr int WINDOW = 32;
constexpr int BATCH = 1000;

bool private_namespaces() {
  if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
    return false;
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", "/run", "tmpfs", 0, "size=1m") != 0)
    return false;
  // No neighbour or router traffic of the kernel's own on the devices.
  std::ofstream("/proc/sys/net/ipv6/conf/all/disable_ipv6") << "1";
  std::ofstream("/proc/sys/net/ipv6/conf/default/disable_ipv6") << "1";
  return std::system("ip link set lo up && ip link add vloop0 type veth peer name vloop1 && "
                     "ip link set vloop0 up && ip link set vloop1 up") == 0;
}

bool set_up(const char *name) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::snprintf(ifr.ifr_name, IFNAMSIZ, "%s", name);
  bool ok = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP;
  ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  close(fd);
  return ok;
}

// A tap device: the controller's side of it is the descriptor.
int open_tap(const char *name) {
  const int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  ifreq ifr{};
  ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
  std::snprintf(ifr.ifr_name, IFNAMSIZ, "%s", name);
  if (fd < 0 || ioctl(fd, TUNSETIFF, &ifr) != 0 || !set_up(name)) {
    if (fd >= 0)
      close(fd);
    return -1;
  }
  return fd;
}

// Linux's side of a port device: a packet socket on it.
int packet_socket(const char *name) {
  const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETHERTYPE_BENCH));
  sockaddr_ll a{};
  a.sll_family = AF_PACKET;
  a.sll_protocol = htons(ETHERTYPE_BENCH);
  a.sll_ifindex = int(if_nametoindex(name));
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0)
    return -1;
  return fd;
}

std::vector<uint8_t> bench_frame(uint32_t seq) {
  std::vector<uint8_t> f(FRAME_LEN, 0);
  const uint8_t dst[] = {0x02, 0, 0, 0, 0, 0x02}, src[] = {0x02, 0, 0, 0, 0, 0x01};
  std::memcpy(f.data(), dst, 6);
  std::memcpy(f.data() + 6, src, 6);
  f[12] = ETHERTYPE_BENCH >> 8;
  f[13] = ETHERTYPE_BENCH & 0xff;
  std::memcpy(f.data() + 14, &seq, sizeof(seq));
  return f;
}

quenta::packet *to_packet(const uint8_t *data, size_t len) {
  quenta::packet *pkt = quenta::packet_alloc(len);
  pkt->len = len;
  std::memcpy(pkt->data, data, len);
  return pkt;
}

// Frames counted as they come back, with a wait for a count.
struct arrivals {
  std::mutex mutex;
  std::condition_variable cv;
  uint64_t count = 0;
  void add() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++count;
    }
    cv.notify_all();
  }
  // Waits until fewer than `window` of `sent` are out; false after a second
  // without progress.
  bool wait_below(uint64_t sent, uint64_t window) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, 1s, [&] { return sent - count < window; });
  }
  uint64_t get() {
    std::lock_guard<std::mutex> lock(mutex);
    return count;
  }
};

class loop_env {
public:
  static loop_env &get() {
    static loop_env env;
    return env;
  }

  std::string why;
  std::shared_ptr<quenta::controller> ctl;
  std::shared_ptr<quenta_test::nbi_log> nbi = std::make_shared<quenta_test::nbi_log>();
  arrivals back; // frames that reached the northbound side on port 2
  std::atomic<bool> use_taps{false};
  int tap1 = -1, tap2 = -1;

private:
  loop_env() {
    if (geteuid() != 0 || !private_namespaces()) {
      why = "needs root and namespaces";
      return;
    }
    FLAGS_minloglevel = google::GLOG_WARNING;
    FLAGS_use_knet = false;
    tap1 = open_tap("qtap1");
    tap2 = open_tap("qtap2");
    if (tap1 < 0 || tap2 < 0) {
      why = "no tap devices";
      return;
    }
    // Port 2's frames go to its tap device (the tap thread's write) or are
    // only counted.
    nbi->on_frame = [this](uint32_t port, const quenta::packet &pkt) {
      if (port != 2 || pkt.len < 14 || pkt.data[12] != (ETHERTYPE_BENCH >> 8))
        return;
      if (use_taps.load()) {
        if (write(tap2, pkt.data, pkt.len) < 0)
          return;
      } else {
        back.add();
      }
    };
    velt::openflow::cofhello_elem_versionbitmap versions;
    versions.add_ofp_version(4);
    ctl = std::make_shared<quenta::controller>(std::make_unique<quenta_test::recording_nbi>(nbi), versions, 50051);
    ctl->dpt_sock_listen(velt::csockaddr(AF_INET, "0.0.0.0", 6653));
    ofdpa_sim::sim_process::options o;
    o.controller_port = 6653;
    o.ports = 2;
    o.wire = "1=vloop0,2=vloop1";
    sim = std::make_unique<ofdpa_sim::sim_process>(o);
    quenta_test::test_process::options r;
    r.binary = OFDPA_RPCD_BINARY;
    r.args = {"--listen=unix:/run/ofdpa-rpcd.sock"};
    r.env = {"OFDPA_SIM_SOCKET=" + sim->socket_path()};
    r.own_namespaces = false;
    rpcd.start(r);
    if (!nbi->wait([](quenta_test::nbi_events &e) { return !e.port_calls.empty(); }, 60s)) {
      why = "the switch did not connect: " + sim->log();
      return;
    }
    // The tap thread: frames Linux sends on port 1's device go to the switch.
    tap_reader = std::thread([this] {
      uint8_t buf[2048];
      pollfd p{tap1, POLLIN, 0};
      while (!stopping.load()) {
        if (poll(&p, 1, 100) <= 0)
          continue;
        const ssize_t n = read(tap1, buf, sizeof(buf));
        if (n > 0)
          ctl->enqueue(1, to_packet(buf, size_t(n)));
      }
    });
  }
  ~loop_env() {
    stopping = true;
    if (tap_reader.joinable())
      tap_reader.join();
    sim.reset();
    ctl.reset();
  }

  std::unique_ptr<ofdpa_sim::sim_process> sim;
  quenta_test::test_process rpcd;
  std::thread tap_reader;
  std::atomic<bool> stopping{false};
};

// Linux sends on port 1's tap device and receives on port 2's.
void BM_TapToSwitchAndBack(benchmark::State &state) {
  loop_env &env = loop_env::get();
  if (!env.why.empty()) {
    state.SkipWithError(env.why.c_str());
    return;
  }
  env.use_taps = true;
  const int out = packet_socket("qtap1"), in = packet_socket("qtap2");
  uint64_t received_total = 0, lost = 0;
  uint8_t buf[2048];
  for (auto _ : state) {
    uint64_t sent = 0, received = 0;
    while (received < uint64_t(BATCH)) {
      while (sent < uint64_t(BATCH) && sent - received < uint64_t(WINDOW)) {
        const auto f = bench_frame(uint32_t(sent));
        if (send(out, f.data(), f.size(), 0) > 0)
          ++sent;
      }
      pollfd p{in, POLLIN, 0};
      if (poll(&p, 1, 1000) <= 0) {
        // A second without a frame: what is still out is lost.
        lost += sent - received;
        break;
      }
      if (recv(in, buf, sizeof(buf), 0) > 0)
        ++received;
    }
    received_total += received;
  }
  close(out);
  close(in);
  env.use_taps = false;
  state.SetItemsProcessed(int64_t(received_total));
  state.counters["lost"] = double(lost);
}
BENCHMARK(BM_TapToSwitchAndBack)->Unit(benchmark::kMillisecond)->UseRealTime();

// The controller alone between the port managers and the switch: enqueue
// in, the northbound interface's frame out.
void BM_EnqueueToSwitchAndBack(benchmark::State &state) {
  loop_env &env = loop_env::get();
  if (!env.why.empty()) {
    state.SkipWithError(env.why.c_str());
    return;
  }
  uint64_t received_total = 0, lost = 0;
  for (auto _ : state) {
    const uint64_t start = env.back.get();
    uint64_t sent = 0;
    while (sent < uint64_t(BATCH)) {
      if (!env.back.wait_below(start + sent, WINDOW)) {
        lost += start + sent - env.back.get();
        break;
      }
      const auto f = bench_frame(uint32_t(sent));
      env.ctl->enqueue(1, to_packet(f.data(), f.size()));
      ++sent;
    }
    env.back.wait_below(start + sent, 1);
    received_total += env.back.get() - start;
  }
  state.SetItemsProcessed(int64_t(received_total));
  state.counters["lost"] = double(lost);
}
BENCHMARK(BM_EnqueueToSwitchAndBack)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
