// libFuzzer entry: an arbitrary byte stream from the peer through the whole
// receive path of a connected connection on loopback: framing, decoding,
// negotiation, the receive queues, delivery and the joining of split
// replies, with the stream ending or reset at any point while the
// application thread may still be at work.
//
// The first input byte sets the scene: bit 0 this side is the controller,
// bit 1 a valid handshake goes first, bit 2 the peer resets instead of
// closing, bits 3-4 the peer's version (1.0, 1.2, 1.3). When the connection
// comes up at 1.3, this side has three multipart requests outstanding
// (xids 1 flow statistics, 2 table features, 3 port descriptions), so that
// replies to them are joined.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <velt/common/cvelconn.h>
#include <velt/common/openflow/messages/cofmsg.h>
#include <velt/common/openflow/messages/cofmsg_flow_stats.h>
#include <velt/common/openflow/messages/cofmsg_port_desc_stats.h>
#include <velt/common/openflow/messages/cofmsg_table_features_stats.h>

namespace {
using namespace velt;
using namespace velt::openflow;
using clock_type = std::chrono::steady_clock;

// The owner: takes every message, and tells when the connection has ended.
class owner : public cvelconn_env {
public:
  void handle_established(cvelconn &, uint8_t) override { mark(up); }
  void handle_connect_refused(cvelconn &) override {}
  void handle_connect_failed(cvelconn &) override {}
  void handle_accept_failed(cvelconn &) override { mark(down); }
  void handle_negotiation_failed(cvelconn &) override {}
  void handle_closed(cvelconn &) override { mark(down); }
  void handle_recv(cvelconn &, cofmsg *msg) override {
    (void)msg->str();
    delete msg;
  }
  void congestion_occurred_indication(cvelconn &) override {}
  void congestion_solved_indication(cvelconn &) override {}
  void handle_transaction_timeout(cvelconn &, uint32_t, uint8_t, uint16_t) override {}

  bool wait(bool &what, std::chrono::milliseconds t) {
    std::unique_lock<std::mutex> g(mu);
    return cv.wait_for(g, t, [&] { return what; });
  }
  bool is(bool &what) {
    std::lock_guard<std::mutex> g(mu);
    return what;
  }
  bool up = false, down = false;

private:
  void mark(bool &what) {
    std::lock_guard<std::mutex> g(mu);
    what = true;
    cv.notify_all();
  }
  std::mutex mu;
  std::condition_variable cv;
};

int listener(uint16_t &port) {
  static int fd = -1;
  static uint16_t bound = 0;
  if (fd < 0) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) < 0 || ::listen(fd, 8) < 0)
      abort();
    socklen_t l = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &l);
    bound = ntohs(a.sin_port);
  }
  port = bound;
  return fd;
}

// Reads and drops whatever the connection sends, so that it never stalls
// on a full buffer; keeps the last FEATURES_REQUEST's xid.
struct drain {
  int fd;
  std::vector<uint8_t> pending;
  int64_t features_xid = -1;
  void once(int ms) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0)
      return;
    uint8_t buf[65536];
    ssize_t n = ::recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
    if (n <= 0)
      return;
    pending.insert(pending.end(), buf, buf + n);
    while (pending.size() >= 8) {
      size_t len = size_t(pending[2]) << 8 | pending[3];
      if (len < 8 || pending.size() < len)
        break;
      if (pending[1] == 5)
        features_xid = int64_t(pending[4]) << 24 | pending[5] << 16 | pending[6] << 8 | pending[7];
      pending.erase(pending.begin(), pending.begin() + len);
    }
  }
};

// Writes b while draining the other direction; gives up at the deadline.
void write_all(int fd, drain &d, const uint8_t *b, size_t n, clock_type::time_point deadline) {
  size_t off = 0;
  while (off < n && clock_type::now() < deadline) {
    ssize_t w = ::send(fd, b + off, n - off, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (w > 0)
      off += size_t(w);
    else if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
      return;
    d.once(w > 0 ? 0 : 5);
  }
}

std::vector<uint8_t> hello(uint8_t version) {
  std::vector<uint8_t> m = {version, 0, 0, 16, 0, 0, 0, 1, 0, 1, 0, 8, 0, 0, 0, uint8_t(1u << version)};
  if (version != 4)
    m.resize(8), m[3] = 8;
  return m;
}

std::vector<uint8_t> features_reply(uint32_t xid) {
  std::vector<uint8_t> m(32, 0);
  m[0] = 4, m[1] = 6, m[3] = 32;
  m[4] = uint8_t(xid >> 24), m[5] = uint8_t(xid >> 16), m[6] = uint8_t(xid >> 8), m[7] = uint8_t(xid);
  m[15] = 0x42;
  return m;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1)
    return 0;
  const uint8_t scene = data[0];
  const bool we_control = scene & 1, handshake = scene & 2, reset = scene & 4;
  static const uint8_t peer_versions[] = {1, 3, 4};
  const uint8_t version = peer_versions[(scene >> 3) % 3];
  ++data, --size;

  uint16_t port;
  const int lfd = listener(port);
  const int peer = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // libFuzzer's timer signal (-timeout) can interrupt the connect on a busy
  // machine: the connection then completes on its own, and the accept is
  // simply called again.
  int rc = ::connect(peer, reinterpret_cast<sockaddr *>(&a), sizeof(a));
  if (rc < 0 && errno == EINTR) {
    pollfd p{peer, POLLOUT, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    int err = 0;
    socklen_t len = sizeof(err);
    rc = ::getsockopt(peer, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0 ? 0 : -1;
    errno = err;
  }
  if (rc < 0) {
    fprintf(stderr, "connect to the listener: %s\n", strerror(errno));
    abort();
  }
  int sd;
  do {
    sd = ::accept(lfd, nullptr, nullptr);
  } while (sd < 0 && errno == EINTR);
  if (sd < 0) {
    fprintf(stderr, "accept: %s\n", strerror(errno));
    abort();
  }

  owner env;
  auto *conn = new cvelconn(&env);
  cofhello_elem_versionbitmap offer;
  for (uint8_t v : {1, 3, 4})
    offer.add_ofp_version(v);
  conn->tcp_accept(sd, offer, we_control ? cvelconn::MODE_PEER_IS_DATAPATH : cvelconn::MODE_PEER_IS_CONTROLLER);

  const auto deadline = clock_type::now() + std::chrono::seconds(2);
  drain d{peer, {}};
  if (handshake) {
    auto h = hello(version);
    write_all(peer, d, h.data(), h.size(), deadline);
    if (we_control && version == 4) {
      while (d.features_xid < 0 && clock_type::now() < deadline)
        d.once(5);
      auto f = features_reply(uint32_t(d.features_xid));
      write_all(peer, d, f.data(), f.size(), deadline);
    }
    if (env.wait(env.up, std::chrono::milliseconds(1000)) && version == 4) {
      const ctimespec expiry = ctimespec::now() + ctimespec(30, 0);
      conn->send_message(new cofmsg_flow_stats_request(4, 1, 0, cofflow_stats_request(4)), expiry);
      conn->send_message(new cofmsg_table_features_stats_request(4, 2, 0, coftables(4)), expiry);
      conn->send_message(new cofmsg_port_desc_stats_request(4, 3, 0), expiry);
    }
  }
  write_all(peer, d, data, size, deadline);
  if (reset) {
    linger l{1, 0};
    setsockopt(peer, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
  } else {
    ::shutdown(peer, SHUT_WR);
  }
  // The connection sees the end of the stream; it must report it once all
  // it took in is dealt with, and never hang on the way.
  while (!env.is(env.down) && clock_type::now() < deadline + std::chrono::seconds(2)) {
    d.once(5);
    if (reset)
      break;
  }
  ::close(peer);
  if (!env.wait(env.down, std::chrono::milliseconds(4000)))
    abort(); // the end of the stream was never reported
  delete conn;
  return 0;
}
