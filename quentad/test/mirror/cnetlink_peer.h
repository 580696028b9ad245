// Runs test probes on the mirror's netlink thread, where its caches and
// modules may be touched, and reads its private state there.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include <velt/common/cthread.h>

#include "netlink/cnetlink.h"
#include "netlink/libnl37.h"

namespace quenta::test {

class cnetlink_peer final : public velt::cthread_env {
public:
  explicit cnetlink_peer(cnetlink &nl) : nl(nl) {}
  ~cnetlink_peer() override {
    unregister_env();
    nl.thread.drop_wakeup(this);
  }

  // Runs fn on the netlink thread and waits for it.
  void run(const std::function<void()> &fn) {
    bool done = false;
    post([&] {
      fn();
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
      finished.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex);
    finished.wait(lock, [&] { return done; });
  }

  // Starts fn on the netlink thread without waiting: a probe that blocks
  // holds the thread back.
  void post(std::function<void()> fn) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      jobs.push_back(std::move(fn));
    }
    nl.thread.wakeup(this);
  }

  // Holds the netlink thread back, in a job of its own, until released (or
  // gone). The job owns the lock it waits on: the thread takes and drops it
  // after the release, when the frame that held it back may have moved on.
  class hold_back {
  public:
    explicit hold_back(cnetlink_peer &peer)
        : gate(std::make_shared<std::mutex>()) {
      gate->lock();
      peer.post([g = gate] { std::lock_guard<std::mutex> wait(*g); });
    }
    ~hold_back() { release(); }
    hold_back(const hold_back &) = delete;
    hold_back &operator=(const hold_back &) = delete;
    void release() {
      if (gate)
        gate->unlock();
      gate.reset();
    }

  private:
    std::shared_ptr<std::mutex> gate;
  };

  // --- the mirror's private state, on the netlink thread ---------------------
  nl_cache *cache(nl_cache_t slot) { return nl.get_cache(slot); }
  size_t queued_packets() {
    std::lock_guard<std::mutex> lock(nl.pi_mutex);
    return nl.packet_in.size();
  }
  size_t queued_fdb_events() {
    std::lock_guard<std::mutex> lock(nl.fdb_ev_mutex);
    return nl.fdb_evts.size();
  }
  bool has_bridge() { return nl.bridge != nullptr; }
  nl_bridge *bridge() { return nl.bridge.get(); }
  nl_bond &bond() { return *nl.bond; }
  nl_vlan &vlan() { return *nl.vlan; }
  nl_l3 &l3() { return *nl.l3; }
  nl_vxlan &vxlan() { return *nl.vxlan; }
  bool is_unsupported_bridge(int ifindex) {
    return nl.unsupported_bridges.count(ifindex) > 0;
  }
  // Kernel changes handed to the mirror's dispatch so far.
  uint64_t changes_delivered() { return nl.router->changes_delivered(); }
  velt::cthread &thread() { return nl.thread; }

  // Runs the jobs posted before this pass began; a later one waits for the
  // next pass. Run here at once, a job posted while the loop is still in
  // this pass would overtake the other objects woken in it, and a test that
  // runs a job to let the mirror serve what it woke it for would not wait
  // for that.
  void handle_wakeup(velt::cthread &) override {
    std::deque<std::function<void()>> now;
    {
      std::lock_guard<std::mutex> lock(mutex);
      now.swap(jobs);
    }
    for (auto &job : now)
      job();
  }
  void handle_timeout(velt::cthread &, uint32_t) override {}
  void handle_read_event(velt::cthread &, int) override {}
  void handle_write_event(velt::cthread &, int) override {}

private:
  cnetlink &nl;
  std::mutex mutex;
  std::condition_variable finished;
  std::deque<std::function<void()>> jobs;
};

} // namespace quenta::test
