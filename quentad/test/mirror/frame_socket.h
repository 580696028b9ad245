// A raw AF_PACKET socket on one interface, to send frames into Linux's
// transmit path of a port device and to capture what it receives.
#pragma once

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace quenta::test {

constexpr uint16_t test_ethertype = 0x88b5; // IEEE local experimental

// A frame of the test's own ethertype: destination, source, type, payload
// bytes counting up from seed.
inline std::vector<uint8_t> test_frame(size_t len, uint8_t seed = 0) {
  std::vector<uint8_t> f(len);
  const uint8_t dst[6] = {0x02, 0, 0, 0, 0, 0xaa};
  const uint8_t src[6] = {0x02, 0, 0, 0, 0, 0xbb};
  std::copy(dst, dst + 6, f.begin());
  std::copy(src, src + 6, f.begin() + 6);
  f[12] = test_ethertype >> 8;
  f[13] = test_ethertype & 0xff;
  for (size_t i = 14; i < len; ++i)
    f[i] = static_cast<uint8_t>(seed + i);
  return f;
}

// The same with one 802.1Q tag in front of the type.
inline std::vector<uint8_t> tagged_test_frame(size_t len, uint16_t vid) {
  std::vector<uint8_t> f = test_frame(len);
  const uint8_t tag[4] = {0x81, 0x00, static_cast<uint8_t>(vid >> 8),
                          static_cast<uint8_t>(vid & 0xff)};
  f.insert(f.begin() + 12, tag, tag + 4);
  f.resize(len);
  return f;
}

// Whether a frame is one of the test's, tagged or not.
inline bool is_test_frame(const std::vector<uint8_t> &f) {
  size_t type_at = f.size() >= 16 && f[12] == 0x81 && f[13] == 0x00 ? 16 : 12;
  return f.size() >= type_at + 2 &&
         (f[type_at] << 8 | f[type_at + 1]) == test_ethertype;
}

// Frames sent on a device before the kernel's link watch has started its
// transmit queue, after the carrier came, are dropped by the kernel (the
// queue is "noop" until then), not by us: waits until the device sends.
// The device's root queue is no sign of it: that is set when the device
// comes up, carrier or not. The link watch sets the operational state
// "up" and then starts the queue, both under the routing lock, which a
// queue dump takes as well: a dump after "up" was seen comes after the
// start.
inline bool wait_transmitting(const std::string &ifname,
                              std::chrono::milliseconds limit =
                                  std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const std::string operstate = "/sys/class/net/" + ifname + "/operstate";
  const std::string cmd = "tc qdisc show dev " + ifname + " 2>&1";
  do {
    std::string state;
    if (FILE *f = fopen(operstate.c_str(), "r")) {
      char buf[32] = {};
      if (fgets(buf, sizeof(buf), f))
        state = buf;
      fclose(f);
    }
    if (state == "up\n") {
      std::string out;
      if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof(buf), p))
          out += buf;
        if (pclose(p) == 0 && out.find("qdisc noop") == std::string::npos)
          return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

class frame_socket {
public:
  explicit frame_socket(const std::string &ifname) {
    fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    sockaddr_ll sll{};
    sll.sll_family = AF_PACKET;
    sll.sll_protocol = htons(ETH_P_ALL);
    sll.sll_ifindex = static_cast<int>(if_nametoindex(ifname.c_str()));
    ifindex = sll.sll_ifindex;
    if (fd >= 0 &&
        bind(fd, reinterpret_cast<sockaddr *>(&sll), sizeof(sll)) != 0) {
      close(fd);
      fd = -1;
    }
  }
  ~frame_socket() {
    if (fd >= 0)
      close(fd);
  }
  frame_socket(const frame_socket &) = delete;
  frame_socket &operator=(const frame_socket &) = delete;

  bool ok() const { return fd >= 0 && ifindex > 0; }

  bool send(const std::vector<uint8_t> &frame) {
    return ::send(fd, frame.data(), frame.size(), 0) ==
           static_cast<ssize_t>(frame.size());
  }

  // The next frame of the test's ethertype that the interface received
  // (not one it sent), or an empty frame after the timeout.
  std::vector<uint8_t> receive(std::chrono::milliseconds timeout =
                                   std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<uint8_t> buf(65536);
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0)
        return {};
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
        continue;
      sockaddr_ll from{};
      socklen_t fromlen = sizeof(from);
      ssize_t n = recvfrom(fd, buf.data(), buf.size(), 0,
                           reinterpret_cast<sockaddr *>(&from), &fromlen);
      if (n < 14 || from.sll_pkttype == PACKET_OUTGOING)
        continue;
      std::vector<uint8_t> frame(buf.begin(), buf.begin() + n);
      if (is_test_frame(frame))
        return frame;
    }
  }

private:
  int fd = -1;
  int ifindex = 0;
};

} // namespace quenta::test
