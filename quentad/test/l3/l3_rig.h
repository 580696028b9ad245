// quentad as it runs on a switch, against the simulated OF-DPA switch: the
// switch connects to quentad on 127.0.0.1:6653, ofdpa-rpcd hands its
// library calls to the switch, and quentad's port devices (tap devices
// port1 to port4) are configured with iproute2 as an operator would. The
// calling process, the three programs and the kernel state live in a
// network and mount namespace of the process's own (entered once, before
// any thread starts).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ofdpa_sim {
class sim_process;
}
namespace prog_test {
class child_process;
}

namespace l3_test {

struct command_result {
  int status;
  std::string out;
};
// Runs a command with /bin/sh in the process's namespace.
command_result sh(const std::string &command);

class l3_rig {
public:
  l3_rig();
  ~l3_rig();

  // Starts the switch, ofdpa-rpcd and quentad with the flags, and waits
  // until the port devices exist and the switch knows them. False with the
  // reason in *why. socket_buffer_max, when not 0, is what quentad reads as
  // the kernel's socket buffer limits (its netlink buffers are that large,
  // and a buffer of megabytes per received message makes sanitizer builds
  // crawl). quentad_env (NAME=value) is added to quentad's environment.
  bool start(const std::vector<std::string> &quentad_flags, std::string *why,
             int socket_buffer_max = 0,
             const std::vector<std::string> &quentad_env = {});
  void stop();
  // Kills the switch and ofdpa-rpcd (SIGKILL), starts both again and waits
  // until quentad has made the port devices anew. False with the reason.
  bool restart_switch(std::string *why);
  // The switch asks quentad for its state again; false when it could not.
  bool request_state_resend();

  std::vector<std::string> dump_lines(const std::vector<std::string> &only = {});
  // The number of flow entries of an OF-DPA table. Waiting for the switch
  // means asking this again and again, so it is the one place that knows
  // how to ask: every question costs the switch time while it works.
  size_t flows_in_table(int table);

  // quentad's process (0 when it does not run), its resident memory in KiB
  // (0 when unknown), and the notifications its netlink sockets dropped
  // for want of buffer space, as the kernel counts them.
  pid_t quentad_pid() const;
  long quentad_rss_kib() const;
  uint64_t quentad_netlink_drops() const;
  // How many lines of quentad's log hold the text.
  size_t log_count(const std::string &text) const;
  // The last lines of quentad's log; keep_log copies the whole log out of
  // the namespace's /run and gives its path.
  std::string log_tail(size_t lines = 60);
  std::string keep_log();
  std::string switch_log();

  static const char *const ports[4];

private:
  bool start_rpcd(std::string *why);
  bool await_ports(std::string *why);

  std::unique_ptr<ofdpa_sim::sim_process> sim;
  std::unique_ptr<prog_test::child_process> rpcd, quentad;
};

} // namespace l3_test
