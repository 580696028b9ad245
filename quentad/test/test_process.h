// A program run by a test (quentad, ofdpa-rpcd), its output in a file,
// ended with the object and with the test. quentad runs in a network and
// mount namespace of its own: its fixed ports (6653, 5000) and its fixed RPC
// socket path (/run/ofdpa-rpcd.sock) never meet another test's. /run is
// then an empty tmpfs, or a directory of the test bound onto it (where the
// test serves the OF-DPA RPC socket).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace quenta_test {

class test_process {
public:
  struct options {
    std::string binary = QUENTAD_BINARY;
    std::vector<std::string> args;
    std::vector<std::string> env; // NAME=value, the whole environment
    std::string run_dir;          // bound onto /run when not empty
    int occupy_port = 0;          // a TCP port something else listens on first
    bool own_namespaces = true;   // false: the test's own
  };

  // Why quentad cannot run here, or empty when it can.
  static std::string unavailable();

  test_process() = default;
  ~test_process();
  test_process(const test_process &) = delete;
  test_process &operator=(const test_process &) = delete;

  bool start(const options &opts);
  // The exit status once the process ended within the time, -1 otherwise
  // (128 + signal for a signal).
  int wait_exit(std::chrono::milliseconds timeout);
  // Waits until the output (stdout and stderr) holds the text.
  bool wait_output(const std::string &text, std::chrono::milliseconds timeout);
  std::string output() const;
  // Runs f on a thread inside the process's network namespace: sockets made
  // there belong to it.
  bool in_netns(const std::function<void()> &f) const;
  pid_t pid() const { return child; }
  void stop();

private:
  pid_t child = 0;
  int status = -1;
  std::string dir;
};

} // namespace quenta_test
