/*
 * Runs a program as a child process for a test, optionally in network and mount namespaces of its
 * own, with its output going to a file in a fresh temporary directory. The parent keeps the pid
 * after the fork, and zero means there is no child left to reap. Waiting for the exit and stopping
 * both reap the child and reset that pid, while the output stays readable until the destructor
 * removes it.
 */
#include "test_process.h"

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace quenta_test {

namespace {

// Runs in the child between fork and exec: system calls only.
void child_setup(const test_process::options &opts, int out) {
  // The signal fires when the thread that forked ends, so that thread has to outlive the program.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (!opts.own_namespaces) {
    dup2(out, 1);
    dup2(out, 2);
    syscall(SYS_close_range, 3U, ~0U, 0U);
    return;
  }
  // Each setup step that fails has its own exit code, 120 to 124, which wait_exit hands to the
  // test.
  if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
    _exit(120);
  // Without private propagation, the mount on /run could spread to the host's mount namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    _exit(121);
  const int run = opts.run_dir.empty() ? mount("tmpfs", "/run", "tmpfs", 0, "size=1m")
                                       : mount(opts.run_dir.c_str(), "/run", nullptr, MS_BIND, nullptr);
  if (run != 0)
    _exit(122);
  // Loopback starts out down in a new network namespace.
  const int sd = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq ifr{};
  std::strcpy(ifr.ifr_name, "lo");
  ifr.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
  if (sd < 0 || ioctl(sd, SIOCSIFFLAGS, &ifr) != 0)
    _exit(123);
  close(sd);
  dup2(out, 1);
  dup2(out, 2);
  // Nothing of the test (its switch's sockets, say) stays open in the
  // program.
  syscall(SYS_close_range, 3U, ~0U, 0U);
  if (opts.occupy_port) {
    // Opened after the descriptors were closed and without close-on-exec, so the listener survives
    // execve and keeps the port taken.
    const int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(opts.occupy_port));
    if (l < 0 || bind(l, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 || listen(l, 1) != 0)
      _exit(124);
  }
}

} // namespace

std::string test_process::unavailable() {
  if (geteuid() != 0)
    return "namespaces need root";
  if (access(QUENTAD_BINARY, X_OK) != 0)
    return std::string("no binary at ") + QUENTAD_BINARY;
  return std::string();
}

test_process::~test_process() {
  stop();
  if (!dir.empty()) {
    unlink((dir + "/output").c_str());
    rmdir(dir.c_str());
  }
}

bool test_process::start(const options &opts) {
  char tmpl[] = "/tmp/quentad_proc_XXXXXX";
  if (!mkdtemp(tmpl))
    return false;
  dir = tmpl;
  const int out = open((dir + "/output").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0)
    return false;
  std::vector<std::string> args{opts.binary};
  args.insert(args.end(), opts.args.begin(), opts.args.end());
  // Built before the fork, since the child must not allocate; the program gets opts.env alone, not
  // the test's environment.
  std::vector<char *> argv, envp;
  for (auto &a : args)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  for (auto &e : opts.env)
    envp.push_back(const_cast<char *>(e.c_str()));
  envp.push_back(nullptr);
  child = fork();
  if (child < 0) {
    close(out);
    child = 0;
    return false;
  }
  if (child == 0) {
    child_setup(opts, out);
    execve(opts.binary.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(out);
  return true;
}

// Gives the exit code, 128 plus the signal number (SIGKILL, 9, gives 137), or -1 if time runs out
// with the child unreaped.
int test_process::wait_exit(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (child) {
    int st = 0;
    const pid_t r = waitpid(child, &st, WNOHANG);
    if (r == child) {
      child = 0;
      status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      break;
    }
    if (std::chrono::steady_clock::now() > end)
      return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status;
}

std::string test_process::output() const {
  std::ifstream in(dir + "/output");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool test_process::wait_output(const std::string &text, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (output().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

bool test_process::in_netns(const std::function<void()> &f) const {
  if (!child)
    return false;
  bool ok = false;
  // setns moves only the calling thread, so a short-lived one enters the namespace and runs f
  // there.
  std::thread t([&] {
    const int fd = open(("/proc/" + std::to_string(child) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      return;
    ok = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    if (ok)
      f();
  });
  t.join();
  return ok;
}

void test_process::stop() {
  // Also keeps kill from getting pid 0, which would signal the test's own process group.
  if (!child)
    return;
  kill(child, SIGKILL);
  int st = 0;
  waitpid(child, &st, 0);
  child = 0;
}

} // namespace quenta_test
