#pragma once
// The client side of a simulated switch's control socket for tests, and a
// simulated switch run as a process of the test.
//
//   ofdpa_sim::sim_process sw({.controller_port = port});
//   sw.client().wait_connected(std::chrono::seconds(10));
//   EXPECT_EQ(sw.client().dump({"group"}), "group 0x000a0005 l2_interface ...\n");
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "line_socket.h"

namespace ofdpa_sim {

// Puts this process (all threads made from now on) into a network
// namespace of its own with loopback up, once, so that a switch and a
// controller on a fixed port meet nobody else's; false when none can be
// made.
bool private_netns();

// A command the switch refused, with its reason.
struct sim_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct packet_out_record {
  uint32_t port = 0;
  uint32_t in_port = 0;
  std::vector<uint8_t> data;
};

class sim_client {
public:
  explicit sim_client(std::string socket_path) : path_(std::move(socket_path)) {}

  // One command line; its body lines. Throws sim_error when the switch
  // refuses it or cannot be reached.
  std::vector<std::string> command(const std::string &line);

  // The dump as text, one line per object, each ending in "\n"; only the
  // lines that begin with one of `only` when it is not empty.
  std::string dump(const std::vector<std::string> &only = {});
  std::vector<std::string> dump_lines(const std::vector<std::string> &only = {});
  // The number of objects of a kind, without a dump: "flow", "flow
  // table=<n>", "group" or "port".
  uint64_t count(const std::string &what);

  void port_add(uint32_t no, const std::string &options = "");
  void port_del(uint32_t no);
  void port_link(uint32_t no, bool up);
  std::map<std::string, uint64_t> counters(uint32_t port);
  void set_counter(uint32_t port, const std::string &name, uint64_t value);

  // A frame arriving at a port, sent to the controller as a packet-in.
  void inject(uint32_t port, const std::vector<uint8_t> &frame, const std::string &options = "");
  // The frames the controller sent; take forgets them.
  std::vector<packet_out_record> packet_outs(bool take = true);
  // Takes frames until there are at least n or the time is up.
  std::vector<packet_out_record> wait_packet_outs(size_t n, std::chrono::milliseconds timeout);
  std::vector<std::string> refusals(bool take = true);

  void advance(double seconds);
  // Sends the state-resend request; its transaction id.
  uint32_t send_state_resend();
  bool resend_answered(uint32_t xid);

  bool connected();
  // The number of connections to the controller made so far.
  uint64_t connections();
  bool wait_connected(std::chrono::milliseconds timeout);
  bool wait_connections(uint64_t n, std::chrono::milliseconds timeout);

  // Scripted results of the switch's OF-DPA library calls, and the calls.
  void fail(const std::string &function, int result, unsigned times = 1);
  std::vector<std::string> lib_calls(bool take = true);

private:
  std::string path_;
  line_socket sock_;
};

// A simulated switch started by a test: its control socket in a temporary
// directory of its own, the process ended with the object (or with the test
// process, should that die first).
class sim_process {
public:
  struct options {
    std::string binary;       // default: the ofdpa-sim built with this library
    std::string controller = "127.0.0.1";
    uint16_t controller_port = 6653;
    int ports = 4;
    std::string wire;         // --wire
    std::vector<std::string> args; // anything more
  };

  explicit sim_process(options o);
  ~sim_process();
  sim_process(const sim_process &) = delete;
  sim_process &operator=(const sim_process &) = delete;

  const std::string &socket_path() const { return socket_; }
  sim_client &client() { return *client_; }
  pid_t pid() const { return pid_; }
  // What the switch wrote on its standard error.
  std::string log() const;
  // Ends the process at once (SIGKILL) or politely (SIGTERM); false when it
  // did not end.
  bool kill_now();
  bool stop();
  // How the last process ended: its exit code, or 128 + the signal that
  // ended it; -1 while it runs. A switch built with a sanitizer that found
  // something ends with a code other than 0.
  int exit_status() const { return exit_status_; }
  // Starts it again with the same options and control socket.
  void restart();

private:
  void start();
  bool reaped(int status);

  options options_;
  std::string dir_, socket_, log_;
  pid_t pid_ = -1;
  int exit_status_ = -1;
  std::unique_ptr<sim_client> client_;
};

} // namespace ofdpa_sim
