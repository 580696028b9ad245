// The connections of the statistics API: accepted here rather than by gRPC,
// held to bounds, and relayed to the gRPC server through a socket pair each.
//
// gRPC enforces its limit of concurrent calls only once a client has
// acknowledged it, counts no resets, and takes as many connections as come:
// a client that never acknowledges the settings and never reads its
// answers, that resets each call as it opens it, or that sends header blocks
// without end makes the server spend memory and threads without bound. The
// relay reads the frame headers of both directions (nothing of the header
// blocks or messages) and closes a connection that breaks one of the
// bounds below; every other connection goes on unharmed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>

namespace quenta {

class api_connections {
public:
  struct limits {
    // Connections at once; beyond them new ones are closed at once.
    size_t connections = 64;
    // Calls open at once on a connection. The server announces fewer, which
    // a client heeds once it has the server's settings; before, it may
    // start a few more.
    size_t calls = 16;
    // Bytes of one header block (HEADERS and its CONTINUATION frames).
    size_t header_block = 16384;
    // Payload bytes of one frame (the server announces 16384).
    size_t frame = 16384;
    // Streams the client resets, and frames it sends, within one second.
    unsigned resets_per_second = 64;
    unsigned frames_per_second = 4096;
    // Bytes held for either side, and how long answers may wait for a
    // client that does not read them.
    size_t buffer = 65536;
    std::chrono::milliseconds stalled{10000};
    // Until the client preface is complete.
    std::chrono::milliseconds preface{5000};
    // Accepting is tried again after this pause when the process is out of
    // descriptors; the connection waits in the kernel's queue meanwhile.
    std::chrono::milliseconds accept_pause{200};
  };

  // Takes the listening socket. `to_grpc` receives the server's end of each
  // connection's socket pair and owns it from then on.
  api_connections(int listen_fd, std::function<void(int)> to_grpc, limits l);
  ~api_connections();
  api_connections(const api_connections &) = delete;
  api_connections &operator=(const api_connections &) = delete;

  // Relays on the calling thread until `stopped` (asked a few times a
  // second) says so; without it, for ever.
  void serve(const std::function<bool()> &stopped = {});

  // Connections open now.
  size_t open_connections() const;

  struct relay;

private:
  void accept_all();
  void close_relay(std::list<std::unique_ptr<relay>>::iterator it, const char *why);
  // Each kind of complaint goes to the log at most every ten seconds.
  bool complaint_due(const char *what);

  const int listen_fd;
  const std::function<void(int)> to_grpc;
  const limits lim;
  std::list<std::unique_ptr<relay>> relays;
  std::chrono::steady_clock::time_point accept_again{};
  std::map<const char *, std::chrono::steady_clock::time_point> next_complaint;
  std::atomic<size_t> open{0};
};

} // namespace quenta
