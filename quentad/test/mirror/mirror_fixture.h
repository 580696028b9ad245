// A running mirror in a network namespace of its own: the mirror, a port
// manager, the northbound interface over both and the recording switch as
// the controller would register it. systemd's status notifications arrive
// at a socket of the test.
#pragma once

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "cnetlink_peer.h"
#include "mirror_state.h"
#include "netlink/cnetlink.h"
#include "netlink/nbi_impl.h"
#include "netlink/port_manager.h"
#include "netns_test.h"
#include "recording_switch.h"

namespace quenta::test {

class mirror_fixture : public netns_test {
protected:
  void SetUp() override {
    netns_test::SetUp();
    if (IsSkipped())
      return;
    // /run is the namespace's own.
    notify_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un sun{};
    sun.sun_family = AF_UNIX;
    std::snprintf(sun.sun_path, sizeof(sun.sun_path), "/run/notify.sock");
    ASSERT_EQ(0, bind(notify_fd, reinterpret_cast<sockaddr *>(&sun),
                      sizeof(sun)));
    setenv("NOTIFY_SOCKET", sun.sun_path, 1);
  }

  void TearDown() override {
    // The controller goes first (it owns the northbound interface), then
    // the probes, then the mirror and the port manager.
    nbi.reset();
    peer.reset();
    nl.reset();
    pm.reset();
    if (notify_fd >= 0)
      close(notify_fd);
    unsetenv("NOTIFY_SOCKET");
  }

  // The mirror over the port manager, registered and connected.
  void start_mirror(std::shared_ptr<port_manager> port_man,
                    bool connect = true) {
    pm = std::move(port_man);
    nl = std::make_shared<cnetlink>();
    peer = std::make_unique<cnetlink_peer>(*nl);
    nbi = std::make_unique<nbi_impl>(nl, pm);
    nbi->register_switch(&sw);
    if (connect) {
      nbi->switch_state_notification(nbi::SWITCH_STATE_UP);
      ASSERT_TRUE(wait_state(cnetlink::running));
    }
  }

  bool wait_state(cnetlink::nl_state s,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (nl->get_state() != s) {
      if (std::chrono::steady_clock::now() > deadline)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // The status notifications received so far.
  std::vector<std::string> notifications() {
    std::vector<std::string> out;
    char buf[256];
    ssize_t n;
    while ((n = recv(notify_fd, buf, sizeof(buf), MSG_DONTWAIT)) > 0)
      out.emplace_back(buf, static_cast<size_t>(n));
    return out;
  }

  // Waits for one pass of the netlink thread. The probe may come first in
  // the pass that serves a wake-up asked for just before it; a second drain
  // waits for that pass to end.
  void drain() { peer->run([] {}); }

  recording_switch sw;
  std::shared_ptr<port_manager> pm;
  std::shared_ptr<cnetlink> nl;
  std::unique_ptr<cnetlink_peer> peer;
  std::unique_ptr<nbi_impl> nbi;
  int notify_fd = -1;
};

} // namespace quenta::test
