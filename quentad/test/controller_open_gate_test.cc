// The rule for RPC-backed calls that meet a datapath open still under way:
// a call of another thread waits for the open and goes on only when its
// connection took calls; the open's own thread and a controller with no
// open under way never wait.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "of-dpa/controller_open_gate.h"
#include "of-dpa/switch_work.h"

namespace {

using quenta::open_gate;
using namespace std::chrono_literals;

// Tells the open when a call has met it.
class meetings : public open_gate::test_hooks {
public:
  meetings() { open_gate::set_test_hooks(this); }
  ~meetings() override { open_gate::set_test_hooks(nullptr); }
  void call_meets_open(const char *func) override {
    std::lock_guard<std::mutex> lock(mutex);
    met.push_back(func);
    changed.notify_all();
  }
  bool wait_met(size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return met.size() >= n; });
  }
  std::vector<std::string> met;

private:
  std::mutex mutex;
  std::condition_variable changed;
};

TEST(open_gate, CallOfAnotherThreadWaitsForTheOpenAndGoesOnOnlyIfItTookCalls) {
  struct gate_case {
    const char *what;
    bool accept;
    bool admitted;
  } cases[] = {
      {"the open ends taking calls", true, true},
      {"the open ends without its connection", false, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    meetings hooks;
    open_gate gate;
    std::future<bool> call;
    {
      open_gate::scope open(gate, 7);
      call = std::async(std::launch::async, [&] { return gate.admit("tunnel_tenant_create"); });
      ASSERT_TRUE(hooks.wait_met(1));
      if (c.accept)
        open.accept();
    }
    ASSERT_EQ(std::future_status::ready, call.wait_for(10s));
    EXPECT_EQ(c.admitted, call.get());
    EXPECT_EQ(std::vector<std::string>{"tunnel_tenant_create"}, hooks.met);
  }
}

TEST(open_gate, NobodyWaitsWithoutAnOpenOfAnotherThread) {
  meetings hooks;
  open_gate gate;
  // No open yet: refused at once.
  EXPECT_FALSE(gate.admit("lag_create"));
  {
    open_gate::scope open(gate, 1);
    // The open's own thread would wait for itself.
    EXPECT_FALSE(gate.admit("ofdpa_stg_state_port_set"));
    open.accept();
  }
  // A connection that takes calls takes them from any thread.
  EXPECT_TRUE(gate.admit("lag_create"));
  EXPECT_TRUE(std::async(std::launch::async, [&] { return gate.admit("lag_create"); }).get());
  // Once it went, nothing does until the next open accepts them.
  gate.close();
  EXPECT_FALSE(gate.admit("lag_create"));
  EXPECT_TRUE(hooks.met.empty());
}

// A call that waits for the open on behalf of work for an earlier switch
// connection is refused once the Linux side has been told of the newer one.
TEST(open_gate, AWaiterWhoseWorkWasSupersededIsRefused) {
  meetings hooks;
  open_gate gate;
  std::atomic<uint32_t> told{1};
  // Before the open: the open ends first, and a call still waiting with it.
  std::future<bool> call;
  open_gate::scope open(gate, 3);
  call = std::async(std::launch::async, [&] {
    quenta::switch_work::take_up(told, 1);
    return gate.admit("tunnel_tenant_create");
  });
  ASSERT_TRUE(hooks.wait_met(1));
  EXPECT_EQ(std::future_status::timeout, call.wait_for(100ms)) << "the call did not wait for the open";
  ++told;
  open.linux_side_told();
  ASSERT_EQ(std::future_status::ready, call.wait_for(10s));
  EXPECT_FALSE(call.get());
}

TEST(open_gate, AWaiterOfAnOpenThatWasReplacedIsRefused) {
  meetings hooks;
  open_gate gate;
  auto first = std::make_unique<open_gate::scope>(gate, 1);
  std::future<bool> call = std::async(std::launch::async, [&] { return gate.admit("tunnel_port_tenant_add"); });
  ASSERT_TRUE(hooks.wait_met(1));
  // The next open begins before the first one's end is seen (the scope
  // ends after it): the waiter's connection is gone.
  open_gate::scope second(gate, 2);
  ASSERT_EQ(std::future_status::ready, call.wait_for(10s));
  EXPECT_FALSE(call.get());
  first.reset();
  second.accept();
  EXPECT_TRUE(gate.admit("tunnel_port_tenant_add"));
}

} // namespace
