// Our codec against Open vSwitch's on the same wire bytes: an OpenFlow 1.3
// FLOW_MOD (table 50, five-field match, apply-actions output, goto-table)
// and a FLOW multipart reply of 100 such flows. Rounds alternate between
// the two sides; each figure is the median of the rounds in thread CPU
// time, with the heap allocations per operation counted by the malloc
// wrappers below.
#include <algorithm>
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <velt/common/openflow/cofflowmod.h>
#include <velt/common/openflow/messages/cofmsg_flow_mod.h>
#include <velt/common/openflow/messages/cofmsg_flow_stats.h>

#include "bridging_flow.h"
#include "ovs_side.h"

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
}

namespace {
uint64_t allocations = 0;
}

extern "C" {
void *malloc(size_t n) {
  allocations++;
  return __libc_malloc(n);
}
void *calloc(size_t n, size_t size) {
  allocations++;
  return __libc_calloc(n, size);
}
void *realloc(void *p, size_t n) {
  if (!p)
    allocations++;
  return __libc_realloc(p, n);
}
void free(void *p) { __libc_free(p); }
}

using namespace velt;
using namespace velt::openflow;

namespace {

using velt_bench::bridging_flow;

// Wire bytes in 8-byte aligned storage, as both decoders expect them.
struct wire_bytes {
  std::vector<uint64_t> store;
  size_t len = 0;
  uint8_t *data() { return reinterpret_cast<uint8_t *>(store.data()); }
  explicit wire_bytes(cofmsg &msg) : store((msg.length() + 7) / 8), len(msg.length()) { msg.pack(data(), len); }
};

struct result {
  double ns;
  double allocs;
};

using op = std::function<void()>;

double allocations_per_op(const op &f, int n) {
  uint64_t before = allocations;
  for (int i = 0; i < n; i++)
    f();
  return static_cast<double>(allocations - before) / n;
}

// The thread's own CPU time: on a shared machine, time spent waiting for a
// core would otherwise land on whichever side happened to be running.
double thread_ns() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e9 + ts.tv_nsec;
}

double ns_per_op(const op &f, int n) {
  double t0 = thread_ns();
  for (int i = 0; i < n; i++)
    f();
  return (thread_ns() - t0) / n;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Decoding as the socket does it: a new message for every one received.
template <typename M>
op decode_new(wire_bytes &w) {
  return [&w] {
    cofmsg *m = new M();
    m->unpack(w.data(), w.len);
    delete m;
  };
}

// Alternating rounds of both sides; which side goes first alternates too.
std::pair<result, result> compare(const op &ours, const op &theirs, int per_round, int rounds) {
  for (int i = 0; i < per_round / 4 + 1; i++) {
    ours();
    theirs();
  }
  std::vector<double> a, b;
  for (int r = 0; r < rounds; r++) {
    if (r % 2) {
      b.push_back(ns_per_op(theirs, per_round));
      a.push_back(ns_per_op(ours, per_round));
    } else {
      a.push_back(ns_per_op(ours, per_round));
      b.push_back(ns_per_op(theirs, per_round));
    }
  }
  return {{median(a), allocations_per_op(ours, 100)}, {median(b), allocations_per_op(theirs, 100)}};
}

void row(const char *what, const result &ours, const result &theirs) {
  std::printf("| %-44s | %10.0f | %6.1f | %10.0f | %6.1f | %5.2f |\n", what, ours.ns, ours.allocs, theirs.ns,
              theirs.allocs, ours.ns / theirs.ns);
}

[[noreturn]] void fail(const std::string &why) {
  std::fprintf(stderr, "compare: %s\n", why.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char **argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 21;
  ovs_side_init();

  cofflowmod body(4);
  bridging_flow(body, 7);
  cofmsg_flow_mod flow_mod(4, 0x1234, body);
  wire_bytes fm_wire(flow_mod);

  cofflowstatsarray flows(4);
  for (uint32_t i = 0; i < 100; i++) {
    cofflow_stats_reply &e = flows.add_flow_stats(i);
    cofflowmod fm(4);
    bridging_flow(fm, i);
    e.set_table_id(50);
    e.set_priority(2);
    e.set_cookie(i);
    e.set_packet_count(1000 + i);
    e.set_byte_count(64000 + i);
    e.set_duration_sec(i);
    e.set_match() = fm.get_match();
    e.set_instructions() = fm.get_instructions();
  }
  cofmsg_flow_stats_reply stats(4, 0x5678, 0, flows);
  wire_bytes stats_wire(stats);

  // Both sides must read the same bytes the same way before they are timed.
  if (int err = ovs_decode_flow_mod(fm_wire.data()))
    fail("Open vSwitch refuses the FLOW_MOD: " + std::to_string(err));
  int n = ovs_decode_flow_stats(stats_wire.data(), stats_wire.len);
  if (n != 100)
    fail("Open vSwitch reads " + std::to_string(n) + " flows from the reply");
  void *prepared = ovs_prepare_flow_mod(fm_wire.data());
  std::vector<uint8_t> theirs_bytes(1024);
  size_t theirs_len = ovs_encode_flow_mod(prepared, theirs_bytes.data(), theirs_bytes.size());

  cofmsg_flow_mod reused;
  cofmsg_flow_stats_reply reused_stats;
  reused.unpack(fm_wire.data(), fm_wire.len);
  reused_stats.unpack(stats_wire.data(), stats_wire.len);
  if (reused.get_flowmod().get_match() != body.get_match() || reused_stats.get_body().size() != 100)
    fail("our decoders do not read back what was packed");
  std::vector<uint8_t> ours_bytes(flow_mod.length());

  std::printf("FLOW_MOD %zu bytes (Open vSwitch re-encodes %zu bytes, %s); flow-stats reply %zu bytes, 100 flows\n",
              fm_wire.len, theirs_len,
              theirs_len == fm_wire.len && std::memcmp(theirs_bytes.data(), fm_wire.data(), theirs_len) == 0
                  ? "identical"
                  : "different",
              stats_wire.len);
  std::printf("median of %d alternating rounds; ns per operation, heap allocations per operation\n\n", rounds);
  std::printf("| %-44s | %10s | %6s | %10s | %6s | %5s |\n", "case", "ours ns", "allocs", "OVS ns", "allocs",
              "ratio");
  std::printf("|%s|%s|%s|%s|%s|%s|\n", std::string(46, '-').c_str(), std::string(12, '-').c_str(),
              std::string(8, '-').c_str(), std::string(12, '-').c_str(), std::string(8, '-').c_str(),
              std::string(7, '-').c_str());

  op ovs_decode = [&] { ovs_decode_flow_mod(fm_wire.data()); };
  auto r = compare([&] { reused.unpack(fm_wire.data(), fm_wire.len); }, ovs_decode, 20000, rounds);
  row("decode FLOW_MOD (into a message kept)", r.first, r.second);
  r = compare(decode_new<cofmsg_flow_mod>(fm_wire), ovs_decode, 20000, rounds);
  row("decode FLOW_MOD (new message, as received)", r.first, r.second);

  r = compare([&] { flow_mod.pack(ours_bytes.data(), ours_bytes.size()); },
              [&] { ovs_encode_flow_mod(prepared, nullptr, 0); }, 20000, rounds);
  row("encode FLOW_MOD", r.first, r.second);

  op ovs_stats = [&] { ovs_decode_flow_stats(stats_wire.data(), stats_wire.len); };
  r = compare([&] { reused_stats.unpack(stats_wire.data(), stats_wire.len); }, ovs_stats, 200, rounds);
  row("decode 100-flow stats reply (message kept)", r.first, r.second);
  r = compare(decode_new<cofmsg_flow_stats_reply>(stats_wire), ovs_stats, 200, rounds);
  row("decode 100-flow stats reply (new message)", r.first, r.second);

  ovs_release_flow_mod(prepared);
  return 0;
}
