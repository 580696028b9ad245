// Clients of the statistics API that misbehave, against the control plane
// of a switch: calls whose answers are never read, calls reset as soon as
// they are opened, header blocks that never end, connections that never say
// a word, and so many of them that the daemon runs out of descriptors.
// quentad stays up and a good client is answered meanwhile or, when the
// descriptors ran out, once they are free again. (quentad's threads and
// memory during each flood are printed; bench/stats measures them.)
#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "h2_peer.h"
#include "system_fixture.h"

namespace e2e {
namespace {

using steady = std::chrono::steady_clock;
using stats_test::figures_of;
using stats_test::h2_peer;

size_t open_descriptors(pid_t pid) {
  size_t n = 0;
  DIR *d = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!d)
    return 0;
  while (const dirent *e = ::readdir(d))
    n += e->d_name[0] != '.';
  ::closedir(d);
  return n;
}

// The soft descriptor limit of another process, set for the life of the
// object.
class descriptor_limit {
public:
  descriptor_limit(pid_t pid, rlim_t soft) : pid_(pid) {
    rlimit now{};
    ok_ = ::prlimit(pid_, RLIMIT_NOFILE, nullptr, &old_) == 0;
    now = old_;
    now.rlim_cur = soft;
    ok_ = ok_ && ::prlimit(pid_, RLIMIT_NOFILE, &now, nullptr) == 0;
  }
  ~descriptor_limit() { restore(); }
  void restore() {
    if (ok_)
      ::prlimit(pid_, RLIMIT_NOFILE, &old_, nullptr);
    ok_ = false;
  }
  bool ok() const { return ok_; }

private:
  pid_t pid_;
  rlimit old_{};
  bool ok_ = false;
};

class hostile_clients : public served_system {
protected:
  // A client that behaves gets every port.
  bool good_client_answered() {
    const std::string answer = sys->statistics();
    for (const auto &p : sys->port_names())
      if (answer.find(p + " ") == std::string::npos)
        return false;
    return true;
  }
};

TEST_F(hostile_clients, FloodsLeaveAGoodClientServed) {
  struct flood {
    const char *what;
    int connections;
    // One round of the flood on a peer; false once the peer is done.
    std::function<bool(h2_peer &)> round;
  } const floods[] = {
      // Each peer opens 1000 calls and then only holds them.
      {"calls whose answers are never read", 10,
       [](h2_peer &p) {
         p.unread_calls(1000);
         return false;
       }},
      {"calls reset as soon as they are opened", 4, [](h2_peer &p) { return p.rapid_resets(500); }},
      {"header blocks that never end", 4, [](h2_peer &p) { return p.endless_headers(100, 1024); }},
  };
  const pid_t pid = sys->quentad_pid();
  for (const auto &f : floods) {
    SCOPED_TRACE(f.what);
    const stats_test::process_figures before = figures_of(pid);
    auto flood = std::make_unique<stats_test::h2_flood>(f.connections, f.round);
    // Meanwhile.
    std::this_thread::sleep_for(1s);
    const auto asked = steady::now();
    EXPECT_TRUE(good_client_answered()) << sys->logs();
    const auto answered = steady::now();
    const stats_test::process_figures during = figures_of(pid);
    flood.reset();
    EXPECT_TRUE(sys->quentad_alive()) << sys->logs();
    EXPECT_TRUE(eventually([&] { return good_client_answered(); }, 30s)) << sys->logs();
    const stats_test::process_figures after = figures_of(pid);
    std::cout << f.what << ": good client answered in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(answered - asked).count()
              << " ms; quentad threads " << before.threads << " -> " << during.threads << " -> " << after.threads
              << ", resident kB " << before.rss_kb << " -> " << during.rss_kb << " -> " << after.rss_kb
              << std::endl;
  }
  // The switch went on being served all along.
  EXPECT_EQ(sys->serving(), "") << sys->logs();
}

// 1,100 connections that never send the HTTP/2 preface, with quentad's
// descriptors limited as systemd does by default: each is closed within
// seconds, and the API answers meanwhile and afterwards.
TEST_F(hostile_clients, IdleConnectionsAreClosedAndServiceGoesOn) {
  const pid_t pid = sys->quentad_pid();
  descriptor_limit limit(pid, 1024);
  ASSERT_TRUE(limit.ok());
  // The test's own descriptors must suffice for them.
  rlimit own{};
  ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &own));
  own.rlim_cur = std::max<rlim_t>(own.rlim_cur, std::min<rlim_t>(own.rlim_max, 4096));
  ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &own));
  std::vector<std::unique_ptr<h2_peer>> idle;
  for (int i = 0; i < 1100; ++i) {
    idle.push_back(std::make_unique<h2_peer>());
    ASSERT_TRUE(idle.back()->connected()) << i;
  }
  EXPECT_TRUE(eventually([&] { return good_client_answered(); }, 30s)) << sys->logs();
  size_t closed = 0;
  EXPECT_TRUE(eventually(
      [&] {
        closed = 0;
        for (auto &p : idle)
          closed += p->closed_by_server(0);
        return closed == idle.size();
      },
      30s))
      << closed << " of " << idle.size() << " closed";
  idle.clear();
  EXPECT_TRUE(sys->quentad_alive()) << sys->logs();
  EXPECT_EQ(sys->serving(), "") << sys->logs();
}

// The daemon runs out of descriptors: connections wait in the kernel's
// queue meanwhile, and once the clients that held the descriptors have
// gone, the API answers again.
TEST_F(hostile_clients, ServiceComesBackOnceDescriptorsAreFree) {
  const pid_t pid = sys->quentad_pid();
  // Room for one connection: its socket and the pair that joins it to
  // gRPC.
  descriptor_limit limit(pid, open_descriptors(pid) + 4);
  ASSERT_TRUE(limit.ok());
  std::vector<std::unique_ptr<h2_peer>> holders;
  for (int i = 0; i < 24; ++i) {
    holders.push_back(std::make_unique<h2_peer>());
    ASSERT_TRUE(holders.back()->connected());
    holders.back()->preface();
  }
  const auto out_of_descriptors = [&] {
    const std::string log = sys->quentad_log();
    return log.find("cannot accept a statistics connection") != std::string::npos ||
           log.find("statistics connection closed: no socket pair") != std::string::npos;
  };
  EXPECT_TRUE(eventually(out_of_descriptors, 30s)) << sys->logs();
  holders.clear();
  EXPECT_TRUE(eventually([&] { return good_client_answered(); }, 60s)) << sys->logs();
  EXPECT_TRUE(sys->quentad_alive()) << sys->logs();
  limit.restore();
  EXPECT_EQ(sys->serving(), "") << sys->logs();
}

} // namespace
} // namespace e2e
