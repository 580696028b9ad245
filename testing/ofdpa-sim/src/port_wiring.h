#pragma once
// Switch ports wired to Linux interfaces (one end of a veth pair, a tap):
// frames the interface receives enter the switch at the port, and frames the
// switch sends out of the port leave through the interface. A raw packet
// socket on the interface carries both directions; VLAN tags that the
// kernel took off into the packet's metadata are put back.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ofdpa_sim {

class port_wiring {
public:
  using receiver = std::function<void(uint32_t port, const std::vector<uint8_t> &frame)>;

  explicit port_wiring(receiver on_frame);
  ~port_wiring();
  port_wiring(const port_wiring &) = delete;
  port_wiring &operator=(const port_wiring &) = delete;

  // Wires the port to the interface (and sets it up); an error text or "".
  std::string attach(uint32_t port, const std::string &ifname);
  void detach(uint32_t port);
  // Sends a frame out of the port's interface; false when it did not go.
  bool send(uint32_t port, const std::vector<uint8_t> &frame);
  // No frame is received from now on; sending still works.
  void stop();

private:
  void run();
  void wake();

  receiver on_frame_;
  std::mutex mutex_;
  std::map<uint32_t, int> sockets_; // port -> packet socket
  int wake_fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread reader_;
};

} // namespace ofdpa_sim
