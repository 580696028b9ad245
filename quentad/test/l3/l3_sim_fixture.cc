/*
 * Runs L3 tests against one rig shared by the whole process: the suite's set-up starts it, each
 * test's set-up raises the ports and waits for an empty switch view, and each tear-down flushes
 * what tests add to the kernel. In between, a test changes the kernel through ip() and compares
 * the result through switch_shows(), which polls view(). The static skip_reason and rig_failed
 * carry the outcome of the start to each SetUp.
 */
#include "l3_sim_fixture.h"

#include <algorithm>
#include <chrono>
#include <sstream>

#include "prog_harness.h"
#include "switch_view.h"

namespace l3_test {

namespace {

std::string join(const std::vector<std::string> &lines) {
  std::string out;
  for (const std::string &l : lines)
    out += "  " + l + "\n";
  return out;
}

} // namespace

std::string l3_sim::skip_reason;
bool l3_sim::rig_failed = false;

l3_rig &l3_sim::rig() {
  static l3_rig r;
  return r;
}

std::vector<std::string> &l3_sim::quentad_flags() {
  static std::vector<std::string> flags = {"--logtostderr", "-v=2"};
  return flags;
}

void l3_sim::SetUpTestSuite() {
  // The wording of skip_reason matters: a text containing "did not" fails each test, any other
  // non-empty text skips it.
  if (!rig().start(quentad_flags(), &skip_reason, 256 * 1024))
    // Without namespaces of our own the tests cannot run here; a rig that
    // does not come up is a failure of each test.
    rig_failed = skip_reason.find("did not") != std::string::npos;
}

void l3_sim::TearDownTestSuite() { rig().stop(); }

void l3_sim::SetUp() {
  // Must come before the skip check, since skip_reason is set in this case too and would turn the
  // failure into a skip.
  if (rig_failed)
    FAIL() << skip_reason;
  if (!skip_reason.empty())
    GTEST_SKIP() << skip_reason;
  for (const char *p : l3_rig::ports)
    ASSERT_EQ(0, sh(std::string("ip link set ") + p + " up").status);
  ASSERT_TRUE(switch_shows({})) << "left over by an earlier test";
}

void l3_sim::TearDown() {
  // googletest calls TearDown even after a skipped or failed SetUp.
  if (!skip_reason.empty())
    return;
  // What the tests make, in an order the kernel accepts.
  sh("ip route flush proto static; ip -6 route flush proto static;"
     "ip route flush proto boot; ip -6 route flush proto boot;"
     "ip nexthop flush; ip -6 route flush table 10; ip route flush table 10");
  for (const char *p : l3_rig::ports)
    // Down and up again, as after boot: its link-local address comes back.
    sh(std::string("ip addr flush dev ") + p + "; ip neigh flush dev " + p +
       " nud all; ip link set " + p + " down");
  sh("ip addr flush dev lo scope global; ip addr add 127.0.0.1/8 dev lo;"
     "ip -6 addr add ::1/128 dev lo");
  if (HasFailure()) {
    std::string kept = rig().keep_log();
    std::cerr << "quentad (whole log in " << kept << "):\n" << rig().log_tail();
    std::string sw = rig().switch_log();
    std::cerr << "switch:\n" << sw.substr(sw.size() > 6000 ? sw.size() - 6000 : 0);
  }
}

void l3_sim::ip(const std::string &commands) {
  std::istringstream in(commands);
  std::string line;
  while (std::getline(in, line)) {
    // A line of blanks only gives npos here, so all of it is erased and the next check skips it.
    line.erase(0, line.find_first_not_of(" \t"));
    if (line.empty())
      continue;
    command_result r = sh(line);
    // The assertion leaves only ip(), not the test that called it.
    ASSERT_EQ(0, r.status) << line << ": " << r.out;
  }
}

std::vector<std::string> l3_sim::view(bool with_link_local) {
  std::vector<std::string> v = l3_view(rig().dump_lines());
  if (!with_link_local)
    v.erase(std::remove_if(v.begin(), v.end(),
                           [](const std::string &l) {
                             return l.rfind("fe80::/64 ", 0) == 0;
                           }),
            v.end());
  return v;
}

::testing::AssertionResult l3_sim::switch_shows(std::vector<std::string> expected,
                                                bool with_link_local) {
  // view() is sorted, so both sides must be for the comparison; duplicate lines still count.
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> got;
  bool equal = prog_test::wait_for(
      [&] {
        got = view(with_link_local);
        return got == expected;
      },
      std::chrono::seconds(15));
  if (equal)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "switch:\n" << join(got) << "expected:\n" << join(expected)
         << "kernel:\n" << sh("ip route; ip -6 route; ip neigh").out;
}

size_t l3_sim::groups_of(const std::string &kind) {
  size_t n = 0;
  // The spaces around the kind make it match as a whole word.
  for (const std::string &l : rig().dump_lines({"group"}))
    n += l.find(" " + kind + " ") != std::string::npos;
  return n;
}

} // namespace l3_test
