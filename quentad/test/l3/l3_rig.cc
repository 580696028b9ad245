/*
 * Brings up the simulated switch, ofdpa-rpcd and quentad as child processes, and reads their state
 * through shell commands, /proc and the switch's client. A start isolates the process, creates the
 * switch, starts ofdpa-rpcd on the switch's socket, starts quentad and then polls until the ports
 * are usable. A switch restart repeats the ofdpa-rpcd and polling steps while the same quentad
 * keeps running. The log helpers all read the one file that quentad is started with.
 */
#include "l3_rig.h"

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "prog_harness.h"
#include "sim_client.h"
#include "tsan_suppressions.h"

namespace l3_test {

namespace {
constexpr const char *quentad_log_path = "/run/quentad.log";
}

const char *const l3_rig::ports[4] = {"port1", "port2", "port3", "port4"};

// The output is read to its end before pclose, since closing the pipe earlier could end a command
// that still writes. A status of -1 means that popen failed or that the shell did not exit
// normally; otherwise it is the exit code.
command_result sh(const std::string &command) {
  command_result r{-1, {}};
  FILE *p = popen((command + " 2>&1").c_str(), "r");
  if (!p)
    return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
    r.out.append(buf, n);
  int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Defined here because unique_ptr needs the complete process types to destroy them, and the header
// only declares them.
l3_rig::l3_rig() = default;
l3_rig::~l3_rig() { stop(); }

bool l3_rig::start(const std::vector<std::string> &quentad_flags,
                   std::string *why, int socket_buffer_max,
                   const std::vector<std::string> &quentad_env) {
  if (!prog_test::isolate(why))
    return false;
  // Binding a file over the two /proc entries makes a reader see its number, here as text and a
  // newline. The temporary stream closes at the end of its statement, so the number is written
  // before the mounts.
  if (socket_buffer_max) {
    std::ofstream("/run/socket_buffer_max") << socket_buffer_max << "\n";
    for (const char *limit :
         {"/proc/sys/net/core/rmem_max", "/proc/sys/net/core/wmem_max"})
      if (mount("/run/socket_buffer_max", limit, nullptr, MS_BIND, nullptr) !=
          0) {
        *why = std::string("bind ") + limit;
        return false;
      }
  }
  quenta_test::suppress_in_children();
  ofdpa_sim::sim_process::options o;
  o.controller_port = 6653;
  o.ports = 4;
  o.args = {"--reconnect_min_ms=100", "--reconnect_max_ms=200"};
  sim = std::make_unique<ofdpa_sim::sim_process>(o);
  if (!start_rpcd(why))
    return false;
  std::vector<std::string> argv = {QUENTAD_BINARY};
  argv.insert(argv.end(), quentad_flags.begin(), quentad_flags.end());
  quentad = std::make_unique<prog_test::child_process>();
  if (!quentad->start(argv, quentad_env, quentad_log_path)) {
    *why = "quentad did not start";
    return false;
  }
  return await_ports(why);
}

bool l3_rig::start_rpcd(std::string *why) {
  rpcd = std::make_unique<prog_test::child_process>();
  if (prog_test::start_rpcd(*rpcd, OFDPA_RPCD_BINARY, sim->socket_path()))
    return true;
  *why = "ofdpa-rpcd did not come up";
  return false;
}

// quentad is left running, so it has to cope with the lost connection itself. port1 stands for all
// four devices in the wait for their removal.
bool l3_rig::restart_switch(std::string *why) {
  sim->kill_now();
  rpcd.reset();
  // The old port devices go with the connection; waiting for the new ones
  // before they went would find the old.
  bool gone = prog_test::wait_for(
      [] { return sh(std::string("ip link show ") + ports[0]).status != 0; },
      std::chrono::seconds(60));
  if (!gone) {
    *why = "the port devices stayed after the switch went\n" + log_tail();
    return false;
  }
  sim->restart();
  return start_rpcd(why) && await_ports(why);
}

bool l3_rig::request_state_resend() {
  try {
    sim->client().command("resend");
    return true;
  } catch (const std::exception &) {
    return false;
  }
}

// Each poll looks for the four kernel devices first and asks the switch only once they exist. Both
// must hold within the same poll.
bool l3_rig::await_ports(std::string *why) {
  bool ready = prog_test::wait_for(
      [this] {
        for (const char *p : ports)
          if (sh(std::string("ip link show ") + p).status != 0)
            return false;
        for (const std::string &l : sim->client().dump_lines({"port-learning"}))
          if (l.rfind("port-learning 4", 0) == 0)
            return true;
        return false;
      },
      // Sanitizer builds on a busy machine take their time.
      std::chrono::seconds(180));
  if (!ready)
    *why = "quentad and the switch did not come up\n" + log_tail() +
           sim->log();
  return ready;
}

// Stops in the reverse order of the start. The null checks allow a second call, or one after a
// start that failed halfway.
void l3_rig::stop() {
  if (quentad)
    quentad->stop();
  if (rpcd)
    rpcd->stop();
  if (sim)
    sim->stop();
  quentad.reset();
  rpcd.reset();
  sim.reset();
}

std::vector<std::string> l3_rig::dump_lines(const std::vector<std::string> &only) {
  return sim->client().dump_lines(only);
}

size_t l3_rig::flows_in_table(int table) {
  return sim->client().count("flow table=" + std::to_string(table));
}

pid_t l3_rig::quentad_pid() const {
  return quentad && quentad->pid() > 0 ? quentad->pid() : 0;
}

// For "VmRSS:   5124 kB" the text after the colon is parsed, and stol skips the blanks and stops
// at the unit, giving 5124.
long l3_rig::quentad_rss_kib() const {
  std::ifstream status("/proc/" + std::to_string(quentad_pid()) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0)
      return std::stol(line.substr(6));
  return 0;
}

uint64_t l3_rig::quentad_netlink_drops() const {
  // quentad's sockets by inode, found in the netlink table of the
  // namespace it shares with the rig.
  std::set<std::string> inodes;
  const std::string fds = "/proc/" + std::to_string(quentad_pid()) + "/fd";
  if (DIR *d = opendir(fds.c_str())) {
    while (dirent *e = readdir(d)) {
      char target[64];
      ssize_t n = readlink((fds + "/" + e->d_name).c_str(), target, sizeof(target) - 1);
      if (n <= 0)
        continue;
      target[n] = 0;
      std::string t = target;
      // "socket:[12345]" has 14 characters; 8 of prefix and the closing bracket leave 5, so the
      // inode is "12345".
      if (t.rfind("socket:[", 0) == 0)
        inodes.insert(t.substr(8, t.size() - 9));
    }
    closedir(d);
  }
  // sk Eth Pid Groups Rmem Wmem Dump Locks Drops Inode
  uint64_t drops = 0;
  std::ifstream table("/proc/net/netlink");
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string f[10];
    for (std::string &v : f)
      fields >> v;
    if (inodes.count(f[9]))
      drops += std::stoull(f[8]);
  }
  return drops;
}

size_t l3_rig::log_count(const std::string &text) const {
  std::ifstream in(quentad_log_path);
  size_t n = 0;
  for (std::string line; std::getline(in, line);)
    n += line.find(text) != std::string::npos;
  return n;
}

std::string l3_rig::log_tail(size_t lines) {
  std::ifstream in(quentad_log_path);
  std::vector<std::string> all;
  std::string line;
  while (std::getline(in, line))
    all.push_back(line);
  std::string out;
  // With 100 lines and a limit of 60 this starts at index 40. The comparison keeps the unsigned
  // subtraction from wrapping when the log is shorter.
  for (size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size();
       ++i)
    out += all[i] + "\n";
  return out;
}

std::string l3_rig::keep_log() {
  std::string keep = "/tmp/quenta_l3_" + std::to_string(getpid()) + ".log";
  sh(std::string("cp ") + quentad_log_path + " " + keep);
  return keep;
}

std::string l3_rig::switch_log() { return sim ? sim->log() : std::string(); }

} // namespace l3_test
