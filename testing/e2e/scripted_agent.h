// A switch agent made of raw OpenFlow 1.3 bytes: it connects to quentad as
// a datapath and describes whatever ports the test gives it (any number,
// any name, also names no switch would have), answers what quentad asks at
// the start of a connection and its liveness checks, and drops everything
// else quentad sends.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

class scripted_agent {
public:
  struct port {
    uint32_t number;
    // Up to 16 bytes, sent as they are (16 bytes leave no terminating 0).
    std::string name;
  };

  scripted_agent(uint64_t dpid, std::vector<port> ports);
  // Disconnects.
  ~scripted_agent();
  scripted_agent(const scripted_agent &) = delete;
  scripted_agent &operator=(const scripted_agent &) = delete;

  // Connects to 127.0.0.1:port and serves the connection on a thread of
  // its own; false when it cannot connect.
  bool connect(uint16_t port = 6653);
  // Closes the connection.
  void disconnect();

  // quentad asked for the port list and was sent all of it.
  bool ports_sent() const { return ports_sent_; }
  // The connection is open (quentad has not closed it).
  bool open() const { return open_; }

  // `count` ports numbered from 1 and named prefix<number>.
  static std::vector<port> numbered(const std::string &prefix, uint32_t count);

private:
  void serve();
  void answer(const std::string &msg);
  bool send(const std::string &bytes);

  const uint64_t dpid_;
  const std::vector<port> ports_;
  int fd_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false}, open_{false}, ports_sent_{false};
};

} // namespace e2e
