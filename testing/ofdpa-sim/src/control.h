#pragma once
// The control interface of the simulated switch: a unix socket that takes
// one command per line and answers with body lines and "ok" or
// "error: <why>" (line_socket.h). The commands are listed by "help".
#include <atomic>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "datapath.h"
#include "port_wiring.h"
#include "switch_state.h"

namespace ofdpa_sim {

struct sim_parts {
  sim_switch &sw;
  sim_clock &clock;
  datapath &dp;
  port_wiring &wiring;
};

// Runs one command line; the error text, or "". The lines of its answer
// (each with its end) go onto the end of *out, also before an error.
std::string run_command(sim_parts &parts, const std::string &line, std::string *out);

// Adds a port, wires it when it has a backing interface, and tells the
// controller; the error text, or "".
std::string add_port(sim_parts &parts, sim_port port);

class control_server {
public:
  // Listens on the path (only its owner may connect); throws
  // std::runtime_error when the path is taken by a live switch or cannot be
  // bound.
  control_server(sim_parts parts, const std::string &path);
  ~control_server();
  control_server(const control_server &) = delete;
  control_server &operator=(const control_server &) = delete;

private:
  struct session {
    int fd = -1; // closed by the reaper
    std::thread thread;
    std::atomic<bool> done{false};
  };
  void accept_loop();
  void serve(session &s);
  void reap(bool all);

  sim_parts parts_;
  std::string path_;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::mutex sessions_mutex_;
  std::list<session> sessions_;
  std::thread acceptor_;
};

} // namespace ofdpa_sim
