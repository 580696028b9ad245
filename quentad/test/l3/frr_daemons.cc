/*
 * Writes the configurations of one zebra, the router's bgpd and a bgpd per peer, builds the veth
 * links, and runs each daemon as a contained process. The constructor only prepares: it starts no
 * daemon, and keeps a failed link set-up in setup_error for start() to return. A start launches
 * the program under a small init and polls for the socket file that shows it is up; on failure it
 * returns the ends of its output and log. zebra has to be up before the router's bgpd, which
 * connects to its socket, and the destructor stops them in reverse order.
 */
#include "frr_daemons.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "l3_rig.h"
#include "prog_harness.h"

namespace l3_test {

namespace {

constexpr const char *frr_bin = "/usr/lib/frr/";
constexpr const char *ip_bin = "/bin/ip";
constexpr int router_as = 65000;

// The /30 of peer i: the router's end .1, the peer's .2.
std::string link_address(size_t i, int end) {
  return "198.51.100." + std::to_string(4 * i + end);
}

std::string tail_of(const std::string &path, size_t bytes = 2000) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  std::string all = s.str();
  return all.size() > bytes ? all.substr(all.size() - bytes) : all;
}

// A daemon as the only process of a PID namespace of its own, under an
// init of ours. FRR's daemons change their group on start, which ends a
// parent-death signal; the init keeps one, and when it dies (the test
// ended, however) the kernel ends everything in its namespace.
class contained_process {
public:
  contained_process() = default;
  ~contained_process() { stop(std::chrono::seconds(2)); }
  contained_process(const contained_process &) = delete;
  contained_process &operator=(const contained_process &) = delete;

  bool start(const std::vector<std::string> &argv, const std::string &log) {
    if (argv.empty() || init > 0)
      return false;
    // All the child needs is made before clone: after it, system calls only.
    args.clear();
    // The pointers lead into the caller's argv. The child has a copy of the memory, so they stay
    // good there after argv is gone here.
    for (const auto &a : argv)
      args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0)
      return false;
    stack.resize(256 * 1024);
    // The stack grows downwards, so clone gets its end. SIGCHLD as the exit signal lets a plain
    // waitpid reap the init.
    init = ::clone(&contained_process::run_init, stack.data() + stack.size(),
                   CLONE_NEWPID | SIGCHLD, this);
    ::close(out);
    return init > 0;
  }

  bool running() {
    // waitpid gives 0 while the init lives. Otherwise it is gone, and forgetting the pid keeps
    // stop() from signalling a later process with the same number.
    if (init > 0 && ::waitpid(init, nullptr, WNOHANG) != 0)
      init = -1;
    return init > 0;
  }

  // SIGTERM to the daemon (through the init); SIGKILL when it has not gone
  // within `grace`.
  void stop(std::chrono::milliseconds grace) {
    if (init <= 0)
      return;
    ::kill(init, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (::waitpid(init, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(init, SIGKILL);
        ::waitpid(init, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    init = -1;
  }

private:
  // Set in the init only (clone without CLONE_VM copies the memory), for
  // its signal handler.
  static pid_t daemon_pid;
  static void forward(int sig) {
    // kill(-1) would signal every process in reach, so nothing is sent before fork has given a
    // pid.
    if (daemon_pid > 0)
      ::kill(daemon_pid, sig);
  }

  static int run_init(void *self_ptr) {
    auto *self = static_cast<contained_process *>(self_ptr);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent is outside the namespace: 0 while it lives.
    if (::getppid() != 0)
      ::_exit(127);
    ::dup2(self->out, STDOUT_FILENO);
    ::dup2(self->out, STDERR_FILENO);
    // The kernel drops a SIGTERM to a namespace's init that has no handler for it.
    struct sigaction sa {};
    sa.sa_handler = &contained_process::forward;
    ::sigaction(SIGTERM, &sa, nullptr);
    daemon_pid = ::fork();
    if (daemon_pid == 0) {
      ::signal(SIGTERM, SIG_DFL);
      ::execve(self->args[0], self->args.data(), environ);
      ::_exit(127);
    }
    if (daemon_pid < 0)
      ::_exit(127);
    int status = 0;
    // The handler is set without SA_RESTART, so a SIGTERM ends waitpid with EINTR. The init has to
    // wait on: if it exited now, the kernel would kill the daemon in the middle of its clean-up.
    while (::waitpid(daemon_pid, &status, 0) < 0 && errno == EINTR) {
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128);
  }

  std::vector<char *> args;
  std::vector<char> stack;
  int out = -1;
  pid_t init = -1;
};

pid_t contained_process::daemon_pid = -1;

} // namespace

struct frr_daemons::daemon {
  std::string name;     // its subdirectory and files
  std::string netns;    // empty: the test's namespace
  std::vector<std::string> args;  // after the program's path
  std::string program;
  std::string ready_file;  // exists once it has read its configuration
  contained_process process;
};

std::string frr_daemons::missing() {
  for (const char *d : {"zebra", "bgpd"})
    if (::access((std::string(frr_bin) + d).c_str(), X_OK) != 0)
      return std::string("FRR is not installed (no ") + frr_bin + d + ")";
  return "";
}

frr_daemons::frr_daemons(const std::vector<frr_peer> &peer_list)
    : dir("/run/frr-" + std::to_string(::getpid())) {
  sh("rm -rf " + dir + "; mkdir -p " + dir);
  auto make = [this](const std::string &name, const std::string &program,
                     const std::string &netns, const std::string &config,
                     std::vector<std::string> extra) {
    auto d = std::make_unique<daemon>();
    const std::string home = dir + "/" + name;
    sh("mkdir -p " + home);
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // daemon reads it.
    std::ofstream(home + "/" + program + ".conf") << config;
    d->name = name;
    d->netns = netns;
    d->program = program;
    // Without -d the daemon stays in the foreground, where the init can wait for it. --vty_socket
    // puts the .vty file that ready_file names into this directory.
    d->args = {"-P", "0", "-f", home + "/" + program + ".conf",
               "-i", home + "/" + program + ".pid", "--vty_socket", home,
               "--log", "file:" + home + "/" + program + ".log"};
    d->args.insert(d->args.end(), extra.begin(), extra.end());
    d->ready_file = home + "/" + program + ".vty";
    return d;
  };

  const std::string zserv = dir + "/zserv.api";
  zebra = make("zebra", "zebra", "", "hostname zebra\n", {"-z", zserv});

  std::ostringstream router;
  // By default FRR exchanges no eBGP routes without a policy. The peers' AS numbers differ, so
  // equally long paths share a prefix only with multipath-relax.
  router << "hostname router\n"
         << "router bgp " << router_as << "\n"
         << " bgp router-id " << link_address(0, 1) << "\n"
         << " no bgp ebgp-requires-policy\n"
         << " bgp bestpath as-path multipath-relax\n";
  // Peer 0 is AS 65001, peer 1 is 65002. A silent peer is dropped after 9 s, and a failed
  // connection is retried after 1 s.
  for (size_t i = 0; i < peer_list.size(); ++i) {
    const std::string n = link_address(i, 2);
    router << " neighbor " << n << " remote-as " << router_as + 1 + i << "\n"
           << " neighbor " << n << " timers 3 9\n"
           << " neighbor " << n << " timers connect 1\n";
  }
  router << " address-family ipv4 unicast\n  maximum-paths 2\n"
         << " exit-address-family\n";
  bgpd = make("bgpd", "bgpd", "", router.str(), {"-z", zserv});

  for (size_t i = 0; i < peer_list.size(); ++i) {
    const std::string ns = "frrpeer" + std::to_string(i);
    const std::string mine = link_address(i, 2), router_end = link_address(i, 1);
    // The && chain stops at the first command that fails. The interface on this side carries the
    // namespace's name; frrlink can be the same for every peer, as each has its own namespace.
    command_result r = sh(
        "ip netns add " + ns + " && ip link add " + ns +
        " type veth peer name frrlink netns " + ns + " && ip addr add " +
        router_end + "/30 dev " + ns + " && ip link set " + ns +
        " up && ip -n " + ns + " addr add " + mine + "/30 dev frrlink && ip -n " +
        ns + " link set frrlink up && ip -n " + ns + " link set lo up");
    if (r.status != 0)
      setup_error += ns + ": " + r.out;
    std::ostringstream c;
    // The route-map replaces the next hop, which would otherwise be the peer's own link address.
    // Without the import check bgpd announces networks that are in no routing table, as here,
    // where it has no zebra.
    c << "hostname " << ns << "\n"
      << "route-map next_hop permit 10\n set ip next-hop "
      << peer_list[i].next_hop << "\nexit\n"
      << "router bgp " << router_as + 1 + i << "\n"
      << " bgp router-id " << mine << "\n"
      << " no bgp ebgp-requires-policy\n"
      << " no bgp network import-check\n"
      << " neighbor " << router_end << " remote-as " << router_as << "\n"
      << " neighbor " << router_end << " timers 3 9\n"
      << " neighbor " << router_end << " timers connect 1\n"
      << " neighbor " << router_end << " advertisement-interval 0\n"
      << " address-family ipv4 unicast\n"
      << "  neighbor " << router_end << " route-map next_hop out\n";
    for (const std::string &p : peer_list[i].prefixes)
      c << "  network " << p << "\n";
    c << " exit-address-family\n";
    // Without zebra: the peer only announces, its kernel stays empty.
    peers.push_back(make(ns, "bgpd", ns, c.str(), {"-Z"}));
  }
  // The daemons leave root for the user of the package.
  sh("chown -R frr:frr " + dir);
}

frr_daemons::~frr_daemons() {
  // zebra goes last and with the longest grace, as it takes the routes out of the kernel. stop()
  // returns at once for a daemon that never ran.
  for (auto &p : peers)
    stop(*p, 2);
  stop(*bgpd, 30);
  stop(*zebra, 60);
  for (auto &p : peers)
    sh("ip netns del " + p->netns);
  // What a daemon killed in the middle of its work left behind.
  sh("ip route flush proto bgp; rm -rf " + dir);
}

// A ready_file left from an earlier run is removed first, or the wait would end before the new
// daemon is up.
std::string frr_daemons::start(daemon &d) {
  if (!setup_error.empty())
    return setup_error;
  std::vector<std::string> argv;
  // ip netns exec turns into the program by exec, so the init still waits for the daemon itself.
  if (!d.netns.empty())
    argv = {ip_bin, "netns", "exec", d.netns};
  argv.push_back(frr_bin + d.program);
  argv.insert(argv.end(), d.args.begin(), d.args.end());
  ::unlink(d.ready_file.c_str());
  const std::string out = dir + "/" + d.name + "/" + d.program + ".out";
  if (!d.process.start(argv, out))
    return d.name + " did not start";
  // Its configuration holds every prefix a peer announces: reading it
  // takes a while.
  bool ready = prog_test::wait_for(
      [&] { return ::access(d.ready_file.c_str(), F_OK) == 0 || !d.process.running(); },
      std::chrono::seconds(120));
  // The wait also ends when the daemon dies, so being ready is not enough.
  if (ready && d.process.running())
    return "";
  return d.name + " did not come up:\n" + tail_of(out) +
         tail_of(dir + "/" + d.name + "/" + d.program + ".log");
}

void frr_daemons::stop(daemon &d, int grace_seconds) {
  d.process.stop(std::chrono::seconds(grace_seconds));
}

std::string frr_daemons::start_router() {
  std::string failed = start(*zebra);
  if (failed.empty() &&
      !prog_test::wait_for(
          [&] { return ::access((dir + "/zserv.api").c_str(), F_OK) == 0; },
          std::chrono::seconds(30)))
    failed = "zebra made no socket";
  return failed.empty() ? start(*bgpd) : failed;
}

// at() throws on an index without a peer. A stopped peer can be started again with the same
// configuration.
std::string frr_daemons::start_peer(size_t i) { return start(*peers.at(i)); }
void frr_daemons::stop_peer(size_t i) { stop(*peers.at(i), 2); }
void frr_daemons::stop_zebra() { stop(*zebra, 60); }

std::string frr_daemons::logs() const {
  std::string out;
  for (const daemon *d : {zebra.get(), bgpd.get()})
    out += d->name + ":\n" + tail_of(dir + "/" + d->name + "/" + d->program + ".log");
  for (const auto &p : peers)
    out += p->name + ":\n" + tail_of(dir + "/" + p->name + "/bgpd.log", 600);
  return out;
}

} // namespace l3_test
