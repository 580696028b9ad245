// A routing daemon feeding the kernel of the test's namespace: FRR's zebra
// and bgpd run there and install what they learn over eBGP; each peer is a
// bgpd of its own (without zebra) in a network namespace of its own, linked
// to the test's namespace by a veth pair, that announces its prefixes with
// the next hop it is given. All daemons are private instances: their
// configuration, pid files, sockets and logs live in one directory of the
// test's, /etc/frr is never read, and they run as children of the test so
// that none outlives it.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace prog_test {
class child_process;
}

namespace l3_test {

struct frr_peer {
  std::string next_hop;               // announced for every prefix
  std::vector<std::string> prefixes;  // "20.0.0.1/32"
};

class frr_daemons {
public:
  // What of FRR is missing here; empty when it is installed.
  static std::string missing();

  // Makes the peers' namespaces, links and configurations; the router
  // (zebra and bgpd) takes up to two paths per prefix into the kernel.
  explicit frr_daemons(const std::vector<frr_peer> &peers);
  // Stops every daemon, removes the peers' namespaces, the routes the
  // daemons left in the kernel and the directory.
  ~frr_daemons();
  frr_daemons(const frr_daemons &) = delete;
  frr_daemons &operator=(const frr_daemons &) = delete;

  // Empty when started, else what failed. The router waits for zebra's
  // socket before it starts bgpd.
  std::string start_router();
  std::string start_peer(size_t i);
  // SIGTERM: a peer's session closes and the router withdraws its paths.
  void stop_peer(size_t i);
  // SIGTERM, with time to take its routes out of the kernel as it does on
  // exit (SIGKILL after a minute).
  void stop_zebra();

  // The last lines of every daemon's log.
  std::string logs() const;

private:
  struct daemon;
  std::string start(daemon &d);
  void stop(daemon &d, int grace_seconds);

  std::string dir;
  std::string setup_error;  // of the peers' namespaces and links
  std::vector<std::unique_ptr<daemon>> peers;
  std::unique_ptr<daemon> zebra, bgpd;
};

} // namespace l3_test
