// ofdpa-sim-ctl: sends one command to a simulated switch and prints the
// answer's lines. Exit status 0 when the switch carried the command out, 1
// when it refused it (the reason on standard error), 2 when it could not be
// reached.
//
//   ofdpa-sim-ctl [--socket <path>] <command> [<argument>...]
#include <cstring>
#include <iostream>
#include <string>

#include "line_socket.h"

namespace {

int usage() {
  std::cerr << "usage: ofdpa-sim-ctl [--socket <path>] <command> [<argument>...]\n"
               "       ofdpa-sim-ctl help    lists the commands\n";
  return 2;
}

} // namespace

int main(int argc, char **argv) {
  std::string path = "/run/ofdpa-sim.sock";
  int i = 1;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    const std::string arg = argv[i];
    if (arg == "--socket" && i + 1 < argc)
      path = argv[++i];
    else if (arg.compare(0, 9, "--socket=") == 0)
      path = arg.substr(9);
    else
      return usage();
  }
  if (i >= argc)
    return usage();
  std::string request;
  for (; i < argc; ++i) {
    if (std::strchr(argv[i], '\n'))
      return usage();
    request += (request.empty() ? "" : " ") + std::string(argv[i]);
  }
  try {
    ofdpa_sim::line_socket sock = ofdpa_sim::line_socket::connect_unix(path);
    ofdpa_sim::reply r;
    if (!ofdpa_sim::transact(sock, request, &r)) {
      std::cerr << "ofdpa-sim-ctl: the switch at " << path << " did not answer\n";
      return 2;
    }
    for (const auto &line : r.lines)
      std::cout << line << "\n";
    if (!r.ok) {
      std::cerr << "ofdpa-sim-ctl: " << r.error << "\n";
      return 1;
    }
  } catch (const std::exception &e) {
    std::cerr << "ofdpa-sim-ctl: " << e.what() << "\n";
    return 2;
  }
  return 0;
}
