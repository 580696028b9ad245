#pragma once
// Shared pieces of the transport tests: a recording socket owner, raw
// loopback peers and small helpers to wait for events with a deadline.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <velt/common/csockaddr.h>
#include <velt/common/cthread.h>
#include <velt/common/cvelsock.h>
#include <velt/common/openflow/messages/cofmsg.h>

namespace oftrans_test {

using namespace std::chrono_literals;

// Stops the library's thread pool once every test has run, so that no pool
// thread is still at work while the process's static objects go away.
struct pool_teardown : ::testing::Environment {
  void TearDown() override { velt::cthread::pool_terminate(); }
};
inline ::testing::Environment *const pool_teardown_env = ::testing::AddGlobalTestEnvironment(new pool_teardown);

// A thread-safe record of named events in arrival order, which tests wait
// on. Owners that keep more state may change it under the same lock.
class event_log {
public:
  void note(const std::string &e) {
    note_with(e, [] {});
  }
  // Runs `f` and records `e`, both under the lock.
  template <class F> void note_with(const std::string &e, F &&f) {
    std::lock_guard<std::mutex> g(log_mu);
    f();
    events.push_back(e);
    log_cv.notify_all();
  }
  // Runs `f` under the lock, for reading state kept with note_with.
  template <class F> auto locked(F &&f) {
    std::lock_guard<std::mutex> g(log_mu);
    return f();
  }
  // Waits until `e` has been seen `n` times.
  bool wait_for(const std::string &e, size_t n = 1, std::chrono::milliseconds t = 5000ms) {
    std::unique_lock<std::mutex> g(log_mu);
    return log_cv.wait_for(g, t, [&] { return count_locked(e) >= n; });
  }
  bool saw(const std::string &e, std::chrono::milliseconds t = 5000ms) { return wait_for(e, 1, t); }
  size_t count(const std::string &e) {
    std::lock_guard<std::mutex> g(log_mu);
    return count_locked(e);
  }
  std::vector<std::string> snapshot() {
    std::lock_guard<std::mutex> g(log_mu);
    return events;
  }
  void reset() {
    std::lock_guard<std::mutex> g(log_mu);
    events.clear();
  }

private:
  size_t count_locked(const std::string &e) const {
    size_t n = 0;
    for (auto &x : events)
      n += x == e;
    return n;
  }
  std::mutex log_mu;
  std::condition_variable log_cv;
  std::vector<std::string> events;
};

// Records every upcall of a socket in arrival order.
class recorder : public velt::cvelsock_env, public event_log {
public:
  ~recorder() override {
    for (auto *m : msgs)
      delete m;
  }
  void handle_listen(velt::cvelsock &) override { note("listen"); }
  void handle_tcp_connect_refused(velt::cvelsock &) override { note("tcp_connect_refused"); }
  void handle_tcp_connect_failed(velt::cvelsock &) override { note("tcp_connect_failed"); }
  void handle_tcp_connected(velt::cvelsock &) override { note("tcp_connected"); }
  void handle_tcp_accept_refused(velt::cvelsock &) override { note("tcp_accept_refused"); }
  void handle_tcp_accept_failed(velt::cvelsock &) override { note("tcp_accept_failed"); }
  void handle_tcp_accepted(velt::cvelsock &) override { note("tcp_accepted"); }
  void handle_tls_connect_failed(velt::cvelsock &) override { note("tls_connect_failed"); }
  void handle_tls_connected(velt::cvelsock &) override { note("tls_connected"); }
  void handle_tls_accept_failed(velt::cvelsock &) override { note("tls_accept_failed"); }
  void handle_tls_accepted(velt::cvelsock &) override { note("tls_accepted"); }
  void handle_closed(velt::cvelsock &) override { note("closed"); }
  void handle_recv(velt::cvelsock &, velt::openflow::cofmsg *msg) override {
    note_with("recv", [&] { msgs.push_back(msg); });
  }
  void congestion_occurred_indication(velt::cvelsock &) override { note("congestion_occurred"); }
  void congestion_solved_indication(velt::cvelsock &) override { note("congestion_solved"); }

  size_t nmsgs() {
    return locked([&] { return msgs.size(); });
  }
  velt::openflow::cofmsg *msg(size_t i) {
    return locked([&]() -> velt::openflow::cofmsg * { return i < msgs.size() ? msgs[i] : nullptr; });
  }

private:
  std::vector<velt::openflow::cofmsg *> msgs;
};

inline bool eventually(const std::function<bool()> &f, std::chrono::milliseconds t = 5000ms) {
  auto end = std::chrono::steady_clock::now() + t;
  while (std::chrono::steady_clock::now() < end) {
    if (f())
      return true;
    std::this_thread::sleep_for(5ms);
  }
  return f();
}

inline int count_fds() {
  int n = 0;
  DIR *d = opendir("/proc/self/fd");
  while (struct dirent *e = readdir(d))
    n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

// The socket inodes behind a process's descriptors, from the links in its
// fd directory ("socket:[12345]"), read from text or from the directory.
inline std::set<ino_t> socket_inodes_in(const std::string &text) {
  std::set<ino_t> out;
  for (size_t at = 0; (at = text.find("socket:[", at)) != std::string::npos;) {
    at += 8;
    out.insert(static_cast<ino_t>(std::strtoull(text.c_str() + at, nullptr, 10)));
  }
  return out;
}

inline ino_t inode_of(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}

// The sockets this process holds now, read from the links alone: the
// library's threads may be closing a descriptor meanwhile.
inline std::set<ino_t> own_sockets() {
  std::string links;
  DIR *d = opendir("/proc/self/fd");
  while (struct dirent *e = readdir(d)) {
    char target[64];
    const std::string path = std::string("/proc/self/fd/") + e->d_name;
    const ssize_t n = e->d_name[0] == '.' ? -1 : ::readlink(path.c_str(), target, sizeof(target) - 1);
    if (n > 0)
      links.append(target, size_t(n)).push_back('\n');
  }
  closedir(d);
  return socket_inodes_in(links);
}

// The sockets a command started now (spawned and exec'd, as the daemon runs
// its commands) finds open; empty with a failure recorded if it cannot run.
inline std::set<ino_t> sockets_a_command_inherits() {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) < 0) {
    ADD_FAILURE() << "pipe2: " << strerror(errno);
    return {};
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  const char *argv[] = {"sh", "-c", "ls -l /proc/$$/fd", nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, "/bin/sh", &fa, nullptr, const_cast<char **>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  std::string text;
  if (rc == 0) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    char buf[4096];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{out[0], POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
        break;
      const ssize_t n = ::read(out[0], buf, sizeof(buf));
      if (n <= 0)
        break;
      text.append(buf, size_t(n));
    }
    // A command that has not ended by now is not waited for any longer.
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
  } else {
    ADD_FAILURE() << "posix_spawn: " << strerror(rc);
  }
  ::close(out[0]);
  return socket_inodes_in(text);
}

inline velt::csockaddr loopback(uint16_t port) { return velt::csockaddr(AF_INET, "127.0.0.1", port); }

// A plain listening socket on a free loopback port.
struct raw_listener {
  int fd = -1;
  uint16_t port = 0;
  explicit raw_listener(uint16_t want = 0) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(want);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) < 0 || ::listen(fd, 16) < 0) {
      ::close(fd);
      fd = -1;
      return;
    }
    socklen_t l = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &l);
    port = ntohs(a.sin_port);
  }
  ~raw_listener() {
    if (fd >= 0)
      ::close(fd);
  }
  // Accepts one connection within the time, or -1.
  int accept_one(int ms = 5000) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0)
      return -1;
    return ::accept(fd, nullptr, nullptr);
  }
};

// A loopback port that was free a moment ago.
inline uint16_t free_port() {
  raw_listener probe;
  return probe.port;
}

inline int raw_connect(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) < 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads exactly n bytes within the time; fewer on timeout or close.
inline std::vector<uint8_t> read_n(int fd, size_t n, int ms = 5000) {
  std::vector<uint8_t> out;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (out.size() < n) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    if (left <= 0)
      break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0)
      break;
    uint8_t buf[65536];
    ssize_t r = ::recv(fd, buf, std::min(sizeof(buf), n - out.size()), 0);
    if (r <= 0)
      break;
    out.insert(out.end(), buf, buf + r);
  }
  return out;
}

// Reads one OpenFlow message (header and body) within the time.
inline std::vector<uint8_t> read_msg(int fd, int ms = 5000) {
  auto h = read_n(fd, 8, ms);
  if (h.size() < 8)
    return h;
  size_t len = (h[2] << 8) | h[3];
  if (len > 8) {
    auto b = read_n(fd, len - 8, ms);
    h.insert(h.end(), b.begin(), b.end());
  }
  return h;
}

// Whether the peer closed the connection within the time.
inline bool peer_closed(int fd, int ms = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) {
      uint8_t b[4096];
      ssize_t r = ::recv(fd, b, sizeof(b), MSG_DONTWAIT);
      if (r == 0 || (r < 0 && errno != EAGAIN))
        return true;
    }
  }
  return false;
}

inline std::vector<uint8_t> header(uint8_t version, uint8_t type, uint16_t len, uint32_t xid) {
  return {version, type, uint8_t(len >> 8), uint8_t(len), uint8_t(xid >> 24), uint8_t(xid >> 16), uint8_t(xid >> 8),
          uint8_t(xid)};
}

} // namespace oftrans_test
