/*
 * Gives switch ports their Linux interfaces through the switch connection and sets link state,
 * speed and offloading by writing short text records to a control file. create_portdev notes a
 * port's name before it asks the switch for the interface; when the link shows up, portdev_ready
 * finds the port by that name and ties it to the ifindex. destroy_portdev marks the removal as
 * pending, which lets portdev_removed tell a requested removal from an unexpected one. A mutex
 * guards the maps these steps share. Interfaces still recorded at destruction are removed by
 * running an external program.
 */
#include "netlink/knet_manager.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <vector>

#include <glog/logging.h>
#include <netlink/route/link.h>

#include "netlink/packet.h"
#include "of-dpa/switch_interface.h"

extern char **environ;

namespace quenta {

namespace {

const char *name_of(rtnl_link *link) {
  // An empty string stands in for a missing name, since a std::string must not be built from a
  // null pointer.
  const char *name = rtnl_link_get_name(link);
  return name ? name : "";
}

} // namespace

knet_manager::knet_manager()
    : knet_manager(default_control_dir, default_drivshell) {}

// "link" is appended as is, so control_dir has to end with a slash.
knet_manager::knet_manager(std::string control_dir, std::string drivshell)
    : control_file(std::move(control_dir) + "link"),
      drivshell(std::move(drivshell)) {}

knet_manager::~knet_manager() {
  for (const auto &netif : port_to_netif) {
    // The filter that goes with an interface has the next higher id: for netif 3, filter 4 is
    // destroyed first and then netif 3. A failure is logged and the loop goes on with the rest.
    int id = netif.second;
    if (run_drivshell("filter", id + 1) != 0)
      LOG(WARNING) << "~knet_manager: failed to remove filter with id "
                   << id + 1;
    if (run_drivshell("netif", id) != 0)
      LOG(WARNING) << "~knet_manager: failed to remove knet netif with id "
                   << id;
  }
}

// "<drivshell> knet <object> destroy <id>", run without a shell.
int knet_manager::run_drivshell(const std::string &object, int id) {
  // argv points into this string, so it has to live until the program is started.
  std::string id_text = std::to_string(id);
  std::vector<char *> argv = {const_cast<char *>(drivshell.c_str()),
                              const_cast<char *>("knet"),
                              const_cast<char *>(object.c_str()),
                              const_cast<char *>("destroy"),
                              const_cast<char *>(id_text.c_str()), nullptr};
  pid_t pid;
  // posix_spawn returns the error number instead of setting errno, and takes the path as given,
  // without a search of PATH.
  int rc = posix_spawn(&pid, drivshell.c_str(), nullptr, nullptr, argv.data(),
                       environ);
  if (rc != 0)
    return -rc;
  int status = 0;
  // A signal can interrupt the wait; giving up then would leave the child unreaped.
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR)
      return -errno;
  // 0 means the program ran and succeeded, a positive value is its own exit status, and a negative
  // one says that it could not be run or waited for, or was ended by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -ECHILD;
}

int knet_manager::allocate_netif_id() {
  // Bit 0 is left alone, so ids start at 1. With 1, 2 and 3 taken and 2 freed again, the next id
  // is 2. The caller holds the mutex.
  for (size_t id = 1; id < netif_ids.size(); ++id)
    if (!netif_ids.test(id)) {
      netif_ids.set(id);
      return static_cast<int>(id);
    }
  return -ENOSPC;
}

int knet_manager::write_record(const std::string &record) {
  // There is no O_CREAT: the control file has to exist already. A failed open gives 1, while a
  // failed write gives a negative errno.
  int fd = open(control_file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0)
    return 1;
  ssize_t n = write(fd, record.data(), record.size());
  // Saved at once, because close may overwrite errno before the message and the result need it.
  int err = errno;
  close(fd);
  if (n != static_cast<ssize_t>(record.size())) {
    LOG(ERROR) << __FUNCTION__ << ": failed to write '" << record
               << "': " << (n < 0 ? std::strerror(err) : "short write");
    return n < 0 ? -err : -EIO;
  }
  return 0;
}

int knet_manager::create_portdev(uint32_t port_id, const std::string &port_name,
                                 const velt::caddress_ll &hwaddr,
                                 switch_callback &) {
  std::lock_guard<std::mutex> lock(mutex);
  if (name_to_port_id.count(port_name) || port_to_netif.count(port_id)) {
    VLOG(1) << __FUNCTION__ << ": " << port_name << " with port_id=" << port_id
            << " already existing";
    return 0;
  }
  // The name is entered before the switch is asked. If the link appears on another thread
  // meanwhile, portdev_ready waits for the mutex and then finds the name.
  if (!name_to_port_id.emplace(port_name, port_id).second)
    LOG(FATAL) << __FUNCTION__ << ": failed to insert port name";
  if (!port_id_to_hwaddr.emplace(port_id, hwaddr).second)
    LOG(FATAL) << __FUNCTION__ << ": failed to insert hwaddr";

  // A missing switch connection is handled like a refusal by the switch: both entries made above
  // are taken back.
  int rc = swi ? swi->port_knet_create(port_id) : -ENOTCONN;
  if (rc != 0) {
    // The port stays without interface; the next port list tries again.
    LOG(ERROR) << __FUNCTION__ << ": failed to create knet netif for port_id "
               << port_id;
    name_to_port_id.erase(port_name);
    port_id_to_hwaddr.erase(port_id);
    return rc < 0 ? rc : -EIO;
  }
  // The switch hands out netif ids from 1 in order, the lowest free first:
  // the same allocation here records the id of this port's interface.
  int id = allocate_netif_id();
  if (id > 0)
    port_to_netif[port_id] = id;
  // The mutex is held and not recursive, so change_port_status would deadlock here. The interface
  // starts as down.
  change_port_status_unlocked(port_name, false);
  return 0;
}

int knet_manager::destroy_portdev(uint32_t port_id,
                                  const std::string &port_name) {
  std::lock_guard<std::mutex> lock(mutex);
  // A removal is pending just for a port whose interface was registered, as portdev_removed
  // ignores others. The ifindex maps are left for that method to clear, and a second call adds no
  // second entry.
  if (port_id_to_ifindex.count(port_id) &&
      std::find(pending_removals.begin(), pending_removals.end(), port_id) ==
          pending_removals.end())
    pending_removals.push_back(port_id);
  port_id_to_hwaddr.erase(port_id);
  name_to_port_id.erase(port_name);
  auto netif = port_to_netif.find(port_id);
  if (netif != port_to_netif.end()) {
    // The freed id is the next one handed out if no lower one is free, in step with the switch.
    netif_ids.reset(netif->second);
    port_to_netif.erase(netif);
  }
  int rc = swi ? swi->port_knet_delete(port_id) : -ENOTCONN;
  if (rc != 0)
    LOG(WARNING) << __FUNCTION__
                 << ": failed to remove knet netif for port_id " << port_id;
  return 0;
}

int knet_manager::enqueue(uint32_t, packet *pkt) {
  // The KNET driver carries the port's frames itself.
  packet_free(pkt);
  return 0;
}

int knet_manager::change_port_status_unlocked(const std::string &name,
                                              bool status) {
  return write_record(name + (status ? "=up" : "=down"));
}

int knet_manager::change_port_status(const std::string name, bool status) {
  {
    // The lock covers the lookup and ends with this block; the control file is written without it.
    std::lock_guard<std::mutex> lock(mutex);
    if (!name_to_port_id.count(name)) {
      VLOG(1) << __FUNCTION__ << ": unknown port " << name;
      return -EINVAL;
    }
  }
  return change_port_status_unlocked(name, status);
}

int knet_manager::set_port_speed(const std::string name, uint32_t speed,
                                 uint8_t duplex) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!name_to_port_id.count(name)) {
      VLOG(1) << __FUNCTION__ << ": unknown port " << name;
      return -EINVAL;
    }
  }
  // The speed is divided by 1000 with the remainder dropped: speed 10000000 with duplex 1 on port1
  // writes "port1=10000,fd".
  return write_record(name + "=" + std::to_string(speed / 1000) +
                      (duplex ? ",fd" : ",hd"));
}

int knet_manager::set_offloaded(rtnl_link *link, bool offloaded) {
  // The name is not checked against the known ports, and a failed write does not reach the caller.
  write_record(std::string(name_of(link)) +
               (offloaded ? "=offload" : "=no-offload"));
  return 0;
}

int knet_manager::update_mtu(rtnl_link *link) {
  assert(link && "link");
  return 0;
}

bool knet_manager::portdev_ready(rtnl_link *link) {
  int ifindex = rtnl_link_get_ifindex(link);
  std::lock_guard<std::mutex> lock(mutex);
  if (ifindex_to_port_id.count(ifindex)) {
    LOG(ERROR) << __FUNCTION__ << ": already registered port "
               << name_of(link);
    return false;
  }
  auto it = name_to_port_id.find(name_of(link));
  if (it == name_to_port_id.end()) {
    VLOG(2) << "portdev_readyignoring unxpected device " << name_of(link);
    return false;
  }
  uint32_t port_id = it->second;
  // If port 3 moves from ifindex 7 to 9, the entry for 7 is erased before 3 and 9 are tied
  // together. Otherwise a late removal of 7 would still find port 3 and drop its new mapping.
  auto old = port_id_to_ifindex.find(port_id);
  if (old != port_id_to_ifindex.end()) {
    LOG(WARNING) << __FUNCTION__ << ": enforced update of id:ifindex mapping id="
                 << port_id << " ifindex(old)=" << old->second
                 << " ifindex(new)=" << ifindex;
    ifindex_to_port_id.erase(old->second);
  }
  port_id_to_ifindex[port_id] = ifindex;
  ifindex_to_port_id[ifindex] = port_id;
  return true;
}

bool knet_manager::portdev_removed(rtnl_link *link) {
  int ifindex = rtnl_link_get_ifindex(link);
  std::lock_guard<std::mutex> lock(mutex);
  // The lookup goes by ifindex because destroy_portdev has already erased the name when a
  // requested removal arrives.
  auto it = ifindex_to_port_id.find(ifindex);
  if (it == ifindex_to_port_id.end()) {
    VLOG(2) << __FUNCTION__
            << ": ignore removal of device with ifindex=" << ifindex;
    return false;
  }
  uint32_t port_id = it->second;
  auto pending =
      std::find(pending_removals.begin(), pending_removals.end(), port_id);
  if (pending != pending_removals.end())
    pending_removals.erase(pending);
  else
    // Not asked for (an administrator deleted it): the port stays without
    // interface until the switch creates it again.
    LOG(ERROR) << __FUNCTION__ << ": unexpected port removal of "
               << name_of(link);
  ifindex_to_port_id.erase(ifindex);
  port_id_to_ifindex.erase(port_id);
  return true;
}

} // namespace quenta
