#include "netlink/ctapdev.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/if_tun.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <glog/logging.h>

namespace quenta {

ctapdev::ctapdev(const std::string &devname, const velt::caddress_ll &hwaddr)
    : devname(devname), hwaddr(hwaddr) {
  if (devname.empty() || devname.size() > IFNAMSIZ - 1)
    throw std::length_error("invalid devname size");
}

ctapdev::~ctapdev() { tap_close(); }

void ctapdev::tap_open() {
  if (fd != -1) {
    VLOG(1) << __FUNCTION__ << ": tapdev is already open using fd=" << fd;
    return;
  }
  fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (fd < 0)
    LOG(FATAL) << __FUNCTION__ << ": could not open /dev/net/tun (module loaded?)";

  ifreq ifr;
  std::memset(&ifr, 0, sizeof(ifr));
  ifr.ifr_flags = IFF_TAP | IFF_NO_PI | IFF_NO_CARRIER;
  std::strncpy(ifr.ifr_name, devname.c_str(), IFNAMSIZ - 1);
  if (ioctl(fd, TUNSETIFF, &ifr) < 0) {
    int err = errno;
    LOG(FATAL) << __FUNCTION__ << ": ioctl TUNSETIFF failed on fd=" << fd
               << " errno=" << err << " reason: " << std::strerror(err);
  }
  // The interface carries the switch port's address, as the port does.
  if (!hwaddr.is_null()) {
    ifr.ifr_hwaddr.sa_family = ARPHRD_ETHER;
    hwaddr.pack(reinterpret_cast<uint8_t *>(ifr.ifr_hwaddr.sa_data),
                velt::caddress_ll::addr_len);
    if (ioctl(fd, SIOCSIFHWADDR, &ifr) < 0) {
      int err = errno;
      LOG(ERROR) << __FUNCTION__ << ": ioctl SIOCSIFHWADDR failed on fd=" << fd
                 << " errno=" << err << " reason: " << std::strerror(err);
    }
  }
  int carrier = 0;
  if (ioctl(fd, TUNSETCARRIER, &carrier) < 0) {
    int err = errno;
    LOG(ERROR) << __FUNCTION__ << ": ioctl TUNSETCARRIER failed on fd=" << fd
               << " errno=" << err << " reason: " << std::strerror(err);
  }
  LOG(INFO) << __FUNCTION__ << ": created tapdev " << devname << " fd=" << fd
            << " tid=" << pthread_self();
}

int ctapdev::release_fd() {
  int released = fd;
  fd = -1;
  return released;
}

void ctapdev::tap_close() {
  if (fd == -1)
    return;
  if (close(fd) != 0)
    LOG(ERROR) << __FUNCTION__ << ": failed to close fd=" << fd;
  fd = -1;
  LOG(INFO) << __FUNCTION__ << ": closed tapdev " << devname
            << " tid=" << pthread_self();
}

} // namespace quenta
