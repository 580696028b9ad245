#pragma once
// Raw OpenFlow peers for the endpoint tests: a well-behaved switch that
// answers the endpoint's life checks and measures its own echo round trip,
// bounded floods, and the process's live heap and descriptors as the
// measures of what a peer costs.

#include <malloc.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <velt/common/csockaddr.h>
#include <velt/common/exception.h>
#include <velt/common/openflow/messages/cofmsg_flow_stats.h>

#include "../oftrans/conn_util.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PEER_UTIL_SANITIZER_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PEER_UTIL_SANITIZER_HEAP 1
#endif
#ifdef PEER_UTIL_SANITIZER_HEAP
#include <sanitizer/allocator_interface.h>
#endif

namespace peer_test {

using namespace oftrans_test;

// Bytes the process holds on its heap right now (a sanitizer's quarantine
// of freed blocks not included).
inline size_t heap_in_use() {
#ifdef PEER_UTIL_SANITIZER_HEAP
  return __sanitizer_get_current_allocated_bytes();
#else
  struct mallinfo2 mi = mallinfo2();
  return mi.uordblks + mi.hblkhd;
#endif
}

// The highest live heap seen while it runs, sampled every few ms.
class heap_watch {
public:
  heap_watch() : base(heap_in_use()), peak(base) {
    sampler = std::thread([this] {
      while (!stop.load()) {
        size_t now = heap_in_use();
        size_t p = peak.load();
        while (now > p && !peak.compare_exchange_weak(p, now)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  ~heap_watch() { finish(); }
  // Growth over the start, in MiB.
  double peak_growth_mib() {
    finish();
    return peak.load() > base ? double(peak.load() - base) / (1 << 20) : 0.0;
  }

private:
  void finish() {
    if (!stop.exchange(true) && sampler.joinable())
      sampler.join();
  }
  size_t base;
  std::atomic<size_t> peak;
  std::atomic<bool> stop{false};
  std::thread sampler;
};

// Listens with the endpoint on a free loopback port and returns it; a port
// taken meanwhile by someone else is tried again with another.
template <class listen_fn>
uint16_t listen_on_free_port(listen_fn &&listen) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    const uint16_t port = free_port();
    try {
      listen(velt::csockaddr(AF_INET, "127.0.0.1", port));
      return port;
    } catch (const velt::eSysCall &) {
    }
  }
  return 0;
}

// Writes all of b unless the peer stops taking data until the deadline;
// false then.
inline bool send_within(int fd, const std::vector<uint8_t> &b, std::chrono::steady_clock::time_point deadline) {
  size_t off = 0;
  while (off < b.size()) {
    ssize_t n = ::send(fd, b.data() + off, b.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      off += size_t(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
      return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return false;
    pollfd p{fd, POLLOUT, 0};
    poll(&p, 1, int(std::min<int64_t>(left.count(), 50)));
  }
  return true;
}

// Whether the endpoint closed the connection within the time, found out
// without reading anything from it.
inline bool closed_unread(int fd, int ms) {
  pollfd p{fd, POLLRDHUP, 0};
  return poll(&p, 1, ms) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// A flow statistics reply with `n` entries, about 100 bytes each.
inline std::vector<uint8_t> flow_stats_reply_bytes(uint32_t xid, uint16_t flags, uint32_t n) {
  velt::openflow::cofflowstatsarray flows(4);
  for (uint32_t i = 0; i < n; ++i) {
    auto &f = flows.add_flow_stats(i);
    f.set_table_id(60);
    f.set_priority(100);
    f.set_cookie(i);
    f.set_packet_count(i);
    f.set_match().set_matches().add_ofb_in_port(1 + i % 48);
    f.set_match().set_matches().add_ofb_eth_type(0x0800);
  }
  velt::openflow::cofmsg_flow_stats_reply m(4, xid, flags, flows);
  std::vector<uint8_t> b(m.length());
  m.pack(b.data(), b.size());
  return b;
}

// A switch that does what a switch should: it answers the endpoint's HELLO,
// FEATURES_REQUEST and life checks, reads everything, and measures the
// round trip of its own echo requests.
class good_switch {
public:
  good_switch(uint16_t port, uint64_t dpid) {
    fd = raw_connect(port);
    if (fd < 0)
      return;
    send_bytes(fd, hello_bytes(4, 1, {4}));
    auto req = read_until_type(fd, 5);
    if (req.size() != 8)
      return;
    send_bytes(fd, features_reply_bytes(xid_of(req), dpid, 0));
    up = true;
    reader = std::thread([this] { read_loop(); });
  }
  ~good_switch() {
    stop = true;
    if (reader.joinable())
      reader.join();
    if (fd >= 0)
      ::close(fd);
  }
  bool is_up() const { return up && !closed.load(); }
  bool was_closed() const { return closed.load(); }
  // Round trip of one echo in ms; the time waited when it never came back.
  double ping(std::chrono::milliseconds wait = std::chrono::milliseconds(2000)) {
    const uint32_t xid = ++last_xid;
    const auto start = std::chrono::steady_clock::now();
    {
      std::lock_guard<std::mutex> g(write_mu);
      send_bytes(fd, header(4, 2, 8, xid));
    }
    std::unique_lock<std::mutex> g(mu);
    cv.wait_for(g, wait, [&] { return echo_replies.count(xid) != 0; });
    auto end = echo_replies.count(xid) ? echo_replies[xid] : std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(end - start).count();
  }

private:
  void read_loop() {
    while (!stop.load()) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0)
        continue;
      auto m = read_msg(fd, 1000);
      if (m.size() < 8) {
        closed = true;
        return;
      }
      if (m[1] == 2) { // the endpoint's life check
        m[1] = 3;
        std::lock_guard<std::mutex> g(write_mu);
        send_bytes(fd, m);
      } else if (m[1] == 3) {
        std::lock_guard<std::mutex> g(mu);
        echo_replies[xid_of(m)] = std::chrono::steady_clock::now();
        cv.notify_all();
      }
    }
  }
  int fd = -1;
  bool up = false;
  std::atomic<bool> stop{false}, closed{false};
  std::atomic<uint32_t> last_xid{0x10000};
  std::thread reader;
  std::mutex write_mu, mu;
  std::condition_variable cv;
  std::map<uint32_t, std::chrono::steady_clock::time_point> echo_replies;
};

// Round trips of a good switch's echoes, taken every `every` until stopped.
class rtt_probe {
public:
  rtt_probe(good_switch &sw, std::chrono::milliseconds every) {
    prober = std::thread([this, &sw, every] {
      while (!stop.load()) {
        double ms = sw.ping();
        {
          std::lock_guard<std::mutex> g(mu);
          rtts.push_back(ms);
        }
        std::this_thread::sleep_for(every);
      }
    });
  }
  ~rtt_probe() { finish(); }
  // Median and largest round trip in ms, and how many probes went out.
  struct figures {
    double median = 0, max = 0;
    size_t n = 0;
  };
  figures finish() {
    if (!stop.exchange(true) && prober.joinable())
      prober.join();
    std::lock_guard<std::mutex> g(mu);
    figures f;
    f.n = rtts.size();
    if (!rtts.empty()) {
      auto v = rtts;
      std::sort(v.begin(), v.end());
      f.median = v[v.size() / 2];
      f.max = v.back();
    }
    return f;
  }

private:
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::vector<double> rtts;
  std::thread prober;
};

} // namespace peer_test
