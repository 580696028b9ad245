#pragma once
// The switch's side of the controller connection when it is to take the
// controller's messages as a hardware switch does: the agent's OpenFlow
// connection goes to this relay on loopback, and the relay, connected to the
// controller, hands the controller's messages on strictly in order and each
// flow-mod or group-mod no sooner than 1/rate after the one before it has
// been handed on; whatever comes behind one (an echo request, a barrier)
// waits for it. Without an input queue the relay reads the controller's
// socket only when it is ready for the next message, so the backlog stays in
// the kernel as with an agent that works through its socket; with one, it
// reads everything the kernel holds as soon as it is there into a queue of
// its own, of any length, as an agent with an input queue does. Messages to
// the controller pass unchanged.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include <velt/common/csockaddr.h>

namespace ofdpa_sim {

class input_pacer {
public:
  struct settings {
    // Flow-mods and group-mods handed on per second at most; 0: no limit.
    uint32_t mod_rate = 0;
    bool input_queue = false;
  };

  // Connects to the controller; throws std::runtime_error saying why it
  // could not.
  input_pacer(const velt::csockaddr &controller, settings s);
  ~input_pacer();
  input_pacer(const input_pacer &) = delete;
  input_pacer &operator=(const input_pacer &) = delete;

  // Where the agent connects instead of the controller (one connection).
  velt::csockaddr agent_address() const { return agent_address_; }
  // "input mod_rate=<n> queue=on|off waiting=<messages read, not yet handed
  // on> most_waiting=<the most that waited at once> handled=<messages
  // handed on>".
  std::string status_line() const;

private:
  void run();

  const settings settings_;
  velt::csockaddr agent_address_;
  int controller_fd_ = -1;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> waiting_{0};
  std::atomic<uint64_t> most_waiting_{0};
  std::atomic<uint64_t> handled_{0};
  std::thread thread_;
};

} // namespace ofdpa_sim
