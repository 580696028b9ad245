#include "netlink/tap_manager.h"

#include <linux/ethtool.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <glog/logging.h>
#include <netlink/route/link.h>

#include "netlink/ctapdev.h"
#include "netlink/packet.h"
#include "netlink/tap_io.h"

namespace quenta {

namespace {

// How long a new device waits for the old device of its name to go.
constexpr auto close_wait = std::chrono::seconds(30);

// Tap devices are links of kind "tun"; the kind decides, whatever master
// the device has.
bool is_tap(rtnl_link *link) {
  const char *kind = rtnl_link_get_type(link);
  return kind && std::strcmp(kind, "tun") == 0;
}

const char *name_of(rtnl_link *link) {
  const char *name = rtnl_link_get_name(link);
  return name ? name : "";
}

} // namespace

tap_manager::tap_manager() : io(std::make_unique<tap_io>()) {}

tap_manager::~tap_manager() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Closed together, once the tap thread has let go of them.
    for (auto &dev : tap_devs) {
      io->close_tap(dev.second->release_fd());
      delete dev.second;
    }
    tap_devs.clear();
  }
  io.reset();
}

int tap_manager::create_portdev(uint32_t port_id, const std::string &port_name,
                                const velt::caddress_ll &hwaddr,
                                switch_callback &cb) {
  std::unique_lock<std::mutex> lock(mutex);
  if (tap_devs.count(port_id) || name_to_port_id.count(port_name)) {
    VLOG(1) << __FUNCTION__ << ": " << port_name << " with port_id=" << port_id
            << " already existing";
    return 0;
  }
  // The device of a port that went with the last connection may still be
  // on its way out.
  if (!closed.wait_for(lock, close_wait,
                       [&] { return closing.count(port_name) == 0; }))
    LOG(WARNING) << __FUNCTION__ << ": the old device of "
                 << printable_name(port_name) << " is not closed yet";
  if (tap_devs.count(port_id) || name_to_port_id.count(port_name)) {
    VLOG(1) << __FUNCTION__ << ": " << port_name << " with port_id=" << port_id
            << " already existing";
    return 0;
  }
  // The name comes from the switch: one the kernel refuses costs this port
  // its device, and nothing else.
  std::unique_ptr<ctapdev> dev;
  int rc = -EINVAL;
  try {
    dev = std::make_unique<ctapdev>(port_name, hwaddr);
    rc = dev->tap_open();
  } catch (const std::exception &e) {
    LOG(ERROR) << __FUNCTION__ << ": no device for port_id=" << port_id
               << " portname=" << printable_name(port_name) << ": "
               << e.what();
    return -EINVAL;
  }
  if (rc < 0) {
    LOG(ERROR) << __FUNCTION__ << ": no device for port_id=" << port_id
               << " portname=" << printable_name(port_name) << ": "
               << std::strerror(-rc);
    return rc;
  }
  tap_devs[port_id] = dev.get();
  if (!name_to_port_id.emplace(port_name, port_id).second)
    LOG(FATAL) << __FUNCTION__ << ": failed to insert port name";
  if (!port_id_to_hwaddr.emplace(port_id, hwaddr).second)
    LOG(FATAL) << __FUNCTION__ << ": failed to insert hwaddr";
  int fd = dev->get_fd();
  name_to_fd[port_name] = fd;
  callbacks[port_id] = &cb;
  LOG(INFO) << __FUNCTION__
            << ": created device having the following details: port_id="
            << port_id << " portname=" << port_name << " fd=" << fd
            << " ptr=" << static_cast<void *>(dev.get());
  dev.release();
  // Registered under the mutex, so that a destroy of the same port cannot
  // unregister the descriptor before it is registered.
  io->register_tap(tap_io::tap_io_details{fd, port_id, &cb, 1500});
  return 0;
}

int tap_manager::destroy_portdev(uint32_t port_id,
                                 const std::string &port_name) {
  std::lock_guard<std::mutex> lock(mutex);
  auto it = tap_devs.find(port_id);
  if (it == tap_devs.end()) {
    LOG(WARNING) << __FUNCTION__ << ": called for invalid port_id=" << port_id
                 << " port_name=" << port_name;
    return 0;
  }
  ctapdev *dev = it->second;
  const std::string name = dev->get_devname();
  // Only a device Linux knows of will be reported deleted; one pending
  // entry per port however often it is destroyed.
  if (port_id_to_ifindex.count(port_id) &&
      std::find(pending_removals.begin(), pending_removals.end(), port_id) ==
          pending_removals.end())
    pending_removals.push_back(port_id);
  port_id_to_hwaddr.erase(port_id);
  name_to_port_id.erase(name);
  name_to_fd.erase(name);
  callbacks.erase(port_id);
  tap_devs.erase(it);
  // The tap thread lets go of the descriptor, then it is closed beside the
  // others being closed; then Linux deletes the interface and the name is
  // free again.
  ++closing[name];
  io->close_tap(dev->release_fd(), [this, name] {
    std::lock_guard<std::mutex> done(mutex);
    auto c = closing.find(name);
    if (c != closing.end() && --c->second == 0)
      closing.erase(c);
    closed.notify_all();
  });
  delete dev;
  return 0;
}

int tap_manager::get_fd(uint32_t port_id) const {
  std::lock_guard<std::mutex> lock(mutex);
  auto it = tap_devs.find(port_id);
  return it == tap_devs.end() ? -EINVAL : it->second->get_fd();
}

int tap_manager::enqueue(uint32_t port_id, packet *pkt) {
  int fd = get_fd(port_id);
  if (fd < 0) {
    packet_free(pkt);
    return 0;
  }
  VLOG(3) << __FUNCTION__ << ": send pkt " << static_cast<void *>(pkt)
          << " to tap on fd=" << fd;
  try {
    io->enqueue(fd, pkt);
  } catch (const std::exception &e) {
    LOG(ERROR) << __FUNCTION__ << ": failed to enqueue packet "
               << static_cast<void *>(pkt) << " to fd=" << fd;
    packet_free(pkt);
  }
  return 0;
}

int tap_manager::change_port_status(const std::string name, bool status) {
  std::lock_guard<std::mutex> lock(mutex);
  auto it = name_to_fd.find(name);
  if (it == name_to_fd.end()) {
    LOG(ERROR) << __FUNCTION__ << ": tap_dev not found";
    return -EINVAL;
  }
  if (it->second == -1)
    LOG(FATAL) << __FUNCTION__ << ": need to update fd";
  int carrier = status ? 1 : 0;
  int rc = ioctl(it->second, TUNSETCARRIER, &carrier);
  if (rc != 0)
    LOG(ERROR) << __FUNCTION__ << ": ioctl failed with error code " << rc;
  return rc;
}

int tap_manager::set_port_speed(const std::string name, uint32_t speed,
                                uint8_t duplex) {
  // The settings go to the interface of the name: it must be a port device
  // of ours, not another program's interface that carries a port's name.
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!name_to_fd.count(name)) {
      LOG(ERROR) << __FUNCTION__ << ": tap_dev not found";
      return -EINVAL;
    }
  }
  uint32_t mbits = speed / 1000;
  LOG(INFO) << __FUNCTION__ << ": changing port= " << name
            << " speed=" << mbits;

  // The settings are followed by room for the three link-mode masks of up
  // to 127 words each.
  union {
    ethtool_link_settings req;
    uint8_t bytes[sizeof(ethtool_link_settings) + 3 * 127 * sizeof(uint32_t)];
  } ecmd;
  std::memset(&ecmd, 0, sizeof(ecmd));
  ifreq ifr;
  std::memset(&ifr, 0, sizeof(ifr));
  std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
  ifr.ifr_data = reinterpret_cast<char *>(&ecmd);

  int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    LOG(ERROR) << __FUNCTION__ << " failed to open a socket: "
               << std::strerror(errno);
    return -errno;
  }
  ecmd.req.cmd = ETHTOOL_GLINKSETTINGS;
  int rc = ioctl(sock, SIOCETHTOOL, &ifr);
  if (rc < 0) {
    LOG(ERROR) << __FUNCTION__ << " handshake failed error=" << rc;
  } else if (ecmd.req.link_mode_masks_nwords >= 0 ||
             ecmd.req.cmd != ETHTOOL_GLINKSETTINGS) {
    rc = -EOPNOTSUPP;
  } else {
    // The kernel answers the handshake with the negated number of mask
    // words it needs.
    ecmd.req.link_mode_masks_nwords = -ecmd.req.link_mode_masks_nwords;
    rc = ioctl(sock, SIOCETHTOOL, &ifr);
    if (rc < 0) {
      LOG(ERROR) << __FUNCTION__ << " failed to get port= " << name
                 << " error=" << rc;
    } else {
      ecmd.req.cmd = ETHTOOL_SLINKSETTINGS;
      ecmd.req.speed = mbits;
      ecmd.req.duplex = duplex;
      rc = ioctl(sock, SIOCETHTOOL, &ifr);
      if (rc < 0)
        LOG(ERROR) << __FUNCTION__ << " failed to set port= " << name
                   << " speed, error=" << rc;
    }
  }
  close(sock);
  return rc;
}

int tap_manager::set_offloaded(rtnl_link *, bool) { return 0; }

void tap_manager::drop_switch_callback(switch_callback &cb) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto &c : callbacks)
      if (c.second == &cb)
        c.second = nullptr;
  }
  io->drop_callback(&cb);
}

int tap_manager::update_mtu(rtnl_link *link) {
  std::lock_guard<std::mutex> lock(mutex);
  auto it = name_to_fd.find(name_of(link));
  if (it == name_to_fd.end()) {
    LOG(ERROR) << __FUNCTION__ << ": tap_dev not found";
    return -EINVAL;
  }
  if (it->second == -1)
    LOG(FATAL) << __FUNCTION__ << ": need to update fd";
  io->update_mtu(it->second, rtnl_link_get_mtu(link));
  return 0;
}

bool tap_manager::portdev_ready(rtnl_link *link) {
  if (!is_tap(link)) {
    VLOG(2) << __FUNCTION__ << ": ignore creation of device of type lt="
            << (rtnl_link_get_type(link) ? rtnl_link_get_type(link) : "");
    return false;
  }
  int ifindex = rtnl_link_get_ifindex(link);
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (ifindex_to_port_id.count(ifindex)) {
      LOG(ERROR) << __FUNCTION__ << ": already registered port "
                 << name_of(link);
      return false;
    }
    auto it = name_to_port_id.find(name_of(link));
    if (it == name_to_port_id.end()) {
      LOG(WARNING) << "portdev_readyinvalid port name " << name_of(link);
      return false;
    }
    uint32_t port_id = it->second;
    auto old = port_id_to_ifindex.find(port_id);
    if (old != port_id_to_ifindex.end()) {
      LOG(WARNING) << __FUNCTION__
                   << ": enforced update of id:ifindex mapping id=" << port_id
                   << " ifindex(old)=" << old->second
                   << " ifindex(new)=" << ifindex;
      ifindex_to_port_id.erase(old->second);
    }
    port_id_to_ifindex[port_id] = ifindex;
    ifindex_to_port_id[ifindex] = port_id;
  }
  update_mtu(link);
  return true;
}

void tap_manager::erase_ifindex_locked(uint32_t port_id, int ifindex) {
  ifindex_to_port_id.erase(ifindex);
  port_id_to_ifindex.erase(port_id);
}

bool tap_manager::portdev_removed(rtnl_link *link) {
  if (!is_tap(link)) {
    VLOG(2) << __FUNCTION__ << ": ignore removal of device of type lt="
            << (rtnl_link_get_type(link) ? rtnl_link_get_type(link) : "");
    return false;
  }
  int ifindex = rtnl_link_get_ifindex(link);
  std::lock_guard<std::mutex> lock(mutex);
  auto it = ifindex_to_port_id.find(ifindex);
  if (it == ifindex_to_port_id.end()) {
    VLOG(2) << __FUNCTION__
            << ": ignore removal of tap device with ifindex=" << ifindex;
    return false;
  }
  uint32_t port_id = it->second;
  auto pending =
      std::find(pending_removals.begin(), pending_removals.end(), port_id);
  if (pending != pending_removals.end()) {
    pending_removals.erase(pending);
  } else {
    auto dev = tap_devs.find(port_id);
    if (dev != tap_devs.end()) {
      // Someone deleted the interface of a port that still exists.
      LOG(ERROR) << __FUNCTION__ << ": illegal removal of port "
                 << dev->second->get_devname() << " with ifindex=" << ifindex;
      recreate_tapdev_locked(ifindex, name_of(link),
                             dev->second->get_hwaddr());
    }
  }
  erase_ifindex_locked(port_id, ifindex);
  return true;
}

int tap_manager::recreate_tapdev(int ifindex, const std::string &portname,
                                 const velt::caddress_ll &hwaddr) {
  std::lock_guard<std::mutex> lock(mutex);
  return recreate_tapdev_locked(ifindex, portname, hwaddr);
}

int tap_manager::recreate_tapdev_locked(int ifindex,
                                        const std::string &portname,
                                        const velt::caddress_ll &hwaddr) {
  VLOG(1) << __FUNCTION__ << ": recreating port " << portname
          << " with ifindex " << ifindex;
  auto port = ifindex_to_port_id.find(ifindex);
  if (port == ifindex_to_port_id.end())
    return -EINVAL;
  uint32_t port_id = port->second;
  ctapdev *dev;
  try {
    dev = new ctapdev(portname, hwaddr);
  } catch (const std::exception &e) {
    LOG(ERROR) << __FUNCTION__ << ": failed to create tapdev " << portname;
    return -EINVAL;
  }
  // The old descriptor has lost its interface: the tap thread lets go of
  // it before it registers the new one, and it is closed after that.
  auto old = tap_devs.find(port_id);
  if (old != tap_devs.end()) {
    io->close_tap(old->second->release_fd());
    delete old->second;
    tap_devs.erase(old);
  }
  if (dev->tap_open() < 0) {
    // The name went to another interface meanwhile: that one is not ours,
    // and the port stays without a device until the next port list.
    LOG(ERROR) << __FUNCTION__ << ": failed to create tapdev "
               << printable_name(portname);
    delete dev;
    tap_devs.erase(port_id);
    name_to_fd.erase(portname);
    name_to_port_id.erase(portname);
    port_id_to_hwaddr.erase(port_id);
    callbacks.erase(port_id);
    return -EINVAL;
  }
  tap_devs[port_id] = dev;
  int fd = dev->get_fd();
  name_to_fd[portname] = fd;
  name_to_port_id[portname] = port_id;
  LOG(INFO) << __FUNCTION__ << ": port_id=" << port_id
            << " portname=" << portname << " fd=" << fd
            << " ptr=" << static_cast<void *>(dev);
  auto cb = callbacks.find(port_id);
  if (cb != callbacks.end())
    io->register_tap(tap_io::tap_io_details{fd, port_id, cb->second, 1500});
  return 0;
}

} // namespace quenta
