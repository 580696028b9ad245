#pragma once
// A private Open vSwitch for tests: ovsdb-server and ovs-vswitchd with their
// database, sockets and logs in a temporary directory, ovs-vswitchd in a
// network namespace of its own (the userspace datapath makes a network
// device of one fixed name, so parallel switches would clash), userspace
// (netdev) bridges, and helpers to run ovs-vsctl and ovs-ofctl against it.
//
// The daemons run in one process group. The object stops them and removes
// the directory; a detached guard process does the same if the test process
// dies without doing so (a crash, or a timeout that kills it).
#include <sys/types.h>

#include <functional>
#include <string>

namespace velt_test {

// What a shell command writes on its standard output (ovs-ofctl's, say);
// the command redirects standard error itself where that is wanted.
std::string command_output(const std::string &cmd);

class ovs_switch {
public:
  // Why Open vSwitch cannot run here, or empty when it can.
  static std::string unavailable();

  ovs_switch() = default;
  ~ovs_switch();
  ovs_switch(const ovs_switch &) = delete;
  ovs_switch &operator=(const ovs_switch &) = delete;

  // Starts the daemons in a new directory /tmp/<prefix>_XXXXXX; false when
  // they do not start, with the reason in error().
  bool start(const std::string &prefix);
  const std::string &error() const { return why; }

  // A netdev bridge with the fixed datapath id 0xabcdef whose controller is
  // `target` (e.g. "tcp:127.0.0.1:6653", as seen from the switch's
  // namespace). A secure fail mode keeps the switch from adding flows of its
  // own while no controller is connected. `also` holds further ovs-vsctl
  // commands (each starting with " -- ") made in the same transaction,
  // before the controller is set.
  bool add_bridge(const std::string &protocols, const std::string &target, bool fail_secure = true,
                  const std::string &also = "");
  // The same with a TCP controller on the switch's loopback.
  bool add_bridge(const std::string &protocols, uint16_t controller_port, bool fail_secure = true) {
    return add_bridge(protocols, "tcp:127.0.0.1:" + std::to_string(controller_port), fail_secure);
  }

  // Runs a shell command in the directory with the daemons' environment;
  // output goes to cmd.log there. Its exit status as std::system gives it.
  int run(const std::string &cmd) const;
  // Its standard output.
  std::string output(const std::string &cmd) const;
  // "ovs-vsctl" with the database and a timeout, followed by a space.
  std::string vsctl() const;

  // Runs `f` on the calling thread inside the switch's network namespace:
  // sockets made there (a controller's listening socket) belong to it.
  // False when the namespace could not be entered or left.
  bool in_netns(const std::function<void()> &f) const;

  std::string path(const std::string &name) const { return dir + "/" + name; }
  const std::string &get_bridge() const { return bridge; }
  pid_t vswitchd_pid() const { return vswitchd; }

private:
  pid_t spawn(const char *const argv[], const std::string &out, bool own_netns);
  bool wait_for_file(const std::string &name, pid_t daemon);
  void start_guard();
  bool fail(const std::string &reason);

  std::string dir, bridge, why;
  pid_t pgid = 0, ovsdb = 0, vswitchd = 0;
  int guard_fd = -1;
  int netns_fd = -1;
};

} // namespace velt_test
