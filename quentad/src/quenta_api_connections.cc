/*
 * Passes the bytes of statistics connections through to gRPC over a socket pair, reading the
 * HTTP/2 frame headers on the way so that a client over its limits is cut off. serve() is one poll
 * loop on the calling thread: it moves bytes between the two sockets of each relay, then closes
 * the relays that failed or ran out of time, and accepts new connections last. gRPC gets a
 * connection only once the client's whole preface has come; until then the bytes wait in the
 * relay. The loop changes the list of relays without a lock, so serve() must run on one thread.
 */
#include "quenta_api_connections.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <glog/logging.h>

namespace quenta {

namespace {

using steady = std::chrono::steady_clock;

enum : uint8_t { DATA = 0, HEADERS = 1, RST_STREAM = 3, CONTINUATION = 9 };
enum : uint8_t { END_STREAM = 1, END_HEADERS = 4 };
constexpr size_t frame_header_size = 9;
const char client_preface[] = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
// Less the literal's terminating NUL, which is not sent: 24 bytes.
constexpr size_t client_preface_size = sizeof(client_preface) - 1;
constexpr auto complaint_interval = std::chrono::seconds(10);

// Counts events in the current one-second window.
struct rate {
  steady::time_point window{};
  unsigned count = 0;
  // False once more than `limit` happened within the window.
  bool add(steady::time_point now, unsigned limit) {
    // A window starts with the first event after the last one ran out, so nearly twice the limit
    // can fall within one second across a boundary. With a limit of 3, the fourth event of a
    // window gives false.
    if (now - window >= std::chrono::seconds(1)) {
      window = now;
      count = 0;
    }
    return ++count <= limit;
  }
};

// The frame headers of one direction, taken from the bytes as they pass.
struct frame_reader {
  size_t preface_left = 0; // bytes of the client preface still to come
  uint8_t head[frame_header_size];
  // Header bytes gathered so far; a header may be split over several reads, so this is kept
  // between calls of feed.
  size_t head_len = 0;
  size_t payload_left = 0;

  // Calls on_frame(type, flags, stream, length) for each frame header; stops
  // at the first false and returns it.
  template <typename F> bool feed(const char *p, size_t n, F &&on_frame) {
    // Each pass is in one of three states: preface, payload to skip, or header. A read can end
    // anywhere, so each state takes what there is and leaves its counter for the next call.
    while (n > 0) {
      if (preface_left > 0) {
        const size_t take = std::min(n, preface_left);
        // A preface that comes as 10 and then 14 bytes is compared from offset 24 - 24 = 0, then
        // from 24 - 14 = 10.
        const size_t at = client_preface_size - preface_left;
        if (std::memcmp(p, client_preface + at, take) != 0)
          return false;
        preface_left -= take;
        p += take;
        n -= take;
      } else if (payload_left > 0) {
        const size_t take = std::min(n, payload_left);
        payload_left -= take;
        p += take;
        n -= take;
      } else {
        const size_t take = std::min(n, frame_header_size - head_len);
        std::memcpy(head + head_len, p, take);
        head_len += take;
        p += take;
        n -= take;
        if (head_len < frame_header_size)
          break;
        head_len = 0;
        // 24 bits, big-endian, without the 9 header bytes: 00 40 00 gives 16384. After a length of
        // 0 the next byte begins another header.
        payload_left = size_t{head[0]} << 16 | size_t{head[1]} << 8 | head[2];
        const uint32_t stream = (uint32_t{head[5]} << 24 | uint32_t{head[6]} << 16 | uint32_t{head[7]} << 8 |
                                 head[8]) &
                                0x7fffffff;
        // Runs before the payload is looked at, so a frame that is too long is refused on its
        // header alone.
        if (!on_frame(head[3], head[4], stream, payload_left))
          return false;
      }
    }
    return true;
  }
};

} // namespace

struct api_connections::relay {
  int client = -1;
  int server = -1; // our end of the socket pair; -1 until the preface came
  // Bytes read from one side and not yet written to the other; to_server also holds the preface
  // while there is no server end.
  std::string to_server, to_client;
  frame_reader up, down;
  // Streams opened by the client and not yet ended by the server's END_STREAM or by a reset from
  // either side. The client's own END_STREAM does not count, since the answer is still due.
  std::set<uint32_t> calls;
  size_t header_block = 0;
  bool in_header_block = false;
  rate resets, frames;
  steady::time_point deadline;      // of the preface
  steady::time_point last_progress; // of writes to the client
  bool server_done = false;         // gRPC closed its end

  ~relay() {
    if (client >= 0)
      ::close(client);
    if (server >= 0)
      ::close(server);
  }

  // A frame from the client; the reason to close the connection, or null.
  const char *client_frame(uint8_t type, uint8_t flags, uint32_t stream, size_t length, const limits &lim,
                           steady::time_point now) {
    // Checked first and for each frame type, as empty frames would pass the size limits in any
    // number.
    if (!frames.add(now, lim.frames_per_second))
      return "too many frames";
    if (length > lim.frame)
      return "frame too large";
    // HTTP/2 allows nothing between HEADERS and the CONTINUATION frames of its block, on any
    // stream. That is why one header_block counter is enough for the whole connection.
    if (in_header_block && type != CONTINUATION)
      return "header block interrupted";
    if (type == HEADERS || type == CONTINUATION) {
      if (type == HEADERS && !in_header_block) {
        header_block = 0;
        in_header_block = true;
        // HEADERS on a stream already counted, such as trailers, is no new call. The insertion
        // comes before the comparison: with a limit of 8, the ninth open call ends the connection.
        if (stream != 0 && !calls.count(stream)) {
          calls.insert(stream);
          if (calls.size() > lim.calls)
            return "too many calls at once";
        }
      }
      // Summed over the whole block, since many CONTINUATION frames can each keep within the frame
      // limit.
      header_block += length;
      if (header_block > lim.header_block)
        return "header block too large";
      if (flags & END_HEADERS)
        in_header_block = false;
    } else if (type == RST_STREAM) {
      // A reset call leaves the set at once, so calls opened and reset in turn never reach the
      // limit on open calls; the rate of resets bounds them instead.
      calls.erase(stream);
      if (!resets.add(now, lim.resets_per_second))
        return "too many calls reset";
    }
    return nullptr;
  }

  // A frame from the server: the end of a call.
  void server_frame(uint8_t type, uint8_t flags, uint32_t stream) {
    // The type is checked along with the flag because bit 1 means ACK on SETTINGS and PING frames.
    if (type == RST_STREAM || ((type == HEADERS || type == DATA) && (flags & END_STREAM)))
      calls.erase(stream);
  }
};

// Takes over listen_fd, which the destructor closes. It must be non-blocking, as accept_all
// accepts until nothing is left.
api_connections::api_connections(int listen_fd, std::function<void(int)> to_grpc, limits l)
    : listen_fd(listen_fd), to_grpc(std::move(to_grpc)), lim(l) {}

api_connections::~api_connections() {
  relays.clear();
  ::close(listen_fd);
}

size_t api_connections::open_connections() const { return open.load(); }

bool api_connections::complaint_due(const char *what) {
  const auto now = steady::now();
  // Each kind of complaint has its own interval, so a frequent one does not silence the others. A
  // new entry holds the clock's epoch, which lets the first complaint through.
  auto &next = next_complaint[what];
  if (now < next)
    return false;
  next = now + complaint_interval;
  return true;
}

// A null reason marks an ordinary end and is not logged. Erasing the relay closes its sockets and
// invalidates the iterator.
void api_connections::close_relay(std::list<std::unique_ptr<relay>>::iterator it, const char *why) {
  if (why) {
    VLOG(1) << "runGRPCServer: statistics connection closed: " << why;
    if (complaint_due(why))
      LOG(WARNING) << "runGRPCServer: statistics connection closed: " << why;
  }
  relays.erase(it);
  open = relays.size();
}

void api_connections::accept_all() {
  for (;;) {
    const int conn = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (conn < 0) {
      const int err = errno;
      if (err == EINTR || err == ECONNABORTED)
        continue;
      if (err == EAGAIN || err == EWOULDBLOCK)
        return;
      if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
        // The waiting connection keeps the listening socket readable, so polling it again at once
        // would spin; serve() leaves it out until accept_again.
        accept_again = steady::now() + lim.accept_pause;
        if (complaint_due("accept"))
          LOG(ERROR) << "runGRPCServer: cannot accept a statistics connection: " << std::strerror(err)
                     << "; trying again";
        return;
      }
      LOG(ERROR) << "runGRPCServer: accept failed: " << std::strerror(err);
      return;
    }
    // Surplus connections are accepted and closed rather than left in the backlog, where they
    // would wake every poll.
    if (relays.size() >= lim.connections) {
      if (complaint_due("full"))
        LOG(WARNING) << "runGRPCServer: " << lim.connections << " statistics connections are open, refusing more";
      ::close(conn);
      continue;
    }
    auto r = std::make_unique<relay>();
    r->client = conn;
    r->up.preface_left = client_preface_size;
    r->deadline = steady::now() + lim.preface;
    relays.push_back(std::move(r));
    open = relays.size();
  }
}

void api_connections::serve(const std::function<bool()> &stopped) {
  std::vector<pollfd> fds;
  std::vector<std::list<std::unique_ptr<relay>>::iterator> owners;
  char buf[16384];
  while (!stopped || !stopped()) {
    auto now = steady::now();
    const bool accepting = now >= accept_again;
    fds.clear();
    owners.clear();
    // The longest sleep; shorter with a stop predicate, which is only asked between polls.
    auto wake = now + std::chrono::milliseconds(stopped ? 100 : 1000);
    if (accepting)
      fds.push_back(pollfd{listen_fd, POLLIN, 0});
    else
      wake = std::min(wake, accept_again);
    for (auto it = relays.begin(); it != relays.end(); ++it) {
      relay &r = **it;
      // Reading stops while the other side is behind, which bounds the buffer: it starts a read
      // below lim.buffer and so ends less than one buf above it.
      short client_events = r.to_server.size() < lim.buffer && !r.server_done ? POLLIN : 0;
      if (!r.to_client.empty())
        client_events |= POLLOUT;
      fds.push_back(pollfd{r.client, client_events, 0});
      owners.push_back(it);
      if (r.server >= 0) {
        short server_events = r.to_client.size() < lim.buffer && !r.server_done ? POLLIN : 0;
        if (!r.to_server.empty())
          server_events |= POLLOUT;
        fds.push_back(pollfd{r.server, server_events, 0});
        owners.push_back(it);
      } else {
        wake = std::min(wake, r.deadline);
      }
      if (!r.to_client.empty())
        wake = std::min(wake, r.last_progress + lim.stalled);
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count();
    // The cast drops fractions, so 1 ms is added: 2.7 ms left becomes 3, not 2, and the loop does
    // not wake just before a deadline and spin.
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(wait, 0) + 1));
    if (ready < 0 && errno != EINTR) {
      LOG(ERROR) << "runGRPCServer: poll failed: " << std::strerror(errno);
      continue;
    }
    now = steady::now();

    // Each relay's descriptors, handled once; the ones to close are closed
    // after the pass.
    std::set<relay *> failed;
    std::vector<std::pair<relay *, const char *>> reasons;
    const size_t first = accepting ? 1 : 0;
    for (size_t i = first; ready > 0 && i < fds.size(); ++i) {
      // The listening socket, when polled, takes fds[0] but has no owner, hence the shift by
      // first.
      relay &r = **owners[i - first];
      if (failed.count(&r) || fds[i].revents == 0)
        continue;
      const bool is_client = fds[i].fd == r.client;
      const char *why = nullptr;
      if (fds[i].revents & POLLOUT) {
        std::string &out = is_client ? r.to_client : r.to_server;
        // May send only part; the rest stays at the front of the buffer. MSG_NOSIGNAL turns a
        // closed peer into an error instead of a SIGPIPE that would end the process.
        const ssize_t n = ::send(fds[i].fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
          out.erase(0, static_cast<size_t>(n));
          if (is_client)
            r.last_progress = now;
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          why = is_client ? nullptr : "server end failed";
          failed.insert(&r);
        }
      }
      if (!failed.count(&r) && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
        const ssize_t n = ::recv(fds[i].fd, buf, sizeof(buf), MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
          if (is_client)
            failed.insert(&r); // the client went
          else
            r.server_done = true; // gRPC closed: what it sent still goes out
        } else if (n > 0 && is_client) {
          const bool ok = r.up.feed(buf, static_cast<size_t>(n), [&](uint8_t type, uint8_t flags, uint32_t stream,
                                                                     size_t length) {
            return (why = r.client_frame(type, flags, stream, length, lim, now)) == nullptr;
          });
          if (!ok) {
            // client_frame gives a reason with each refusal, so a missing one means the preface
            // did not match.
            if (!why)
              why = "not HTTP/2";
            failed.insert(&r);
          } else {
            // Only after the whole chunk passed, so no byte of a chunk with a refused frame
            // reaches gRPC.
            r.to_server.append(buf, static_cast<size_t>(n));
          }
        } else if (n > 0) {
          r.down.feed(buf, static_cast<size_t>(n), [&](uint8_t type, uint8_t flags, uint32_t stream, size_t) {
            r.server_frame(type, flags, stream);
            return true;
          });
          r.to_client.append(buf, static_cast<size_t>(n));
        }
      }
      if (why)
        reasons.emplace_back(&r, why);
    }

    for (auto it = relays.begin(); it != relays.end();) {
      relay &r = **it;
      const char *why = nullptr;
      bool close = failed.count(&r) > 0;
      for (const auto &reason : reasons)
        if (reason.first == &r)
          why = reason.second;
      // The preface is complete: gRPC gets the connection.
      if (!close && r.server < 0 && r.up.preface_left == 0) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
          close = true;
          why = "no socket pair";
        } else {
          // The relay keeps and later closes pair[0] only; pair[1] is handed to to_grpc. The bytes
          // held so far, preface included, go out from the next poll on.
          r.server = pair[0];
          r.last_progress = now;
          to_grpc(pair[1]);
        }
      }
      // Comes after the hand-over, so a preface completed in this very pass still counts.
      if (!close && r.server < 0 && now >= r.deadline) {
        close = true;
        why = "no HTTP/2 preface in time";
      }
      if (!close && !r.to_client.empty() && now - r.last_progress >= lim.stalled) {
        close = true;
        why = "answers not read";
      }
      if (!close && r.server_done && r.to_client.empty())
        close = true;
      // Taken before close_relay, which erases the element that it points to.
      auto next = std::next(it);
      if (close)
        close_relay(it, why);
      it = next;
    }

    // Uses the value of accepting from before the poll, as fds[0] is a client's socket otherwise.
    // Coming after the closing pass, it can fill the places just freed.
    if (accepting && ready > 0 && fds[0].revents)
      accept_all();
  }
}

} // namespace quenta
