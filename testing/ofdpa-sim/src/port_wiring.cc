/*
 * Keeps one raw packet socket per port in sockets_ and reads them all from a single thread, which
 * polls them together with an eventfd. attach and detach change the map under mutex_ and then
 * write to the eventfd, so that run builds a new poll set. send works on the caller's thread under
 * the same mutex. Received frames reach on_frame_ on the reader thread with the mutex released.
 * stop ends that thread but leaves the sockets open until destruction.
 */
#include "port_wiring.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <glog/logging.h>

namespace ofdpa_sim {
namespace {

#ifndef PACKET_IGNORE_OUTGOING
// For headers that lack the constant; attach ignores a kernel that rejects the option.
#define PACKET_IGNORE_OUTGOING 23
#endif

// Reads errno, so call it before anything else, such as close, can change it.
std::string sys_error(const std::string &what) { return what + ": " + std::strerror(errno); }

// Sets the interface up; the caller made it and may have left it down.
bool set_up(int fd, const std::string &ifname) {
  ifreq ifr{};
  // ifr starts zeroed and the last byte is never written, so the name stays terminated.
  std::strncpy(ifr.ifr_name, ifname.c_str(), IFNAMSIZ - 1);
  if (::ioctl(fd, SIOCGIFFLAGS, &ifr) != 0)
    return false;
  if (ifr.ifr_flags & IFF_UP)
    return true;
  // Adds to the flags just read, so the others are kept.
  ifr.ifr_flags |= IFF_UP;
  return ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
}

// One frame from the socket, with a tag the kernel took off put back at byte
// 12; empty for none, for our own sends and for runts.
std::vector<uint8_t> read_frame(int fd) {
  // The four extra bytes leave capacity for a tag to be inserted later without reallocating.
  std::vector<uint8_t> frame(65536 + 4);
  sockaddr_ll from{};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(tpacket_auxdata))];
  iovec iov{frame.data() + 4, frame.size() - 4};
  msghdr msg{};
  msg.msg_name = &from;
  msg.msg_namelen = sizeof from;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  const ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT);
  // A failed receive returns -1 and is caught here too. At least 14 bytes also means that byte 12
  // exists for the insertion below.
  if (n < 14 || from.sll_pkttype == PACKET_OUTGOING)
    return {};
  frame.erase(frame.begin(), frame.begin() + 4);
  frame.resize(static_cast<size_t>(n));
  for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_PACKET || c->cmsg_type != PACKET_AUXDATA ||
        c->cmsg_len < CMSG_LEN(sizeof(tpacket_auxdata)))
      continue;
    tpacket_auxdata aux;
    std::memcpy(&aux, CMSG_DATA(c), sizeof aux);
    if (!(aux.tp_status & TP_STATUS_VLAN_VALID))
      continue;
    // Without a reported TPID the tag is taken as 0x8100; VLAN 5 at priority 0 then becomes 81 00
    // 00 05.
    const uint16_t tpid = (aux.tp_status & TP_STATUS_VLAN_TPID_VALID) ? aux.tp_vlan_tpid : ETH_P_8021Q;
    const uint8_t tag[4] = {static_cast<uint8_t>(tpid >> 8), static_cast<uint8_t>(tpid),
                            static_cast<uint8_t>(aux.tp_vlan_tci >> 8), static_cast<uint8_t>(aux.tp_vlan_tci)};
    frame.insert(frame.begin() + 12, tag, tag + 4);
  }
  return frame;
}

} // namespace

port_wiring::port_wiring(receiver on_frame) : on_frame_(std::move(on_frame)) {
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0)
    throw std::runtime_error(sys_error("eventfd"));
  // Started last, because run uses wake_fd_ at once.
  reader_ = std::thread([this] { run(); });
}

port_wiring::~port_wiring() {
  // The reader must be gone before its descriptors are closed.
  stop();
  for (const auto &s : sockets_)
    ::close(s.second);
  ::close(wake_fd_);
}

void port_wiring::stop() {
  // Set before the wake, so that the woken reader sees it. Must not be called from on_frame_,
  // where the reader would join itself.
  stopping_ = true;
  wake();
  // Lets the destructor call stop again after an explicit stop.
  if (reader_.joinable())
    reader_.join();
}

void port_wiring::wake() {
  const uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
}

std::string port_wiring::attach(uint32_t port, const std::string &ifname) {
  const unsigned ifindex = if_nametoindex(ifname.c_str());
  if (ifindex == 0)
    return "no interface " + ifname;
  const int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(ETH_P_ALL));
  if (fd < 0)
    return sys_error("packet socket");
  const int on = 1;
  packet_mreq promisc{};
  promisc.mr_ifindex = static_cast<int>(ifindex);
  promisc.mr_type = PACKET_MR_PROMISC;
  sockaddr_ll addr{};
  addr.sll_family = AF_PACKET;
  addr.sll_protocol = htons(ETH_P_ALL);
  addr.sll_ifindex = static_cast<int>(ifindex);
  std::string error;
  if (!set_up(fd, ifname))
    error = sys_error("setting " + ifname + " up");
  else if (::setsockopt(fd, SOL_PACKET, PACKET_AUXDATA, &on, sizeof on) != 0)
    error = sys_error("PACKET_AUXDATA");
  else if (::setsockopt(fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &promisc, sizeof promisc) != 0)
    error = sys_error("promiscuous mode");
  else if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
    error = sys_error("bind to " + ifname);
  // The error text is already built, so close cannot spoil its errno.
  if (!error.empty()) {
    ::close(fd);
    return error;
  }
  // Our own sends are not received again (older kernels: read_frame skips them).
  ::setsockopt(fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &on, sizeof on);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sockets_.find(port);
    // Attaching a port again replaces its socket.
    if (it != sockets_.end())
      ::close(it->second);
    sockets_[port] = fd;
  }
  wake();
  return "";
}

void port_wiring::detach(uint32_t port) {
  // Closing under the mutex keeps the descriptor from vanishing while read_frame or send uses it.
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sockets_.find(port);
  if (it == sockets_.end())
    return;
  ::close(it->second);
  sockets_.erase(it);
  wake();
}

bool port_wiring::send(uint32_t port, const std::vector<uint8_t> &frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sockets_.find(port);
  if (it == sockets_.end() || frame.size() < 14)
    return false;
  // Does not wait: a frame that the socket cannot take now is dropped and reported as false.
  const ssize_t n = ::send(it->second, frame.data(), frame.size(), MSG_DONTWAIT);
  if (n != static_cast<ssize_t>(frame.size())) {
    VLOG(1) << "port " << port << ": frame of " << frame.size() << " bytes not sent: " << std::strerror(errno);
    return false;
  }
  return true;
}

void port_wiring::run() {
  while (!stopping_) {
    std::vector<pollfd> fds = {{wake_fd_, POLLIN, 0}};
    // Entry 0 stands for the eventfd, so ports[i] belongs to fds[i].
    std::vector<uint32_t> ports = {0};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const auto &s : sockets_) {
        fds.push_back({s.second, POLLIN, 0});
        ports.push_back(s.first);
      }
    }
    if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
      break;
    if (fds[0].revents) {
      // Reading resets the counter; otherwise poll would return at once forever.
      uint64_t count;
      (void)!::read(wake_fd_, &count, sizeof count);
      continue; // the set of sockets may have changed
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      if (!fds[i].revents)
        continue; // an error is read (and so cleared) like a frame
      std::vector<uint8_t> frame;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = sockets_.find(ports[i]);
        // The descriptor is compared too, since the port may have been attached again since the
        // poll.
        if (it == sockets_.end() || it->second != fds[i].fd)
          continue; // detached meanwhile
        // Takes one frame per pass; poll reports the socket again while more are waiting.
        frame = read_frame(fds[i].fd);
      }
      if (!frame.empty())
        on_frame_(ports[i], frame);
    }
  }
}

} // namespace ofdpa_sim
