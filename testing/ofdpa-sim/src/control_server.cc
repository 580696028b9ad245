/*
 * Answers text commands over a Unix stream socket. One thread polls the listening socket and gives
 * each client a session thread, which passes every line it reads to run_command() and writes back
 * the answer's lines, closed by "ok" or "error: ...". The sessions sit in a list guarded by
 * sessions_mutex_; reap() takes them out, joins their threads and closes their descriptors.
 * Shutdown sets stopping_, wakes the poll through wake_fd_ and then reaps whatever is left.
 */
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <glog/logging.h>

#include "control.h"
#include "line_socket.h"

namespace ofdpa_sim {
namespace {

// Milliseconds a client may take to read an answer before its session ends.
// Between requests a session may idle: the client library keeps its
// connection.
constexpr int send_timeout_ms = 30000;

std::runtime_error sys_error(const std::string &what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

} // namespace

control_server::control_server(sim_parts parts, const std::string &path) : parts_(parts), path_(path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path's terminating NUL has to fit as well: with Linux's 108-byte sun_path the longest path
  // accepted is 107 bytes.
  if (path.empty() || path.size() >= sizeof addr.sun_path)
    throw std::runtime_error("control socket path too long: " + path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // A socket file nobody answers on is left over from a switch that ended.
  try {
    line_socket::connect_unix(path);
    // A plain runtime_error is not a std::system_error, so the handler below lets it out of the
    // constructor and the live switch's socket file stays.
    throw std::runtime_error("another switch listens on " + path);
  } catch (const std::system_error &) {
    ::unlink(path.c_str());
  }
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0)
    throw sys_error("socket");
  // bind() creates the socket file with mode 0777 & ~0177 = 0600. The umask belongs to the whole
  // process, so it is put back at once.
  const mode_t old = ::umask(0177);
  const int bound = ::bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
  ::umask(old);
  if (bound != 0 || ::listen(listen_fd_, 16) != 0) {
    // Built before close(), which may overwrite errno.
    const auto e = sys_error("listening on " + path);
    ::close(listen_fd_);
    throw e;
  }
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) {
    const auto e = sys_error("eventfd");
    ::close(listen_fd_);
    throw e;
  }
  acceptor_ = std::thread([this] { accept_loop(); });
}

control_server::~control_server() {
  stopping_ = true;
  const uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
  // Joined before the reaping, so that no session can be added after reap(true) has emptied the
  // list.
  acceptor_.join();
  reap(true);
  ::close(listen_fd_);
  ::close(wake_fd_);
  ::unlink(path_.c_str());
}

void control_server::accept_loop() {
  while (!stopping_) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    // After EINTR revents still hold their zero initialisers, so the pass only reaps and polls
    // again. The timeout lets ended sessions be reaped without a new client.
    if (::poll(fds, 2, 1000) < 0 && errno != EINTR)
      break;
    reap(false);
    if (!(fds[0].revents & POLLIN))
      continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
      continue;
    std::lock_guard<std::mutex> lock(sessions_mutex_);
    sessions_.emplace_back();
    session &s = sessions_.back();
    s.fd = fd;
    // The thread keeps a reference to its list element, which stays valid while other elements
    // come and go. It is assigned under the lock, so reap() cannot see a session whose thread is
    // not yet set.
    s.thread = std::thread([this, &s] { serve(s); });
  }
}

void control_server::serve(session &s) {
  line_socket sock(s.fd);
  timeval tv{send_timeout_ms / 1000, 0};
  ::setsockopt(s.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  std::string line;
  while (!stopping_ && sock.read_line(&line)) {
    std::string answer, error;
    try {
      error = run_command(parts_, line, &answer);
    } catch (const std::exception &e) {
      error = std::string("failed: ") + e.what();
    }
    answer += error.empty() ? "ok\n" : "error: " + error + "\n";
    if (!sock.write_all(answer))
      break;
  }
  sock.release(); // the reaper closes it, after which no shutdown can reach it
  s.done = true;
}

void control_server::reap(bool all) {
  std::list<session> finished;
  {
    std::lock_guard<std::mutex> lock(sessions_mutex_);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      if (all && !it->done)
        ::shutdown(it->fd, SHUT_RDWR); // wakes a session blocked on its client
      if (all || it->done) {
        auto next = std::next(it);
        // Splicing moves the element without copying it, so a thread still running keeps a valid
        // session. The joins follow outside the lock.
        finished.splice(finished.end(), sessions_, it);
        it = next;
      } else {
        ++it;
      }
    }
  }
  for (auto &s : finished) {
    s.thread.join();
    ::close(s.fd);
  }
}

} // namespace ofdpa_sim
