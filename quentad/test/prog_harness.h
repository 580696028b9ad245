// What the switch-programming tests and benchmark share: a network and mount
// namespace of the test's own (quentad's fixed ports and RPC socket path
// stay private to it), child processes that die with the test, and the
// controller with a way to know that the switch has handled what it sent.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <velt/common/cauxid.h>
#include <velt/common/cveldpt.h>
#include <velt/common/openflow/messages/cofmsg_barrier.h>
#include <velt/common/openflow/messages/cofmsg_error.h>

#include "of-dpa/controller.h"
#include "recording_nbi.h"
#include "watched.h"

namespace prog_test {

// Moves the calling process into a new network and mount namespace with
// loopback up and an empty tmpfs on /run. To be called before any thread
// starts (a namespace is a property of each thread). False with the reason
// in *why when the process may not do so.
bool isolate(std::string *why);

// Polls cond every few milliseconds until it holds or the time is up.
bool wait_for(const std::function<bool()> &cond,
              std::chrono::milliseconds limit = std::chrono::seconds(10));

// A program run by the test. The child gets SIGKILL when the test process
// ends in any way; stop() ends it earlier, politely first.
class child_process {
public:
  child_process() = default;
  ~child_process() { stop(); }
  child_process(const child_process &) = delete;
  child_process &operator=(const child_process &) = delete;

  // argv[0] is the program's path; env holds NAME=VALUE entries added to
  // the test's environment; stdout and stderr go to log.
  bool start(const std::vector<std::string> &argv,
             const std::vector<std::string> &env, const std::string &log);
  // SIGTERM, then SIGKILL after two seconds; waits for the child.
  void stop();
  // SIGKILL at once; waits for the child.
  void kill();
  bool running();
  pid_t pid() const { return pid_; }

private:
  void end(int first_signal);

  pid_t pid_ = -1;
};

// ofdpa-rpcd (binary) serving quentad's RPC socket, with its library calls
// handed to the simulated switch whose control socket is sim_socket; waits
// until it serves. False when it does not come up.
inline constexpr const char *rpcd_socket = "/run/ofdpa-rpcd.sock";
bool start_rpcd(child_process &rpcd, const std::string &binary,
                const std::string &sim_socket);

struct switch_replies {
  std::vector<uint32_t> barriers;   // transaction ids of barrier replies
  std::vector<std::string> errors;  // "type/code" of error messages
  std::vector<uint32_t> opened;     // datapath handles opened
};

// The controller of quentad, which also records the barrier replies and
// errors of its switch.
class prog_controller : public quenta::controller {
public:
  prog_controller(std::shared_ptr<quenta_test::nbi_log> nbi, uint16_t rpc_port);
  ~prog_controller() override;

  void handle_dpt_open(velt::cveldpt &dpt) override;
  void handle_barrier_reply(velt::cveldpt &dpt, const velt::cauxid &auxid,
                            velt::openflow::cofmsg_barrier_reply &msg) override;
  using quenta::controller::handle_error_message;
  void handle_error_message(velt::cveldpt &dpt, const velt::cauxid &auxid,
                            velt::openflow::cofmsg_error &msg) override;

  // Sends a barrier on the current datapath and waits for its reply: the
  // switch has then handled everything sent before.
  bool sync(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // The errors the switch answered since the last call.
  std::vector<std::string> take_errors();

  quenta_test::watched<switch_replies> replies;
};

} // namespace prog_test
