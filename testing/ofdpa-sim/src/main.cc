// ofdpa-sim: a simulated OF-DPA switch for tests and demonstrations. It
// plays the switch agent: it connects to a controller as an OpenFlow 1.3
// datapath and keeps the switch's state, which the OF-DPA client stand-in
// (in ofdpa-rpcd, with OFDPA_SIM_SOCKET naming the control socket) programs
// as well. ofdpa-sim-ctl, or the client library, talks to its control
// socket.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include <velt/common/csockaddr.h>

#include "control.h"
#include "ofdpa_client_standin.h"
#include "ofdpa_client_standin_forward.h"

DEFINE_string(controller, "127.0.0.1:6653", "Controller to connect to: <IPv4>:<port> or [<IPv6>]:<port>");
DEFINE_string(control_socket, "/run/ofdpa-sim.sock", "Unix socket of the control interface");
DEFINE_int32(ports, 4, "Number of ports at start (1 to <n>, named port<n>)");
DEFINE_uint32(port_speed, 10000000, "Speed of the ports at start, kb/s");
DEFINE_string(wire, "", "Ports wired to Linux interfaces at start: <port>=<interface>[,...]");
DEFINE_uint64(dpid, 1, "Datapath id");
DEFINE_int32(reconnect_min_ms, 1000, "First pause before connecting again");
DEFINE_int32(reconnect_max_ms, 8000, "Longest pause before connecting again");
DEFINE_int32(of_timeout_echo, 0, "Seconds an echo request to the controller may wait for its reply (0: the library's 3)");
DEFINE_int32(of_timeout_lifecheck, 0, "Seconds of silence before an echo request (0: the library's 1)");
DEFINE_int32(mod_rate, 0,
             "Flow-mods and group-mods applied per second at most, as a hardware switch's pace; the controller's "
             "messages are handled strictly in order, so whatever comes behind one waits for it (0: no limit)");
DEFINE_bool(input_queue, false,
            "Read everything the controller sent as soon as it is there into a queue of the switch's own, and "
            "handle the messages from there (at --mod_rate)");

namespace {

bool parse_controller(const std::string &text, velt::csockaddr *out) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon + 1 >= text.size())
    return false;
  std::string host = text.substr(0, colon);
  const std::string port_text = text.substr(colon + 1);
  if (port_text.find_first_not_of("0123456789") != std::string::npos || port_text.size() > 5)
    return false;
  const unsigned long port = std::stoul(port_text);
  if (port == 0 || port > 65535)
    return false;
  int family = AF_INET;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    family = AF_INET6;
  }
  try {
    *out = velt::csockaddr(family, host, static_cast<uint16_t>(port));
  } catch (const std::exception &) {
    return false;
  }
  return true;
}

// "3=veth0,4=tap1"
bool parse_wiring(const std::string &text, std::map<uint32_t, std::string> *out) {
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    const size_t eq = item.find('=');
    if (eq == 0 || eq == std::string::npos || eq + 1 == item.size() ||
        item.substr(0, eq).find_first_not_of("0123456789") != std::string::npos || eq > 5)
      return false;
    (*out)[static_cast<uint32_t>(std::stoul(item.substr(0, eq)))] = item.substr(eq + 1);
  }
  return true;
}

int fail(const std::string &why) {
  std::cerr << "ofdpa-sim: " << why << std::endl;
  return 1;
}

} // namespace

int main(int argc, char **argv) {
  // With TZ unset the C library reads the zone again for every time stamp,
  // freeing and copying its name, from every logging thread at once.
  setenv("TZ", ":/etc/localtime", 0);
  FLAGS_logtostderr = true;
  gflags::SetUsageMessage("[--controller <address>:<port>] [--control_socket <path>] [--ports <n>] "
                          "[--wire <port>=<interface>,...]\nA simulated OF-DPA switch.");
  gflags::ParseCommandLineFlags(&argc, &argv, true);
  google::InitGoogleLogging(argv[0]);

  velt::csockaddr controller;
  if (!parse_controller(FLAGS_controller, &controller))
    return fail("bad --controller " + FLAGS_controller);
  std::map<uint32_t, std::string> wiring;
  if (!parse_wiring(FLAGS_wire, &wiring))
    return fail("bad --wire " + FLAGS_wire);
  if (FLAGS_ports < 0 || FLAGS_ports > 4096)
    return fail("--ports runs from 0 to 4096");
  for (const auto &w : wiring)
    if (w.first == 0 || w.first > static_cast<uint32_t>(FLAGS_ports))
      return fail("--wire names port " + std::to_string(w.first) + ", which does not exist");
  if (FLAGS_reconnect_min_ms < 1 || FLAGS_reconnect_max_ms < FLAGS_reconnect_min_ms)
    return fail("bad reconnect pauses");
  if (FLAGS_of_timeout_echo < 0 || FLAGS_of_timeout_lifecheck < 0)
    return fail("bad connection timeouts");
  if (FLAGS_mod_rate < 0 || FLAGS_mod_rate > 1000000000)
    return fail("--mod_rate runs from 0 to 1000000000");

  // The switch's objects are this process's stand-in objects: calls made
  // here stay here.
  ofdpa_standin::set_forwarding("");
  char client_name[] = "ofdpa-sim";
  ofdpaClientInitialize(client_name);

  // Signals are taken by the main thread alone.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  ofdpa_sim::sim_clock clock;
  ofdpa_sim::sim_switch sw(clock);
  // Frames from wired ports reach the agent once it exists (ports are wired
  // only after that); on the way out the wiring stops receiving before the
  // agent goes, and goes after it, since the agent sends through it.
  std::unique_ptr<ofdpa_sim::datapath> dp;
  auto wires = std::make_unique<ofdpa_sim::port_wiring>([&](uint32_t port, const std::vector<uint8_t> &frame) {
    const std::string error = dp->send_packet_in(port, frame, 1, 60, 0);
    if (!error.empty())
      VLOG(2) << "frame from port " << port << " dropped: " << error;
  });
  ofdpa_sim::datapath::settings settings;
  settings.controller = controller;
  settings.dpid = FLAGS_dpid;
  settings.reconnect_min_ms = FLAGS_reconnect_min_ms;
  settings.reconnect_max_ms = FLAGS_reconnect_max_ms;
  settings.timeout_echo_s = FLAGS_of_timeout_echo;
  settings.timeout_lifecheck_s = FLAGS_of_timeout_lifecheck;
  settings.mod_rate = static_cast<uint32_t>(FLAGS_mod_rate);
  settings.input_queue = FLAGS_input_queue;
  settings.wire_out = [&](const ofdpa_sim::transmit &t) { wires->send(t.port, t.frame); };
  dp = std::make_unique<ofdpa_sim::datapath>(sw, settings);
  ofdpa_sim::sim_parts parts{sw, clock, *dp, *wires};

  for (int n = 1; n <= FLAGS_ports; ++n) {
    ofdpa_sim::sim_port port;
    port.no = static_cast<uint32_t>(n);
    port.name = "port" + std::to_string(n);
    port.hwaddr = {0x02, 0, 0, 0, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    port.speed_kbps = FLAGS_port_speed;
    auto w = wiring.find(port.no);
    if (w != wiring.end())
      port.backing = w->second;
    const std::string error = ofdpa_sim::add_port(parts, port);
    if (!error.empty())
      return fail("port " + std::to_string(n) + ": " + error);
  }

  std::unique_ptr<ofdpa_sim::control_server> control;
  try {
    control = std::make_unique<ofdpa_sim::control_server>(parts, FLAGS_control_socket);
  } catch (const std::exception &e) {
    return fail(e.what());
  }
  dp->start();
  LOG(INFO) << "ofdpa-sim: " << FLAGS_ports << " ports, controller " << controller.str() << ", control socket "
            << FLAGS_control_socket;

  int signal = 0;
  sigwait(&signals, &signal);
  LOG(INFO) << "ofdpa-sim: ending on signal " << signal;
  control.reset();
  wires->stop();
  dp.reset();
  wires.reset();
  return 0;
}
