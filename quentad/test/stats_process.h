// Programs that tests of the statistics server run: each child with its
// output in a log file of its own, killed when its object goes or the test
// process dies; and the private namespaces they run in, since they use fixed
// ports (5000, 6653) and fixed paths under /run.
#pragma once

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

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace stats_test {

inline bool loopback_up() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  ifreq ifr{};
  std::snprintf(ifr.ifr_name, sizeof(ifr.ifr_name), "lo");
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP;
  ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  ::close(fd);
  return ok;
}

// Moves the calling thread into a network namespace of its own with
// loopback up and, when `with_run`, a mount namespace with an empty tmpfs on
// /run. Threads and children started afterwards share them, so a test calls
// this before anything starts a thread.
inline bool private_namespaces(bool with_run) {
  if (::unshare(CLONE_NEWNET | (with_run ? CLONE_NEWNS : 0)) != 0 || !loopback_up())
    return false;
  if (!with_run)
    return true;
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=755") == 0;
}

class child_process {
public:
  // `env` ("NAME=value") comes on top of the test's environment.
  child_process(const std::string &tag, const std::vector<std::string> &argv,
                const std::vector<std::string> &env = {}) {
    log = ::testing::TempDir() + "/stats_" + tag + "_" + std::to_string(getpid()) + ".log";
    std::vector<char *> args, envp;
    for (const auto &a : argv)
      args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    for (const auto &e : env)
      envp.push_back(const_cast<char *>(e.c_str()));
    for (char **e = environ; *e; ++e)
      envp.push_back(*e);
    envp.push_back(nullptr);
    const pid_t parent = getpid();
    pid = fork();
    if (pid == 0) {
      // gone with the test, also when a timeout kills it
      if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
        _exit(125);
      const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int null = ::open("/dev/null", O_RDONLY);
      if (fd < 0 || null < 0 || dup2(null, 0) < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0)
        _exit(126);
      execve(args[0], args.data(), envp.data());
      _exit(127);
    }
  }
  ~child_process() {
    stop();
    std::remove(log.c_str());
  }
  child_process(const child_process &) = delete;
  child_process &operator=(const child_process &) = delete;

  bool started() const { return pid > 0; }

  // The exit status (128 + signal when killed) once it ends within `seconds`.
  std::optional<int> exit_status(int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (pid > 0) {
      int status = 0;
      const pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (r < 0 || std::chrono::steady_clock::now() > until)
        return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

  void stop() {
    if (pid <= 0)
      return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }

  std::string output() const {
    std::ifstream in(log);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

private:
  std::string log;
  pid_t pid = -1;
};

} // namespace stats_test
