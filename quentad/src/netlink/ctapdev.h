// quenta::ctapdev: one tap device, the Linux interface of one switch port.
// The device lives while its descriptor is open.
#pragma once

#include <string>

#include <velt/common/caddress.h>

namespace quenta {

class ctapdev {
public:
  // Throws std::length_error for a name that is empty or longer than 15.
  ctapdev(const std::string &devname, const velt::caddress_ll &hwaddr);
  virtual ~ctapdev();
  ctapdev(const ctapdev &) = delete;
  ctapdev &operator=(const ctapdev &) = delete;

  // Creates the device without carrier: 0, or -errno when the kernel
  // refuses it, which is logged. Only a device made here is ever taken:
  // an interface of the name that exists already (another program's tap
  // device among them) is refused, never attached to.
  int tap_open();
  void tap_close();
  // Hands the open descriptor over to the caller, who closes it; -1 when
  // closed. The device lives until the descriptor is closed.
  int release_fd();

  int get_fd() const { return fd; }
  const std::string &get_devname() const { return devname; }
  const velt::caddress_ll &get_hwaddr() const { return hwaddr; }

private:
  int fd = -1;
  std::string devname;
  velt::caddress_ll hwaddr;
};

} // namespace quenta
