/*
 * Sets up the surroundings of a switch-programming test: private namespaces, child processes, and
 * a controller whose switch answers can be waited for. isolate() comes first, since start_rpcd()
 * puts its socket and log under /run, which should be the private tmpfs by then. The controller's
 * event handlers add to replies, and sync() and take_errors() read from it, so that record is
 * where event handling and test code meet.
 */
#include "prog_harness.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char **environ;

namespace prog_test {

namespace {

// Reads errno, so it must be called before anything else can change it.
std::string errno_text(const char *what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// The socket serves only as a handle for the ioctls. The flags are read first and written back
// with IFF_UP added, so the others stay as they were.
bool loopback_up() {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0)
    return false;
  struct ifreq ifr;
  std::memset(&ifr, 0, sizeof ifr);
  // Three bytes: the two letters and the terminating null.
  std::memcpy(ifr.ifr_name, "lo", 3);
  bool ok = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP;
  ok = ok && ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  ::close(s);
  return ok;
}

} // namespace

// The steps build on each other, and the first that fails ends the function. Steps already done
// are not undone, so after false the process may be partly isolated.
bool isolate(std::string *why) {
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
    *why = errno_text("unshare");
    return false;
  }
  // Mounts made here must not reach the namespace we came from.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    *why = errno_text("mount --make-rprivate /");
    return false;
  }
  // Comes after the private remount; before it, this mount could spread to the original namespace
  // and cover its /run.
  if (::mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") !=
      0) {
    *why = errno_text("mount tmpfs /run");
    return false;
  }
  // A new network namespace starts with its loopback down, and nothing could connect to a local
  // address.
  if (!loopback_up()) {
    *why = errno_text("loopback up");
    return false;
  }
  return true;
}

// cond is tested before the clock, so it runs at least once even with a limit of zero, and once
// more after the last sleep.
bool wait_for(const std::function<bool()> &cond,
              std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// --- child processes -------------------------------------------------------------

bool child_process::start(const std::vector<std::string> &argv,
                          const std::vector<std::string> &env,
                          const std::string &log) {
  // One object holds one child at a time; a second start() is refused until the first child has
  // been reaped.
  if (argv.empty() || pid_ > 0)
    return false;
  // Everything the child needs is prepared before the fork: between fork
  // and exec only system calls run.
  std::vector<char *> args;
  for (const auto &a : argv)
    args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  // The entries given replace the test's own of the same name.
  std::vector<std::string> env_text;
  for (char **e = environ; *e; ++e) {
    const std::string entry(*e);
    // The name keeps its equals sign, so an entry for PATH= does not replace one for PATH_X=.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const auto &mine : env)
      replaced |= mine.compare(0, name.size(), name) == 0;
    if (!replaced)
      env_text.push_back(entry);
  }
  env_text.insert(env_text.end(), env.begin(), env.end());
  // Filled only once env_text is complete, since adding strings could move them and leave these
  // pointers dangling.
  std::vector<char *> envp;
  for (const auto &e : env_text)
    envp.push_back(const_cast<char *>(e.c_str()));
  envp.push_back(nullptr);
  // Opened in the parent so that a failure can be returned. O_CLOEXEC closes this descriptor at
  // exec, while the copies dup2 makes stay open.
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                         0644);
  if (out < 0)
    return false;
  const pid_t parent = ::getpid();

  pid_ = ::fork();
  if (pid_ < 0) {
    ::close(out);
    return false;
  }
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no signal would ever come; a changed parent id
    // reveals that.
    if (::getppid() != parent)
      ::_exit(127);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(out);
  // Says only that the fork succeeded. A program that cannot be executed exits with 127, which
  // running() notices later.
  return true;
}

void child_process::end(int first_signal) {
  if (pid_ <= 0)
    return;
  ::kill(pid_, first_signal);
  // 400 rounds of 5 ms make the two seconds of grace before SIGKILL.
  for (int waited = 0; waited < 400; ++waited) {
    int status;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    // ECHILD means there is no such child left to wait for, so that counts as ended too.
    if (r == pid_ || (r < 0 && errno == ECHILD)) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

void child_process::stop() { end(SIGTERM); }
void child_process::kill() { end(SIGKILL); }

bool child_process::running() {
  if (pid_ <= 0)
    return false;
  int status;
  // Also reaps a child that has exited, after which start() may be used again.
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

bool start_rpcd(child_process &rpcd, const std::string &binary,
                const std::string &sim_socket) {
  ::unlink(rpcd_socket);
  // The old socket file is removed first, or the wait would end at once on a leftover from an
  // earlier run.
  return rpcd.start({binary, std::string("--listen=unix:") + rpcd_socket},
                    {"OFDPA_SIM_SOCKET=" + sim_socket}, "/run/ofdpa-rpcd.log") &&
         wait_for([] { return ::access(rpcd_socket, F_OK) == 0; },
                  std::chrono::seconds(30));
}

// --- the controller ---------------------------------------------------------------

namespace {

velt::openflow::cofhello_elem_versionbitmap of13() {
  velt::openflow::cofhello_elem_versionbitmap versions;
  // 4 is the wire version number of OpenFlow 1.3.
  versions.add_ofp_version(4);
  return versions;
}

} // namespace

prog_controller::prog_controller(std::shared_ptr<quenta_test::nbi_log> nbi,
                                 uint16_t rpc_port)
    : quenta::controller(std::make_unique<quenta_test::recording_nbi>(nbi),
                         of13(), rpc_port) {}

// Events must not reach the recording members while they go.
prog_controller::~prog_controller() { stop_events(); }

// In all three handlers the base class runs first, so whoever is woken by the record finds the
// controller's own handling done.
void prog_controller::handle_dpt_open(velt::cveldpt &dpt) {
  quenta::controller::handle_dpt_open(dpt);
  replies.change([&](switch_replies &r) { r.opened.push_back(dpt.get_dptid()); });
}

void prog_controller::handle_barrier_reply(
    velt::cveldpt &dpt, const velt::cauxid &auxid,
    velt::openflow::cofmsg_barrier_reply &msg) {
  quenta::controller::handle_barrier_reply(dpt, auxid, msg);
  replies.change([&](switch_replies &r) { r.barriers.push_back(msg.get_xid()); });
}

void prog_controller::handle_error_message(velt::cveldpt &dpt,
                                           const velt::cauxid &auxid,
                                           velt::openflow::cofmsg_error &msg) {
  quenta::controller::handle_error_message(dpt, auxid, msg);
  replies.change([&](switch_replies &r) {
    r.errors.push_back(std::to_string(msg.get_err_type()) + "/" +
                       std::to_string(msg.get_err_code()));
  });
}

// Uses the datapath opened last. With none opened the handle is 0, and an exception from the
// lookup or the send gives false. Replies are matched by transaction id and stay recorded, so one
// that arrives before the wait begins is still found.
bool prog_controller::sync(std::chrono::milliseconds limit) {
  uint32_t xid = 0;
  try {
    const uint32_t dptid =
        replies.with([](switch_replies &r) { return r.opened.empty() ? 0 : r.opened.back(); });
    set_dpt(dptid, true).send_barrier_request(velt::cauxid(0), 5, &xid);
  } catch (const std::exception &) {
    return false;
  }
  return replies.wait(
      [&](switch_replies &r) {
        for (uint32_t x : r.barriers)
          if (x == xid)
            return true;
        return false;
      },
      limit);
}

std::vector<std::string> prog_controller::take_errors() {
  std::vector<std::string> errors;
  // Swapping within one change() reads and empties the list together, so no error can slip in
  // between and be lost.
  replies.change([&](switch_replies &r) { errors.swap(r.errors); });
  return errors;
}

} // namespace prog_test
