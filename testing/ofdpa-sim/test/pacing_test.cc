// The switch at a hardware switch's pace (--mod_rate), with and without an
// input queue of its own (--input_queue), as a controller sees it on the
// wire. The controller here is a bare OpenFlow 1.3 peer on a socket, so that
// the test sees when each reply comes and can send an echo request, which a
// library controller answers and sends on its own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <velt/common/openflow/messages/cofmsg_group_mod.h>
#include <velt/ofdpa/velt_ofdpa_fm_driver.h>

#include "sim_fixture.h"

namespace {

using clock_type = std::chrono::steady_clock;
using bytes = std::vector<uint8_t>;

constexpr uint8_t OFPT_HELLO = 0, OFPT_ERROR = 1, OFPT_ECHO_REQUEST = 2, OFPT_ECHO_REPLY = 3, OFPT_FEATURES_REQUEST = 5,
                  OFPT_FEATURES_REPLY = 6, OFPT_BARRIER_REQUEST = 20, OFPT_BARRIER_REPLY = 21;

bytes header(uint8_t type, uint32_t xid) {
  return {4, type, 0, 8, uint8_t(xid >> 24), uint8_t(xid >> 16), uint8_t(xid >> 8), uint8_t(xid)};
}

uint32_t xid_of(const bytes &m) { return uint32_t(m[4]) << 24 | uint32_t(m[5]) << 16 | uint32_t(m[6]) << 8 | m[7]; }

// A controller that is nothing but a socket: it takes the switch's
// connection, and reads the switch's messages, answering its echo requests.
class bare_controller {
public:
  explicit bare_controller(uint16_t port) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(listen_fd_, 1) != 0)
      throw std::runtime_error(std::string("listen: ") + std::strerror(errno));
  }
  ~bare_controller() {
    for (int fd : {fd_, listen_fd_})
      if (fd >= 0)
        ::close(fd);
  }

  // Takes the switch's connection and completes the handshake (HELLO both
  // ways, then the features exchange).
  bool open(std::chrono::milliseconds timeout) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, int(timeout.count())) != 1)
      return false;
    fd_ = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd_ < 0)
      return false;
    send(header(OFPT_HELLO, 1));
    if (!await(OFPT_HELLO, std::nullopt, timeout))
      return false;
    send(header(OFPT_FEATURES_REQUEST, 2));
    return await(OFPT_FEATURES_REPLY, 2, timeout).has_value();
  }

  void send(const bytes &b) {
    for (size_t at = 0; at < b.size();) {
      const ssize_t n = ::send(fd_, b.data() + at, b.size() - at, MSG_NOSIGNAL);
      if (n <= 0)
        throw std::runtime_error(std::string("send: ") + std::strerror(errno));
      at += size_t(n);
    }
  }

  // Reads messages until one of the type (and xid, when given) comes; when
  // it came. Every message read is kept in order in received().
  std::optional<clock_type::time_point> await(uint8_t type, std::optional<uint32_t> xid,
                                              std::chrono::milliseconds timeout) {
    const auto end = clock_type::now() + timeout;
    for (;;) {
      while (buffer_.size() >= 8 && buffer_.size() >= size_t(buffer_[2] << 8 | buffer_[3])) {
        const size_t len = size_t(buffer_[2] << 8 | buffer_[3]);
        bytes m(buffer_.begin(), buffer_.begin() + len);
        buffer_.erase(buffer_.begin(), buffer_.begin() + len);
        const auto now = clock_type::now();
        if (m[1] == OFPT_ECHO_REQUEST) {
          bytes reply = m;
          reply[1] = OFPT_ECHO_REPLY;
          send(reply);
          continue;
        }
        received_.push_back(received_message{m, now});
        if (m[1] == type && (!xid || xid_of(m) == *xid))
          return now;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock_type::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) != 1)
        return std::nullopt;
      uint8_t chunk[65536];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0)
        return std::nullopt;
      buffer_.insert(buffer_.end(), chunk, chunk + n);
    }
  }

  struct received_message {
    bytes m;
    clock_type::time_point at;
  };
  const std::vector<received_message> &received() const { return received_; }

private:
  int listen_fd_ = -1, fd_ = -1;
  bytes buffer_;
  std::vector<received_message> received_;
};

// "key=value" words of the switch's input line in its status.
std::map<std::string, std::string> input_status(ofdpa_sim::sim_client &c) {
  std::map<std::string, std::string> out;
  for (const auto &line : c.command("status")) {
    const auto words = ofdpa_sim::split_words(line);
    if (words.empty() || words[0] != "input")
      continue;
    for (size_t i = 1; i < words.size(); ++i) {
      const size_t eq = words[i].find('=');
      if (eq != std::string::npos)
        out[words[i].substr(0, eq)] = words[i].substr(eq + 1);
    }
  }
  return out;
}

constexpr int groups = 240;

struct pacing_case {
  const char *name;
  std::vector<std::string> args;
  int mod_rate; // 0: not paced
  // The most messages the switch held read but not handled at once.
  int least_most_waiting, most_most_waiting;
};

class relay : public ::testing::Test {
protected:
  void SetUp() override {
    if (!sim_test::private_netns())
      GTEST_SKIP() << "no network namespace can be made here";
  }
};

class pacing : public relay, public ::testing::WithParamInterface<pacing_case> {};

// A burst of group-mods, an echo request and a barrier behind them: the echo
// is answered only once the switch has taken every group-mod at its pace,
// the barrier after it, and the switch then holds every group.
TEST_P(pacing, whatever_follows_a_paced_mod_waits_for_it) {
  const pacing_case &c = GetParam();
  bare_controller ctl(sim_test::controller_port);
  ofdpa_sim::sim_process::options o;
  o.controller_port = sim_test::controller_port;
  o.args = c.args;
  ofdpa_sim::sim_process sim(o);
  ASSERT_TRUE(ctl.open(std::chrono::seconds(20))) << sim.log();

  const velt::openflow::velt_ofdpa_fm_driver d;
  bytes burst;
  for (int i = 0; i < groups; ++i) {
    velt::openflow::cofmsg_group_mod m(
        4, 100 + i, d.enable_group_l2_interface(4, 1 + i % 4, static_cast<uint16_t>(1 + i / 4), false, false));
    bytes b(m.length());
    m.pack(b.data(), b.size());
    burst.insert(burst.end(), b.begin(), b.end());
  }
  const bytes echo = header(OFPT_ECHO_REQUEST, 7), barrier = header(OFPT_BARRIER_REQUEST, 8);
  burst.insert(burst.end(), echo.begin(), echo.end());
  burst.insert(burst.end(), barrier.begin(), barrier.end());

  const auto sent = clock_type::now();
  ctl.send(burst);
  ASSERT_TRUE(ctl.await(OFPT_BARRIER_REPLY, 8, std::chrono::seconds(30))) << sim.log();
  // In order, the echo's reply before the barrier's, and nothing refused.
  std::vector<uint8_t> types;
  clock_type::time_point echoed{};
  for (const auto &r : ctl.received()) {
    if (r.m[1] != OFPT_ERROR && r.m[1] != OFPT_ECHO_REPLY && r.m[1] != OFPT_BARRIER_REPLY)
      continue;
    types.push_back(r.m[1]);
    if (r.m[1] == OFPT_ECHO_REPLY)
      echoed = r.at;
  }
  EXPECT_EQ(types, (std::vector<uint8_t>{OFPT_ECHO_REPLY, OFPT_BARRIER_REPLY}));
  if (c.mod_rate) {
    EXPECT_GE(std::chrono::duration<double>(echoed - sent).count(), double(groups) / c.mod_rate);
  }
  EXPECT_EQ(sim.client().dump_lines({"group"}).size(), size_t(groups));

  const auto input = input_status(sim.client());
  ASSERT_FALSE(input.empty());
  EXPECT_EQ(input.at("waiting"), "0");
  const int most = std::stoi(input.at("most_waiting"));
  EXPECT_GE(most, c.least_most_waiting);
  EXPECT_LE(most, c.most_most_waiting);
  sim_test::expect_clean_end(sim);
}

// The relay is made anew for every connection: the switch comes back to a
// controller that went away, also while none was there to connect to.
TEST_F(relay, the_switch_comes_back_to_a_controller_that_went) {
  ofdpa_sim::sim_process::options o;
  o.controller_port = sim_test::controller_port;
  o.args = {"--mod_rate=400", "--input_queue", "--reconnect_min_ms=100", "--reconnect_max_ms=200"};
  ofdpa_sim::sim_process sim(o);
  std::this_thread::sleep_for(std::chrono::milliseconds(300)); // refused attempts
  for (int round = 1; round <= 2; ++round) {
    bare_controller ctl(sim_test::controller_port);
    ASSERT_TRUE(ctl.open(std::chrono::seconds(20))) << sim.log();
    ctl.send(header(OFPT_BARRIER_REQUEST, 9));
    ASSERT_TRUE(ctl.await(OFPT_BARRIER_REPLY, 9, std::chrono::seconds(10))) << sim.log();
    ASSERT_TRUE(sim.client().wait_connections(round, std::chrono::seconds(10)));
  }
  sim_test::expect_clean_end(sim);
}

INSTANTIATE_TEST_SUITE_P(
    modes, pacing,
    // At a rate alone the switch reads one message at a time and leaves
    // the rest with the kernel; from a queue it reads everything at once.
    ::testing::Values(pacing_case{"at_a_rate", {"--mod_rate=400"}, 400, 1, 1},
                      pacing_case{"at_a_rate_from_an_input_queue", {"--mod_rate=400", "--input_queue"}, 400,
                                  groups / 2, groups + 2},
                      pacing_case{"from_an_input_queue", {"--input_queue"}, 0, 1, groups + 2}),
    [](const ::testing::TestParamInfo<pacing_case> &i) { return std::string(i.param.name); });

} // namespace
