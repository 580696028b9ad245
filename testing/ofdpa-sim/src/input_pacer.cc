/*
 * One thread passes bytes both ways between the controller and a single agent that connects over
 * loopback. Controller bytes are gathered into a partial buffer, cut into messages, queued in the
 * inbox with their arrival time and released to the agent's outbox when their turn comes; agent
 * bytes go to the controller's outbox without being framed. The constructor opens every socket
 * before it starts the thread, so setup errors reach the caller as exceptions, and the destructor
 * wakes and joins the thread before it closes what is left. Only the atomic counters and the stop
 * flag are shared while the thread runs.
 */
#include "input_pacer.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <glog/logging.h>

namespace ofdpa_sim {
namespace {

constexpr int connect_timeout_ms = 5000;
// The agent connects at once; one that never comes ends the relay.
constexpr int64_t accept_timeout_ns = 10'000'000'000;
// Bytes waiting for one direction's writer before the relay takes no more
// for it: a peer that stops reading holds the other side back, as it would
// without the relay.
constexpr size_t max_pending = 256 * 1024;
// Also the smallest length a message may claim, since the length field counts the header too.
constexpr size_t header_len = 8;
constexpr size_t max_read_per_pass = 16 << 20;

// The monotonic clock keeps due times valid when the wall clock is set.
int64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Reads errno, so it has to run before another call can change it.
std::string sys_error(const std::string &what) { return what + ": " + std::strerror(errno); }

void set_nodelay(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Big-endian bytes 2 and 3, header included: 0x01 0x08 gives 264. The caller must hold at least
// four bytes.
size_t length_of(const uint8_t *header) { return size_t(header[2]) << 8 | header[3]; }

// What the switch applies at its own pace.
bool is_mod(const uint8_t *header) { return header[1] == 14 || (header[0] != 1 && header[1] == 15); }

struct message {
  std::vector<uint8_t> bytes;
  int64_t arrived_ns;
};

// Bytes for a non-blocking writer.
struct outbox {
  std::vector<uint8_t> bytes;
  size_t sent = 0;

  // Only the unsent part counts; bytes already sent stay in front until a flush empties the
  // outbox.
  size_t size() const { return bytes.size() - sent; }
  void add(const std::vector<uint8_t> &b) { bytes.insert(bytes.end(), b.begin(), b.end()); }
  void add(const uint8_t *p, size_t n) { bytes.insert(bytes.end(), p, p + n); }
  // Writes what the kernel takes; false when the peer is gone.
  bool flush(int fd) {
    while (size() != 0) {
      // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE for the whole
      // process.
      const ssize_t n = ::send(fd, bytes.data() + sent, size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR)
          continue;
        // A full socket buffer is no failure: the rest stays queued, and a non-zero size() makes
        // the loop poll for POLLOUT.
        return errno == EAGAIN || errno == EWOULDBLOCK;
      }
      sent += size_t(n);
    }
    bytes.clear();
    sent = 0;
    return true;
  }
};

// A due time already past becomes a zero wait, as ppoll rejects a negative one; 1'500'000'000
// becomes 1 s and 500'000'000 ns.
timespec relative(int64_t ns) {
  if (ns < 0)
    ns = 0;
  return timespec{time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
}

} // namespace

input_pacer::input_pacer(const velt::csockaddr &controller, settings s) : settings_(s) {
  // A constructor that throws gets no destructor call, so the descriptors opened so far are closed
  // here. The text is built before close can touch errno.
  auto fail = [this](const std::string &why) {
    for (int *fd : {&controller_fd_, &listen_fd_, &wake_fd_})
      if (*fd >= 0)
        ::close(*fd);
    throw std::runtime_error(why);
  };
  controller_fd_ = ::socket(controller.get_family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (controller_fd_ < 0)
    fail(sys_error("socket"));
  if (::connect(controller_fd_, controller.saddr, controller.salen) != 0) {
    if (errno != EINPROGRESS)
      fail(sys_error("connect to " + controller.str()));
    pollfd p{controller_fd_, POLLOUT, 0};
    const int r = ::poll(&p, 1, connect_timeout_ms);
    if (r <= 0)
      fail(r == 0 ? "connect to " + controller.str() + ": timed out" : sys_error("poll"));
    // POLLOUT comes for a failed connect as well as for a finished one; SO_ERROR tells which.
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(controller_fd_, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) {
      errno = err;
      fail(sys_error("connect to " + controller.str()));
    }
  }
  set_nodelay(controller_fd_);

  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  // The port stays 0, so the kernel picks a free one and getsockname reads it back for
  // agent_address_.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t alen = sizeof a;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
      ::listen(listen_fd_, 1) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&a), &alen) != 0)
    fail(sys_error("listen for the agent"));
  agent_address_ = velt::csockaddr(AF_INET, "127.0.0.1", ntohs(a.sin_port));
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ < 0)
    fail(sys_error("eventfd"));
  // Started last, because run() uses all three descriptors from its first pass.
  thread_ = std::thread([this] { run(); });
}

input_pacer::~input_pacer() {
  stopping_ = true;
  const uint64_t one = 1;
  if (::write(wake_fd_, &one, sizeof one) < 0)
    PLOG(WARNING) << "input_pacer: wake-up";
  // Joined before the closing, because the thread uses these descriptors and sets listen_fd_ to -1
  // once it has closed it.
  thread_.join();
  for (int fd : {controller_fd_, listen_fd_, wake_fd_})
    if (fd >= 0)
      ::close(fd);
}

// The counters are loaded one by one while the thread runs, so they may stem from slightly
// different moments.
std::string input_pacer::status_line() const {
  return "input mod_rate=" + std::to_string(settings_.mod_rate) + " queue=" + (settings_.input_queue ? "on" : "off") +
         " waiting=" + std::to_string(waiting_.load()) + " most_waiting=" + std::to_string(most_waiting_.load()) +
         " handled=" + std::to_string(handled_.load());
}

void input_pacer::run() {
  // Nanoseconds per mod, rounded down: a rate of 3 gives 333'333'333. 0 turns pacing off.
  const int64_t period = settings_.mod_rate ? 1'000'000'000 / int64_t(settings_.mod_rate) : 0;
  int agent_fd = -1;
  std::deque<message> inbox;
  // The start of the next message from the controller.
  std::vector<uint8_t> partial;
  outbox to_agent, to_controller;
  // When the switch is done with the last mod it took, and with the one at
  // the head of the inbox (-1: not started).
  int64_t busy_until = 0, head_done = -1;
  const int64_t accept_deadline = now_ns() + accept_timeout_ns;
  std::string why;

  // Without an input queue one message is read at a time, when the last
  // one has been handed on; with one, all there is. False when the
  // connection has ended.
  auto read_controller = [&]() -> bool {
    uint8_t buf[65536];
    // A controller that never pauses still sees its messages handed on.
    for (size_t taken = 0; taken < max_read_per_pass;) {
      // Without the queue, never ask for bytes past the current message: first the 8 header bytes,
      // then, if the header says 80, the other 72.
      size_t want = sizeof buf;
      if (!settings_.input_queue && partial.size() < header_len) {
        want = header_len - partial.size();
      } else if (!settings_.input_queue) {
        const size_t len = length_of(partial.data());
        if (len <= partial.size())
          break; // complete, or out of step: framed below
        want = len - partial.size();
      }
      const ssize_t n = ::recv(controller_fd_, buf, want, MSG_DONTWAIT);
      if (n == 0) {
        why = "the controller closed the connection";
        return false;
      }
      if (n < 0) {
        if (errno == EINTR)
          continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
          break;
        why = sys_error("read from the controller");
        return false;
      }
      partial.insert(partial.end(), buf, buf + n);
      taken += size_t(n);
      // A short read means the kernel had no more for now, which saves a recv that would return
      // EAGAIN.
      if (!settings_.input_queue && size_t(n) < want)
        break;
    }
    const int64_t now = now_ns();
    size_t at = 0;
    while (partial.size() - at >= header_len) {
      const size_t len = length_of(partial.data() + at);
      // A length below 8 cannot be framed, and 0 would leave `at` in place for ever.
      if (len < header_len) {
        why = "the controller's stream is out of step";
        return false;
      }
      if (partial.size() - at < len)
        break;
      inbox.push_back(message{std::vector<uint8_t>(partial.begin() + at, partial.begin() + at + len), now});
      ++waiting_;
      at += len;
    }
    // Erased once after the framing, so a batch moves the unfinished tail only once.
    partial.erase(partial.begin(), partial.begin() + at);
    if (inbox.size() > most_waiting_.load())
      most_waiting_ = inbox.size();
    return true;
  };

  while (!stopping_) {
    const int64_t now = now_ns();
    int64_t wake_at = -1;
    if (agent_fd >= 0) {
      // The limit is tested before each message, so the outbox can pass it by at most one message.
      while (!inbox.empty() && to_agent.size() < max_pending) {
        const message &m = inbox.front();
        if (period && is_mod(m.bytes.data())) {
          // The due time is fixed once per mod. With a period of 1 ms, two mods that arrive at 10
          // ms on an idle switch are due at 11 and 12 ms; one that arrives at 20 ms after a pause
          // is due at 21, so idle time earns no burst.
          if (head_done < 0)
            head_done = std::max(m.arrived_ns, busy_until) + period;
          if (now < head_done) {
            wake_at = head_done;
            break;
          }
          // Takes the due time, not the current time, so that a late wake-up does not slow the
          // mods queued behind.
          busy_until = head_done;
          head_done = -1;
        }
        to_agent.add(m.bytes);
        inbox.pop_front();
        --waiting_;
        ++handled_;
      }
      if (!to_agent.flush(agent_fd)) {
        why = sys_error("write to the agent");
        break;
      }
    }
    if (!to_controller.flush(controller_fd_)) {
      why = sys_error("write to the controller");
      break;
    }

    // Without the queue, POLLIN is asked for only when the last message has left both inbox and
    // outbox, which keeps the backlog in the kernel.
    const bool may_read = settings_.input_queue || (inbox.empty() && to_agent.size() == 0);
    pollfd fds[3] = {{wake_fd_, POLLIN, 0},
                     {controller_fd_, short((may_read ? POLLIN : 0) | (to_controller.size() ? POLLOUT : 0)), 0},
                     {listen_fd_, POLLIN, 0}};
    // The third slot watches the listening socket until the agent is there, then the agent.
    if (agent_fd >= 0)
      fds[2] = {agent_fd, short((to_controller.size() < max_pending ? POLLIN : 0) | (to_agent.size() ? POLLOUT : 0)),
                0};
    // -1 means nothing is due and ppoll waits without limit; otherwise the earlier of the next mod
    // and the accept deadline counts.
    int64_t deadline = wake_at;
    if (agent_fd < 0 && (deadline < 0 || accept_deadline < deadline))
      deadline = accept_deadline;
    timespec timeout = relative(deadline - now);
    if (::ppoll(fds, 3, deadline >= 0 ? &timeout : nullptr, nullptr) < 0 && errno != EINTR) {
      why = sys_error("poll");
      break;
    }
    if (fds[0].revents)
      break;
    if (agent_fd < 0) {
      if (fds[2].revents & POLLIN) {
        agent_fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (agent_fd >= 0) {
          set_nodelay(agent_fd);
          ::close(listen_fd_);
          // Keeps the destructor from closing the number again, which may by then belong to
          // another descriptor.
          listen_fd_ = -1;
        }
      } else if (now_ns() >= accept_deadline) {
        why = "the agent did not connect";
        break;
      }
    } else if (fds[2].revents & (POLLERR | POLLHUP)) {
      why = "the agent's connection failed";
      break;
    } else if (fds[2].revents & POLLIN) {
      uint8_t buf[65536];
      const ssize_t n = ::recv(agent_fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        why = n == 0 ? "the agent closed the connection" : sys_error("read from the agent");
        break;
      }
      if (n > 0)
        to_controller.add(buf, size_t(n));
    }
    // poll reports these two even when unasked; with reading paused nothing would consume them and
    // the loop would spin. When reading is allowed, recv finds the error itself.
    if (fds[1].revents & (POLLERR | POLLHUP) && !may_read) {
      why = "the controller's connection failed";
      break;
    }
    if (fds[1].revents & (POLLIN | POLLERR | POLLHUP) && !read_controller())
      break;
  }
  // Either side's end is the other's: the agent reconnects as it would
  // after losing the controller itself.
  if (!why.empty())
    VLOG(1) << "input_pacer: " << why;
  // The agent's descriptor is local to this thread, while the controller's is only shut down here
  // and closed by the destructor.
  if (agent_fd >= 0)
    ::close(agent_fd);
  ::shutdown(controller_fd_, SHUT_RDWR);
  // Messages still in the inbox are dropped with it; the other counters keep their last values.
  waiting_ = 0;
}

} // namespace ofdpa_sim
