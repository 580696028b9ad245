// A statistics client that misbehaves, written with raw HTTP/2 frames on a
// TCP connection: it opens calls and never reads their answers, resets each
// call as soon as it has opened it, sends header blocks that never end, or
// connects and says nothing at all. What the server does about it is
// measured from outside (its threads and memory, and whether a good client
// is answered meanwhile).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace stats_test {

class h2_peer {
public:
  // Connects to 127.0.0.1:port; connected() tells whether it worked.
  explicit h2_peer(uint16_t port = 5000);
  ~h2_peer();
  h2_peer(const h2_peer &) = delete;
  h2_peer &operator=(const h2_peer &) = delete;

  bool connected() const { return fd_ >= 0; }

  // The client preface and an empty SETTINGS frame.
  bool preface();
  // n GetStatistics calls, each complete (headers and an empty request),
  // whose answers are never read; all in one write.
  bool unread_calls(int n);
  // n calls, each reset (RST_STREAM, CANCEL) right after its headers; all in
  // one write.
  bool rapid_resets(int n);
  // A header block of one HEADERS frame and n CONTINUATION frames of
  // `chunk` bytes each, never ended.
  bool endless_headers(int n, size_t chunk);

  // One frame of a type the server ignores (PRIORITY-free, stream 0),
  // `length` payload bytes long.
  bool frame_of_length(size_t length);
  // Bytes as they are.
  bool send_raw(const std::string &bytes) { return send_all(bytes); }

  // Whether the server has closed the connection (reads and drops what it
  // sent); waits up to `ms` milliseconds.
  bool closed_by_server(int ms);

private:
  static std::string frame_bytes(uint8_t type, uint8_t flags, uint32_t stream,
                                 const std::string &payload);
  bool frame(uint8_t type, uint8_t flags, uint32_t stream, const std::string &payload);
  bool send_all(const std::string &bytes);
  std::string call_headers() const;

  int fd_ = -1;
  bool closed_ = false;
  uint16_t port_;
  uint32_t next_stream_ = 1;
};

// Peers that misbehave at once, each on a connection and a thread of its
// own: after the preface each repeats its round until the round says it is
// done or the flood is stopped. The connections stay open until the flood
// goes.
class h2_flood {
public:
  using round = std::function<bool(h2_peer &)>;
  h2_flood(int connections, round r, uint16_t port = 5000);
  // Stops the rounds and closes the connections.
  ~h2_flood();
  h2_flood(const h2_flood &) = delete;
  h2_flood &operator=(const h2_flood &) = delete;

  // Ends the rounds; the connections stay open.
  void stop();

private:
  const round round_;
  std::atomic<bool> stop_{false};
  std::vector<std::unique_ptr<h2_peer>> peers_;
  std::vector<std::thread> threads_;
};

// Threads and resident memory (kB) of a process, from /proc/<pid>/status;
// -1 when it is gone.
struct process_figures {
  long threads = -1;
  long rss_kb = -1;
};
process_figures figures_of(pid_t pid);

} // namespace stats_test
