#pragma once
// A private Open vSwitch for tests: ovsdb-server and ovs-vswitchd with their
// database, sockets and logs in a temporary directory, a userspace (netdev)
// bridge whose controller is a loopback port of the test, and helpers to
// run ovs-ofctl against it. Everything is stopped and removed again.

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace oftrans_test {

class private_ovs {
public:
  // Why Open vSwitch cannot run here, or empty when it can.
  static std::string unavailable() {
    if (std::system("command -v ovs-vswitchd >/dev/null && command -v ovsdb-server >/dev/null && "
                    "command -v ovs-ofctl >/dev/null") != 0)
      return "Open vSwitch is not installed";
    if (geteuid() != 0)
      return "the netdev bridge's internal port needs root";
    return "";
  }

  // Starts the daemons; false (with the log in cmd.log) when they do not start.
  bool start(const std::string &prefix) {
    std::string tmpl = "/tmp/" + prefix + "_XXXXXX";
    if (!mkdtemp(&tmpl[0]))
      return false;
    dir = tmpl;
    bridge = prefix.substr(0, 4) + std::to_string(getpid() % 100000);
    if (run("ovsdb-tool create conf.db /usr/share/openvswitch/vswitch.ovsschema") != 0)
      return false;
    if (run("ovsdb-server conf.db --remote=punix:" + dir + "/db.sock --pidfile=" + dir + "/ovsdb.pid --unixctl=" +
            dir + "/ovsdb.ctl --log-file=" + dir + "/ovsdb.log --detach") != 0)
      return false;
    up = true;
    return run(vsctl() + "--no-wait init") == 0 &&
           run("ovs-vswitchd unix:" + dir + "/db.sock --pidfile=" + dir + "/vswitchd.pid --unixctl=" + dir +
               "/vswitchd.ctl --log-file=" + dir + "/vswitchd.log --detach") == 0;
  }

  ~private_ovs() {
    if (dir.empty())
      return;
    if (up) {
      if (pid_t p = pid("vswitchd"))
        kill(p, SIGCONT);
      run(vsctl() + "--if-exists del-br " + bridge);
      run("ovs-appctl -t " + dir + "/vswitchd.ctl exit");
      run("ovs-appctl -t " + dir + "/ovsdb.ctl exit");
    }
    std::system(("rm -rf " + dir).c_str());
  }

  // A netdev bridge that adds no flows of its own and connects to the port.
  bool add_bridge(const std::string &protocols, uint16_t controller_port) {
    return run(vsctl() + "add-br " + bridge + " -- set bridge " + bridge + " datapath_type=netdev protocols=" +
               protocols + " fail-mode=secure other-config:datapath-id=0000000000abcdef -- set-controller " +
               bridge + " tcp:127.0.0.1:" + std::to_string(controller_port)) == 0;
  }

  // Runs a command in the directory with the daemons' environment.
  int run(const std::string &cmd) const {
    return std::system(("cd " + dir + " && " + env() + cmd + " >>" + dir + "/cmd.log 2>&1").c_str());
  }
  // Its standard output.
  std::string output(const std::string &cmd) const {
    std::string out;
    FILE *p = popen(("cd " + dir + " && " + env() + cmd + " 2>/dev/null").c_str(), "r");
    if (!p)
      return out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
      out.append(buf.data(), n);
    pclose(p);
    return out;
  }
  // A file in the directory.
  std::string path(const std::string &name) const { return dir + "/" + name; }
  const std::string &get_bridge() const { return bridge; }

private:
  std::string env() const { return "OVS_RUNDIR=" + dir + " OVS_DBDIR=" + dir + " OVS_LOGDIR=" + dir + " "; }
  std::string vsctl() const { return "ovs-vsctl --db=unix:" + dir + "/db.sock --timeout=10 "; }
  pid_t pid(const std::string &daemon) const {
    std::ifstream f(dir + "/" + daemon + ".pid");
    pid_t p = 0;
    f >> p;
    return p;
  }

  std::string dir, bridge;
  bool up = false;
};

} // namespace oftrans_test
