/*
 * Runs the simulated switch, ofdpa-rpcd and quentad together in private network and mount
 * namespaces, and lets tests restart them, compare the switch's contents and check that traffic
 * passes. isolate() has to succeed first; start() then brings the programs up in the order of
 * their dependence, the simulator first because ofdpa-rpcd is given its socket path. Waiting is
 * done by polling with a time limit. Steps that fail return false and leave the reason in why_,
 * while serving() and await_canonical() return an empty string for success.
 */
#include "system_fixture.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <algorithm>
#include <sstream>
#include <thread>

#include "tsan_suppressions.h"

extern char **environ;

namespace e2e {

// Counts occurrences that do not overlap: "aa" is found twice in "aaaa". The text looked for must
// not be empty, or the search would never advance.
size_t count_of(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
    ++n;
  return n;
}

namespace {

const char rpcd_socket[] = "/run/ofdpa-rpcd.sock";

// The environment quentad gets: the test's own (sanitizer options among it).
std::vector<std::string> environment() {
  std::vector<std::string> env;
  for (char **e = environ; *e; ++e)
    env.emplace_back(*e);
  return env;
}

// A raw socket on a port device, for frames of the test's own Ethertype.
constexpr uint16_t test_ethertype = 0x88b5;

// Opens a socket that sees frames of the test's Ethertype on one device only; the caller closes
// it. Returns -1 on failure.
int packet_socket(const std::string &ifname) {
  const int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(test_ethertype));
  if (fd < 0)
    return -1;
  sockaddr_ll a{};
  a.sll_family = AF_PACKET;
  a.sll_protocol = htons(test_ethertype);
  a.sll_ifindex = static_cast<int>(if_nametoindex(ifname.c_str()));
  // To bind() an index of 0 means every device, so an unknown name has to be refused here.
  if (a.sll_ifindex == 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A broadcast frame of the test's Ethertype carrying the marker.
std::vector<uint8_t> marked_frame(const std::string &marker) {
  std::vector<uint8_t> f(6, 0xff);
  for (uint8_t b : {0x02, 0x00, 0x00, 0x00, 0xee, 0x01})
    f.push_back(b);
  f.push_back(test_ethertype >> 8);
  f.push_back(test_ethertype & 0xff);
  f.insert(f.end(), marker.begin(), marker.end());
  // Pads to 60 bytes, the shortest Ethernet frame without its checksum: 14 bytes of header and the
  // 8 of "e2e-in-1" would make only 22.
  f.resize(std::max<size_t>(f.size(), 60), 0);
  return f;
}

bool holds(const std::vector<uint8_t> &frame, const std::string &marker) {
  return std::search(frame.begin(), frame.end(), marker.begin(), marker.end()) != frame.end();
}

} // namespace

// The condition is tried before the clock is looked at, so it runs at least once whatever the
// limit. A try under way is not interrupted, so a slow condition can overrun the limit by its own
// duration.
bool eventually(const std::function<bool()> &cond, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Recognises a device by the tun_flags file that the tun driver adds in sysfs. /sys shows the
// namespace it was mounted in, so the names are the test's own only after isolate().
std::set<std::string> tap_devices() {
  std::set<std::string> names;
  DIR *d = ::opendir("/sys/class/net");
  if (!d)
    return names;
  while (const dirent *e = ::readdir(d)) {
    const std::string name = e->d_name;
    struct stat st;
    if (name[0] != '.' && ::stat(("/sys/class/net/" + name + "/tun_flags").c_str(), &st) == 0)
      names.insert(name);
  }
  ::closedir(d);
  return names;
}

std::vector<std::string> sim_args() {
  return {"--reconnect_min_ms=100", "--reconnect_max_ms=300", "--of_timeout_echo=6", "--of_timeout_lifecheck=10"};
}

// Makes dumps comparable that differ only in group ids, by writing each group's contents where its
// id is referred to. With "group 0x1 port=1", a line ending in "group(0x1)" comes to end in
// "group{port=1}", and the group itself is listed as "group port=1". Groups that nothing refers to
// are listed too, so one left behind makes a difference, as does a second group with the same
// contents.
std::string canonical_dump(const std::string &dump) {
  std::map<std::string, std::string> groups; // id to what follows it
  std::vector<std::string> others;
  std::istringstream in(dump);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("group 0x", 0) == 0) {
      const size_t blank = line.find(' ', 6);
      groups[line.substr(6, blank - 6)] = blank == std::string::npos ? "" : line.substr(blank + 1);
    } else {
      others.push_back(line);
    }
  }
  // Chains are a few groups deep; a loop (which OF-DPA's rules forbid)
  // stops at the depth limit with the id left in place.
  std::function<std::string(const std::string &, int)> expand = [&](const std::string &text, int depth) {
    std::string out;
    size_t at = 0;
    for (size_t g; (g = text.find("group(0x", at)) != std::string::npos;) {
      const size_t end = text.find(')', g);
      const std::string id = text.substr(g + 6, end - g - 6);
      const auto it = groups.find(id);
      out += text.substr(at, g - at);
      // A reference to a group that is not in the dump keeps its id, so it shows up in a
      // comparison.
      if (it == groups.end() || depth > 8)
        out += text.substr(g, end + 1 - g);
      else
        out += "group{" + expand(it->second, depth + 1) + "}";
      at = end + 1;
    }
    return out + text.substr(at);
  };
  std::string text;
  for (const auto &line : others)
    text += expand(line, 0) + "\n";
  std::vector<std::string> expanded;
  for (const auto &g : groups)
    expanded.push_back("group " + expand(g.second, 0));
  // The map is ordered by id, which no longer appears in the text; sorting by contents makes the
  // order independent of the ids as well.
  std::sort(expanded.begin(), expanded.end());
  for (const auto &g : expanded)
    text += g + "\n";
  return text;
}

// Runs cmd in a shell and is true only for exit status 0. The added redirection belongs to the
// last command of cmd, so in a list such as "a && b" only the errors of b reach out. The output is
// read to its end before pclose(), since a child still writing would otherwise meet a closed pipe.
bool sh(const std::string &cmd, std::string *out) {
  FILE *p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (!p)
    return false;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0)
    text.append(buf, n);
  const int status = ::pclose(p);
  if (out)
    *out = text;
  return status == 0;
}

// The work is done once per process, in the initialiser of the static, and later calls return the
// same result. unshare() moves only the calling thread, so this has to come before other threads
// start; children inherit the namespaces. Mounts are made private before /run and /sys are
// covered, or the new mounts could spread to the host.
std::string system_under_test::isolate() {
  static std::string why = [] () -> std::string {
    if (::geteuid() != 0)
      return "namespaces need root";
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
      return std::string("unshare: ") + std::strerror(errno);
    // /sys shows the interfaces of the namespace that mounts it: quentad
    // reads bridge settings there.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0 ||
        ::mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0)
      return std::string("mount: ") + std::strerror(errno);
    // A new network namespace starts with its loopback interface down.
    if (!stats_test::loopback_up())
      return "loopback";
    quenta_test::suppress_in_children();
    // Only the test's frames and the scenario's own traffic cross the ports.
    if (!sh("sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1"))
      return "sysctl";
    return "";
  }();
  return why;
}

system_under_test::system_under_test(options o) : opts_(std::move(o)) {}

system_under_test::~system_under_test() { stop_all(); }

// Stops quentad before the programs it works with. The objects go too and their collected output
// with them, so after the next start() the "ports initialized" lines are counted from zero again.
// Members may be null, as after a start() that failed half way.
void system_under_test::stop_all() {
  if (quentad_)
    quentad_->stop();
  quentad_.reset();
  rpcd_.reset();
  if (sim_)
    sim_->kill_now();
  sim_.reset();
}

// Unlike restart_switch() this ends quentad as well. Its port devices disappear, and with them
// their addresses, neighbours and routes, so the caller has to configure them again.
bool system_under_test::restart_all() {
  stop_all();
  // quentad's port devices go with it; wait until the kernel has let go of
  // their names.
  eventually(
      [&] {
        // Running into the time limit is not reported here; start() is tried in any case.
        for (const auto &p : port_names())
          if (if_nametoindex(p.c_str()) != 0)
            return false;
        return true;
      },
      10s);
  return start();
}

// Returns false so that callers can write "return fail(...)" or "ok || fail(...)".
bool system_under_test::fail(const std::string &why) {
  why_ = why;
  return false;
}

// Needs sim_ to exist. The socket file is removed first because its appearance is the sign that
// the new process is up; one left by the previous process would end the wait at once.
bool system_under_test::start_rpcd() {
  ::unlink(rpcd_socket);
  rpcd_ = std::make_unique<stats_test::child_process>(
      "e2e_rpcd", std::vector<std::string>{OFDPA_RPCD_BINARY, "--logtostderr"},
      std::vector<std::string>{"OFDPA_SIM_SOCKET=" + sim_->socket_path()});
  return rpcd_->started() && eventually([] { return ::access(rpcd_socket, F_OK) == 0; }, 40s);
}

bool system_under_test::start() {
  ofdpa_sim::sim_process::options so;
  so.ports = opts_.ports;
  so.wire = opts_.wire;
  so.args = sim_args();
  so.args.insert(so.args.end(), opts_.sim_args.begin(), opts_.sim_args.end());
  sim_ = std::make_unique<ofdpa_sim::sim_process>(so);
  if (!start_rpcd())
    return fail("ofdpa-rpcd did not come up");
  quenta_test::test_process::options qo;
  qo.args = {"--logtostderr"};
  qo.args.insert(qo.args.end(), opts_.quentad_args.begin(), opts_.quentad_args.end());
  qo.env = environment();
  // quentad has to create its port devices in the namespace isolate() made, where if_nametoindex()
  // and the ip commands of the tests look for them.
  qo.own_namespaces = false;
  quentad_ = std::make_unique<quenta_test::test_process>();
  if (!quentad_->start(qo))
    return fail("quentad did not start");
  return await_ports(1);
}

std::vector<std::string> system_under_test::port_names() const {
  std::vector<std::string> names;
  for (int p = 1; p <= opts_.ports; ++p)
    names.push_back("port" + std::to_string(p));
  return names;
}

// Here opens is the total of connections since this quentad started, not the number still to come:
// after one reconnection it is 2. The log line alone is not enough, as it stays in the output when
// the switch goes away again, so the connection and the devices are checked as well.
bool system_under_test::await_ports(uint64_t opens, std::chrono::milliseconds timeout) {
  const bool ok = eventually(
      [&] {
        if (count_of(quentad_->output(), "ports initialized") < opens || !sim().connected())
          return false;
        for (const auto &p : port_names())
          if (if_nametoindex(p.c_str()) == 0)
            return false;
        return true;
      },
      timeout);
  return ok || fail("the switch's connection " + std::to_string(opens) + " and its port devices did not come");
}

bool system_under_test::restart_switch() {
  // Counted before the switch is killed. Taken later, the count could already include the new
  // connection, and await_ports() would wait for one more that does not come.
  const size_t opens = count_of(quentad_->output(), "ports initialized");
  sim_->kill_now();
  rpcd_.reset();
  sim_->restart();
  return (start_rpcd() || fail("ofdpa-rpcd did not come up again")) && await_ports(opens + 1);
}

bool system_under_test::restart_rpcd() {
  // Drops the old process first; assigning the new one over it in start_rpcd() would create the
  // second while the first still exists.
  rpcd_.reset();
  return start_rpcd() || fail("ofdpa-rpcd did not come up again");
}

bool system_under_test::quentad_alive() { return quentad_ && quentad_->wait_exit(0ms) == -1; }

// Returns the dump once it has stayed the same for the quiet time, looking about every 100 ms;
// each change starts that time anew. The raw text is compared, so a group that only changes its id
// counts as a change. When the limit runs out, the last dump is returned without a sign that it
// was still changing.
std::string system_under_test::settled_dump(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  std::string last = sim().dump();
  auto stable_since = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(100ms);
    std::string now = sim().dump();
    if (now != last) {
      last = std::move(now);
      stable_since = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - stable_since >= quiet) {
      break;
    }
  }
  return last;
}

// Ends at the first dump that matches, without a quiet time as in settled_dump(). On a mismatch
// the caller gets the last dump compared, for its failure message.
std::string system_under_test::await_canonical(const std::string &want, std::chrono::milliseconds limit) {
  std::string now;
  return eventually([&] { return (now = canonical_dump(sim().dump())) == want; }, limit) ? "" : now;
}

// A failed script gives an empty text, which serving() treats as ports not listed yet and asks
// again.
std::string system_under_test::statistics() {
  std::string out;
  if (!sh(std::string("/usr/bin/python3 ") + STATS_SHOW + " " + STATS_PYTHON_STUBS, &out))
    return "";
  return out;
}

// Checks the whole path in both directions and then the statistics, and returns the first thing
// that does not work, or an empty string. It changes what it checks: two ports are set up and stay
// up.
std::string system_under_test::serving() {
  if (!quentad_alive())
    return "quentad ended";
  if (!sim().connected())
    return "the switch is not connected";
  const std::vector<std::string> ports = port_names();
  // Indices 1 and 2 are port2 and port3, the devices of the switch ports 2 and 3 that are written
  // as numbers below; this pairing holds from three ports up.
  const std::string in_port = ports[1 % ports.size()], out_port = ports[2 % ports.size()];
  for (const auto &p : {in_port, out_port})
    if (!sh("ip link set " + p + " up"))
      return p + " cannot be set up";

  // Switch to Linux: a packet-in reaches the port device.
  const std::string in_marker = "e2e-in-" + std::to_string(++frame_seq_);
  // Opened before the frame is injected, so the frame cannot arrive while nobody listens.
  const int rx = packet_socket(in_port);
  if (rx < 0)
    return "no packet socket on " + in_port;
  bool arrived = false;
  const auto end = std::chrono::steady_clock::now() + 10s;
  // Until quentad has passed the device's state on, the switch port may
  // still be down.
  const bool injected = eventually(
      [&] {
        try {
          sim().inject(2, marked_frame(in_marker));
          return true;
        } catch (const ofdpa_sim::sim_error &) {
          return false;
        }
      },
      10s);
  if (!injected)
    return "switch port 2 does not take frames";
  while (!arrived && std::chrono::steady_clock::now() < end) {
    pollfd pfd{rx, POLLIN, 0};
    if (::poll(&pfd, 1, 200) <= 0)
      continue;
    uint8_t buf[2048];
    const ssize_t n = ::recv(rx, buf, sizeof(buf), 0);
    // Frames without this call's marker are read and passed over. frame_seq_ grows with each
    // marker, so a late frame from the previous check does not count as this one.
    arrived = n > 0 && holds(std::vector<uint8_t>(buf, buf + n), in_marker);
  }
  ::close(rx);
  if (!arrived)
    return "a frame injected at switch port 2 did not reach " + in_port;

  // Linux to the switch: a frame sent on the port device is a packet-out.
  // The kernel drops frames sent before its link watch has started the
  // device's transmit queue (a "noop" queue until then) after the carrier
  // came; the device's root queue is set already when it comes up. The
  // link watch sets the operational state "up", then starts the queue,
  // both under the routing lock, which the queue dump below takes too.
  std::string qdisc;
  const auto sends = [&] {
    std::string state;
    return sh("cat /sys/class/net/" + out_port + "/operstate", &state) && state == "up\n" &&
           sh("tc qdisc show dev " + out_port, &qdisc) && qdisc.find("qdisc noop") == std::string::npos;
  };
  if (!eventually(sends, 10s))
    return out_port + " does not send: " + qdisc;
  const std::string out_marker = "e2e-out-" + std::to_string(++frame_seq_);
  const int tx = packet_socket(out_port);
  if (tx < 0)
    return "no packet socket on " + out_port;
  const std::vector<uint8_t> frame = marked_frame(out_marker);
  const bool sent = ::send(tx, frame.data(), frame.size(), 0) == static_cast<ssize_t>(frame.size());
  ::close(tx);
  if (!sent)
    return "cannot send on " + out_port;
  // A complete send() only says that the kernel took the frame; whether it left the switch, and at
  // the right port, is asked of the simulator.
  const bool out = eventually(
      [&] {
        for (const auto &r : sim().packet_outs(true))
          if (r.port == 3 && holds(r.data, out_marker))
            return true;
        return false;
      },
      10s);
  if (!out) {
    // Where it went: the kernel's counts of the device and its queue, and
    // what the switch did send.
    std::string where;
    sh("ip -s link show dev " + out_port + "; tc -s qdisc show dev " + out_port + "; cat /sys/class/net/" + out_port +
           "/operstate",
       &where);
    std::string outs;
    // Each entry is port:size, so a marker frame padded to 60 bytes that left at port 3 reads "
    // 3:60".
    for (const auto &r : sim().packet_outs(false))
      outs += " " + std::to_string(r.port) + ":" + std::to_string(r.data.size());
    return "a frame sent on " + out_port + " did not leave switch port 3\n" + where + "packet-outs since:" + outs;
  }

  // The statistics API answers from quentad's last port-statistics poll,
  // every 2 seconds.
  std::string stats;
  const auto lists_every_port = [&] {
    stats = statistics();
    // The name has to start a line and be followed by a blank, so "port1" is not found in the line
    // of "port10". The very first line has no newline before it and is tested separately.
    for (const auto &p : ports)
      if (stats.find("\n" + p + " ") == std::string::npos && stats.rfind(p + " ", 0) != 0)
        return false;
    return true;
  };
  if (!eventually(lists_every_port, 15s))
    return "the statistics API does not list every port: " + stats;
  return "";
}

// Shows the programs held at the moment; what a process wrote before stop_all() or a restart
// replaced its object is gone.
std::string system_under_test::logs() const {
  std::ostringstream s;
  if (quentad_)
    s << "--- quentad\n" << quentad_->output();
  if (rpcd_)
    s << "--- ofdpa-rpcd\n" << rpcd_->output();
  if (sim_)
    s << "--- ofdpa-sim\n" << sim_->log();
  return s.str();
}

// The skip and the assertions leave only this function, so a caller that goes on afterwards has to
// check for them itself.
void served_system::start(system_under_test::options o, std::string *before_serving) {
  const std::string why = system_under_test::isolate();
  if (!why.empty())
    GTEST_SKIP() << why;
  sys = std::make_unique<system_under_test>(std::move(o));
  ASSERT_TRUE(sys->start()) << sys->failure() << sys->logs();
  // Taken before serving(), which sets ports up and sends frames and so may alter what the switch
  // holds.
  if (before_serving)
    *before_serving = canonical_dump(sys->settled_dump());
  ASSERT_EQ(sys->serving(), "") << sys->logs();
}

} // namespace e2e
