// A running mirror with the recording switch, in a namespace of its own,
// whose layer-2 modules are driven with made-up kernel objects (see
// synthetic_links.h). The made-up links use ifindexes from 1000 on, which
// the namespace never gives out; their bridge's sysfs attributes come from a
// tmpfs the fixture mounts over /sys/class/net.
#pragma once

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "mirror_fixture.h"
#include "netlink/nl_bond.h"
#include "netlink/nl_bridge.h"
#include "netlink/nl_vlan.h"
#include "port_manager_double.h"
#include "synthetic_links.h"

namespace quenta::test {

class l2_fixture : public mirror_fixture {
protected:
  static constexpr int br = 1000; // the bridge
  std::shared_ptr<port_manager_double> ports =
      std::make_shared<port_manager_double>();

  void SetUp() override {
    mirror_fixture::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    start_mirror(ports);
  }

  // Runs fn on the netlink thread with the made-up kernel.
  void on_nl(const std::function<void(synthetic_links &)> &fn) {
    peer->run([&] {
      synthetic_links links(*nl);
      fn(links);
    });
  }

  // The switch port's device appears: the mirror sets it up, then the
  // recording is cleared.
  void add_switch_port(int ifindex, const std::string &name,
                       uint32_t port_id) {
    ports->add_port(name, port_id);
    on_nl([&](synthetic_links &l) { l.created(port_spec(ifindex, name)); });
    sw.clear();
  }

  // The bridge's sysfs attributes as the bridge mirror reads them.
  void bridge_sysfs(const std::string &name, int vlan_filtering,
                    const char *vlan_protocol = "0x8100") {
    if (!sysfs_mounted) {
      ASSERT_EQ(0, mount("tmpfs", "/sys/class/net", "tmpfs", 0, "mode=0755"))
          << std::strerror(errno);
      sysfs_mounted = true;
    }
    std::string dir = "/sys/class/net/" + name;
    mkdir(dir.c_str(), 0755);
    mkdir((dir + "/bridge").c_str(), 0755);
    std::ofstream(dir + "/bridge/vlan_filtering") << vlan_filtering << "\n";
    std::ofstream(dir + "/bridge/vlan_protocol") << vlan_protocol << "\n";
  }

  // The bridge's sysfs attributes are gone, as they are by the time the
  // mirror hears of a deleted bridge.
  void bridge_sysfs_gone(const std::string &name) {
    std::string dir = "/sys/class/net/" + name;
    for (const char *f : {"/bridge/vlan_filtering", "/bridge/vlan_protocol"})
      unlink((dir + f).c_str());
    rmdir((dir + "/bridge").c_str());
    rmdir(dir.c_str());
  }

  // A VLAN-filtering bridge "br0" (802.1Q unless told) with the switch
  // ports swp1..swpN (ifindex 1000 + n, port id n), none of them in it yet.
  void bridge_with_ports(int n, const char *vlan_protocol = "0x8100") {
    bridge_sysfs("br0", 1, vlan_protocol);
    for (int i = 1; i <= n; ++i)
      add_switch_port(br + i, "swp" + std::to_string(i), i);
    on_nl([&](synthetic_links &l) { l.put(bridge_spec(br, "br0")); });
  }

  // Port swpN joins br0 with the VLANs.
  void join(int n, std::vector<port_vlan> vlans, int stp_state = 3) {
    on_nl([&](synthetic_links &l) {
      l.put(port_spec(br + n, "swp" + std::to_string(n), br));
      l.created(bridge_port_spec(br + n, "swp" + std::to_string(n), br,
                                 std::move(vlans), stp_state));
    });
  }

  // The bridge's view of swpN changes.
  void change(int n, std::vector<port_vlan> vlans, int stp_state = 3,
              bool locked = false) {
    on_nl([&](synthetic_links &l) {
      link_spec s = bridge_port_spec(br + n, "swp" + std::to_string(n), br,
                                     std::move(vlans), stp_state);
      s.locked = locked;
      l.updated(s);
    });
  }

  bool sysfs_mounted = false;
};

} // namespace quenta::test
