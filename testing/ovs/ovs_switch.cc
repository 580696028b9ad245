/*
 * Runs a throwaway switch out of one temporary directory. start() makes the directory, puts the
 * guard on watch, creates the database, then brings up ovsdb-server and ovs-vswitchd in that
 * order, awaiting each through a socket file it creates. spawn() files both under one process
 * group, which the destructor stops before it deletes the directory. add_bridge() and in_netns()
 * need a start() that succeeded.
 */
#include "ovs_switch.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char **environ;

namespace velt_test {

namespace {

const char *const schema = "/usr/share/openvswitch/vswitch.ovsschema";

// Every descriptor above stderr is closed in a child before exec, so that
// no daemon or guard keeps a test's sockets (or the guard's channel) open.
void close_from(int first, long maxfd, int keep) {
  for (int fd = first; fd < maxfd; ++fd)
    if (fd != keep)
      ::close(fd);
}

long max_fd() {
  const long n = sysconf(_SC_OPEN_MAX);
  return n > 0 && n < 65536 ? n : 65536;
}

// Brings up loopback in the calling process's (fresh) network namespace;
// only system calls, as it runs between fork and exec.
bool loopback_up() {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0)
    return false;
  struct ifreq ifr;
  std::memset(&ifr, 0, sizeof ifr);
  std::memcpy(ifr.ifr_name, "lo", 3);
  bool ok = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP;
  ok = ok && ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  ::close(s);
  return ok;
}

// Gives the last n bytes: a 2000-byte log loses its first 500. A file that cannot be opened gives
// an empty string, which fail() then leaves out.
std::string tail(const std::string &file, size_t n = 1500) {
  std::ifstream f(file);
  std::stringstream ss;
  ss << f.rdbuf();
  std::string s = ss.str();
  return s.size() > n ? s.substr(s.size() - n) : s;
}

} // namespace

std::string ovs_switch::unavailable() {
  if (std::system("command -v ovs-vswitchd >/dev/null && command -v ovsdb-server >/dev/null && "
                  "command -v ovsdb-tool >/dev/null && command -v ovs-vsctl >/dev/null && "
                  "command -v ovs-ofctl >/dev/null") != 0 ||
      ::access(schema, R_OK) != 0)
    return "Open vSwitch is not installed";
  if (geteuid() != 0)
    return "the switch's network namespace and the netdev bridge's internal port need root";
  const pid_t p = fork();
  if (p == 0)
    _exit(::unshare(CLONE_NEWNET) == 0 ? 0 : 1);
  int status = 0;
  if (p < 0 || waitpid(p, &status, 0) != p || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "network namespaces cannot be made here";
  return "";
}

// Returns false so that start() can return the call itself. The log ends are copied into the
// message now because the destructor deletes the files.
bool ovs_switch::fail(const std::string &reason) {
  why = reason;
  for (const char *log : {"cmd.log", "ovsdb.out", "ovsdb.log", "vswitchd.out", "vswitchd.log"}) {
    const std::string t = dir.empty() ? "" : tail(path(log));
    if (!t.empty())
      why += std::string("\n--- ") + log + " ---\n" + t;
  }
  return false;
}

// A detached shell that waits on a socket the test process holds: when that
// closes without "done" (the process died), it kills the daemons' process
// group, of which it is told the id, and removes the directory. It is no
// descendant of the test, so a runner that kills the test's process tree on a
// timeout leaves it to clean up.
void ovs_switch::start_guard() {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
    return;
  // Lines arrive on standard input: after "4242" and then end of file, the loop ends with g=4242,
  // group 4242 is killed and the directory removed. If no id came, only the directory goes.
  const std::string script = "g=; while read x; do case $x in done) exit 0;; *) g=$x;; esac; done; "
                             "[ -n \"$g\" ] && kill -KILL -\"$g\" 2>/dev/null; rm -rf '" +
                             dir + "'";
  const long maxfd = max_fd();
  const pid_t p = fork();
  if (p == 0) {
    // The middle child exits at once and is reaped below, which leaves the guard an orphan outside
    // the test's process tree.
    if (fork() == 0) {
      setsid();
      const int null = ::open("/dev/null", O_RDWR);
      if (null < 0 || dup2(sv[1], 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0)
        _exit(127);
      // This also closes the guard's inherited copy of sv[0]; with it open, the read would never
      // see end of file.
      close_from(3, maxfd, -1);
      execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    _exit(0);
  }
  ::close(sv[1]);
  if (p < 0) {
    ::close(sv[0]);
    return;
  }
  waitpid(p, nullptr, 0);
  guard_fd = sv[0];
}

pid_t ovs_switch::spawn(const char *const argv[], const std::string &out, bool own_netns) {
  // The environment is built before the fork, since the child of a threaded process should not
  // allocate memory. Inherited OVS_ variables are dropped below so that they cannot point the
  // daemon elsewhere.
  std::vector<std::string> env_strings = {"OVS_RUNDIR=" + dir, "OVS_DBDIR=" + dir, "OVS_LOGDIR=" + dir};
  std::vector<char *> envp;
  for (auto &s : env_strings)
    envp.push_back(&s[0]);
  for (char **e = environ; *e; ++e)
    if (std::strncmp(*e, "OVS_", 4) != 0)
      envp.push_back(*e);
  envp.push_back(nullptr);
  const long maxfd = max_fd();
  const pid_t group = pgid;
  const pid_t p = fork();
  if (p == 0) {
    // Parent and child both set the group, so it holds whichever runs first. A group of 0 makes
    // the first daemon the leader: with pid 500 it founds group 500, which the second joins.
    setpgid(0, group);
    if (own_netns && (::unshare(CLONE_NEWNET) != 0 || !loopback_up()))
      _exit(126);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (o < 0 || null < 0 || dup2(null, 0) < 0 || dup2(o, 1) < 0 || dup2(o, 2) < 0 || chdir(dir.c_str()) != 0)
      _exit(127);
    close_from(3, maxfd, -1);
    execvpe(argv[0], const_cast<char *const *>(argv), envp.data());
    _exit(127);
  }
  if (p < 0)
    return 0;
  setpgid(p, group ? group : p);
  if (!group) {
    pgid = p;
    if (guard_fd >= 0) {
      const std::string msg = std::to_string(pgid) + "\n";
      (void)!::send(guard_fd, msg.data(), msg.size(), MSG_NOSIGNAL);
    }
  }
  return p;
}

// Polls every 10 ms for up to 20 s. A daemon that exits first, as after a failed exec, is reaped
// here and ends the wait early.
bool ovs_switch::wait_for_file(const std::string &name, pid_t daemon) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    if (::access(path(name).c_str(), F_OK) == 0)
      return true;
    int status;
    if (waitpid(daemon, &status, WNOHANG) == daemon)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool ovs_switch::start(const std::string &prefix) {
  std::string tmpl = "/tmp/" + prefix + "_XXXXXX";
  if (!mkdtemp(&tmpl[0]))
    return fail("no temporary directory: " + std::string(std::strerror(errno)));
  dir = tmpl;
  // The name has at most nine characters, within Linux's limit of 15 for an interface: prefix
  // "velt_ovs" and pid 1234567 give "velt34567".
  bridge = prefix.substr(0, 4) + std::to_string(getpid() % 100000);
  start_guard();
  if (run(std::string("ovsdb-tool create conf.db ") + schema) != 0)
    return fail("ovsdb-tool could not create the database");

  const std::string db = path("conf.db"), remote = "--remote=punix:" + path("db.sock"),
                    db_pid = "--pidfile=" + path("ovsdb.pid"), db_ctl = "--unixctl=" + path("ovsdb.ctl"),
                    db_log = "--log-file=" + path("ovsdb.log");
  const char *const ovsdb_argv[] = {"ovsdb-server", db.c_str(),     remote.c_str(), db_pid.c_str(),
                                    db_ctl.c_str(), db_log.c_str(), nullptr};
  ovsdb = spawn(ovsdb_argv, path("ovsdb.out"), false);
  if (!ovsdb || !wait_for_file("db.sock", ovsdb))
    return fail("ovsdb-server did not start");
  // --no-wait, because ovs-vswitchd is not running yet to act on the change.
  if (run(vsctl() + "--no-wait init") != 0)
    return fail("ovs-vsctl could not initialise the database");

  const std::string conn = "unix:" + path("db.sock"), vs_pid = "--pidfile=" + path("vswitchd.pid"),
                    vs_ctl = "--unixctl=" + path("vswitchd.ctl"), vs_log = "--log-file=" + path("vswitchd.log");
  const char *const vswitchd_argv[] = {"ovs-vswitchd", conn.c_str(), vs_pid.c_str(), vs_ctl.c_str(),
                                       vs_log.c_str(), nullptr};
  vswitchd = spawn(vswitchd_argv, path("vswitchd.out"), true);
  if (!vswitchd || !wait_for_file("vswitchd.ctl", vswitchd))
    return fail("ovs-vswitchd did not start");
  // By now the daemon has entered its own namespace, since unshare comes before exec in spawn().
  // The open descriptor keeps that namespace alive even if the daemon exits.
  netns_fd = ::open(("/proc/" + std::to_string(vswitchd) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
  if (netns_fd < 0)
    return fail("the switch's network namespace cannot be opened");
  return true;
}

ovs_switch::~ovs_switch() {
  // With pgid 0 nothing was spawned, and kill(0) would signal the test's own group.
  if (pgid) {
    // A test may leave the switch stopped.
    kill(-pgid, SIGCONT);
    kill(-pgid, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    auto gone = [](pid_t &p) {
      // Non-zero covers both a child reaped now and the error for one that wait_for_file() already
      // reaped.
      if (p && waitpid(p, nullptr, WNOHANG) != 0)
        p = 0;
      return p == 0;
    };
    for (;;) {
      const bool db_gone = gone(ovsdb), vs_gone = gone(vswitchd);
      if ((db_gone && vs_gone) || std::chrono::steady_clock::now() >= end)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(-pgid, SIGKILL);
    for (pid_t p : {ovsdb, vswitchd})
      if (p)
        waitpid(p, nullptr, 0);
  }
  if (netns_fd >= 0)
    ::close(netns_fd);
  if (!dir.empty())
    std::system(("rm -rf '" + dir + "'").c_str());
  // Sent last, so that the guard still cleans up if the process dies during the steps above.
  if (guard_fd >= 0) {
    (void)!::send(guard_fd, "done\n", 5, MSG_NOSIGNAL);
    ::close(guard_fd);
  }
}

bool ovs_switch::add_bridge(const std::string &protocols, const std::string &target, bool fail_secure,
                            const std::string &also) {
  // One ovs-vsctl call with its parts joined by " -- " is a single transaction, so the bridge
  // appears with its protocols and fail mode already set.
  return run(vsctl() + "add-br " + bridge + " -- set bridge " + bridge + " datapath_type=netdev protocols=" +
             protocols + (fail_secure ? " fail-mode=secure" : "") + " other-config:datapath-id=0000000000abcdef" +
             also + " -- set-controller " + bridge + " " + target) == 0;
}

int ovs_switch::run(const std::string &cmd) const {
  // The variables apply to the first command in cmd and the redirection to the last, so cmd should
  // be one simple command.
  return std::system(("cd " + dir + " && OVS_RUNDIR=" + dir + " OVS_DBDIR=" + dir + " OVS_LOGDIR=" + dir + " " +
                      cmd + " >>" + dir + "/cmd.log 2>&1")
                         .c_str());
}

std::string command_output(const std::string &cmd) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p)
    return out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
    out.append(buf.data(), n);
  pclose(p);
  return out;
}

std::string ovs_switch::output(const std::string &cmd) const {
  return command_output("cd " + dir + " && OVS_RUNDIR=" + dir + " OVS_DBDIR=" + dir + " OVS_LOGDIR=" + dir + " " +
                        cmd + " 2>/dev/null");
}

std::string ovs_switch::vsctl() const { return "ovs-vsctl --db=unix:" + dir + "/db.sock --timeout=10 "; }

bool ovs_switch::in_netns(const std::function<void()> &f) const {
  if (netns_fd < 0)
    return false;
  // setns moves one thread only, so the way back is taken from this thread and not from the
  // process.
  const int own = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (own < 0)
    return false;
  if (setns(netns_fd, CLONE_NEWNET) != 0) {
    ::close(own);
    return false;
  }
  try {
    f();
  } catch (...) {
    setns(own, CLONE_NEWNET);
    ::close(own);
    throw;
  }
  // False here means that f has run but the thread is still in the switch's namespace, unlike the
  // earlier returns, where f was not called.
  const bool back = setns(own, CLONE_NEWNET) == 0;
  ::close(own);
  return back;
}

} // namespace velt_test
