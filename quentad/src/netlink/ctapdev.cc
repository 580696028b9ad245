#include "netlink/ctapdev.h"
#include "netlink/port_manager.h"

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

namespace {

// Failures of the daemon's set-up rather than of one port: without the tun
// driver or the right to make interfaces no port gets a device. Any other
// failure (a name the kernel refuses or that is taken, no descriptor or
// memory left) costs only the port at hand.
bool fails_every_port(int err) {
  return err == ENOENT || err == ENODEV || err == ENXIO || err == EPERM ||
         err == EACCES;
}

} // namespace

ctapdev::ctapdev(const std::string &devname, const velt::caddress_ll &hwaddr)
    : devname(devname), hwaddr(hwaddr) {
  if (devname.empty() || devname.size() > IFNAMSIZ - 1)
    throw std::length_error("invalid devname size");
}

ctapdev::~ctapdev() { tap_close(); }

int ctapdev::tap_open() {
  if (fd != -1) {
    VLOG(1) << __FUNCTION__ << ": tapdev is already open using fd=" << fd;
    return 0;
  }
  int tun = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (tun < 0) {
    int err = errno;
    if (fails_every_port(err))
      LOG(FATAL) << __FUNCTION__
                 << ": could not open /dev/net/tun (module loaded?)";
    LOG(ERROR) << __FUNCTION__ << ": could not open /dev/net/tun for "
               << printable_name(devname) << ": " << std::strerror(err);
    return -err;
  }

  ifreq ifr;
  std::memset(&ifr, 0, sizeof(ifr));
  // IFF_TUN_EXCL: an existing interface of the name is refused (EBUSY)
  // instead of taken over.
  ifr.ifr_flags = IFF_TAP | IFF_NO_PI | IFF_NO_CARRIER | IFF_TUN_EXCL;
  std::strncpy(ifr.ifr_name, devname.c_str(), IFNAMSIZ - 1);
  if (ioctl(tun, TUNSETIFF, &ifr) < 0) {
    int err = errno;
    if (fails_every_port(err))
      LOG(FATAL) << __FUNCTION__ << ": ioctl TUNSETIFF failed on fd=" << tun
                 << " errno=" << err << " reason: " << std::strerror(err);
    LOG(ERROR) << __FUNCTION__ << ": ioctl TUNSETIFF failed on fd=" << tun
               << " errno=" << err << " reason: " << std::strerror(err)
               << " for " << printable_name(devname);
    close(tun);
    return -err;
  }
  // A name with a format in it ("%d") makes the kernel pick another name:
  // that device is not the port's.
  if (std::strncmp(ifr.ifr_name, devname.c_str(), IFNAMSIZ) != 0) {
    LOG(ERROR) << __FUNCTION__ << ": the kernel named the device "
               << printable_name(ifr.ifr_name) << " instead of "
               << printable_name(devname);
    close(tun);
    return -EINVAL;
  }
  fd = tun;
  // The interface carries the switch port's address, as the port does: the
  // router address that Linux answers with is the one the switch's
  // termination and egress entries are made of, and it stays the same when
  // the devices are made again after a reconnect.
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
  return 0;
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
