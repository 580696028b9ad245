// Calls handed to a simulated switch: they travel over a unix socket, act
// on the switch's objects, bring their outputs back, and fail as a library
// that cannot reach its switch fails. The "switch" here is a thread of the
// test serving the socket with serve_call, so both ends share one set of
// objects and the results can be checked against them.
#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "line_socket.h"
#include "ofdpa_client_standin.h"
#include "ofdpa_client_standin_forward.h"
#include "ofdpa_client_standin_state.h"

namespace {

using ofdpa_standin::standin_state;

// Answers each "call" line with serve_call, or with `canned` when set.
class fake_switch {
public:
  explicit fake_switch(std::string canned = "") : canned_(std::move(canned)) {
    char tmpl[] = "/tmp/standin-fwd-XXXXXX";
    dir_ = mkdtemp(tmpl);
    path_ = dir_ + "/sock";
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path_.c_str());
    EXPECT_EQ(::bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listen_fd_, 4), 0);
    thread_ = std::thread([this] { serve(); });
  }
  ~fake_switch() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    const int conn = conn_fd_.exchange(-1);
    if (conn >= 0)
      ::shutdown(conn, SHUT_RDWR);
    thread_.join();
    ::close(listen_fd_);
    ::unlink(path_.c_str());
    ::rmdir(dir_.c_str());
  }
  const std::string &path() const { return path_; }

private:
  void serve() {
    for (;;) {
      const int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0)
        return;
      conn_fd_ = fd;
      ofdpa_sim::line_socket sock(fd);
      std::string line;
      while (sock.read_line(&line)) {
        auto words = ofdpa_sim::split_words(line);
        std::string answer;
        if (!canned_.empty()) {
          answer = canned_;
        } else if (words.empty() || words[0] != "call") {
          answer = "error: not a call\n";
        } else {
          std::string error;
          const std::string result = ofdpa_standin::serve_call({words.begin() + 1, words.end()}, &error);
          answer = error.empty() ? result + "\nok\n" : "error: " + error + "\n";
        }
        if (!sock.write_all(answer))
          break;
      }
      int expected = fd;
      if (!conn_fd_.compare_exchange_strong(expected, -1))
        return; // being destroyed
    }
  }

  std::string canned_, dir_, path_;
  int listen_fd_ = -1;
  std::atomic<int> conn_fd_{-1};
  std::thread thread_;
};

class forwarding : public ::testing::Test {
protected:
  void SetUp() override {
    standin_state().reset();
    char name[] = "test";
    ASSERT_EQ(ofdpaClientInitialize(name), OFDPA_E_NONE);
  }
  void TearDown() override { ofdpa_standin::set_forwarding(""); }
};

TEST_F(forwarding, calls_act_on_the_switch_and_bring_their_outputs_back) {
  fake_switch sw;
  ofdpa_standin::set_forwarding(sw.path());

  char name[] = "bond0";
  ofdpaTrunkPortSelection_t sel{3};
  EXPECT_EQ(ofdpaTrunkPortCreate(0x20001, ofdpa_buffdesc{5, name}, &sel), OFDPA_E_NONE);
  EXPECT_EQ(ofdpaTrunkPortCreate(0x20001, ofdpa_buffdesc{5, name}, &sel), OFDPA_E_EXISTS);
  EXPECT_EQ(ofdpaTrunkPortCreate(0x20002, ofdpa_buffdesc{5, nullptr}, &sel), OFDPA_E_PARAM);
  EXPECT_EQ(ofdpaTrunkPortCreate(0x20002, ofdpa_buffdesc{2, name}, &sel), OFDPA_E_PARAM); // length wrong
  EXPECT_EQ(ofdpaRxRateSet(-1), OFDPA_E_NONE);

  ofdpaSrcMacLearnModeCfg_t cfg{0xfffffffd};
  ASSERT_EQ(ofdpaSourceMacLearningSet(OFDPA_ENABLE, &cfg), OFDPA_E_NONE);
  OFDPA_CONTROL_t mode = OFDPA_DISABLE;
  ofdpaSrcMacLearnModeCfg_t got{};
  ASSERT_EQ(ofdpaSourceMacLearningGet(&mode, &got), OFDPA_E_NONE);
  EXPECT_EQ(mode, OFDPA_ENABLE);
  EXPECT_EQ(got.destPortNum, 0xfffffffdu);
  EXPECT_EQ(ofdpaSourceMacLearningGet(nullptr, &got), OFDPA_E_PARAM);

  ofdpaTunnelTenantConfig_t tenant{OFDPA_TUNNEL_PROTO_VXLAN, 5000, 0, 0};
  for (uint32_t id : {9u, 4u})
    ASSERT_EQ(ofdpaTunnelTenantCreate(id, &tenant), OFDPA_E_NONE);
  uint32_t next = 0;
  ASSERT_EQ(ofdpaTunnelTenantNextGet(0, &next), OFDPA_E_NONE);
  EXPECT_EQ(next, 4u);
  ASSERT_EQ(ofdpaTunnelTenantNextGet(next, &next), OFDPA_E_NONE);
  EXPECT_EQ(next, 9u);
  EXPECT_EQ(ofdpaTunnelTenantNextGet(next, &next), OFDPA_E_NOT_FOUND);
  EXPECT_EQ(next, 9u);

  std::string command = "stg create 7";
  EXPECT_EQ(ofdpaBcmCommand(ofdpa_buffdesc{static_cast<uint32_t>(command.size()), &command[0]}), OFDPA_E_NONE);

  // Everything happened to the one set of objects, and was logged there.
  standin_state().with_state([](ofdpa_standin::switch_objects &o) {
    EXPECT_EQ(o.trunks.at(0x20001).name, "bond0");
    EXPECT_EQ(o.trunks.at(0x20001).psc, 3u);
    EXPECT_EQ(o.rx_rate, -1);
    EXPECT_EQ(o.tenants.size(), 2u);
    EXPECT_EQ(o.stgs.count(7), 1u);
  });
  // Walking arithmetic stays here.
  uint32_t port = 5;
  ofdpaPortTypeSet(&port, 1);
  EXPECT_EQ(port, 0x10005u);
}

TEST_F(forwarding, an_unreachable_switch_fails_calls_until_it_answers) {
  char tmpl[] = "/tmp/standin-gone-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  ofdpa_standin::set_forwarding(dir + "/nobody");
  uint32_t mode = 77;
  EXPECT_EQ(ofdpaPortSourceMacLearningGet(3, &mode), OFDPA_E_RPC);
  EXPECT_EQ(mode, 77u); // outputs untouched
  char name[] = "x";
  EXPECT_EQ(ofdpaClientInitialize(name), OFDPA_E_RPC);
  ::rmdir(dir.c_str());

  fake_switch sw;
  ofdpa_standin::set_forwarding(sw.path());
  EXPECT_EQ(ofdpaPortSourceMacLearningSet(3, 5), OFDPA_E_NONE);
  EXPECT_EQ(ofdpaPortSourceMacLearningGet(3, &mode), OFDPA_E_NONE);
  EXPECT_EQ(mode, 5u);
}

TEST_F(forwarding, malformed_answers_fail_the_call_and_leave_outputs_alone) {
  const char *const answers[] = {
      "error: refused\n",           // refused
      "ok\n",                       // no result line
      "0\nok\n",                    // too few words
      "0 = 0102\nok\n",             // output of the wrong size
      "zero = 00000000\nok\n",      // result not a number
      "0 = 0000000000\nok\n",       // odd length
      "99999999999 = 05000000\nok\n", // result out of range
  };
  for (const char *answer : answers) {
    SCOPED_TRACE(answer);
    fake_switch sw(answer);
    ofdpa_standin::set_forwarding(sw.path());
    uint32_t mode = 77;
    EXPECT_EQ(ofdpaPortSourceMacLearningGet(3, &mode), OFDPA_E_RPC);
    EXPECT_EQ(mode, 77u);
  }
}

TEST_F(forwarding, malformed_requests_are_refused_without_a_call) {
  const std::vector<std::vector<std::string>> requests = {
      {},
      {"ofdpaNoSuchCall"},
      {"ofdpaRxRateSet"},                       // argument missing
      {"ofdpaRxRateSet", "ffffffff", "00"},      // one too many
      {"ofdpaRxRateSet", "ffff"},                // wrong width
      {"ofdpaRxRateSet", "fffffffg"},            // not hex
      {"ofdpaPortSourceMacLearningGet", "03000000", "0100"},
      {"ofdpaBcmCommand", "3:616263"},           // no room for the NUL
      {"ofdpaBcmCommand", ":00"},
      {"ofdpaBcmCommand", "4294967295:-"},       // size + 1 does not fit
      {"ofdpaBcmCommand", "x:-"},
      {"ofdpaClientInitialize", "6162"},         // no NUL
  };
  standin_state().take_calls();
  for (const auto &r : requests) {
    std::string error;
    EXPECT_EQ(ofdpa_standin::serve_call(r, &error), "");
    EXPECT_FALSE(error.empty());
  }
  EXPECT_TRUE(standin_state().take_calls().empty());
  std::string error;
  EXPECT_EQ(ofdpa_standin::serve_call({"ofdpaRxRateSet", "ffffffff"}, &error), "0 =");
  EXPECT_EQ(ofdpa_standin::serve_call({"ofdpaBcmCommand", "0:00"}, &error), "-1 =");
  EXPECT_EQ(ofdpa_standin::serve_call({"ofdpaBcmCommand", "0:-"}, &error), "-22 =");
}

} // namespace
