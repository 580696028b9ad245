// The instance registries of the endpoint callback interfaces: an upcall
// target is reachable exactly while it lives, also when objects come and go
// on other threads.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <velt/common/cvelchan_env.h>
#include <velt/common/cvelctl_env.h>
#include <velt/common/cveldpt_env.h>
#include <velt/common/exception.h>

namespace {

using namespace velt;

// Overrides nothing: every operation must have a default.
struct dpt_env : cveldpt_env {};
struct ctl_env : cvelctl_env {};
// One object behind both owner interfaces, as the endpoint base is.
struct both_env : cveldpt_env, cvelctl_env {};

struct chan_env : cvelchan_env {
  void handle_established(cvelchan &, uint8_t) override {}
  void handle_closed(cvelchan &) override {}
  void handle_established(cvelchan &, cvelconn &, uint8_t) override {}
  void handle_connect_refused(cvelchan &, cvelconn &) override {}
  void handle_connect_failed(cvelchan &, cvelconn &) override {}
  void handle_accept_failed(cvelchan &, cvelconn &) override {}
  void handle_negotiation_failed(cvelchan &, cvelconn &) override {}
  void handle_closed(cvelchan &, cvelconn &) override {}
  void handle_recv(cvelchan &, cvelconn &, openflow::cofmsg *) override {}
  void congestion_occurred_indication(cvelchan &, cvelconn &) override {}
  void congestion_solved_indication(cvelchan &, cvelconn &) override {}
};

template <class iface, class impl, class not_found>
void check_lifetime(const std::string &text) {
  iface *gone;
  {
    impl obj;
    gone = &obj;
    EXPECT_EQ(&iface::call_env(&obj), static_cast<iface *>(&obj));
  }
  try {
    iface::call_env(gone);
    FAIL() << "a destroyed instance was still found";
  } catch (const not_found &e) {
    EXPECT_EQ(std::string(e.what()).rfind(text, 0), 0u) << e.what();
  }
  EXPECT_THROW(iface::call_env(nullptr), not_found);
}

TEST(Registry, FoundExactlyWhileAlive) {
  check_lifetime<cvelchan_env, chan_env, eVelChanNotFound>(
      "cvelchan_env::call_env() cvelchan_env instance not found");
  check_lifetime<cveldpt_env, dpt_env, eVelDptNotFound>("cveldpt_env::call_env() cveldpt_env instance not found");
  check_lifetime<cvelctl_env, ctl_env, eVelCtlNotFound>("cvelctl_env::call_env() cvelctl_env instance not found");
}

TEST(Registry, ChannelNotFoundCarriesItsKeys) {
  try {
    cvelchan_env::call_env(nullptr);
    FAIL();
  } catch (const eVelChanNotFound &e) {
    EXPECT_EQ(e.get_key("func"), "call_env");
    EXPECT_TRUE(e.has_key("line"));
  }
}

TEST(Registry, OneObjectIsRegisteredPerInterfacePart) {
  both_env obj;
  cveldpt_env *dpt_part = &obj;
  cvelctl_env *ctl_part = &obj;
  EXPECT_NE(static_cast<void *>(dpt_part), static_cast<void *>(ctl_part));
  EXPECT_EQ(&cveldpt_env::call_env(dpt_part), dpt_part);
  EXPECT_EQ(&cvelctl_env::call_env(ctl_part), ctl_part);
  // The address of one part means nothing to the other registry.
  EXPECT_THROW(cvelctl_env::call_env(reinterpret_cast<cvelctl_env *>(dpt_part)), eVelCtlNotFound);
}

// Lookups racing with constructions and destructions on other threads never
// see a half-registered or freed instance.
TEST(Registry, ConcurrentRegistrationAndLookup) {
  std::atomic<bool> stop{false};
  dpt_env stable;
  std::vector<std::thread> churn;
  for (int t = 0; t < 3; ++t)
    churn.emplace_back([&stop] {
      while (!stop.load()) {
        dpt_env a;
        ctl_env b;
        chan_env c;
        EXPECT_EQ(&cveldpt_env::call_env(&a), &a);
        EXPECT_EQ(&cvelctl_env::call_env(&b), &b);
        EXPECT_EQ(&cvelchan_env::call_env(&c), &c);
      }
    });
  for (int i = 0; i < 20000; ++i)
    ASSERT_EQ(&cveldpt_env::call_env(&stable), &stable);
  stop = true;
  for (auto &t : churn)
    t.join();
}

} // namespace
