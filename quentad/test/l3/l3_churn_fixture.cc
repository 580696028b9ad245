/*
 * Turns the kernel's routes and the switch's entries into two sets of lines in one format, so that
 * they can be compared as sets. A test puts the next hops in place with add_next_hops(), changes
 * routes in bulk with batch(), and then calls switch_equals_kernel(), which reads both sides again
 * until they match or its time is up. The addresses, MAC addresses and ports in kernel_view() and
 * add_next_hops() have to agree.
 */
#include "l3_churn_fixture.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "switch_view.h"

namespace l3_test {

int churn_routes(int under_asan, int under_tsan) {
  const char *n = std::getenv("QUENTA_L3_CHURN_ROUTES");
  if (n && std::atoi(n) > 0)
    return std::atoi(n);
  (void)under_asan;
  (void)under_tsan;
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  return under_asan;
#elif __has_feature(thread_sanitizer)
  return under_tsan;
#endif
#endif
  return 100000;
}

std::string churn_prefix(int i) {
  return "20." + std::to_string(i / 256 / 256) + "." +
         std::to_string(i / 256 % 256) + "." + std::to_string(i % 256) + "/32";
}

std::set<std::string> kernel_view() {
  const std::map<std::string, std::string> egress = {
      {"10.0.1.2", "p1/v1/02:aa:00:00:00:02"},
      {"10.0.2.2", "p2/v1/02:aa:00:00:00:03"}};
  std::set<std::string> out;
  // -o keeps a route over several next hops on one line.
  std::istringstream routes_in(sh("ip -o -4 route show table main").out);
  std::string line;
  while (std::getline(routes_in, line)) {
    std::istringstream words(line);
    std::string dst, w;
    words >> dst;
    if (dst == "default")
      dst = "0.0.0.0/0";
    if (dst.find('/') == std::string::npos)
      dst += "/32";
    // A set, so the order in which the kernel lists the next hops does not matter.
    std::set<std::string> hops;
    bool on_a_port = false, on_another_device = false;
    while (words >> w) {
      if (w == "via" && words >> w)
        hops.insert(egress.count(w) ? egress.at(w) : "?" + w);
      else if (w == "dev" && words >> w)
        (w.rfind("port", 0) == 0 ? on_a_port : on_another_device) = true;
    }
    // Routes through other devices (a routing daemon's links to its
    // peers) are none of the switch's business.
    if (on_another_device && !on_a_port)
      continue;
    std::string target = "controller";
    if (hops.size() == 1) {
      target = *hops.begin();
    } else if (hops.size() > 1) {
      target = "ecmp[";
      for (auto it = hops.begin(); it != hops.end(); ++it)
        target += (it == hops.begin() ? "" : ",") + *it;
      target += "]";
    }
    out.insert(dst + " -> " + target);
  }
  // Added without asking the kernel: the neighbours are taken to be there, so add_next_hops() has
  // to come first.
  for (const auto &e : egress)
    out.insert(e.first + "/32 -> " + e.second);
  return out;
}

::testing::AssertionResult kernel_routes_reach(size_t total, size_t ecmp,
                                               int seconds) {
  size_t n = 0, multi = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    std::istringstream in(sh("ip -o -4 route show table main root 20.0.0.0/8").out);
    std::string line;
    n = multi = 0;
    while (std::getline(in, line)) {
      ++n;
      multi += line.find("nexthop") != std::string::npos;
    }
    // Both counts have to match exactly, so routes still to be removed keep it waiting too.
    if (n == total && multi == ecmp)
      return ::testing::AssertionSuccess();
    if (std::chrono::steady_clock::now() >= deadline)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  return ::testing::AssertionFailure()
         << "the kernel holds " << n << " routes (" << multi
         << " over several next hops) after " << seconds << " s, not " << total
         << " (" << ecmp << ")";
}

void l3_churn::SetUpTestSuite() {
  // The flags replace the whole list, and go in before the base's set-up runs.
  quentad_flags() = {"--logtostderr"};
  l3_sim::SetUpTestSuite();
}

std::set<std::string> l3_churn::switch_v4() {
  std::set<std::string> out;
  for (const std::string &l : view()) {
    std::string first = l.substr(0, l.find(' '));
    // A colon in the first word marks IPv6. Unused groups stay in: kernel_view() has no such line,
    // so one left behind keeps the sets apart.
    if (first == "unused" || first.find(':') == std::string::npos)
      out.insert(l);
  }
  return out;
}

// The switch takes a burst far more slowly than quentad sends it: the
// connection must hold while the switch works through its backlog, and the
// switch must take each flow-mod in time that does not grow with its tables.
::testing::AssertionResult l3_churn::switch_equals_kernel() {
  std::set<std::string> k, s;
  // Each look reads the whole switch: not too often, or the switch does
  // little else.
  bool equal = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(400);
  while (!equal && std::chrono::steady_clock::now() < deadline) {
    // The kernel is read anew each round, as a routing daemon may still be changing it.
    k = kernel_view();
    s = switch_v4();
    equal = k == s;
    if (!equal)
      std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  if (equal)
    return ::testing::AssertionSuccess();
  std::string diff;
  int shown = 0;
  // shown counts on over both loops: after 3 missing lines up to 17 of the other kind follow,
  // after 20 or more none.
  for (const auto &l : k)
    if (!s.count(l) && shown++ < 10)
      diff += "  missing on the switch: " + l + "\n";
  for (const auto &l : s)
    if (!k.count(l) && shown++ < 20)
      diff += "  only on the switch: " + l + "\n";
  return ::testing::AssertionFailure()
         << k.size() << " kernel, " << s.size() << " switch\n" << diff;
}

void l3_churn::add_next_hops() {
  ip(R"(
    ip addr add 10.0.1.1/24 dev port1
    ip addr add 10.0.2.1/24 dev port2
    ip neigh add 10.0.1.2 lladdr 02:aa:00:00:00:02 dev port1 nud permanent
    ip neigh add 10.0.2.2 lladdr 02:aa:00:00:00:03 dev port2 nud permanent
  )");
}

void l3_churn::batch(const std::string &name,
                     const std::function<std::string(int)> &cmd, int from,
                     int to, int step) {
  std::string file = "/run/" + name + ".batch";
  {
    // The inner block closes the file, so that all of it is written before ip reads it.
    std::ofstream out(file);
    for (int i = from; i < to; i += step) {
      std::string line = cmd(i);
      if (!line.empty())
        out << line << "\n";
    }
  }
  // ip stops at the first line that fails. ASSERT_EQ leaves only this method, so the caller goes
  // on.
  command_result r = sh("ip -batch " + file);
  ASSERT_EQ(0, r.status) << r.out.substr(0, 500);
}

} // namespace l3_test
